// The output of kavomad2 decode: WAV headers (RIFF/WAVE, RF64, sizes unknown)
// byte by byte, and the sink on files, devices and pipes, its failures and the
// RF64 conversion included (reached with a small RIFF limit instead of 4 GiB).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <bit>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "pcm_sink.hpp"
#include "wav_header.hpp"

namespace kavomad2::cli {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// Builds the value from the last byte down, so the first byte ends up lowest whatever the host's
// byte order: 24 12 00 00 gives 0x1224. n may be at most 8, and p must have n readable bytes.
std::uint64_t le(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
// Takes exactly four bytes, because chunk ids in a header have no terminating zero.
std::string id(const std::uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

// Pins the plain header literally, so the later tests can build their expected files with
// make_wav_header. For 4608 data bytes the RIFF size is 36 + 4608 = 4644 = 0x1224, and the byte
// rate is 44100 * 4 = 176400 = 0x2B110.
TEST(WavHeader, RiffBytesForKnownAndUnknownSizes) {
    const bytes known = {'R', 'I', 'F', 'F', 0x24, 0x12, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
                         ' ', 16,  0,   0,   0,    1,    0,   2,   0,   0x44, 0xAC, 0,    0,   0x10, 0xB1,
                         2,   0,   4,   0,   16,   0,    'd', 'a', 't', 'a',  0,    0x12, 0,   0};
    const wav_header h = make_wav_header({44100, 2}, 4608);
    EXPECT_FALSE(h.rf64());
    EXPECT_EQ(bytes(h.view().begin(), h.view().end()), known);
    // sizes unknown (a pipe): both read as "until the end", the rest the same
    bytes streaming = known;
    // Offset 4 is the RIFF size and offset 40 the data size. These eight bytes are the only ones
    // that may differ between a known and an unknown length.
    for (std::size_t at : {4u, 40u}) std::fill_n(streaming.begin() + at, 4, 0xFF);
    const wav_header s = make_wav_header({44100, 2}, std::nullopt);
    EXPECT_EQ(bytes(s.view().begin(), s.view().end()), streaming);
}

// One row of the size table: the first four fields are input, the last two the expected outcome.
// max_data is the largest data size still written as plain RIFF.
struct size_case {
    const char* name;
    pcm_format format;
    std::uint64_t data;
    std::uint64_t max_data;
    bool rf64;
    std::uint64_t riff_size;  // what the file's RIFF size says (ds64 for RF64)
};

class WavSizes : public ::testing::TestWithParam<size_case> {};

// Checks fields at fixed offsets for 16-bit PCM. The ds64 chunk of an RF64 header takes 8 + 28 =
// 36 bytes ahead of 'fmt ', so everything after it sits 36 bytes later than in a RIFF header.
TEST_P(WavSizes, SizesAndFormatWhereReadersLook) {
    const size_case& c = GetParam();
    const wav_header h = make_wav_header(c.format, c.data, c.max_data);
    const std::uint8_t* b = h.bytes.data();
    // The header kind and size are asserted, not merely expected, because the offsets used below
    // depend on them.
    ASSERT_EQ(h.rf64(), c.rf64);
    ASSERT_EQ(h.size, c.rf64 ? 80u : 44u);
    EXPECT_EQ(id(b), c.rf64 ? "RF64" : "RIFF");
    EXPECT_EQ(id(b + 8), "WAVE");
    // The 'fmt ' chunk follows the 12 bytes of RIFF id, RIFF size and "WAVE"; RF64 moves it to 12
    // + 36 = 48.
    std::size_t fmt = 12;
    if (c.rf64) {
        // RF64 fills both 32-bit size fields, here and at offset 76, with 0xFFFFFFFF, which sends
        // a reader to the 64-bit values in ds64.
        EXPECT_EQ(le(b + 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(id(b + 12), "ds64");
        // The 28 bytes are three 64-bit numbers (RIFF size, data size, sample frames) and a 32-bit
        // table length, which is zero as no table follows.
        EXPECT_EQ(le(b + 16, 4), 28u);
        EXPECT_EQ(le(b + 20, 8), c.riff_size);
        EXPECT_EQ(le(b + 28, 8), c.data);
        EXPECT_EQ(le(b + 36, 8), c.data / (2u * c.format.channels));  // sample frames
        EXPECT_EQ(le(b + 44, 4), 0u);
        EXPECT_EQ(le(b + 76, 4), 0xFFFFFFFFu);
        fmt = 48;
    } else {
        EXPECT_EQ(le(b + 4, 4), c.riff_size);
        // The data size leaves out the pad byte while the RIFF size counts it: 3 data bytes give 3
        // here but 36 + 3 + 1 = 40 at offset 4.
        EXPECT_EQ(le(b + 40, 4), c.data);
    }
    EXPECT_EQ(id(b + fmt), "fmt ");
    EXPECT_EQ(le(b + fmt + 4, 4), 16u);
    EXPECT_EQ(le(b + fmt + 8, 2), 1u);
    EXPECT_EQ(le(b + fmt + 10, 2), c.format.channels);
    EXPECT_EQ(le(b + fmt + 12, 4), c.format.rate);
    EXPECT_EQ(le(b + fmt + 16, 4), c.format.rate * c.format.channels * 2u);
    EXPECT_EQ(le(b + fmt + 20, 2), c.format.channels * 2u);
    EXPECT_EQ(le(b + fmt + 22, 2), 16u);
    EXPECT_EQ(id(b + fmt + 24), "data");
}

// The RIFF size is the header without its first 8 bytes plus the padded data: 36 + data for RIFF,
// 72 + data for RF64. So 3000 bytes over a limit of 1000 give 3072. The row names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavSizes,
    ::testing::Values(
        size_case{"empty", {32000, 1}, 0, riff_max_data, false, 36},
        size_case{"odd_data_counts_its_pad_byte", {32000, 1}, 3, riff_max_data, false, 36 + 3 + 1},
        size_case{"largest_riff", {48000, 2}, riff_max_data, riff_max_data, false, 0xFFFFFFFEu},
        size_case{"one_sample_beyond", {48000, 2}, riff_max_data + 2, riff_max_data, true, riff_max_data + 2 + 72},
        size_case{"four_gib", {44100, 2}, 0x100000000ull, riff_max_data, true, 0x100000000ull + 72},
        size_case{"two_gb_stream_decoded", {48000, 2}, 8'600'000'000ull, riff_max_data, true, 8'600'000'072ull},
        size_case{"small_limit_in_tests", {22050, 1}, 3000, 1000, true, 3072}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- the sink on real outputs ---

class Sink : public ::testing::Test {
protected:
    // The test name and process id keep tests that run at the same time out of each other's
    // folders. A leftover folder of the same name is removed first, since some tests count the
    // files they find.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("kavomad2_sink_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, so a
    // missing output shows up as a failed comparison.
    static bytes slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Gives the bare names of the entries directly in dir, in no particular order. A temporary
    // file left by a sink is counted as well.
    std::vector<fs::path> files() const {
        std::vector<fs::path> v;
        for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename());
        return v;
    }
    fs::path dir;
};

// Samples 0, -1, 2, -3, ... from `first`, and their little-endian bytes.
std::vector<std::int16_t> ramp(std::size_t n, int first = 0) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // `first` lets a later piece carry on where the previous one stopped: ramp(1, 3) is the
        // single sample -3.
        const int k = first + static_cast<int>(i);
        // The remainder keeps values within -29999 to 29999, which fits 16 bits. As 30000 is even,
        // the alternating sign survives the wrap: k = 30001 gives -1.
        v[i] = static_cast<std::int16_t>(k % 2 ? -(k % 30000) : k % 30000);
    }
    return v;
}
// Goes through the unsigned type so that negative samples split into plain two's complement bytes:
// -3 becomes FD FF. Working with shifts keeps the result independent of the host's byte order.
bytes le_bytes(const std::vector<std::int16_t>& pcm) {
    bytes b;
    for (std::int16_t s : pcm) {
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return b;
}
// Lets an expected file be written as header + samples + pad. The left side is taken by value and
// extended, so neither argument of the caller changes.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
bytes header_bytes(const wav_header& h) { return bytes(h.view().begin(), h.view().end()); }

// --- every sample format, read back by a small WAV parser ---

// The chunks of a WAV file as a reader walks them: RIFF or RF64, then each
// chunk's id, size and offset (the 32-bit size; an odd size is followed by a
// pad byte).
struct chunk {
    std::string id;
    std::uint64_t size;
    std::size_t at;  // offset of the chunk's body
};
// The result of parse_wav, with the chunks in file order up to and including 'data'.
struct parsed_wav {
    std::string kind;  // "RIFF" or "RF64"
    std::uint64_t riff_size = 0;
    std::vector<chunk> chunks;
    // Returns the first chunk of that name, or nullptr. The pointer refers into `chunks`, so it is
    // valid only while this object lives and the vector is unchanged.
    const chunk* find(const std::string& name) const {
        for (const chunk& c : chunks) {
            if (c.id == name) return &c;
        }
        return nullptr;
    }
};
// Needs at least 12 readable bytes, as the kind, the size and "WAVE" are read before n is looked
// at.
parsed_wav parse_wav(const std::uint8_t* b, std::size_t n) {
    parsed_wav w;
    w.kind = id(b);
    w.riff_size = le(b + 4, 4);
    EXPECT_EQ(id(b + 8), "WAVE");
    // A chunk is read only if its 8 bytes of id and size fit into n. The bodies are not checked
    // against n, since a header alone ends before its data.
    for (std::size_t at = 12; at + 8 <= n;) {
        const chunk c{id(b + at), le(b + at + 4, 4), at + 8};
        w.chunks.push_back(c);
        if (c.id == "data") break;  // its size may be "until the end"
        // Steps over the body and its pad byte. In an RF64 header the ds64 body at 20 with size 28
        // leads to 'fmt ' at 48.
        at = static_cast<std::size_t>(c.at + c.size + (c.size & 1));
    }
    return w;
}

// One sample format with the header layout and the reader output expected for it. `header` is the
// RIFF length; RF64 adds 36 to it.
struct format_case {
    const char* name;
    pcm_format format;
    std::uint16_t tag;    // the 'fmt ' format tag
    std::uint16_t bits;   // bits per sample (the container)
    std::size_t header;   // bytes before the data
    const char* ffprobe;  // codec name ffprobe gives
    const char* soxi;     // soxi -e: the encoding
};

class WavFormats : public ::testing::TestWithParam<format_case> {};

// Runs each format through a known size, an unknown size and RF64. Both 6912 and 3000 are even and
// divide into whole frames for the formats listed, so no pad byte or rounding enters the expected
// sizes.
TEST_P(WavFormats, HeaderFieldsForEverySize) {
    const format_case& c = GetParam();
    const std::uint16_t ch = c.format.channels;
    const unsigned width = c.bits / 8u;
    for (const auto data :
         {std::optional<std::uint64_t>(6912), std::optional<std::uint64_t>(), std::optional<std::uint64_t>(3000)}) {
        // (3000 with a limit of 1000: RF64)
        const bool rf64 = data == std::optional<std::uint64_t>(3000);
        // Only the 3000-byte round passes a limit; the others pass none and must stay RIFF.
        const wav_header h = make_wav_header(c.format, data, rf64 ? std::optional<std::uint64_t>(1000) : std::nullopt);
        ASSERT_EQ(h.rf64(), rf64);
        ASSERT_EQ(h.size, c.header + (rf64 ? 36 : 0));
        const std::uint8_t* b = h.bytes.data();
        const parsed_wav w = parse_wav(b, h.size);
        EXPECT_EQ(w.kind, rf64 ? "RF64" : "RIFF");
        const chunk* fmt = w.find("fmt ");
        const chunk* body = w.find("data");
        ASSERT_TRUE(fmt && body);
        // The data body has to begin right where the header ends, so that samples can follow it
        // directly.
        EXPECT_EQ(body->at, h.size);
        const std::uint8_t* f = b + fmt->at;
        EXPECT_EQ(le(f, 2), c.tag);
        EXPECT_EQ(le(f + 2, 2), ch);
        EXPECT_EQ(le(f + 4, 4), c.format.rate);
        EXPECT_EQ(le(f + 8, 4), c.format.rate * ch * width);
        EXPECT_EQ(le(f + 12, 2), ch * width);
        EXPECT_EQ(le(f + 14, 2), c.bits);
        const std::uint64_t frames = data.value_or(0) / (ch * width);
        // 0xFFFE is the extensible format: the 16 basic bytes, a 2-byte extension size and 22
        // bytes of extension (valid bits, speaker mask, 16-byte GUID) make 40.
        if (c.tag == 0xFFFE) {
            ASSERT_EQ(fmt->size, 40u);
            EXPECT_EQ(le(f + 16, 2), 22u);
            EXPECT_EQ(le(f + 18, 2), c.bits);                 // valid bits
            EXPECT_EQ(le(f + 20, 4), ch == 1 ? 0x4u : 0x3u);  // centre; left and right
            const std::uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
            EXPECT_TRUE(std::equal(pcm_guid, pcm_guid + 16, f + 24));
        } else if (c.tag == 3) {
            // The float format carries an extension size field of zero, hence 18 bytes. With the
            // 12-byte 'fact' chunk the header grows from 44 to 44 + 2 + 12 = 58.
            ASSERT_EQ(fmt->size, 18u);
            EXPECT_EQ(le(f + 16, 2), 0u);
            const chunk* fact = w.find("fact");
            ASSERT_TRUE(fact != nullptr);
            ASSERT_EQ(fact->size, 4u);
            // the sample frames; none known on a pipe; in RF64 the ds64's
            EXPECT_EQ(le(b + fact->at, 4), rf64 ? 0xFFFFFFFFu : data ? frames : 0u);
        } else {
            EXPECT_EQ(fmt->size, 16u);
            EXPECT_EQ(w.find("fact"), nullptr);
        }
        if (rf64) {
            const chunk* ds64 = w.find("ds64");
            ASSERT_TRUE(ds64 != nullptr);
            // For 3000 bytes of stereo float the header is 58 + 36 = 94 bytes, so the RIFF size is
            // 94 - 8 + 3000 = 3086.
            EXPECT_EQ(le(b + ds64->at, 8), h.size - 8 + *data);
            EXPECT_EQ(le(b + ds64->at + 8, 8), *data);
            EXPECT_EQ(le(b + ds64->at + 16, 8), frames);
        } else {
            EXPECT_EQ(w.riff_size, data ? h.size - 8 + *data : 0xFFFFFFFFu);
            EXPECT_EQ(body->size, data.value_or(0xFFFFFFFFu));
        }
    }
    // each header's own limit: the RIFF size stays below 0xFFFFFFFF
    const std::uint64_t limit = riff_max_data_of(c.format.sample);
    EXPECT_EQ(c.header - 8 + limit, 0xFFFFFFFEu);
    EXPECT_FALSE(make_wav_header(c.format, limit).rf64());
    EXPECT_TRUE(make_wav_header(c.format, limit + 1).rf64());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WavFormats,
    ::testing::Values(
        format_case{"s16_stereo", {44100, 2, sample_format::s16}, 1, 16, 44, "pcm_s16le", "Signed Integer PCM"},
        format_case{"s24_mono", {32000, 1, sample_format::s24}, 0xFFFE, 24, 68, "pcm_s24le", "Signed Integer PCM"},
        format_case{"s24_stereo", {48000, 2, sample_format::s24}, 0xFFFE, 24, 68, "pcm_s24le", "Signed Integer PCM"},
        format_case{"s32_stereo", {44100, 2, sample_format::s32}, 0xFFFE, 32, 68, "pcm_s32le", "Signed Integer PCM"},
        format_case{"f32_mono", {22050, 1, sample_format::f32}, 3, 32, 58, "pcm_f32le", "Floating Point PCM"},
        format_case{"f32_stereo", {48000, 2, sample_format::f32}, 3, 32, 58, "pcm_f32le", "Floating Point PCM"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Samples written in each format: their little-endian bytes after the header
// (odd data, 3-byte mono samples, padded to an even chunk), the same through
// RF64, and what ffprobe and soxi read.
TEST_P(WavFormats, SinkWritesTheSamplesAndReadersAgree) {
    const format_case& c = GetParam();
    // This suite does not derive from Sink, so it makes its own folder and removes it at the end.
    // The case name in the path separates cases that run side by side.
    const fs::path dir =
        fs::temp_directory_path() / ("kavomad2_sink_formats_" + std::string(c.name) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // 1001 mono frames of 3 bytes make 3003 data bytes, the one odd total among the formats.
    const std::size_t frames = 1001;  // odd: an odd data chunk for s24 mono
    const std::size_t n = frames * c.format.channels;
    std::vector<std::int16_t> s16(n);
    std::vector<std::int32_t> s32(n);
    std::vector<float> f32(n);
    bytes expected;
    for (std::size_t i = 0; i < n; ++i) {
        // Scatters k over -2000 to 2000: i = 0 gives -2000, i = 1 gives 7919 % 4001 - 2000 = 1918.
        // A swapped or shifted sample therefore changes the bytes.
        const auto k = static_cast<std::int64_t>(i * 7919 % 4001) - 2000;
        // The factors use most of each range without overflow: at most 32000 for 16 bits,
        // 8,200,000 for 24 bits (limit 8,388,607) and 2,000,006,000 for 32 bits.
        s16[i] = static_cast<std::int16_t>(k * 16);
        s32[i] = c.format.sample == sample_format::s24 ? static_cast<std::int32_t>(k * 4100)
                                                       : static_cast<std::int32_t>(k * 1'000'003);
        // Dividing by a power of two is exact in float and keeps the samples below 1.0 in
        // magnitude.
        f32[i] = static_cast<float>(k) / 2048.0f;
        std::uint32_t bits = c.format.sample == sample_format::s16   ? static_cast<std::uint16_t>(s16[i])
                             : c.format.sample == sample_format::f32 ? std::bit_cast<std::uint32_t>(f32[i])
                                                                     : static_cast<std::uint32_t>(s32[i]);
        // Emits the low bytes first and only as many as the container has. A 24-bit sample loses
        // just its sign extension: -8,200,000 is FF82E0C0 and becomes C0 E0 82.
        for (unsigned b = 0; b < c.bits / 8u; ++b) expected.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
    // Needs an open sink. The span's element type selects the write overload, and s24 shares the
    // 32-bit one. It stops at the first failure, leaving the reason in error, and otherwise ends
    // with the commit.
    auto write_all = [&](pcm_sink& sink, std::string& error) {
        // in two pieces, the second one odd
        for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 10}, {10, n}}) {
            bool ok = false;
            if (c.format.sample == sample_format::s16) {
                ok = sink.write(std::span<const std::int16_t>(s16).subspan(from, to - from), error);
            } else if (c.format.sample == sample_format::f32) {
                ok = sink.write(std::span<const float>(f32).subspan(from, to - from), error);
            } else {
                ok = sink.write(std::span<const std::int32_t>(s32).subspan(from, to - from), error);
            }
            if (!ok) return false;
        }
        return sink.commit(error);
    };
    // bytes{0} is a vector with one zero byte, not an empty one. RIFF chunks start at even
    // offsets, so an odd data chunk is followed by such a byte.
    const bytes pad = expected.size() % 2 ? bytes{0} : bytes{};
    for (const bool rf64 : {false, true}) {
        const fs::path out = dir / (rf64 ? "big.wav" : "small.wav");
        std::string error;
        {
            // A limit of 100 bytes is exceeded by every format here, so the second round has to
            // end as RF64.
            pcm_sink sink(rf64 ? std::optional<std::uint64_t>(100) : std::nullopt);
            ASSERT_TRUE(sink.open(out.string(), false, c.format, error)) << error;
            ASSERT_TRUE(write_all(sink, error)) << error;
            // data_bytes() counts the samples alone, without the header or the pad byte.
            EXPECT_EQ(sink.data_bytes(), expected.size());
        }
        const wav_header h =
            make_wav_header(c.format, expected.size(), rf64 ? std::optional<std::uint64_t>(100) : std::nullopt);
        EXPECT_EQ(h.rf64(), rf64);
        std::ifstream in(out, std::ios::binary);
        const bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Comparing inside EXPECT_TRUE keeps a failure message to the header kind instead of
        // thousands of bytes.
        EXPECT_TRUE(file == header_bytes(h) + expected + pad) << (rf64 ? "RF64" : "RIFF");
    }
    {  // raw: the samples alone, no pad
        const fs::path out = dir / "raw.pcm";
        std::string error;
        {
            pcm_sink sink;
            ASSERT_TRUE(sink.open(out.string(), true, c.format, error)) << error;
            ASSERT_TRUE(write_all(sink, error)) << error;
        }
        std::ifstream in(out, std::ios::binary);
        EXPECT_TRUE(bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == expected);
    }
    // Runs a shell command and returns what it printed, error output included, so an unexpected
    // warning also breaks the comparison. got.txt is overwritten by the next call, which is fine
    // because the text is returned as a copy.
    auto run = [&](const std::string& cmd) {
        const fs::path got = dir / "got.txt";
        EXPECT_EQ(std::system((cmd + " > '" + got.string() + "' 2>&1").c_str()), 0) << cmd;
        std::ifstream in(got);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    bool checked = false;
    for (const char* name : {"small.wav", "big.wav"}) {
        // (appended in place: GCC 12 on 32-bit targets warns wrongly of an
        // overlap in "'" + std::string)
        std::string path = (dir / name).string();
        // The single quotes make the shell take the path as one word.
        path.insert(0, 1, '\'');
        path += '\'';
        if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
            // A mono s24 file should give "pcm_s24le,32000,1,1001": the duration is counted in
            // sample frames, without the pad byte or any header bytes.
            EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                          "-of csv=p=0 " +
                          path),
                      std::string(c.ffprobe) + "," + std::to_string(c.format.rate) + "," +
                          std::to_string(c.format.channels) + "," + std::to_string(frames) + "\n")
                << name;
            checked = true;
        }
        if (std::system("command -v soxi >/dev/null 2>&1") == 0) {
            EXPECT_EQ(run("soxi -s " + path) + run("soxi -b " + path) + run("soxi -e " + path),
                      std::to_string(frames) + "\n" + std::to_string(c.bits) + "\n" + c.soxi + "\n")
                << name;
            checked = true;
        }
    }
    fs::remove_all(dir);
    // Reached only after the byte comparisons, so a skip means just that no outside reader
    // confirmed them. GTEST_SKIP returns at once, hence the folder is removed before it.
    if (!checked) GTEST_SKIP() << "neither ffprobe nor soxi is installed";
}

TEST_F(Sink, WavAndRawHoldTheSamplesWrittenInOddPieces) {
    const pcm_format mono{32000, 1};
    for (const bool raw : {false, true}) {
        const fs::path out = dir / (raw ? "out.pcm" : "out.wav");
        std::string error;
        std::vector<std::int16_t> all;
        {
            pcm_sink sink;
            ASSERT_TRUE(sink.open(out.string(), raw, mono, error)) << error;
            // Uneven pieces, 1161 samples or 2322 bytes in total, show that piece boundaries leave
            // no trace in the file.
            for (std::size_t n : {3u, 1u, 5u, 1152u}) {
                // Starting at all.size() continues one single ramp, so a lost, repeated or
                // reordered piece changes the content.
                const auto piece = ramp(n, static_cast<int>(all.size()));
                ASSERT_TRUE(sink.write(piece, error)) << error;
                all.insert(all.end(), piece.begin(), piece.end());
            }
            EXPECT_FALSE(fs::exists(out));  // a temporary name until complete
            ASSERT_TRUE(sink.commit(error)) << error;
            EXPECT_EQ(sink.data_bytes(), 2 * all.size());
            EXPECT_TRUE(sink.note().empty());
        }
        const bytes expected =
            raw ? le_bytes(all) : header_bytes(make_wav_header(mono, 2 * all.size())) + le_bytes(all);
        EXPECT_EQ(slurp(out), expected) << (raw ? "raw" : "wav");
    }
    // Just out.pcm and out.wav; this also shows that commit renamed the temporary files instead of
    // copying them.
    EXPECT_EQ(files().size(), 2u);  // no temporary file left
}

TEST_F(Sink, DataBeyondTheRiffLimitBecomesRf64) {
    // with a limit of 1000 bytes, 2.5 MiB and more move over several blocks
    const pcm_format stereo{44100, 2};
    // 1,310,874 samples are 2,621,748 bytes, 308 more than 2.5 MiB, so the length is not a round
    // one.
    const auto pcm = ramp(1310720 + 2 * 77);
    const fs::path out = dir / "big.wav";
    std::string error;
    {
        pcm_sink sink(1000);
        ASSERT_TRUE(sink.open(out.string(), false, stereo, error)) << error;
        for (std::size_t at = 0; at < pcm.size(); at += 2304) {
            // 2304 does not divide the total; the last piece holds the remaining 2202 samples.
            const std::size_t n = std::min<std::size_t>(2304, pcm.size() - at);
            ASSERT_TRUE(sink.write({pcm.data() + at, n}, error)) << error;
        }
        ASSERT_TRUE(sink.commit(error)) << error;
        EXPECT_TRUE(sink.note().empty());
    }
    const bytes file = slurp(out);
    // Passing the same limit of 1000 gives the header the finished file must carry. It is 80 bytes
    // long, so the samples must start at 80 and not at 44.
    const wav_header h = make_wav_header(stereo, 2 * pcm.size(), 1000);
    ASSERT_TRUE(h.rf64());
    ASSERT_EQ(file.size(), 80 + 2 * pcm.size());
    EXPECT_TRUE(file == header_bytes(h) + le_bytes(pcm));

    // at the limit it stays RIFF/WAVE
    {
        pcm_sink sink(1000);
        ASSERT_TRUE(sink.open((dir / "edge.wav").string(), false, stereo, error));
        // 500 samples are exactly 1000 bytes: the limit itself still counts as RIFF.
        ASSERT_TRUE(sink.write(std::span(pcm).first(500), error));
        ASSERT_TRUE(sink.commit(error));
    }
    EXPECT_EQ(slurp(dir / "edge.wav"), header_bytes(make_wav_header(stereo, 1000)) + le_bytes(ramp(500)));

    // The byte comparisons above have already run; without ffprobe only the reader's view is left
    // out.
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
    for (const char* name : {"big.wav", "edge.wav"}) {
        const fs::path probe = dir / "probe.txt";
        const std::string cmd =
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
            "-of csv=p=0 '" +
            (dir / name).string() + "' > '" + probe.string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
        const std::string got = [&] {
            const bytes b = slurp(probe);
            return std::string(b.begin(), b.end());
        }();
        // Frames, not samples: the edge file's 500 stereo samples are 250 frames.
        const std::size_t frames = std::string(name) == "big.wav" ? pcm.size() / 2 : 250;
        EXPECT_EQ(got, "pcm_s16le,44100,2," + std::to_string(frames) + "\n") << name;
    }
}

TEST_F(Sink, RealReadersAcceptTheNormalHeader) {
    const fs::path out = dir / "small.wav";
    std::string error;
    {
        pcm_sink sink;
        // The format names no sample type; the pcm_s16le expected below relies on 16 bits being
        // the default.
        ASSERT_TRUE(sink.open(out.string(), false, {48000, 1}, error));
        ASSERT_TRUE(sink.write(ramp(4801), error));
        ASSERT_TRUE(sink.commit(error));
    }
    bool checked = false;
    if (std::system("command -v soxi >/dev/null 2>&1") == 0) {
        const fs::path got = dir / "soxi.txt";
        EXPECT_EQ(std::system(("soxi -s '" + out.string() + "' > '" + got.string() + "'").c_str()), 0);
        const bytes b = slurp(got);
        EXPECT_EQ(std::string(b.begin(), b.end()), "4801\n");
        checked = true;
    }
    if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
        const fs::path got = dir / "probe.txt";
        const std::string cmd =
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
            "-of csv=p=0 '" +
            out.string() + "' > '" + got.string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const bytes b = slurp(got);
        EXPECT_EQ(std::string(b.begin(), b.end()), "pcm_s16le,48000,1,4801\n");
        checked = true;
    }
    if (!checked) GTEST_SKIP() << "neither soxi nor ffprobe is installed";
}

// Each block uses its own sink, so a failure in one cannot affect the next. The messages are
// matched by a fragment, which leaves the rest of the wording open.
TEST_F(Sink, FailuresGiveAReasonAndLeaveNothingBehind) {
    std::string error;
    const pcm_format stereo{44100, 2};
    {  // a folder that does not exist
        pcm_sink sink;
        EXPECT_FALSE(sink.open((dir / "missing" / "out.wav").string(), false, stereo, error));
        EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    }
#if !defined(_WIN32)  // (an open file cannot be removed there)
    {                 // the folder vanishes before the rename
        fs::create_directories(dir / "gone");
        pcm_sink sink;
        ASSERT_TRUE(sink.open((dir / "gone" / "out.wav").string(), false, stereo, error)) << error;
        ASSERT_TRUE(sink.write(ramp(100), error));
        // The sink still holds its temporary file open, so the write before this succeeds and the
        // loss of the folder only shows when commit tries to rename.
        fs::remove_all(dir / "gone");
        // Cleared so that the text found afterwards can only come from commit.
        error.clear();
        EXPECT_FALSE(sink.commit(error));
        EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
    }
#endif
    {  // destroyed before commit: the temporary file goes
        pcm_sink sink;
        ASSERT_TRUE(sink.open((dir / "abandoned.wav").string(), false, stereo, error));
        ASSERT_TRUE(sink.write(ramp(100), error));
    }
    // Covers all the blocks above: neither a final nor a temporary file may remain.
    EXPECT_TRUE(files().empty());

    // /dev/full accepts being opened but fails every write with "no space left", which stands in
    // for a full disk.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    {  // a full device: the WAV header fails already
        pcm_sink sink;
        error.clear();
        // A WAV output writes its header during open, so the error already appears there. The
        // message names the device itself, not a temporary file.
        EXPECT_FALSE(sink.open("/dev/full", false, stereo, error));
        EXPECT_NE(error.find("cannot write /dev/full"), std::string::npos) << error;
    }
    {  // ... raw, the first samples (gathered into larger writes: at the
        // latest the completion fails)
        pcm_sink sink;
        error.clear();
        // Raw output has no header to write, so opening the full device succeeds.
        ASSERT_TRUE(sink.open("/dev/full", true, stereo, error)) << error;
        EXPECT_FALSE(sink.write(ramp(100), error) && sink.commit(error));
        EXPECT_NE(error.find("cannot write /dev/full"), std::string::npos) << error;
    }
}

#if defined(__linux__)
// One thread both writes and reads the pipe. That works because 44 + 1200 bytes fit into the
// pipe's buffer; much more data would block the write with nobody reading.
TEST_F(Sink, PipeGetsSizesThatReadUntilTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string error;
    const auto pcm = ramp(600);
    {
        pcm_sink sink(100);  // beyond the limit, but a pipe cannot be rewritten
        ASSERT_TRUE(sink.open("/dev/fd/" + std::to_string(fds[1]), false, {32000, 2}, error)) << error;
        ASSERT_TRUE(sink.write(pcm, error));
        ASSERT_TRUE(sink.commit(error)) << error;
    }
    ::close(fds[1]);
    bytes got(4096);
    std::size_t n = 0;
    // read returns 0 only once every write end is closed, so the sink must be destroyed and fds[1]
    // closed before this loop, or it would wait forever. The 4096 bytes leave room beyond the
    // expected 1244.
    for (ssize_t r; (r = ::read(fds[0], got.data() + n, got.size() - n)) > 0;) n += static_cast<std::size_t>(r);
    ::close(fds[0]);
    got.resize(n);
    EXPECT_EQ(got, header_bytes(make_wav_header({32000, 2}, std::nullopt)) + le_bytes(pcm));
}

TEST_F(Sink, StandardOutputThatCannotBeReadBackKeepsUnknownSizes) {
    // standard output redirected to a file opened write-only, beyond the limit
    const fs::path out = dir / "stdout.wav";
    // Write-only matters here: turning the file into RF64 means moving its samples, and for that
    // they must be read.
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    // Output still buffered for the old standard output has to leave now, or it would land in the
    // file after the dup2.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
    std::string error, note;
    bool ok = false;
    const auto pcm = ramp(600);
    {
        pcm_sink sink(100);
        // While standard output is redirected, a failed assertion would print into the file and
        // return without restoring it. So the outcome is only collected here and checked after the
        // restore.
        ok = sink.open("-", false, {32000, 2}, error) && sink.write(pcm, error) && sink.commit(error);
        // Copied out because the sink is destroyed before the note is checked.
        note = sink.note();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    ASSERT_TRUE(ok) << error;
    // Being unable to convert is not an error: commit succeeds, the note tells the user why, and
    // the header keeps its unknown sizes.
    EXPECT_NE(note.find("cannot be read back"), std::string::npos) << note;
    EXPECT_EQ(slurp(out), header_bytes(make_wav_header({32000, 2}, std::nullopt)) + le_bytes(pcm));
}
#endif

}  // namespace
}  // namespace kavomad2::cli
