// Requantization tables of both layers, and Layer I decoding: allocation,
// scale factors, samples, requantization and the frame outcomes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bitstream/bit_reader.hpp"
#include "layer1/layer1.hpp"
#include "common/requant_tables.hpp"
#include "support/audio_frames.hpp"
#include "support/bit_writer.hpp"
#include "synth/synthesize.hpp"

namespace kavomad2::test {
namespace {

// ---- requantization tables ----

// Nearest integer to C 2^(1 - i/3) 2^14 below the split index, 2^21 from it;
// 0 in column 63.
std::int32_t rule(long double c, int i, int split) {
    // Index 63 is also what the scale factor reader stores for an unallocated subband, so a zero
    // entry here silences such a subband.
    if (i == 63) return 0;
    // For c = 4/3 and i = 0 this is 4/3 * 2 * 16384 = 43690.67, which rounds to 43691. At i = 21
    // the power has dropped by 2^7 and, with split 21, the scale has grown by 2^7, so the value is
    // 43691 again. The larger scale keeps precision where the entries would otherwise become tiny.
    const long double v = c * powl(2.0L, 1.0L - i / 3.0L) * (i < split ? 16384.0L : 2097152.0L);
    return static_cast<std::int32_t>(floorl(v + 0.5L));
}

// Recomputes both tables in long double from the level counts alone. The tables differ in the
// split index passed to rule(): 21 for Layer II and 20 for Layer I.
TEST(RequantTables, EveryEntryFollowsTheRule) {
    const int levels[17] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
    const int width[17] = {2, 3, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int k = 0; k < 17; ++k) {
        // C is 2^w over the number of levels, w being the bits that hold one code. Three levels in
        // 2 bits give 4/3, and nine levels in 4 bits give 16/9, the largest factor in the table.
        const long double c = ldexpl(1.0L, width[k]) / levels[k];
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(l2_requant_table[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)], rule(c, i, 21))
                << "class " << k << " index " << i;
        }
    }
    // Starts at 1 because allocation 0 means no samples. Allocation a uses a + 1 bits and 2^(a+1)
    // - 1 levels, so a = 1 gives C = 4/3 and a = 14 gives 32768/32767.
    for (int a = 1; a <= 14; ++a) {
        const long double c = ldexpl(1.0L, a + 1) / (ldexpl(1.0L, a + 1) - 1.0L);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(l1_requant_table[static_cast<std::size_t>(a)][static_cast<std::size_t>(i)], rule(c, i, 20))
                << "allocation " << a << " index " << i;
        }
    }
}

// Literal values back up the computed check above: a mistake shared by rule() and the tables would
// pass there but fail here.
TEST(RequantTables, TellingEntries) {
    struct row {
        const std::array<std::int32_t, 64>* t;
        std::array<int, 11> want;  // columns 0, 1, 3, 13, 19, 20, 21, 41, 42, 62, 63
    };
    // The order must match the columns of want. The picks surround the split at 20 or 21, the
    // repeat that ends at column 41, and the zero in column 63.
    const int cols[11] = {0, 1, 3, 13, 19, 20, 21, 41, 42, 62, 63};
    const row rows[] = {
        {&l2_requant_table[0], {43691, 34677, 21845, 2167, 542, 430, 43691, 430, 341, 3, 0}},
        {&l2_requant_table[3], {58254, 46236, 29127, 2890, 722, 573, 58254, 573, 455, 4, 0}},
        {&l2_requant_table[16], {32769, 26008, 16384, 1626, 406, 323, 32769, 323, 256, 3, 0}},
        {&l1_requant_table[1], {43691, 34677, 21845, 2167, 542, 55047, 43691, 430, 341, 3, 0}},
        {&l1_requant_table[14], {32769, 26009, 16385, 1626, 406, 41286, 32769, 323, 256, 3, 0}},
    };
    for (const auto& r : rows) {
        for (int c = 0; c < 11; ++c)
            EXPECT_EQ((*r.t)[static_cast<std::size_t>(cols[c])], r.want[static_cast<std::size_t>(c)])
                << "column " << cols[c];
    }
    // bounds that keep the requantizers' products within 32 bits
    std::int32_t max_l2 = 0, max_l1 = 0;
    for (const auto& r : l2_requant_table) {
        for (const auto e : r) max_l2 = std::max(max_l2, e);
        EXPECT_EQ(r[63], 0);
        // Twenty-one steps of a third of an octave divide by 2^7, and the scale change at column
        // 21 multiplies by 2^7, so columns 21 to 41 repeat columns 0 to 20 exactly.
        for (int j = 0; j <= 20; ++j) EXPECT_EQ(r[static_cast<std::size_t>(21 + j)], r[static_cast<std::size_t>(j)]);
    }
    for (std::size_t a = 1; a <= 14; ++a) {
        for (const auto e : l1_requant_table[a]) max_l1 = std::max(max_l1, e);
        EXPECT_EQ(l1_requant_table[a][63], 0);
    }
    // This is 16/9 * 32768, rounded, from the nine-level class. Times a 16-bit magnitude of 32768
    // it gives 1908867072, still below 2^31.
    EXPECT_EQ(max_l2, 58254);
    EXPECT_EQ(max_l1, 55047);
}

TEST(RequantTables, Layer1RowsMatchTheLayer2RowOfTheSameFactorExceptColumn20) {
    // allocation a has 2^(a+1) - 1 levels: 3 (class 0), 7 (class 2), then 15, 31, ... (class a + 1)
    for (std::size_t a = 1; a <= 14; ++a) {
        const std::size_t k = a == 1 ? 0 : a == 2 ? 2 : a + 1;
        for (std::size_t i = 0; i < 64; ++i) {
            if (i == 20) {
                EXPECT_NE(l1_requant_table[a][i], l2_requant_table[k][i]) << a;
            } else {
                EXPECT_EQ(l1_requant_table[a][i], l2_requant_table[k][i]) << a << "," << i;
            }
        }
    }
}

// D of each class: 2^-1 for the grouped ones (3, 5 and 9 levels), else 2^(1 - w).
static_assert(l2_d_table == std::array<std::int32_t, 17>{16384, 16384, 8192, 16384, 4096, 2048, 1024, 512, 256, 128, 64,
                                                         32, 16, 8, 4, 2, 1});

// ---- Layer I requantization ----

struct l1_case {
    // The raw code as read from the stream, with the allocation and scale index that apply to it,
    // and the 16-bit sample it must become.
    int alloc, code, scale, want;
};

TEST(Layer1Requantize, ValueTable) {
    // With allocation 1, code 2 is one step above the middle: 2/3 of 32768, cut to 21845. The
    // all-ones codes lie outside the levels and give the column 0 entry less 65536, as in 43691 -
    // 65536 = -21845. Scales 18 to 22 cross the change of table scale at 20, where the results
    // must go on falling evenly: 271 at 19, then 215 at 20.
    std::vector<l1_case> cases = {
        {1, 0, 0, -21846}, {1, 1, 0, 0},      {1, 2, 0, 21845},      {1, 3, 0, -21845},      {4, 0, 0, -31711},
        {4, 15, 0, 0},     {4, 16, 0, 2114},  {4, 31, 0, -31711},    {14, 0, 0, -32767},     {14, 1, 0, -32765},
        {14, 16383, 0, 0}, {14, 16384, 0, 2}, {14, 32766, 0, 32766}, {14, 32767, 0, -32767}, {1, 2, 18, 341},
        {1, 2, 19, 271},   {1, 2, 20, 215},   {1, 2, 21, 170},       {1, 2, 22, 135},        {3, 0, 19, -379},
        {3, 0, 20, -302},  {3, 0, 21, -239},
    };
    // All eight 3-bit codes of the seven-level quantizer. Negative results round downwards, so
    // -9363 faces 9362, and the unused code 7 lands on the value of code 0.
    const int seven[8] = {-28087, -18725, -9363, 0, 9362, 18724, 28086, -28087};
    for (int q = 0; q < 8; ++q) cases.push_back({2, q, 0, seven[q]});

    // up to 64 cases per call, one per subband and channel
    for (std::size_t first = 0; first < cases.size(); first += 64) {
        decoder_state st{};
        st.channels = 2;
        channel_rows alloc{};
        three_parts codes{}, scale{};
        sample_sets out;
        std::fill(std::begin(out), std::end(out), kPoison);
        for (std::size_t j = first; j < std::min(cases.size(), first + 64); ++j) {
            // Case 33 of a batch, for instance, goes to channel 1, subband 1. Places without a
            // case keep allocation 0.
            const int ch = static_cast<int>((j - first) / 32), sb = static_cast<int>((j - first) % 32);
            alloc[ch][sb] = cases[j].alloc;
            codes[0][ch][sb] = cases[j].code;
            scale[0][ch][sb] = cases[j].scale;
        }
        layer1::requantize_l1(codes, alloc, out, st, scale);
        for (std::size_t j = first; j < std::min(cases.size(), first + 64); ++j) {
            const std::size_t e = j - first;  // element 32 ch + sb of set 0
            EXPECT_EQ(out[e], cases[j].want)
                << "allocation " << cases[j].alloc << " code " << cases[j].code << " scale " << cases[j].scale;
        }
        for (std::size_t e = 64; e < 192; ++e) ASSERT_EQ(out[e], kPoison) << "sets 1 and 2 are not Layer I's";
    }
}

TEST(Layer1Requantize, AllocationZeroGivesZeroWhateverCodeAndScale) {
    decoder_state st{};
    st.channels = 2;
    channel_rows alloc{};
    three_parts codes{}, scale{};
    for (int ch = 0; ch < 2; ++ch) {
        // Code and scale are chosen so that they would give a nonzero sample if the allocation
        // were ignored. The poison in the output then tells a written zero from an element that
        // was skipped.
        for (int sb = 0; sb < 32; ++sb) codes[0][ch][sb] = 0x7FFF, scale[0][ch][sb] = sb;
    }
    sample_sets out;
    std::fill(std::begin(out), std::end(out), kPoison);
    layer1::requantize_l1(codes, alloc, out, st, scale);
    for (int e = 0; e < 64; ++e) EXPECT_EQ(out[e], 0) << e;
}

// ---- Layer I side information and samples ----

// A reader over bytes, with the four bytes of slack that the reader's loads need.
struct reader_over {
    std::vector<std::uint8_t> bytes;
    bitstream::bit_reader br;
    explicit reader_over(bit_writer w) : bytes(w.bytes()) {
        // The resize has to come before br_init, because it may move the storage and the reader is
        // given raw pointers into it. For the same reason bytes must not change size afterwards.
        bytes.resize(bytes.size() + 8, 0);
        bitstream::br_init(br, bytes.data(), bytes.data(), bytes.data() + bytes.size(), 0);
    }
    // The position counted from the start of the buffer, joined from whole bytes and the bit
    // offset. The tests use it to prove that a reader consumed exactly its own fields.
    std::size_t bits_read() const {
        return static_cast<std::size_t>(bitstream::br_bytes_used(br)) * 8 + static_cast<std::size_t>(br.bit_offset);
    }
};

// No allocation, scale index or code can be negative, so an element that still holds this value
// was not written.
constexpr std::int32_t kSentinel = -777;

void fill(channel_rows& a) {
    for (auto& r : a) std::fill(std::begin(r), std::end(r), kSentinel);
}
void fill(three_parts& a) {
    for (auto& p : a) fill(p);
}

// Writes a stream field by field, noting the bit count after each section, then runs the three
// readers in stream order. Each later reader depends on the allocation that the first one stored.
TEST(Layer1SideInfo, JointStereoBound4SharesAllocationAndCodesButNotScaleFactors) {
    decoder_state st{};
    st.channels = 2;
    st.joint_bound = 4;
    st.sblimit = 32;
    // allocation: subbands 0..3 a field per channel, 4..31 one shared field
    int alloc[2][32] = {};
    // Channel 0 gets 1 to 4 and channel 1 gets 14 to 11, so swapped channels would show up at
    // once.
    for (int sb = 0; sb < 4; ++sb) alloc[0][sb] = sb + 1, alloc[1][sb] = 14 - sb;
    // Subbands 4 to 8 get allocation 1 for the final check. From 9 on the formula cycles through
    // 0, 5 and 10, which mixes in empty subbands and stays clear of the rejected value 15.
    for (int sb = 4; sb < 32; ++sb) alloc[0][sb] = alloc[1][sb] = sb < 9 ? 1 : (sb * 5) % 15;
    bit_writer w;
    std::size_t bits = 0;
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < 4 ? 2 : 1); ++ch) w.put(static_cast<std::uint32_t>(alloc[ch][sb]), 4), bits += 4;
    }
    const std::size_t alloc_bits = bits;
    // scale factors: every allocated subband and channel has its own; above
    // the bound subbands 4..8 carry 0 in channel 0 and 18..22 in channel 1
    int scale[2][32] = {};
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < 2; ++ch) {
            if (alloc[ch][sb] == 0) continue;
            // Subbands 4 to 8 of channel 1 get indices 18 to 22. The formulas stay below 63, which
            // the reader rejects.
            scale[ch][sb] = sb >= 4 && sb < 9 ? (ch == 0 ? 0 : 14 + sb) : (sb + 7 * ch) % 62;
            w.put(static_cast<std::uint32_t>(scale[ch][sb]), 6), bits += 6;
        }
    }
    const std::size_t scale_bits = bits;
    // one set: a code per channel below the bound, one shared code above it
    int code[2][32] = {};
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < 4 ? 2 : 1); ++ch) {
            const int a = alloc[ch][sb];
            if (a == 0) continue;
            // The modulus keeps the code within its a + 1 bits. With a = 4 the field has 5 bits
            // and codes run from 0 to 31.
            code[ch][sb] = sb >= 4 && sb < 9 ? 2 : (sb * 37 + ch) % (1 << (a + 1));
            w.put(static_cast<std::uint32_t>(code[ch][sb]), a + 1), bits += static_cast<std::size_t>(a + 1);
        }
        // The stream holds this code once, but the reader must deliver it to both channels, so the
        // expectation is copied.
        if (sb >= 4) code[1][sb] = code[0][sb];
    }
    reader_over r(w);
    channel_rows bit_alloc;
    three_parts scale_index, codes;
    fill(bit_alloc), fill(scale_index), fill(codes);

    ASSERT_EQ(layer1::read_l1_allocation(bit_alloc, st, r.br), 0);
    EXPECT_EQ(r.bits_read(), alloc_bits);
    EXPECT_EQ(alloc_bits, (4 * 2 + 28) * 4u);
    ASSERT_EQ(layer1::read_l1_scale_factors(bit_alloc, scale_index, st, r.br), 0);
    EXPECT_EQ(r.bits_read(), scale_bits);
    layer1::read_l1_samples(codes, bit_alloc, st, r.br);
    EXPECT_EQ(r.bits_read(), bits);
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            EXPECT_EQ(bit_alloc[ch][sb], alloc[ch][sb]) << ch << "," << sb;
            // An unallocated subband has no field in the stream, yet its index must be written as
            // 63 and not left stale.
            EXPECT_EQ(scale_index[0][ch][sb], alloc[ch][sb] ? scale[ch][sb] : 63) << ch << "," << sb;
            EXPECT_EQ(codes[0][ch][sb], code[ch][sb]) << ch << "," << sb;
        }
    }
    // the shared code gives samples that differ by their scale factors only
    sample_sets out;
    layer1::requantize_l1(codes, bit_alloc, out, st, scale_index);
    // Three index steps halve the sample, so 341 at index 18 becomes 170 at index 21.
    const int want_ch1[5] = {341, 271, 215, 170, 135};  // allocation 1, code 2, scale 18..22
    for (int sb = 4; sb < 9; ++sb) {
        EXPECT_EQ(out[sb], 21845) << sb;
        EXPECT_EQ(out[32 + sb], want_ch1[sb - 4]) << sb;
    }
}

TEST(Layer1SideInfo, Allocation15EndsReadingAtOnce) {
    decoder_state st{};
    st.channels = 2;
    st.sblimit = 32;
    {
        st.joint_bound = 32;
        bit_writer w;
        // Two valid fields follow the bad one, so reading on would show in both the bit count and
        // the stored values.
        w.put(15, 4).put(3, 4).put(3, 4);
        reader_over r(w);
        channel_rows bit_alloc;
        fill(bit_alloc);
        EXPECT_EQ(layer1::read_l1_allocation(bit_alloc, st, r.br), STATUS_BAD_ALLOC);
        EXPECT_EQ(r.bits_read(), 4u);
        EXPECT_EQ(bit_alloc[0][0], 15);  // stays stored
        EXPECT_EQ(bit_alloc[1][0], kSentinel);
    }
    {
        // above the bound: nothing is stored for the subband
        st.joint_bound = 4;
        bit_writer w;
        // Below the bound each subband has two fields, so these eight fill subbands 0 to 3 with 32
        // bits. The 5 is then shared by subband 4, and the 15 belongs to subband 5, which ends
        // reading at bit 40.
        for (int i = 0; i < 8; ++i) w.put(2, 4);
        w.put(5, 4).put(15, 4).put(1, 4);
        reader_over r(w);
        channel_rows bit_alloc;
        fill(bit_alloc);
        EXPECT_EQ(layer1::read_l1_allocation(bit_alloc, st, r.br), STATUS_BAD_ALLOC);
        EXPECT_EQ(r.bits_read(), 40u);
        EXPECT_EQ(bit_alloc[0][4], 5);
        EXPECT_EQ(bit_alloc[1][4], 5);
        EXPECT_EQ(bit_alloc[0][5], kSentinel);
        EXPECT_EQ(bit_alloc[1][5], kSentinel);
    }
}

TEST(Layer1SideInfo, ScaleIndex63EndsReadingAtOnce) {
    decoder_state st{};
    st.channels = 2;
    st.joint_bound = 32;
    st.sblimit = 32;
    channel_rows bit_alloc{};
    // Subband 0 of channel 1 is unallocated and takes no bits, so the second field, 63, belongs to
    // channel 0 of subband 1.
    bit_alloc[0][0] = 1, bit_alloc[1][0] = 0, bit_alloc[0][1] = 3, bit_alloc[1][1] = 2, bit_alloc[0][2] = 1;
    bit_writer w;
    w.put(12, 6).put(63, 6).put(20, 6);
    reader_over r(w);
    three_parts scale_index;
    fill(scale_index);
    EXPECT_EQ(layer1::read_l1_scale_factors(bit_alloc, scale_index, st, r.br), STATUS_BAD_SCALEFACTOR);
    EXPECT_EQ(r.bits_read(), 12u);
    EXPECT_EQ(scale_index[0][0][0], 12);
    EXPECT_EQ(scale_index[0][1][0], 63);  // unallocated
    // The same number marks an unallocated subband, so the array alone cannot reveal the error;
    // the returned status must be checked.
    EXPECT_EQ(scale_index[0][0][1], 63);  // the offending field
    EXPECT_EQ(scale_index[0][1][1], kSentinel);
}

TEST(Layer1SideInfo, AllocationZeroReadsNothing) {
    decoder_state st{};
    st.channels = 2;
    st.joint_bound = 8;
    st.sblimit = 32;
    channel_rows bit_alloc{};
    bit_writer w;
    // Set bits everywhere mean that any scale factor read by mistake would be 63 and fail the
    // call.
    w.put(0xFFFFFFFFu, 32);
    reader_over r(w);
    three_parts scale_index, codes;
    fill(scale_index), fill(codes);
    EXPECT_EQ(layer1::read_l1_scale_factors(bit_alloc, scale_index, st, r.br), 0);
    layer1::read_l1_samples(codes, bit_alloc, st, r.br);
    EXPECT_EQ(r.bits_read(), 0u);
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            EXPECT_EQ(scale_index[0][ch][sb], 63);
            EXPECT_EQ(codes[0][ch][sb], 0);
        }
    }
}

TEST(Layer1SideInfo, OneChannelWritesOnlyChannel0) {
    decoder_state st{};
    st.channels = 1;
    st.joint_bound = 32;
    st.sblimit = 32;
    bit_writer w;
    for (int sb = 0; sb < 32; ++sb) w.put(static_cast<std::uint32_t>(sb % 15), 4);
    for (int sb = 0; sb < 32; ++sb) {
        // Subbands 0, 15 and 30 have allocation 0 and therefore get no scale factor here and no
        // code below.
        if (sb % 15) w.put(static_cast<std::uint32_t>(sb), 6);
    }
    for (int sb = 0; sb < 32; ++sb) {
        if (sb % 15) w.put(1, sb % 15 + 1);
    }
    reader_over r(w);
    channel_rows bit_alloc;
    three_parts scale_index, codes;
    fill(bit_alloc), fill(scale_index), fill(codes);
    ASSERT_EQ(layer1::read_l1_allocation(bit_alloc, st, r.br), 0);
    ASSERT_EQ(layer1::read_l1_scale_factors(bit_alloc, scale_index, st, r.br), 0);
    layer1::read_l1_samples(codes, bit_alloc, st, r.br);
    EXPECT_EQ(r.bits_read(), w.bits());
    sample_sets out;
    std::fill(std::begin(out), std::end(out), kPoison);
    layer1::requantize_l1(codes, bit_alloc, out, st, scale_index);
    for (int sb = 0; sb < 32; ++sb) {
        EXPECT_EQ(bit_alloc[0][sb], sb % 15);
        EXPECT_EQ(bit_alloc[1][sb], kSentinel);
        EXPECT_EQ(scale_index[0][1][sb], kSentinel);
        EXPECT_EQ(codes[0][1][sb], kSentinel);
        // Channel 1's half of the output stays untouched, while channel 0 is written even in its
        // unallocated subbands.
        EXPECT_EQ(out[32 + sb], kPoison);
        EXPECT_NE(out[sb], kPoison);
    }
}

// ---- Layer I frames through the decoder ----

header_fields layer1_header(int mode, int mode_extension = 0, int crc = 0) {
    header_fields h;
    h.layer = 1;
    h.bitrate_index = 14;      // 448 kbit/s
    h.sampling_frequency = 1;  // 48 kHz: 448 bytes a frame
    h.mode = mode;
    h.mode_extension = mode_extension;
    h.crc_present = crc;
    return h;
}

// A frame with subband 0 at allocation 1, code 2 (21845 at scale index 0)
// and subband 1 at allocation 3 with varying codes.
layer1_content simple_content(int seed) {
    // The seed changes subbands 1 and 7, so frames built from different seeds can be told apart.
    // Both channels have equal allocations, and the codes of subband 7 do not depend on the
    // channel, so the content also suits joint stereo with subband 7 above the bound.
    layer1_content c;
    for (int ch = 0; ch < 2; ++ch) {
        c.alloc[ch][0] = 1, c.scale[ch][0] = ch * 3;
        c.alloc[ch][1] = 3, c.scale[ch][1] = 6 + ch + seed;
        c.alloc[ch][7] = 5, c.scale[ch][7] = 2;
        for (int s = 0; s < 12; ++s) {
            c.codes[s][ch][0] = 2;
            c.codes[s][ch][1] = (s * 5 + seed + ch) % 16;
            c.codes[s][ch][7] = (s * 11 + seed * 3) % 64;
        }
    }
    return c;
}

TEST(Layer1Frame, DecodesTwelveSetsThroughTheFilterbank) {
    // The driver's PCM equals the synthesis of the requantized sets, laid out
    // one channel as is, two channels interleaved.
    for (const int mode : {3, 0}) {
        const layer1_content c = simple_content(1);
        const auto data = stream_of({build_layer1(layer1_header(mode), c)});
        test_decoder d;
        auto out = poisoned_output();
        const decode_io io = d.call(data, 0, out.data());
        ASSERT_EQ(io.status, STATUS_OK);
        const int channels = mode == 3 ? 1 : 2;
        // Twelve sets of 32 samples at two bytes each make 768 bytes a channel.
        EXPECT_EQ(io.output_bytes, 768 * channels);
        EXPECT_EQ(io.input, data.data() + 448);
        for (std::size_t i = 384 * static_cast<std::size_t>(channels); i < out.size(); ++i) ASSERT_EQ(out[i], kPoison);

        // The reference needs its own freshly initialized state, because the filterbank carries
        // history from set to set. Sharing the decoder's state would mix two runs.
        decoder_state ref{};
        frame_header rh{};
        KavoMPEGAudioDecode2Init(&ref, &rh);
        std::vector<std::int16_t> want(384 * static_cast<std::size_t>(channels));
        for (int s = 0; s < 12; ++s) {
            channel_rows alloc{};
            three_parts codes{}, scale{};
            for (int ch = 0; ch < channels; ++ch) {
                for (int sb = 0; sb < 32; ++sb) {
                    alloc[ch][sb] = c.alloc[ch][sb];
                    codes[0][ch][sb] = c.codes[s][ch][sb];
                    scale[0][ch][sb] = c.scale[ch][sb];
                }
            }
            // A separate state supplies the channel count, which leaves ref to the filterbank.
            decoder_state q{};
            q.channels = channels;
            sample_sets set{};
            layer1::requantize_l1(codes, alloc, set, q, scale);
            EXPECT_EQ(set[0], c.scale[0][0] == 0 ? 21845 : 0);
            // Each set yields 32 samples per channel, so in stereo set 1 starts at element 64.
            std::int16_t* cursor = want.data() + 32 * channels * s;
            synth::synthesize_set(set, 0, cursor, 32, channels - 1, ref);
            // Channel 1's samples start at element 32 of the set, and its output shares the cursor
            // of channel 0 so that the two interleave.
            if (channels == 2) synth::synthesize_set(set + 32, 1, cursor, 32, 1, ref);
        }
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << "mode " << mode;
        // Equal PCM is not enough: leftover history shapes the next frame, so it must match too.
        EXPECT_TRUE(same_history(*d.state, ref));
    }
}

// A side-information error: status, nothing written, input kept, history
// unmoved, so that the next good frame decodes as if the bad one were absent.
void expect_rejected_without_trace(const built_frame& good1, const built_frame& bad, const built_frame& good2,
                                   std::int32_t status) {
    const auto with_bad = stream_of({good1, bad, good2});
    // The yardstick is the same stream with the bad frame left out.
    const auto without = decode_all(stream_of({good1, good2}));
    ASSERT_EQ(without.size(), 2u);

    test_decoder d;
    auto out = poisoned_output();
    decode_io io = d.call(with_bad, 0, out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    // The copy must be taken after the first good frame and before the bad one, when the history
    // is no longer in its initial state and an unwanted change would show.
    const decoder_state before = *d.state;
    const std::size_t at = good1.bytes.size();
    // Poisoned again, since the first frame's PCM would hide a write by the rejected call.
    out = poisoned_output();
    io = d.call(with_bad, at, out.data());
    EXPECT_EQ(io.status, status);
    EXPECT_EQ(io.output_bytes, 0);
    EXPECT_EQ(io.bits_used, 0);
    EXPECT_EQ(io.input, with_bad.data() + at);
    EXPECT_TRUE(all_poison(out));
    EXPECT_TRUE(same_history(*d.state, before));
    // the host steps over the bad frame itself
    io = d.call(with_bad, at + bad.bytes.size(), out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    EXPECT_TRUE(std::equal(without[1].begin(), without[1].end(), out.begin()));
}

TEST(Layer1Frame, Allocation15InTheFirstFieldIsRejectedWithoutTrace) {
    const auto h = layer1_header(0);
    layer1_content bad = simple_content(2);
    bad.alloc[0][0] = 15;
    expect_rejected_without_trace(build_layer1(h, simple_content(1)), build_layer1(h, bad),
                                  build_layer1(h, simple_content(3)), STATUS_BAD_ALLOC);
}

TEST(Layer1Frame, ScaleIndex63IsRejectedWithoutTrace) {
    // Joint stereo with mode extension 1 puts the bound at subband 8, so subband 7 still has its
    // own codes per channel.
    const auto h = layer1_header(1, 1);
    layer1_content bad = simple_content(2);
    // This is the last scale factor in the frame, so the error comes after the allocation and all
    // other indices have been read, and must still leave no trace.
    bad.scale[1][7] = 63;
    expect_rejected_without_trace(build_layer1(h, simple_content(1)), build_layer1(h, bad),
                                  build_layer1(h, simple_content(3)), STATUS_BAD_SCALEFACTOR);
}

// Protection puts a 16-bit check word between the header and the allocation. Equal output shows
// that the decoder steps over it; otherwise every later field would be read 16 bits too early.
TEST(Layer1Frame, ProtectedFrameDecodesLikeItsUnprotectedTwin) {
    const layer1_content c = simple_content(4);
    const auto plain = decode_all(stream_of({build_layer1(layer1_header(1, 0, 0), c)}));
    const auto prot = decode_all(stream_of({build_layer1(layer1_header(1, 0, 1), c)}));
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(prot.size(), 1u);
    EXPECT_EQ(plain[0], prot[0]);
}

}  // namespace
}  // namespace kavomad2::test
