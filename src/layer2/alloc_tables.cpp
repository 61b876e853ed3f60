/*
 * Holds the Layer II bit-allocation tables as compact runs of subbands and expands them at compile
 * time, first into flat rows and then into directly indexed tables. At run time a table number is
 * chosen from the bit rate per channel and the sampling frequency. The rows of that table are then
 * written into a heap block owned by the decoder state, together with the state's requantization
 * words. The block is kept while the number stays the same, and released and built anew when it
 * changes. Callers that need no block of their own can take the constant expanded tables instead.
 */
#include "layer2/alloc_tables.hpp"

#include "bitstream/header.hpp"
#include "layer2/heap.hpp"
#include "common/requant_tables.hpp"

namespace kavomad2::layer2 {
namespace {

// A run of subbands that share one column of a table, as the standard prints it.
struct alloc_run {
    std::int32_t table;
    // Both ends are inclusive.
    std::int32_t first;
    std::int32_t last;
    // Width in bits of the allocation index; only the first 2^nbal levels are used, and the rest
    // stay zero.
    std::int32_t nbal;
    std::array<std::int32_t, 16> levels;  // by allocation index
};

// ISO/IEC 11172-3, Tables 3-B.2a (0), 3-B.2b (1), 3-B.2c (2), 3-B.2d (3).
constexpr alloc_run kRuns[] = {
    {0, 0, 2, 4, {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {0, 3, 10, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {0, 11, 22, 3, {0, 3, 5, 7, 9, 15, 31, 65535}},
    {0, 23, 26, 2, {0, 3, 5, 65535}},
    {1, 0, 2, 4, {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {1, 3, 10, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {1, 11, 22, 3, {0, 3, 5, 7, 9, 15, 31, 65535}},
    {1, 23, 29, 2, {0, 3, 5, 65535}},
    {2, 0, 1, 4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {2, 2, 7, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
    {3, 0, 1, 4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {3, 2, 11, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
    // ISO/IEC 13818-3, Table B.1: the one table of the lower sampling rates (4)
    {4, 0, 3, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}},
    {4, 4, 10, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
    {4, 11, 29, 2, {0, 3, 5, 9}},
};

// The class is the position of the level count in kClassLevels, or -1 when it is not there.
constexpr std::int32_t quant_class_of(std::int32_t levels) {
    for (std::size_t k = 0; k < kClassLevels.size(); ++k) {
        if (kClassLevels[k] == static_cast<std::uint32_t>(levels)) return static_cast<std::int32_t>(k);
    }
    return -1;
}

// The requant_desc word of a row: quant class | (32 - level width) << 16.
constexpr std::uint32_t requant_word(const alloc_row& row) {
    const auto levels = static_cast<std::uint32_t>(row.levels);
    std::uint32_t w = 0;
    // The smallest w with 2^w >= levels: 3 levels give 2 and a shift of 30, 65535 give 16 and a
    // shift of 16. Zero levels leave w at 0 and the shift at 32.
    if (levels > 1) {
        w = 1;
        while ((1u << w) < levels) ++w;
    }
    // The mask keeps a negative class from spilling into the shift in the upper half.
    return (static_cast<std::uint32_t>(row.quant_class) & 0xFFFFu) | ((32u - w) << 16);
}

constexpr alloc_row make_row(std::int32_t sb, std::int32_t index, std::int32_t nbal, std::int32_t levels) {
    // Index 0 means nothing is transmitted, so the row has no levels, code bits or code words.
    if (index == 0) return {sb, 0, 0, nbal, 0, 0};
    // With 3, 5 or 9 levels three samples share one code word, since 27, 125 and 729 combinations
    // fit in 5, 7 and 10 bits. Other level counts take three words, one per sample.
    const bool grouped = levels == 3 || levels == 5 || levels == 9;
    const std::int32_t bits = levels == 3   ? 5
                              : levels == 5 ? 7
                              : levels == 9 ? 10
                                            : detail::level_width(static_cast<std::uint32_t>(levels));
    return {sb, index, levels, bits, grouped ? 1 : 3, quant_class_of(levels)};
}

// Rows of a table's runs.
constexpr std::int32_t row_count(std::int32_t table) {
    std::int32_t n = 0;
    for (const alloc_run& run : kRuns) {
        // A run gives 2^nbal rows per subband; table 2 has 2 x 16 + 6 x 8 = 80.
        if (run.table == table) n += (run.last - run.first + 1) << run.nbal;
    }
    return n;
}
static_assert(row_count(0) == kAllocTableDescs[0].rows && row_count(1) == kAllocTableDescs[1].rows &&
              row_count(2) == kAllocTableDescs[2].rows && row_count(3) == kAllocTableDescs[3].rows);

template <std::int32_t Table, std::size_t Rows>
constexpr std::array<alloc_row, Rows> expand() {
    // Rows must equal the number of rows the runs yield: too small a value fails to compile, as
    // the write would pass the array's end in a constant expression, while too large a one leaves
    // zero rows at the back.
    std::array<alloc_row, Rows> rows{};
    std::size_t n = 0;
    for (const alloc_run& run : kRuns) {
        if (run.table != Table) continue;
        for (std::int32_t sb = run.first; sb <= run.last; ++sb) {
            for (std::int32_t i = 0; i < (1 << run.nbal); ++i) {
                rows[n++] = make_row(sb, i, run.nbal, run.levels[static_cast<std::size_t>(i)]);
            }
        }
    }
    return rows;
}

constexpr auto kRows0 = expand<0, kAllocTableDescs[0].rows>();
constexpr auto kRows1 = expand<1, kAllocTableDescs[1].rows>();
constexpr auto kRows2 = expand<2, kAllocTableDescs[2].rows>();
constexpr auto kRows3 = expand<3, kAllocTableDescs[3].rows>();
constexpr auto kRows4 = expand<4, kAllocTableDescs[4].rows>();
// The last row must belong to the highest subband of its table, which also catches surplus zero
// rows.
static_assert(kRows0.back().subband == 26 && kRows1.back().subband == 29);
static_assert(kRows2.back().subband == 7 && kRows3.back().subband == 11 && kRows4.back().subband == 29);

// Table number -> entry [subband][index] and requant_desc word, expanded at
// compile time as build_alloc_table expands into a zero-filled block (words
// without a row are zero).
constexpr expanded_table expand_table(std::span<const alloc_row> rows, std::int32_t sblimit) {
    expanded_table t{};
    for (const alloc_row& row : rows) {
        // Each subband has a stride of 16 entries even when its nbal is smaller, so lookups need
        // no per-table layout.
        alloc_entry& e = t.entries[row.subband * 16 + row.index];
        e.levels = static_cast<std::uint32_t>(row.levels);
        e.code_bits = static_cast<std::uint16_t>(row.code_bits);
        e.code_words = static_cast<std::uint16_t>(row.code_words);
        t.requant_desc[row.subband][row.index] = requant_word(row);
    }
    t.sblimit = sblimit;
    return t;
}
// The order is the table number, which expanded_alloc_table uses as the index.
constexpr expanded_table kExpanded[] = {
    expand_table(kRows0, kAllocTableDescs[0].sblimit), expand_table(kRows1, kAllocTableDescs[1].sblimit),
    expand_table(kRows2, kAllocTableDescs[2].sblimit), expand_table(kRows3, kAllocTableDescs[3].sblimit),
    expand_table(kRows4, kAllocTableDescs[4].sblimit)};

// Sampling rates in kHz, as used for the choice.
constexpr std::array<double, 3> kRatesKHz{44.1, 48.0, 32.0};

}  // namespace

std::span<const alloc_row> alloc_rows(std::int32_t table_number) noexcept {
    switch (table_number) {
        case 0: return kRows0;
        case 1: return kRows1;
        case 2: return kRows2;
        case kLsfAllocTable: return kRows4;
        default: return kRows3;
    }
}

const expanded_table& expanded_alloc_table(std::int32_t table_number) noexcept {
    // A negative number wraps to a huge one, so a single compare sends both kinds of bad number to
    // table 3.
    const auto n = static_cast<std::size_t>(table_number);
    return kExpanded[n < std::size(kExpanded) ? n : 3];
}

std::int32_t choose_alloc_table(std::int32_t bitrate_index, std::int32_t sampling_frequency,
                                std::int32_t channels) noexcept {
    // Integer division; a channel count of zero or less is taken as one.
    const std::int32_t per_channel = bitstream::bitrate_kbps(2, bitrate_index) / (channels > 0 ? channels : 1);
    return alloc_table_for(per_channel, sampling_frequency);
}

std::int32_t alloc_table_for(std::int32_t per_channel, std::int32_t sampling_frequency) noexcept {
    const auto fi = static_cast<std::size_t>(sampling_frequency);
    // 44.1 is truncated to 44, so the integer compares below tell the three rates apart. An
    // unknown frequency index counts as 44.1 kHz.
    const auto rate = static_cast<std::int32_t>(fi < kRatesKHz.size() ? kRatesKHz[fi] : 44.1);
    // The tests run in order and the first match wins. At 44.1 kHz, 64 kbit/s per channel gives
    // table 0, 96 gives 1 and 48 gives 2; at 32 kHz, 48 falls through to 3.
    if ((rate == 48 && per_channel >= 56) || (rate != 48 && per_channel >= 56 && per_channel <= 80)) return 0;
    if (rate != 48 && per_channel >= 96) return 1;
    if (rate != 32 && per_channel <= 48) return 2;
    return 3;
}

// Returns the subband limit of the table now in the state, or -1 when no block could be allocated.
// state.header must be set.
std::int32_t select_alloc_table(decoder_state& state) noexcept {
    const frame_header& h = *state.header;
    const std::int32_t number = choose_alloc_table(h.bitrate_index, h.sampling_frequency, state.channels);
    // Both must hold: the number alone does not show that a block exists. The requantization words
    // from the earlier build are reused with it.
    if (number == state.alloc_table_number && state.alloc_table != nullptr) {
        return kAllocTableDescs[static_cast<std::size_t>(number)].sblimit;
    }
    if (state.alloc_table_number >= 0 || state.alloc_table != nullptr) release_block(&state.alloc_table);
    // Cleared before the allocation, so that after a failure the state names no table and the next
    // call tries again.
    state.alloc_table_number = -1;
    auto* block = static_cast<alloc_entry*>(alloc_block(32 * 16 * sizeof(alloc_entry)));
    if (block == nullptr) return -1;
    state.alloc_table = block;
    state.alloc_table_number = number;
    return build_alloc_table(number, block, state.requant_desc);
}

std::int32_t build_alloc_table(std::int32_t table_number, alloc_entry* block,
                               std::uint32_t (&requant_desc)[32][16]) noexcept {
    // Only entries with a row are written. The block needs room for 32 x 16 entries, and
    // table_number must be a valid index of kAllocTableDescs, which is read unchecked at the end.
    for (const alloc_row& row : alloc_rows(table_number)) {
        alloc_entry& e = block[row.subband * 16 + row.index];
        e.levels = static_cast<std::uint32_t>(row.levels);
        e.code_bits = static_cast<std::uint16_t>(row.code_bits);
        e.code_words = static_cast<std::uint16_t>(row.code_words);
        requant_desc[row.subband][row.index] = requant_word(row);
    }
    return kAllocTableDescs[static_cast<std::size_t>(table_number)].sblimit;
}

// The result can be null, which select_alloc_table checks; blocks from here go back through
// release_block.
void* alloc_block(std::size_t size) noexcept { return heap_allocate(size); }

void release_block(alloc_entry** block) noexcept {
    // Nulling the caller's pointer makes a second release harmless and lets select_alloc_table see
    // that no block is held.
    if (*block != nullptr) {
        heap_release(*block);
        *block = nullptr;
    }
}

}  // namespace kavomad2::layer2
