// Layer II decoding: allocation tables and their choice, side information,
// sample codes with degrouping, requantization, and whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/decoder.hpp"
#include "bitstream/bit_reader.hpp"
#include "layer2/alloc_tables.hpp"
#include "layer2/granule.hpp"
#include "common/requant_tables.hpp"
#include "layer2/requantize.hpp"
#include "layer2/samples.hpp"
#include "layer2/side_info.hpp"
#include "precise/state.hpp"
#include "support/audio_frames.hpp"
#include "support/vectors.hpp"
#include "synth/synthesize.hpp"

namespace kavomad2::test {
namespace {

// Level-index width w and quantization class by number of levels.
const std::map<int, int> kWidth = {{3, 2},     {5, 3},     {7, 3},      {9, 4},      {15, 4},    {31, 5},
                                   {63, 6},    {127, 7},   {255, 8},    {511, 9},    {1023, 10}, {2047, 11},
                                   {4095, 12}, {8191, 13}, {16383, 14}, {32767, 15}, {65535, 16}};
// The class number can't be derived from the code width: 5 and 7 levels both take 3 bits but are
// classes 1 and 2, and 9 and 15 levels both take 4 bits but are classes 3 and 4. From 15 levels on
// the two maps differ by a constant, since class 4 has width 4, class 5 has width 5, and so on.
const std::map<int, int> kClass = {{3, 0},     {5, 1},     {7, 2},      {9, 3},      {15, 4},    {31, 5},
                                   {63, 6},    {127, 7},   {255, 8},    {511, 9},    {1023, 10}, {2047, 11},
                                   {4095, 12}, {8191, 13}, {16383, 14}, {32767, 15}, {65535, 16}};

// Stream fields and sample codes are unsigned, so a negative value can't come from a read. An
// entry that still holds it after a call was not written.
constexpr std::int32_t kSentinel = -777;
void fill(channel_rows& a) {
    for (auto& r : a) std::fill(std::begin(r), std::end(r), kSentinel);
}
// The same type holds scale factors by part and sample codes by sample number, both indexed
// [0..2][channel][subband], so this overload serves both.
void fill(three_parts& a) {
    for (auto& p : a) fill(p);
}

// A state holding a freshly built table, with channels and bound set.
struct table_state {
    // st points into block, so the two must stay together: in a copied table_state, st.alloc_table
    // would still point at the first object's entries.
    decoder_state st{};
    // Row layout is 16 entries per subband, so index i of subband sb is at sb * 16 + i, even where
    // the allocation field is only 2 or 3 bits wide.
    std::vector<alloc_entry> block = std::vector<alloc_entry>(32 * 16);
    // A negative bound means no joint stereo: the bound is then set to sblimit, so that every
    // coded subband has its own fields per channel.
    table_state(int table, int channels, int bound) {
        st.alloc_table = block.data();
        st.alloc_table_number = table;
        // The build call has two results, the entries with their descriptors and the returned
        // sblimit. It must run before joint_bound is set, because a negative bound takes its value
        // from sblimit.
        st.sblimit = layer2::build_alloc_table(table, block.data(), st.requant_desc);
        st.channels = channels;
        st.joint_bound = bound < 0 ? st.sblimit : bound;
    }
};

// Owns the written bytes together with the reader that walks over them. The reader works on
// pointers into bytes, so the vector must not be resized once br_init has run.
struct reader_over {
    std::vector<std::uint8_t> bytes;
    bitstream::bit_reader br;
    explicit reader_over(const bit_writer& w) : bytes(w.bytes()) {
        // Eight zero bytes follow the last written field, which leaves room for reads that reach
        // past it. The resize comes before br_init because it may move the buffer.
        bytes.resize(bytes.size() + 8, 0);
        bitstream::br_init(br, bytes.data(), bytes.data(), bytes.data() + bytes.size(), 0);
    }
    // Reading starts at bit 0 of the buffer, so this sum is the number of bits consumed so far.
    // The tests compare it with the writer's bit count to show that a step read exactly its own
    // fields.
    std::size_t bits_read() const {
        return static_cast<std::size_t>(bitstream::br_bytes_used(br)) * 8 + static_cast<std::size_t>(br.bit_offset);
    }
};

// ---- allocation tables ----

TEST(AllocTables, RowsAreTheStandardTables) {
    KAVOMAD2_REQUIRE_VECTORS();
    // The expected rows come from a text file and not from the arrays under test, so an error in
    // the arrays can't hide by being copied into the test.
    std::ifstream in(vectors_dir() / ".." / "tables" / "layer2_allocation.txt");
    ASSERT_TRUE(in.good());
    std::vector<std::vector<layer2::alloc_row>> want(4);
    std::string line;
    // A data line holds a label and the table number, a label and the subband range, a label and
    // nbal, then a last label followed by the level counts. The string word only swallows the
    // labels.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string word, range;
        int table = 0, nbal = 0;
        ls >> word >> table >> word >> range >> word >> nbal >> word;
        // For a range such as 3-10 this gives 3 and 10. A single number without a dash also works:
        // find returns npos, the first substr takes the whole text, and npos + 1 wraps to 0, so
        // last equals first.
        const int first = std::stoi(range.substr(0, range.find('-')));
        const int last = std::stoi(range.substr(range.find('-') + 1));
        std::vector<int> levels;
        for (int v; ls >> v;) levels.push_back(v);
        // There must be one level count for each value of an nbal-bit field, index 0 included; the
        // loop below indexes levels up to that size.
        ASSERT_EQ(levels.size(), 1u << nbal);
        // One text line stands for a run of subbands with equal rows. They are pushed in file
        // order, and the comparison below goes by position, so the lines must be in subband order
        // within a table.
        for (int sb = first; sb <= last; ++sb) {
            for (int i = 0; i < (1 << nbal); ++i) {
                const int n = levels[static_cast<std::size_t>(i)];
                if (i == 0) {
                    // Index 0 means nothing is allocated, so it needs no sample code. Its
                    // code_bits instead holds the width of the allocation field itself.
                    want[static_cast<std::size_t>(table)].push_back({sb, 0, 0, nbal, 0, 0});
                    continue;
                }
                const bool grouped = n == 3 || n == 5 || n == 9;
                // Grouped classes pack three samples into one code word: 27 combinations fit in 5
                // bits, 125 in 7 and 729 in 10. Other classes store three separate codes of the
                // plain width.
                const int bits = n == 3 ? 5 : n == 5 ? 7 : n == 9 ? 10 : kWidth.at(n);
                want[static_cast<std::size_t>(table)].push_back({sb, i, n, bits, grouped ? 1 : 3, kClass.at(n)});
            }
        }
    }
    // The row counts follow from the field widths. Table 0 has 11 subbands of 16 rows, 12 of 8 and
    // 4 of 4, so 176 + 96 + 16 = 288; table 1 has three more subbands of 4 rows, which gives 300.
    const int rows[4] = {288, 300, 80, 112}, sblimits[4] = {27, 30, 8, 12};
    for (int t = 0; t < 4; ++t) {
        const auto got = layer2::alloc_rows(t);
        // The sizes must match before the rows are compared, since the loop indexes want by
        // positions in got.
        ASSERT_EQ(got.size(), want[static_cast<std::size_t>(t)].size()) << "table " << t;
        EXPECT_EQ(static_cast<int>(got.size()), rows[t]);
        EXPECT_EQ(layer2::kAllocTableDescs[static_cast<std::size_t>(t)].rows, rows[t]);
        EXPECT_EQ(layer2::kAllocTableDescs[static_cast<std::size_t>(t)].sblimit, sblimits[t]);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto& g = got[i];
            const auto& w = want[static_cast<std::size_t>(t)][i];
            EXPECT_TRUE(g.subband == w.subband && g.index == w.index && g.levels == w.levels &&
                        g.code_bits == w.code_bits && g.code_words == w.code_words && g.quant_class == w.quant_class)
                << "table " << t << " row " << i << " (subband " << w.subband << ", index " << w.index << ")";
        }
    }
}

// Builds each of the four tables and checks both outputs of the expansion: the entries indexed by
// subband and allocation, and the packed descriptor words that requantization uses.
TEST(AllocTables, ExpansionFillsEntriesAndDescriptors) {
    // Expected upper half of a descriptor, which is 32 minus the plain code width: 3 levels have
    // width 2 and give 30, 65535 levels have width 16 and give 16. No allocation counts as width 0
    // and gives 32.
    const std::map<int, int> high = {{0, 32},    {3, 30},    {5, 29},    {7, 29},     {9, 28},     {15, 28},
                                     {31, 27},   {63, 26},   {127, 25},  {255, 24},   {511, 23},   {1023, 22},
                                     {2047, 21}, {4095, 20}, {8191, 19}, {16383, 18}, {32767, 17}, {65535, 16}};
    // Allocation field width by table and subband. The rows shorter than 30 are filled with zeros,
    // which are not read because the loop leaves a subband at or above sblimit before using them.
    const int nbal[4][30] = {{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2},
                             {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2},
                             {4, 4, 3, 3, 3, 3, 3, 3},
                             {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}};
    for (int t = 0; t < 4; ++t) {
        table_state ts(t, 2, -1);
        EXPECT_EQ(ts.st.sblimit, layer2::kAllocTableDescs[static_cast<std::size_t>(t)].sblimit);
        for (int sb = 0; sb < 32; ++sb) {
            const alloc_entry* e = &ts.block[static_cast<std::size_t>(sb * 16)];
            // Subbands from sblimit up have no allocation field, so all 16 of their entries must
            // be zero.
            if (sb >= ts.st.sblimit) {
                for (int i = 0; i < 16; ++i) {
                    EXPECT_TRUE(e[i].levels == 0 && e[i].code_bits == 0 && e[i].code_words == 0) << t << "," << sb;
                }
                continue;
            }
            EXPECT_EQ(e[0].code_bits, nbal[t][sb]) << t << "," << sb;
            EXPECT_EQ(e[0].levels, 0u);
            // Only as many descriptors as the allocation field can select are checked: a 2-bit
            // field reaches 4 of the 16 slots.
            for (int i = 0; i < (1 << nbal[t][sb]); ++i) {
                const auto d = ts.st.requant_desc[sb][i];
                // A descriptor carries the shift in its upper 16 bits and the quantization class
                // in its lower 16. For 9 levels that is 28 and 3, or 0x001C0003.
                EXPECT_EQ(static_cast<int>(d >> 16), high.at(static_cast<int>(e[i].levels)))
                    << t << "," << sb << "," << i;
                // Index 0 and 3 levels both have class 0 in the lower half; only the upper half,
                // 32 against 30, tells them apart.
                EXPECT_EQ(static_cast<int>(d & 0xFFFF), i == 0 ? 0 : kClass.at(static_cast<int>(e[i].levels)));
            }
        }
    }
}

// Goes through all 90 combinations of bitrate index, sampling frequency index and channel count.
// The choice rests on the bitrate per channel, so 192 kbit/s stereo must give the same table as 96
// kbit/s mono.
TEST(AllocTables, ChoiceByBitratePerChannelAndRate) {
    // kbit/s per channel -> table at 48, 44.1, 32 kHz
    const std::map<int, std::array<int, 3>> want = {
        {0, {2, 2, 3}},   {16, {2, 2, 3}},  {24, {2, 2, 3}},  {28, {2, 2, 3}},  {32, {2, 2, 3}},
        {40, {2, 2, 3}},  {48, {2, 2, 3}},  {56, {0, 0, 0}},  {64, {0, 0, 0}},  {80, {0, 0, 0}},
        {96, {0, 1, 1}},  {112, {0, 1, 1}}, {128, {0, 1, 1}}, {160, {0, 1, 1}}, {192, {0, 1, 1}},
        {224, {0, 1, 1}}, {256, {0, 1, 1}}, {320, {0, 1, 1}}, {384, {0, 1, 1}}};
    // Bitrate index 0 is free format. It counts as 0 kbit/s per channel and so falls in the group
    // with the lowest rates.
    const int kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const int rate_of_index[3] = {1, 0, 2};  // sampling_frequency 0 = 44.1 (column 1), 1 = 48 (0), 2 = 32 (2)
    for (int channels = 1; channels <= 2; ++channels) {
        for (int bi = 0; bi < 15; ++bi) {
            for (int fi = 0; fi < 3; ++fi) {
                // Each quotient must be a key of want, since at() throws otherwise. Two channels
                // bring in the values 16, 24, 28 and 40, which are not in kbps itself.
                EXPECT_EQ(layer2::choose_alloc_table(bi, fi, channels),
                          want.at(kbps[bi] / channels)[static_cast<std::size_t>(rate_of_index[fi])])
                    << "bitrate index " << bi << " rate " << fi << " channels " << channels;
            }
        }
    }
}

// A state after Init, with its header set for a Layer II frame.
struct selecting_state {
    test_decoder d;
    // Sets the inputs of the choice by hand, without decoding a frame, and returns what
    // select_alloc_table gives back, the sblimit of the table now in force. The header is written
    // through d, while the call gets only the state.
    std::int32_t select(int bitrate_index, int sampling_frequency, int channels) {
        d.header.layer = 2;
        d.header.bitrate_index = bitrate_index;
        d.header.sampling_frequency = sampling_frequency;
        d.state->channels = channels;
        return layer2::select_alloc_table(*d.state);
    }
};

// Uses a mark of 7 in code_words to tell a kept table from a rebuilt one: a rebuild writes 1
// there, because subband 5 index 2 is a grouped class in table 0. The calls depend on each other,
// as each selection starts from the table left by the one before.
TEST(AllocTables, SelectionRebuildsOnlyOnAChangeOfTable) {
    selecting_state s;
    EXPECT_EQ(s.d.state->alloc_table, nullptr);
    // The number -1 matches none of the tables 0 to 3, so the first selection counts as a change
    // and builds.
    EXPECT_EQ(s.d.state->alloc_table_number, -1);
    EXPECT_EQ(s.select(10, 0, 2), 30);  // 192 kbit/s stereo at 44.1 kHz: table 1
    ASSERT_NE(s.d.state->alloc_table, nullptr);
    EXPECT_EQ(s.d.state->alloc_table_number, 1);
    // a mark in an entry: survives a frame with the same table, not a rebuild
    s.d.state->alloc_table[5 * 16 + 2].code_words = 7;
    // 64 kbit/s per channel moves from table 1 to table 0. The change must expand the table again,
    // which removes the mark.
    EXPECT_EQ(s.select(4, 0, 1), 27);  // 64 kbit/s mono: table 0
    EXPECT_EQ(s.d.state->alloc_table_number, 0);
    EXPECT_EQ(s.d.state->alloc_table[5 * 16 + 2].code_words, 1);
    s.d.state->alloc_table[5 * 16 + 2].code_words = 7;
    // 80 kbit/s per channel also belongs to table 0, so a different bitrate and channel count
    // alone must not cause a rebuild.
    EXPECT_EQ(s.select(9, 0, 2), 27);  // 160 stereo: table 0 again, not rebuilt
    EXPECT_EQ(s.d.state->alloc_table[5 * 16 + 2].code_words, 7);
    // 1 -> 0: a fresh block has no entries for subbands 27..29, while their
    // requant_desc words keep table 1's values
    EXPECT_EQ(s.select(10, 0, 2), 30);
    // The descriptors of subband 29 are saved while table 1, with sblimit 30, is in force. Table 0
    // ends at 27 and has nothing to write there.
    std::uint32_t desc29[4];
    for (int i = 0; i < 4; ++i) desc29[i] = s.d.state->requant_desc[29][i];
    // Subband 29 has a 2-bit field whose last index is 65535 levels, so the shift is 32 - 16 = 16.
    // This shows that the saved words hold real values and that their survival means something.
    EXPECT_EQ(desc29[3] >> 16, 16u);
    EXPECT_EQ(s.select(9, 0, 2), 27);
    for (int sb = 27; sb < 30; ++sb) {
        for (int i = 0; i < 16; ++i) {
            const alloc_entry& e = s.d.state->alloc_table[sb * 16 + i];
            EXPECT_TRUE(e.levels == 0 && e.code_bits == 0 && e.code_words == 0) << sb << "," << i;
        }
    }
    // Unlike the entries, descriptors at and above the new sblimit keep their old contents. Code
    // that reads requant_desc must therefore stay below sblimit.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.d.state->requant_desc[29][i], desc29[i]);
    // no caching: 0 -> 3 -> 0 expands table 0 again
    s.d.state->alloc_table[5 * 16 + 2].code_words = 7;
    // Going through table 3 and back shows that only the current table is remembered: the mark set
    // in table 0 is gone after the return.
    EXPECT_EQ(s.select(2, 2, 1), 12);  // 48 kbit/s mono at 32 kHz: table 3
    EXPECT_EQ(s.select(9, 0, 2), 27);
    EXPECT_EQ(s.d.state->alloc_table[5 * 16 + 2].code_words, 1);
    // typical streams of each table
    EXPECT_EQ(s.select(4, 1, 2), 8);   // 64 kbit/s stereo, 48 kHz: table 2
    EXPECT_EQ(s.select(6, 1, 1), 27);  // 96 kbit/s mono, 48 kHz: table 0
    EXPECT_EQ(s.select(0, 2, 2), 12);  // free format, 32 kHz: table 3
}

// ---- side information ----

TEST(Layer2SideInfo, ScfsiPatternsAndTheirErrors) {
    // One scfsi value with the 6-bit scale factors that follow it in the stream, the three parts
    // they must expand to, and the status of the read.
    struct scfsi_case {
        int scfsi;
        std::vector<int> fields;
        std::array<int, 3> parts;
        std::int32_t status;
    };
    const scfsi_case cases[] = {
        {0, {1, 2, 3}, {1, 2, 3}, 0},
        {1, {4, 5}, {4, 4, 5}, 0},
        {2, {6}, {6, 6, 6}, 0},
        {3, {7, 8}, {7, 8, 8}, 0},
        {2, {63}, {63, 63, 63}, STATUS_BAD_SCALEFACTOR},
        {3, {5, 63}, {5, 63, 63}, STATUS_BAD_SCALEFACTOR},
        {0, {63, 9, 10}, {63, 9, 10}, STATUS_BAD_SCALEFACTOR},  // all three read before the check
        {1, {11, 63}, {11, 11, 63}, STATUS_BAD_SCALEFACTOR},
    };
    for (const auto& c : cases) {
        // mono, table 2: subband 0 allocated with the case, subband 1 after it
        table_state ts(2, 1, -1);
        // Any nonzero allocation makes a subband carry an scfsi and scale factors. Subband 1 is
        // there to show whether reading goes on after subband 0.
        channel_rows alloc{};
        alloc[0][0] = 3;
        alloc[0][1] = 1;
        bit_writer w;
        // The scfsi fields of all allocated subbands come before the first scale factor. Subband 1
        // gets scfsi 2, one factor for all three parts.
        w.put(static_cast<std::uint32_t>(c.scfsi), 2).put(2, 2);  // scfsi of subbands 0 and 1
        for (const int f : c.fields) w.put(static_cast<std::uint32_t>(f), 6);
        w.put(33, 6);  // subband 1 (scfsi 2)
        reader_over r(w);
        channel_rows scfsi;
        three_parts scale;
        fill(scfsi), fill(scale);
        EXPECT_EQ(layer2::read_l2_scale_factors(scfsi, alloc, scale, ts.st, r.br), c.status) << "scfsi " << c.scfsi;
        // Two scfsi fields take 4 bits, each factor of subband 0 takes 6, and subband 1 adds 6
        // only if no error stopped the read. For scfsi 0 starting with 63 this is 4 + 18 = 22
        // bits.
        EXPECT_EQ(r.bits_read(), 4 + 6 * c.fields.size() + (c.status ? 0 : 6)) << "scfsi " << c.scfsi;
        // The parts of the failing subband are written even when the status is an error, with the
        // 63 in place.
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(scale[p][0][0], c.parts[static_cast<std::size_t>(p)]) << "scfsi " << c.scfsi;
        EXPECT_EQ(scfsi[0][0], c.scfsi);
        EXPECT_EQ(scfsi[0][1], 2);  // scfsi is complete even after an error
        // After an error the next subband's factor is not read, so its parts still hold the
        // sentinel; otherwise 33 goes to all three.
        for (int p = 0; p < 3; ++p) EXPECT_EQ(scale[p][0][1], c.status ? kSentinel : 33);
    }
}

TEST(Layer2SideInfo, UnallocatedAndUncodedSubbandsGetFixedValues) {
    table_state ts(0, 2, -1);
    channel_rows alloc{};
    // Channel 1, subband 3 is the only allocated place, so every other entry shows what the reader
    // writes without taking bits.
    alloc[1][3] = 2;
    bit_writer w;
    // scfsi 1 means two factors, the first for parts 0 and 1 and the second for part 2. With the
    // scfsi field that makes 2 + 6 + 6 = 14 bits.
    w.put(1, 2).put(20, 6).put(21, 6);
    reader_over r(w);
    channel_rows scfsi;
    three_parts scale;
    fill(scfsi), fill(scale);
    ASSERT_EQ(layer2::read_l2_scale_factors(scfsi, alloc, scale, ts.st, r.br), 0);
    EXPECT_EQ(r.bits_read(), 14u);
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            if (ch == 1 && sb == 3) continue;
            // Index 63 stands for no scale factor here. The same value read from the stream is an
            // error, so the reader has to check fields as it reads them and not the finished
            // array.
            for (int p = 0; p < 3; ++p) EXPECT_EQ(scale[p][ch][sb], 63) << ch << "," << sb;
            // no scfsi is read for an unallocated subband, and it is left as it was
            EXPECT_EQ(scfsi[ch][sb], sb < 27 ? kSentinel : 0) << ch << "," << sb;
        }
    }
    EXPECT_EQ(scale[0][1][3], 20);
    EXPECT_EQ(scale[1][1][3], 20);
    EXPECT_EQ(scale[2][1][3], 21);
}

// Writes allocation fields the way the stream has them and reads them back.
struct js_frame {
    channel_rows alloc{};
    std::size_t alloc_bits = 0, total_bits = 0;
};

// Runs the three readers over one hand-written granule with the bound at 4. From there up the
// allocation and the sample codes are stored once for both channels, while scfsi and scale factors
// stay separate for each channel.
TEST(Layer2SideInfo, JointStereoBound4BelowTheSblimit) {
    table_state ts(0, 2, 4);  // sblimit 27
    // Expected allocation for both channels. Subbands 27 to 31 stay zero, and the readers must
    // reproduce that although their arrays start as sentinels.
    int alloc[2][32] = {};
    bit_writer w;
    for (int sb = 0; sb < 27; ++sb) {
        const int nbal = ts.block[static_cast<std::size_t>(sb * 16)].code_bits;
        for (int ch = 0; ch < (sb < 4 ? 2 : 1); ++ch) {
            // The formula spreads the indexes over the field's range and also hits zero: subband 5
            // gives (15 + 0 + 1) % 16 = 0. Unallocated subbands thus occur between allocated ones
            // and must take no further bits.
            alloc[ch][sb] = (sb * 3 + ch + 1) % (1 << nbal);
            w.put(static_cast<std::uint32_t>(alloc[ch][sb]), nbal);
        }
        if (sb >= 4) alloc[1][sb] = alloc[0][sb];
    }
    const std::size_t alloc_bits = w.bits();
    // Four subbands of 4 bits for two channels give 32 bits. Above the bound one field serves both
    // channels: 7 of 4 bits, 12 of 3 and 4 of 2 add 28 + 36 + 8, so 104 in all.
    EXPECT_EQ(alloc_bits, 4u * 4 * 2 + 4u * 7 + 3u * 12 + 2u * 4);
    // scfsi 2 and one scale factor for every allocated subband of both channels
    int scales = 0;
    // The loop runs over both channels even above the bound, as the shared allocation still comes
    // with separate scfsi fields. Subband is the outer loop and channel the inner one, which is
    // the stream order.
    for (int sb = 0; sb < 27; ++sb) {
        for (int ch = 0; ch < 2; ++ch) {
            if (alloc[ch][sb]) w.put(2, 2);
        }
    }
    for (int sb = 0; sb < 27; ++sb) {
        for (int ch = 0; ch < 2; ++ch) {
            // The factor differs by channel, 10 and 11, so that a reader which shared or swapped
            // them above the bound would be caught.
            if (alloc[ch][sb]) w.put(static_cast<std::uint32_t>(10 + ch), 6), ++scales;
        }
    }
    const std::size_t side_bits = w.bits();
    // one granule: samples read once above the bound
    std::int32_t want[3][2][32] = {};
    for (int sb = 0; sb < 27; ++sb) {
        for (int ch = 0; ch < (sb < 4 ? 2 : 1); ++ch) {
            const int a = alloc[ch][sb];
            if (a == 0) continue;
            const alloc_entry& e = ts.block[static_cast<std::size_t>(sb * 16 + a)];
            const int n = static_cast<int>(e.levels);
            // Three level indexes, each in 0 to n - 1, chosen to differ from each other in most
            // places so that a wrong sample order shows.
            const int q[3] = {(sb + 1) % n, (sb * 7 + ch) % n, (n - 1 - sb % n)};
            if (e.code_words == 1) {
                // Grouped code with the first sample as the lowest digit in base n. For n = 3 and
                // samples 1, 2, 0 the code is 1 + 3 * 2 + 9 * 0 = 7, written in 5 bits.
                w.put(static_cast<std::uint32_t>(q[0] + n * q[1] + n * n * q[2]), e.code_bits);
            } else {
                for (const int v : q) w.put(static_cast<std::uint32_t>(v), e.code_bits);
            }
            for (int s = 0; s < 3; ++s) {
                want[s][ch][sb] = q[s];
                // A code above the bound is written once but must appear in both channels.
                if (sb >= 4) want[s][1][sb] = q[s];
            }
        }
    }
    // The reader copies the writer's bytes, so it is made only after the last field has been put.
    reader_over r(w);
    channel_rows bit_alloc, scfsi;
    three_parts scale, codes;
    fill(bit_alloc), fill(scfsi), fill(scale), fill(codes);
    // The calls must run in stream order on one reader: the allocation decides which scale factors
    // follow, and both scale factors and samples depend on it for their positions. The bit count
    // after each step shows which reader went wrong.
    layer2::read_l2_allocation(bit_alloc, ts.st, r.br);
    EXPECT_EQ(r.bits_read(), alloc_bits);
    ASSERT_EQ(layer2::read_l2_scale_factors(scfsi, bit_alloc, scale, ts.st, r.br), 0);
    EXPECT_EQ(r.bits_read(), side_bits);
    layer2::read_l2_samples(codes, bit_alloc, ts.st, r.br);
    EXPECT_EQ(r.bits_read(), w.bits());
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            EXPECT_EQ(bit_alloc[ch][sb], alloc[ch][sb]) << ch << "," << sb;
            // Scale factors are compared only where something is allocated; elsewhere the stream
            // holds none.
            if (sb < 27 && alloc[ch][sb]) {
                EXPECT_EQ(scale[0][ch][sb], 10 + ch) << ch << "," << sb;
            }
            // Codes are compared over all 32 subbands, so places without an allocation, and those
            // above sblimit, must have been set to zero.
            for (int s = 0; s < 3; ++s) EXPECT_EQ(codes[s][ch][sb], want[s][ch][sb]) << s << "," << ch << "," << sb;
        }
    }
}

// A joint stereo bound of 16 lies above table 2's 8 subbands. Reading must stop at sblimit, and
// each subband has fields for both channels, as in plain stereo.
TEST(Layer2SideInfo, JointStereoBoundAboveTheSblimit) {
    table_state ts(2, 2, 16);  // sblimit 8, mode extension 3
    bit_writer w;
    for (int sb = 0; sb < 8; ++sb) {
        // The index is 1, 2 or 3 and never 0, so each subband of both channels has side
        // information and a code.
        for (int ch = 0; ch < 2; ++ch) w.put(static_cast<std::uint32_t>(1 + (sb + ch) % 3), sb < 2 ? 4 : 3);
    }
    // Two subbands with 4-bit fields and six with 3-bit fields give 26 bits per channel, 52 for
    // both. A reader that went on to the bound would take more.
    EXPECT_EQ(w.bits(), 2u * (2 * 4 + 6 * 3));
    for (int i = 0; i < 16; ++i) w.put(0, 2);  // scfsi 0
    // Sixteen allocated places with scfsi 0 need three factors each, so 48 in stream order. The
    // values 0 to 47 are all different and stay below 63, which would be an error.
    for (int i = 0; i < 48; ++i) w.put(static_cast<std::uint32_t>(i), 6);
    const std::size_t side_bits = w.bits();
    for (int sb = 0; sb < 8; ++sb) {
        for (int ch = 0; ch < 2; ++ch) {
            const int a = 1 + (sb + ch) % 3;
            const alloc_entry& e = ts.block[static_cast<std::size_t>(sb * 16 + a)];
            w.put(static_cast<std::uint32_t>(ch + 1), e.code_bits);  // grouped classes only here
        }
    }
    reader_over r(w);
    channel_rows bit_alloc, scfsi;
    three_parts scale, codes;
    fill(bit_alloc), fill(scfsi), fill(scale), fill(codes);
    layer2::read_l2_allocation(bit_alloc, ts.st, r.br);
    EXPECT_EQ(r.bits_read(), 52u);
    ASSERT_EQ(layer2::read_l2_scale_factors(scfsi, bit_alloc, scale, ts.st, r.br), 0);
    EXPECT_EQ(r.bits_read(), side_bits);
    layer2::read_l2_samples(codes, bit_alloc, ts.st, r.br);
    EXPECT_EQ(r.bits_read(), w.bits());
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            EXPECT_EQ(bit_alloc[ch][sb], sb < 8 ? 1 + (sb + ch) % 3 : 0) << ch << "," << sb;
            EXPECT_EQ(scfsi[ch][sb], 0);
            EXPECT_EQ(codes[0][ch][sb], sb < 8 ? ch + 1 : 0) << ch << "," << sb;  // code 1 or 2: digit 0 only
            for (int p = 0; p < 3; ++p) {
                // Inverts the order of writing, with part running fastest, then channel, then
                // subband. For subband 2, channel 1, part 2 it is 3 * 5 + 2 = 17.
                EXPECT_EQ(scale[p][ch][sb], sb < 8 ? 3 * (sb * 2 + ch) + p : 63) << p << "," << ch << "," << sb;
            }
        }
    }
}

// With one channel, the rows of channel 1 must be left as they were in all four outputs. Even
// subbands are allocated and odd ones are not, so both cases are met in channel 0.
TEST(Layer2SideInfo, OneChannelWritesOnlyChannel0) {
    table_state ts(3, 1, -1);  // sblimit 12
    bit_writer w;
    // The field widths are those of table 3, 4 bits for subbands 0 and 1 and 3 bits above. Index 3
    // selects the 9-level class.
    for (int sb = 0; sb < 12; ++sb) w.put(sb % 2 ? 0u : 3u, sb < 2 ? 4 : 3);
    for (int sb = 0; sb < 12; sb += 2) w.put(2, 2);
    for (int sb = 0; sb < 12; sb += 2) w.put(static_cast<std::uint32_t>(sb), 6);
    for (int sb = 0; sb < 12; sb += 2) w.put(17, 10);  // 9 levels, grouped: 17 = 8 + 9 * 1
    reader_over r(w);
    channel_rows bit_alloc, scfsi;
    three_parts scale, codes;
    fill(bit_alloc), fill(scfsi), fill(scale), fill(codes);
    layer2::read_l2_allocation(bit_alloc, ts.st, r.br);
    ASSERT_EQ(layer2::read_l2_scale_factors(scfsi, bit_alloc, scale, ts.st, r.br), 0);
    layer2::read_l2_samples(codes, bit_alloc, ts.st, r.br);
    EXPECT_EQ(r.bits_read(), w.bits());
    for (int sb = 0; sb < 32; ++sb) {
        EXPECT_EQ(bit_alloc[1][sb], kSentinel);
        EXPECT_EQ(scfsi[1][sb], kSentinel);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(scale[p][1][sb], kSentinel);
            EXPECT_EQ(codes[p][1][sb], kSentinel);
        }
        const bool coded = sb < 12 && sb % 2 == 0;
        // Code 17 has the base 9 digits 8, 1, 0, lowest first. Unallocated subbands and those from
        // 12 up hold zeros in channel 0, not the sentinel.
        EXPECT_EQ(codes[0][0][sb], coded ? 8 : 0);
        EXPECT_EQ(codes[1][0][sb], coded ? 1 : 0);
        EXPECT_EQ(codes[2][0][sb], 0);
    }
}

// ---- degrouping ----

TEST(Degrouping, EveryValidCodeGivesItsDigits) {
    // The three rows of degroup_table are the grouped classes with 3, 5 and 9 levels. Valid codes
    // run from 0 to n * n * n - 1, so 27, 125 and 729 codes are tried.
    for (int t = 0; t < 3; ++t) {
        const int n = layer2::degroup_table[static_cast<std::size_t>(t)].n;
        for (int v = 0; v < n * n * n; ++v) {
            std::int32_t s[3];
            layer2::degroup(v, layer2::degroup_table[static_cast<std::size_t>(t)], s);
            // The first sample is the lowest base n digit. For n = 5 and code 38 the digits are 3,
            // 2, 1, since 3 + 5 * 2 + 25 * 1 = 38.
            ASSERT_EQ(s[0], v % n) << n << ":" << v;
            ASSERT_EQ(s[1], v / n % n) << n << ":" << v;
            ASSERT_EQ(s[2], v / (n * n)) << n << ":" << v;
        }
    }
}

// A code field can hold values past the last valid code: 27 to 31, 125 to 127 and 729 to 1023.
// This test fixes the digits that come out of them, so a change in the degrouping arithmetic shows
// up here.
TEST(Degrouping, ForbiddenCodes) {
    struct dg {
        int levels, code;
        std::array<std::int32_t, 3> want;
    };
    const dg cases[] = {
        {3, 26, {2, 2, 2}},   {3, 5, {2, 1, 0}},   {3, 27, {0, 0, 0}},      {3, 31, {1, 1, 0}},
        {5, 124, {4, 4, 4}},  {5, 125, {0, 0, 0}}, {5, 127, {2, 0, 0}},     {9, 728, {8, 8, 8}},
        {9, 729, {0, 0, 0}},  {9, 810, {0, 0, 1}}, {9, 890, {8, 65535, 2}}, {9, 971, {8, 65535, 3}},
        {9, 1023, {6, 5, 3}},
    };
    // Maps 3, 5 and 9 levels to rows 0, 1 and 2 of the table; any number other than 3 and 5 takes
    // the 9-level row.
    auto row_of = [](int n) { return layer2::degroup_table[n == 3 ? 0u : n == 5 ? 1u : 2u]; };
    for (const auto& c : cases) {
        std::int32_t s[3];
        layer2::degroup(c.code, row_of(c.levels), s);
        EXPECT_EQ((std::array<std::int32_t, 3>{s[0], s[1], s[2]}), c.want) << c.levels << " levels, code " << c.code;
    }
    // 3 and 5 levels: the digits of v - n^3; 9 levels: sample 2 in 0..3, the others in 0..8 but for 890 and 971
    for (const int n : {3, 5, 9}) {
        // The upper ends are the sizes of the code fields, 2^5, 2^7 and 2^10.
        for (int v = n * n * n; v < (n == 3 ? 32 : n == 5 ? 128 : 1024); ++v) {
            std::int32_t s[3];
            layer2::degroup(v, row_of(n), s);
            if (n != 9) {
                // For 3 and 5 levels an invalid code acts as if counting began again at zero: 127
                // with 5 levels is 127 - 125 = 2, which gives 2, 0, 0.
                const int u = v - n * n * n;
                EXPECT_TRUE(s[0] == u % n && s[1] == u / n % n && s[2] == u / (n * n)) << n << ":" << v;
            } else {
                EXPECT_TRUE(s[2] >= 0 && s[2] <= 3) << v;
                EXPECT_TRUE(s[0] >= 0 && s[0] <= 8) << v;
                EXPECT_TRUE((s[1] >= 0 && s[1] <= 8) || ((v == 890 || v == 971) && s[1] == 65535)) << v;
            }
        }
    }
}

TEST(Layer2Samples, UngroupedAllOnesIsStoredUnchanged) {
    table_state ts(0, 1, -1);
    channel_rows alloc{};
    alloc[0][0] = 15;  // 65535 levels, 16-bit codes
    bit_writer w;
    // Three codes at the ends and the middle of the 16-bit range. They must come out as positive
    // numbers: 0x8000 is 32768 and not a negative value, and all ones is kept as 65535.
    w.put(0xFFFF, 16).put(0, 16).put(0x8000, 16);
    reader_over r(w);
    three_parts codes;
    fill(codes);
    layer2::read_l2_samples(codes, alloc, ts.st, r.br);
    EXPECT_EQ(r.bits_read(), 48u);
    EXPECT_EQ(codes[0][0][0], 65535);
    EXPECT_EQ(codes[1][0][0], 0);
    EXPECT_EQ(codes[2][0][0], 32768);
}

// ---- requantization ----

struct l2_case {
    // The tuple is the number of levels, the level index as read from the stream, the scale factor
    // index and the expected 16-bit subband sample.
    int levels, level_index, scale, want;
};

// One sample through requantize_l2 in subband 0 of channel 0, set 0.
std::int16_t requantize_one(int levels, int level_index, int scale) {
    // The descriptor is packed by hand, so this helper needs no allocation table and can pair any
    // class with any scale. Index 1 is used because allocation 0 means silence.
    std::uint32_t desc[32][16] = {};
    desc[0][1] = static_cast<std::uint32_t>(kClass.at(levels)) | static_cast<std::uint32_t>(32 - kWidth.at(levels))
                                                                     << 16;
    // slice holds the scale factor indexes of a single part, by channel and subband. The caller of
    // requantize_l2 has to pick the part that belongs to the granule.
    channel_rows alloc{}, slice{};
    alloc[0][0] = 1;
    slice[0][0] = scale;
    three_parts codes{};
    codes[0][0][0] = level_index;
    sample_sets out{};
    layer2::requantize_l2(codes, alloc, out, desc, slice, 1, 8, l2_d_table, l2_requant_table);
    return out[0];
}

TEST(Layer2Requantize, ValueTable) {
    // Three scale steps halve a sample: 3 levels at index 2 give 341 at scale 18 and 170 at scale
    // 21. From scale 0 to 18 it is a factor of 64, and 21845 / 64 is about 341.
    std::vector<l2_case> cases = {
        {3, 0, 0, -21846},         {3, 1, 0, 0},         {3, 2, 0, 21845},     {3, 2, 18, 341},
        {3, 2, 19, 271},           {3, 2, 20, 215},      {3, 2, 21, 170},      {3, 2, 22, 135},
        {15, 0, 19, -379},         {15, 0, 20, -301},    {15, 0, 21, -239},    {65535, 0, 0, 32767},
        {65535, 1, 0, -32767},     {65535, 32767, 0, 0}, {65535, 32768, 0, 0}, {65535, 65534, 0, 32766},
        {65535, 65535, 0, -32767}, {65535, 0, 21, -257}, {9, 65535, 0, 14563},  // a forbidden grouped code's 65535 counts as its low 4 bits, 15
    };
    // With n levels, index q stands for about (2q - (n - 1)) / n of full scale: for 5 levels,
    // index 0 is -4/5 * 32768 = -26214.4. The expected values are not mirrored around zero, here
    // -26215 against 26214, so one side can't be derived by negating the other.
    const int five[5] = {-26215, -13108, 0, 13107, 26214};
    const int seven[7] = {-28087, -18725, -9363, 0, 9362, 18724, 28086};
    const int nine[9] = {-29127, -21846, -14564, -7282, 0, 7281, 14563, 21845, 29127};
    for (int q = 0; q < 5; ++q) cases.push_back({5, q, 0, five[q]});
    for (int q = 0; q < 7; ++q) cases.push_back({7, q, 0, seven[q]});
    for (int q = 0; q < 9; ++q) cases.push_back({9, q, 0, nine[q]});
    for (const auto& c : cases) {
        EXPECT_EQ(requantize_one(c.levels, c.level_index, c.scale), c.want)
            << c.levels << " levels, index " << c.level_index << ", scale " << c.scale;
    }
}

TEST(Layer2Requantize, WrittenSubbandsBySblimit) {
    // computed below sblimit, zero from sblimit to W - 1 and up to 19, and
    // subbands from max(W, 20) untouched; channel 1 only with two channels
    for (const int sblimit : {8, 12, 27, 30}) {
        for (const int channels : {1, 2}) {
            // Picks the table whose sblimit is the wanted one, so that the descriptors cover
            // exactly the subbands that are allocated below.
            table_state ts(sblimit == 8 ? 2 : sblimit == 12 ? 3 : sblimit == 27 ? 0 : 1, channels, -1);
            channel_rows alloc{}, slice{};
            three_parts codes{};
            for (int ch = 0; ch < channels; ++ch) {
                for (int sb = 0; sb < sblimit; ++sb) {
                    alloc[ch][sb] = 1;  // 3 levels in every table
                    // Level index 2 of 3 at scale index 0, which requantizes to 21845.
                    for (int s = 0; s < 3; ++s) codes[s][ch][sb] = 2;
                }
            }
            sample_sets out;
            std::fill(std::begin(out), std::end(out), kPoison);
            layer2::requantize_l2(codes, alloc, out, ts.st.requant_desc, slice, channels, sblimit, l2_d_table,
                                  l2_requant_table);
            // sblimit rounded up to a multiple of 4: 27 gives 28 and 30 gives 32, while 8 and 12
            // stay. With 27, subband 27 is zero and 28 up is untouched; with 8, zeros go on to
            // subband 19.
            const int W = (sblimit + 3) / 4 * 4;
            for (int s = 0; s < 3; ++s) {
                for (int ch = 0; ch < 2; ++ch) {
                    for (int sb = 0; sb < 32; ++sb) {
                        // Output layout is 64 values per set, channel 0 in the first 32 and
                        // channel 1 in the next 32.
                        const std::int16_t got = out[64 * s + 32 * ch + sb];
                        const int want = ch >= channels         ? kPoison
                                         : sb < sblimit         ? 21845
                                         : sb < std::max(W, 20) ? 0
                                                                : kPoison;
                        EXPECT_EQ(got, want) << "sblimit " << sblimit << " channels " << channels << " set " << s
                                             << " ch " << ch << " sb " << sb;
                    }
                }
            }
        }
    }
}

TEST(Layer2Requantize, AllocationZeroGivesZeroAndChannelsDifferByScaleOnly) {
    table_state ts(0, 2, 4);
    channel_rows alloc{}, slice{};
    three_parts codes{};
    for (int s = 0; s < 3; ++s) {
        for (int ch = 0; ch < 2; ++ch) {
            // Codes are nonzero everywhere, so a zero in the output can only come from the
            // allocation.
            for (int sb = 0; sb < 32; ++sb) codes[s][ch][sb] = 2;
        }
    }
    // subband 5 shares its allocation and codes above the bound; scale 0 and 18
    alloc[0][5] = alloc[1][5] = 1;
    // The same code under two scale factors must give 21845 in channel 0 and 341 in channel 1.
    slice[0][5] = 0, slice[1][5] = 18;
    slice[0][6] = 5;  // allocation 0: scale and codes do not matter
    sample_sets out;
    std::fill(std::begin(out), std::end(out), kPoison);
    layer2::requantize_l2(codes, alloc, out, ts.st.requant_desc, slice, 2, 27, l2_d_table, l2_requant_table);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(out[64 * s + 5], 21845);
        EXPECT_EQ(out[64 * s + 32 + 5], 341);
        EXPECT_EQ(out[64 * s + 6], 0);
    }
}

// ---- whole frames ----

header_fields layer2_header(int bitrate_index, int sampling_frequency, int mode, int mode_extension = 0) {
    // Fields not set here keep the defaults of header_fields.
    header_fields h;
    h.layer = 2;
    h.bitrate_index = bitrate_index;
    h.sampling_frequency = sampling_frequency;
    h.mode = mode;
    h.mode_extension = mode_extension;
    return h;
}

// Subbands 0..3 allocated with scfsi 0 and the given scale factor per part.
layer2_content parts_content(std::array<int, 3> parts) {
    layer2_content c;
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 4; ++sb) {
            // Subbands 0 to 3 get the indexes 1 to 4, so different classes meet in one frame.
            c.alloc[ch][sb] = 1 + sb;
            for (int p = 0; p < 3; ++p) c.scale[p][ch][sb] = parts[static_cast<std::size_t>(p)];
            for (int g = 0; g < 12; ++g) {
                // Codes stay in 0 to 2, which is a valid level index in every class, since the
                // smallest has 3 levels.
                for (int s = 0; s < 3; ++s) c.codes[g][s][ch][sb] = (g * 3 + s + ch + sb) % 3;
            }
        }
    }
    return c;
}

TEST(Layer2Frame, GranulesUseTheScalePartOfTheirThird) {
    // The filterbank is causal: PCM up to the end of granule g depends only on
    // granules 0..g.  A different part 1 changes the output from granule 4 on,
    // a different part 2 from granule 8 on.
    const auto h = layer2_header(10, 1, 0);  // 192 kbit/s stereo, 48 kHz: table 0
    const auto base = decode_all(stream_of({build_layer2(h, parts_content({10, 10, 10}))}));
    const auto p1 = decode_all(stream_of({build_layer2(h, parts_content({10, 30, 10}))}));
    const auto p2 = decode_all(stream_of({build_layer2(h, parts_content({10, 10, 30}))}));
    ASSERT_EQ(base.size(), 1u);
    ASSERT_EQ(p1.size(), 1u);
    ASSERT_EQ(p2.size(), 1u);
    // 12 granules of 3 sets with 32 samples make 1152 per channel, and two channels are
    // interleaved.
    ASSERT_EQ(base[0].size(), 2304u);
    auto first_difference = [&](const std::vector<std::int16_t>& a) {
        std::size_t i = 0;
        while (i < a.size() && a[i] == base[0][i]) ++i;
        // A granule holds 192 interleaved samples, so a first difference at 768 to 959 gives 4.
        // Equal outputs would give 2304 / 192 = 12 and fail both checks.
        return i / (2 * 96);  // granule of the first differing sample (96 samples per channel)
    };
    EXPECT_EQ(first_difference(p1[0]), 4u);
    EXPECT_EQ(first_difference(p2[0]), 8u);
}

TEST(Layer2Frame, DecodesThirtySixSetsThroughTheFilterbank) {
    // Subband 0 at 3 levels and scale index 0: level 2 gives 21845 in channel 0,
    // level 0 gives -21846 in channel 1, in every one of the 36 sets; subband 1
    // changes its level with the set.  The PCM must be the synthesis of those
    // sets, one channel as is or two interleaved.
    for (const int mode : {3, 0}) {
        const int channels = mode == 3 ? 1 : 2;
        // 128 kbit/s for one channel and 96 kbit/s per channel for two both select table 0 at 48
        // kHz.
        const auto h = layer2_header(mode == 3 ? 8 : 10, 1, mode);  // table 0 either way
        layer2_content c;
        const int level1[3] = {0, 2, 1};
        for (int ch = 0; ch < 2; ++ch) {
            c.alloc[ch][0] = c.alloc[ch][1] = 1;
            c.scfsi[ch][0] = c.scfsi[ch][1] = 2;
            for (int g = 0; g < 12; ++g) {
                for (int s = 0; s < 3; ++s)
                    c.codes[g][s][ch][0] = ch == 0 ? 2 : 0, c.codes[g][s][ch][1] = level1[(g + s) % 3];
            }
        }
        const auto data = stream_of({build_layer2(h, c)});
        test_decoder d;
        // The buffer starts as poison so that samples written past the end of the frame can be
        // seen below.
        auto out = poisoned_output();
        const decode_io io = d.call(data, 0, out.data());
        ASSERT_EQ(io.status, STATUS_OK);
        // 1152 samples of 2 bytes for each channel.
        EXPECT_EQ(io.output_bytes, 2304 * channels);
        EXPECT_EQ(d.state->sblimit, 27);

        decoder_state ref{};
        frame_header rh{};
        // The reference runs on a state of its own, started in the same way as the decoder's, so
        // both filterbank histories begin equal.
        KavoMPEGAudioDecode2Init(&ref, &rh);
        std::vector<std::int16_t> want(1152 * static_cast<std::size_t>(channels));
        const std::int16_t value_of_level[3] = {-21846, 0, 21845};
        for (int set = 0; set < 36; ++set) {
            std::int16_t x[64] = {};
            x[0] = 21845, x[32] = -21846;
            // Set number and granule are linked by set = 3g + s, so g is set / 3 and s is set % 3.
            // For set 7 the level is level1[(2 + 1) % 3] = 0, which is -21846.
            x[1] = x[33] = value_of_level[level1[(set / 3 + set % 3) % 3]];
            // Each set gives 32 samples per channel; with two channels, set 5 starts at 320. Both
            // channel calls are given this cursor, as their samples interleave.
            std::int16_t* cursor = want.data() + 32 * channels * set;
            synth::synthesize_set(x, 0, cursor, 27, channels - 1, ref);
            if (channels == 2) synth::synthesize_set(x + 32, 1, cursor, 27, 1, ref);
        }
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << "mode " << mode;
        for (std::size_t i = want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], kPoison);
        // Equal PCM for one frame is not enough: the history feeds the next frame, so it must
        // match as well.
        EXPECT_TRUE(same_history(*d.state, ref));
    }
}

TEST(Layer2Frame, ReferencePathForAStateThePlanRefusesGivesTheSamePcm) {
    // Classes 17 up in requant_desc mean class mod 17 to the reference
    // kernels, but the frame plan takes no such entry: the driver then decodes
    // through the reference kernels, with the same PCM.
    for (const int mode : {3, 0, 1}) {
        const auto h = layer2_header(mode == 3 ? 8 : 10, 1, mode, 1);  // table 0; joint stereo bound 8
        layer2_content c1 = parts_content({10, 20, 30}), c2 = parts_content({3, 25, 40});
        for (int ch = 0; ch < 2; ++ch) c2.alloc[ch][2] = 15;  // a 16-bit class among the grouped ones
        const built_frame f1 = build_layer2(h, c1), f2 = build_layer2(h, c2);
        const auto data = stream_of({f1, f2});
        test_decoder plain, odd;
        auto out_plain = poisoned_output(), out_odd = poisoned_output();
        // Both decoders take the first frame unchanged, since this is what builds the table and
        // fills requant_desc. The second frame uses the same table, so there is no rebuild that
        // would overwrite the words altered below.
        ASSERT_EQ(plain.call(data, 0, out_plain.data()).status, STATUS_OK);
        ASSERT_EQ(odd.call(data, 0, out_odd.data()).status, STATUS_OK);
        for (auto& row : odd.state->requant_desc) {
            // Adding 17 changes only the lower half: the largest class, 16, becomes 33, with no
            // carry into the shift above.
            for (auto& d : row) d += 17;
        }
        bitstream::placed_reads reads;
        layer2::granule_plan plan;
        channel_rows alloc{};
        alloc[0][0] = 1;
        three_parts scale{};
        // Confirms that the plan refuses the altered descriptors. Without this check both decoders
        // could take the same path and the comparison would prove nothing.
        EXPECT_FALSE(layer2::plan_l2_frame(reads, plan, alloc, scale, *odd.state, 32));
        const decode_io a = plain.call(data, f1.bytes.size(), out_plain.data());
        const decode_io b = odd.call(data, f1.bytes.size(), out_odd.data());
        ASSERT_EQ(a.status, STATUS_OK);
        ASSERT_EQ(b.status, STATUS_OK);
        EXPECT_EQ(a.bits_used, b.bits_used);
        // The whole buffers are compared, so the part behind the frame must agree too.
        EXPECT_EQ(out_plain, out_odd) << "mode " << mode;
        EXPECT_TRUE(same_history(*plain.state, *odd.state));
    }
}

TEST(Layer2Frame, PreciseReferencePathForAStateThePlanRefusesGivesTheSamePcm) {
    // A level width with bit 5 set (32 - w read modulo 32 by the reference
    // forms) is no entry the frame plan takes: the precise arithmetic then
    // decodes through its reference requantization, with the same PCM, in
    // one channel (granules in pairs) and two.
    for (const int mode : {3, 0, 1}) {
        const auto h = layer2_header(mode == 3 ? 8 : 10, 1, mode, 1);
        layer2_content c1 = parts_content({10, 20, 30}), c2 = parts_content({3, 25, 40});
        for (int ch = 0; ch < 2; ++ch) c2.alloc[ch][2] = 15;
        const built_frame f1 = build_layer2(h, c1), f2 = build_layer2(h, c2);
        const auto data = stream_of({f1, f2});
        test_decoder plain, odd;
        auto history_plain = std::make_unique<precise::precise_state>();
        auto history_odd = std::make_unique<precise::precise_state>();
        // The precise arithmetic keeps its filterbank history outside decoder_state. Each decoder
        // needs its own, reset before the first frame.
        precise::reset(*history_plain);
        precise::reset(*history_odd);
        for (const std::size_t at : {std::size_t{0}, f1.bytes.size()}) {
            auto out_plain = poisoned_output(), out_odd = poisoned_output();
            decode_io a{}, b{};
            a.input = b.input = data.data() + at;
            // The input size is given in bits and counts all that is left of the stream from this
            // frame on.
            a.input_bits = b.input_bits = static_cast<std::int32_t>((data.size() - at) * 8);
            a.output = out_plain.data();
            b.output = out_odd.data();
            api::decode_frame_precise(a, *plain.state, *history_plain);
            if (at == 0) {
                // the table is chosen by the first frame
                api::decode_frame_precise(b, *odd.state, *history_odd);
                for (auto& row : odd.state->requant_desc) {
                    // Bit 21 of the word is bit 5 of its upper half. For 3 levels 30 becomes 62,
                    // and 62 modulo 32 is 30 again, so the shift means the same to the reference
                    // forms.
                    for (auto& d : row) d |= 1u << 21;
                }
                bitstream::placed_reads reads;
                layer2::granule_plan plan;
                channel_rows alloc{};
                alloc[0][0] = 1;
                three_parts scale{};
                // The refusal is asserted before the second frame, the one meant to go through the
                // reference requantization.
                ASSERT_FALSE(layer2::plan_l2_frame(reads, plan, alloc, scale, *odd.state, 32));
            } else {
                api::decode_frame_precise(b, *odd.state, *history_odd);
            }
            ASSERT_EQ(a.status, STATUS_OK);
            ASSERT_EQ(b.status, STATUS_OK);
            EXPECT_EQ(a.bits_used, b.bits_used);
            EXPECT_EQ(out_plain, out_odd) << "mode " << mode << " at " << at;
        }
        // Position and ring carry over to the next frame, so both must agree for later output to
        // stay the same.
        EXPECT_EQ(history_plain->position, history_odd->position);
        EXPECT_TRUE(
            std::equal(&history_plain->ring[0][0], &history_plain->ring[0][0] + 2048, &history_odd->ring[0][0]));
    }
}

// A frame with a forbidden scale factor must leave output, input position and filterbank history
// as they were, so that the next good frame decodes as if the bad one had not been in the stream.
TEST(Layer2Frame, ScaleIndex63IsRejectedWithoutTrace) {
    const auto h = layer2_header(10, 1, 1, 0);
    layer2_content bad = parts_content({10, 20, 30});
    // Part 2 of channel 1 in subband 3 is the last scale factor of the frame, so the error turns
    // up only after all the other side information has been read.
    bad.scale[2][1][3] = 63;
    const built_frame g1 = build_layer2(h, parts_content({1, 2, 3})), b = build_layer2(h, bad),
                      g2 = build_layer2(h, parts_content({4, 5, 6}));
    const auto with_bad = stream_of({g1, b, g2});
    const auto without = decode_all(stream_of({g1, g2}));
    ASSERT_EQ(without.size(), 2u);
    test_decoder d;
    auto out = poisoned_output();
    ASSERT_EQ(d.call(with_bad, 0, out.data()).status, STATUS_OK);
    // Copied after the first good frame and before the bad one, to compare the history across the
    // failed call.
    const decoder_state before = *d.state;
    out = poisoned_output();
    decode_io io = d.call(with_bad, g1.bytes.size(), out.data());
    EXPECT_EQ(io.status, STATUS_BAD_SCALEFACTOR);
    EXPECT_EQ(io.output_bytes, 0);
    EXPECT_EQ(io.bits_used, 0);
    // The input pointer stays at the start of the rejected frame, so the caller has to step over
    // it; the next call here does so with the frame's known size.
    EXPECT_EQ(io.input, with_bad.data() + g1.bytes.size());
    EXPECT_TRUE(all_poison(out));
    EXPECT_TRUE(same_history(*d.state, before));
    io = d.call(with_bad, g1.bytes.size() + b.bytes.size(), out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    // Frame 1 of the stream without the bad frame is the reference. It matches only if the history
    // still is the one left by the first frame.
    EXPECT_TRUE(std::equal(without[1].begin(), without[1].end(), out.begin()));
}

TEST(Layer2Frame, Layer1FramesBetweenLeaveTheTableAlone) {
    const auto h2 = layer2_header(10, 1, 0);
    header_fields h1;
    h1.layer = 1;
    h1.bitrate_index = 14;
    h1.sampling_frequency = 1;
    layer1_content l1;
    l1.alloc[0][0] = l1.alloc[1][0] = 2;
    const built_frame a = build_layer2(h2, parts_content({1, 2, 3})), b = build_layer1(h1, l1),
                      c = build_layer2(h2, parts_content({4, 5, 6}));
    const auto data = stream_of({a, b, c});
    test_decoder d;
    auto out = poisoned_output();
    ASSERT_EQ(d.call(data, 0, out.data()).status, STATUS_OK);
    alloc_entry* const table = d.state->alloc_table;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(d.state->alloc_table_number, 0);
    table[26 * 16 + 3].code_words = 7;  // a mark in an entry the frames do not use
    // Subband 31 is above table 0's sblimit, so no frame here uses this word; it serves as a
    // second mark, for the descriptors.
    d.state->requant_desc[31][0] = 0xABCD1234u;
    ASSERT_EQ(d.call(data, a.bytes.size(), out.data()).status, STATUS_OK);
    EXPECT_EQ(d.state->sblimit, 32);
    const decode_io io = d.call(data, a.bytes.size() + b.bytes.size(), out.data());
    ASSERT_EQ(io.status, STATUS_OK);
    EXPECT_EQ(io.output_bytes, 4608);
    EXPECT_EQ(d.state->sblimit, 27);
    // The same pointer, number and marks together show that the table was neither replaced nor
    // expanded again in place.
    EXPECT_EQ(d.state->alloc_table, table);
    EXPECT_EQ(d.state->alloc_table_number, 0);
    EXPECT_EQ(table[26 * 16 + 3].code_words, 7);
    EXPECT_EQ(d.state->requant_desc[31][0], 0xABCD1234u);
}

TEST(Layer2Frame, TwoStatesDecodingTwoStreamsInTurn) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto a = read_file(vectors_dir() / "iso" / "l2-fl10.bit");
    const auto b = read_file(vectors_dir() / "iso" / "l2-fl13.bit");
    // Each stream is first decoded alone, as the reference for the run in turn.
    const decoded_stream alone_a = decode_stream(a), alone_b = decode_stream(b);
    ASSERT_FALSE(alone_a.frames.empty());
    ASSERT_FALSE(alone_b.frames.empty());
    test_decoder da, db;
    std::vector<std::int16_t> pa(KAVOMAD2_MAX_FRAME_SAMPLES), pb(KAVOMAD2_MAX_FRAME_SAMPLES);
    // oa and ob are byte offsets into the streams, fa and fb count the frames decoded so far.
    std::size_t oa = 0, ob = 0, fa = 0, fb = 0;
    int tables_a = -2, tables_b = -2;
    // One frame of each stream in turn. When the shorter stream ends, the other goes on alone
    // until its last frame.
    while (fa < alone_a.frames.size() || fb < alone_b.frames.size()) {
        if (fa < alone_a.frames.size()) {
            const decode_io io = da.call(a, oa, pa.data());
            ASSERT_EQ(io.status, STATUS_OK);
            ASSERT_TRUE(std::equal(alone_a.frames[fa].begin(), alone_a.frames[fa].end(), pa.begin())) << "a " << fa;
            // After a good call io.input points behind the frame, which gives the offset for the
            // next call.
            oa = static_cast<std::size_t>(io.input - a.data());
            tables_a = da.state->alloc_table_number;
            ++fa;
        }
        if (fb < alone_b.frames.size()) {
            const decode_io io = db.call(b, ob, pb.data());
            ASSERT_EQ(io.status, STATUS_OK);
            ASSERT_TRUE(std::equal(alone_b.frames[fb].begin(), alone_b.frames[fb].end(), pb.begin())) << "b " << fb;
            ob = static_cast<std::size_t>(io.input - b.data());
            tables_b = db.state->alloc_table_number;
            ++fb;
        }
    }
    // With equal tables, state shared between the two decoders could go unnoticed, so the test
    // also requires that the streams end on different ones.
    EXPECT_NE(tables_a, tables_b) << "the two streams should use different tables";
}

}  // namespace
}  // namespace kavomad2::test
