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
#include <optional>
#include <string>
#include <vector>

#include "pcm_sink.hpp"
#include "wav_header.hpp"

namespace kavomad2::cli {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// Builds the value from the last byte down, so the first byte ends up lowest whatever the host's
// byte order: 24 12 00 00 gives 0x1224 = 4644. Up to eight bytes fit.
std::uint64_t le(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
// Takes exactly four characters, since chunk names in the header have no terminating zero.
std::string id(const std::uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

TEST(WavHeader, RiffBytesForKnownAndUnknownSizes) {
    // Written out by hand, so the header is checked without the code under test. The RIFF size is
    // 0x1224 = 4644 = 36 + 4608, the rate 0xAC44 = 44100, the byte rate 0x2B110 = 176400 = 44100 *
    // 4, and the data size 0x1200 = 4608.
    const bytes known = {'R', 'I', 'F', 'F', 0x24, 0x12, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
                         ' ', 16,  0,   0,   0,    1,    0,   2,   0,   0x44, 0xAC, 0,    0,   0x10, 0xB1,
                         2,   0,   4,   0,   16,   0,    'd', 'a', 't', 'a',  0,    0x12, 0,   0};
    const wav_header h = make_wav_header({44100, 2}, 4608);
    EXPECT_FALSE(h.rf64());
    EXPECT_EQ(bytes(h.view().begin(), h.view().end()), known);
    // sizes unknown (a pipe): both read as "until the end", the rest the same
    bytes streaming = known;
    // Offset 4 holds the RIFF size and offset 40 the data size. Both become 0xFFFFFFFF while the
    // other 36 bytes must not change.
    for (std::size_t at : {4u, 40u}) std::fill_n(streaming.begin() + at, 4, 0xFF);
    const wav_header s = make_wav_header({44100, 2}, std::nullopt);
    EXPECT_EQ(bytes(s.view().begin(), s.view().end()), streaming);
}

struct size_case {
    const char* name;
    pcm_format format;
    std::uint64_t data;
    // The largest data size still written as RIFF; one byte count above it selects RF64. Tests
    // pass a small value to reach that form with little data.
    std::uint64_t max_data;
    bool rf64;
    std::uint64_t riff_size;  // what the file's RIFF size says (ds64 for RF64)
};

class WavSizes : public ::testing::TestWithParam<size_case> {};

TEST_P(WavSizes, SizesAndFormatWhereReadersLook) {
    const size_case& c = GetParam();
    const wav_header h = make_wav_header(c.format, c.data, c.max_data);
    const std::uint8_t* b = h.bytes.data();
    // Fatal, because the offsets read below depend on which form the header has.
    ASSERT_EQ(h.rf64(), c.rf64);
    // RF64 adds one ds64 chunk of 36 bytes, 8 for its name and size and 28 for its body, so 44
    // grows to 80.
    ASSERT_EQ(h.size, c.rf64 ? 80u : 44u);
    EXPECT_EQ(id(b), c.rf64 ? "RF64" : "RIFF");
    EXPECT_EQ(id(b + 8), "WAVE");
    // The fmt chunk follows "WAVE" at 12 in the plain form. In RF64 it comes after ds64, at 12 +
    // 36 = 48, and the checks at the end use this offset for both forms.
    std::size_t fmt = 12;
    if (c.rf64) {
        // The 32-bit size is set to all ones and the real one stands in ds64 as 64 bits; the data
        // chunk's size at offset 76 is treated the same way.
        EXPECT_EQ(le(b + 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(id(b + 12), "ds64");
        // 28 bytes: three 64-bit values (RIFF size, data size, sample frames) and a 32-bit table
        // length, which is 0 below.
        EXPECT_EQ(le(b + 16, 4), 28u);
        EXPECT_EQ(le(b + 20, 8), c.riff_size);
        EXPECT_EQ(le(b + 28, 8), c.data);
        // A sample frame is one 16-bit sample for each channel, so 3000 bytes of mono make 1500.
        EXPECT_EQ(le(b + 36, 8), c.data / (2u * c.format.channels));  // sample frames
        EXPECT_EQ(le(b + 44, 4), 0u);
        EXPECT_EQ(le(b + 76, 4), 0xFFFFFFFFu);
        fmt = 48;
    } else {
        EXPECT_EQ(le(b + 4, 4), c.riff_size);
        // The data size leaves out the pad byte: 3 bytes of data read 3 here, while the RIFF size
        // counts 36 + 3 + 1 = 40.
        EXPECT_EQ(le(b + 40, 4), c.data);
    }
    EXPECT_EQ(id(b + fmt), "fmt ");
    EXPECT_EQ(le(b + fmt + 4, 4), 16u);
    // Format tag 1 is plain integer PCM.
    EXPECT_EQ(le(b + fmt + 8, 2), 1u);
    EXPECT_EQ(le(b + fmt + 10, 2), c.format.channels);
    EXPECT_EQ(le(b + fmt + 12, 4), c.format.rate);
    EXPECT_EQ(le(b + fmt + 16, 4), c.format.rate * c.format.channels * 2u);
    EXPECT_EQ(le(b + fmt + 20, 2), c.format.channels * 2u);
    EXPECT_EQ(le(b + fmt + 22, 2), 16u);
    EXPECT_EQ(id(b + fmt + 24), "data");
}

// The expected RIFF size is the whole file less its first 8 bytes: 36 plus the data and its pad
// byte for RIFF, 72 plus the data for RF64. The largest RIFF case ends at 0xFFFFFFFE, and two more
// data bytes must switch the form.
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
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id make the folder unique among tests and test processes that run
        // side by side. A leftover of the same name is removed first, so files() sees just what
        // this test made.
        dir = fs::temp_directory_path() /
              ("kavomad2_sink_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
    // result, which then fails the comparison with the expected bytes.
    static bytes slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Lists names in whatever order the file system returns them, so callers should look at the
    // number of entries and not at their order.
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
        const int k = first + static_cast<int>(i);
        // The modulus keeps the value inside 16 bits, and since 30000 is even the signs go on
        // alternating across the wrap: k = 30001 gives -1.
        v[i] = static_cast<std::int16_t>(k % 2 ? -(k % 30000) : k % 30000);
    }
    return v;
}
// Goes through the unsigned type so that the shift is well defined for negative samples and the
// order does not depend on the host: -2 gives FE FF.
bytes le_bytes(const std::vector<std::int16_t>& pcm) {
    bytes b;
    for (std::int16_t s : pcm) {
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return b;
}
// The left side is taken by value and extended, so both operands of the caller stay as they were.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
bytes header_bytes(const wav_header& h) { return bytes(h.view().begin(), h.view().end()); }

TEST_F(Sink, WavAndRawHoldTheSamplesWrittenInOddPieces) {
    const pcm_format mono{32000, 1};
    for (const bool raw : {false, true}) {
        const fs::path out = dir / (raw ? "out.pcm" : "out.wav");
        std::string error;
        std::vector<std::int16_t> all;
        {
            // The sink lives in its own block, so it is destroyed before the finished file is
            // read.
            pcm_sink sink;
            ASSERT_TRUE(sink.open(out.string(), raw, mono, error)) << error;
            for (std::size_t n : {3u, 1u, 5u, 1152u}) {
                // Each piece continues the ramp where the last one ended, so a lost, repeated or
                // swapped piece changes the bytes. The four pieces add up to 1161 samples, 2322
                // bytes.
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
    // Both rounds share the folder, so exactly out.wav and out.pcm may be there.
    EXPECT_EQ(files().size(), 2u);  // no temporary file left
}

TEST_F(Sink, DataBeyondTheRiffLimitBecomesRf64) {
    // with a limit of 1000 bytes, 2.5 MiB and more move over several blocks
    const pcm_format stereo{44100, 2};
    // 1310720 samples are 2.5 MiB, and 77 more stereo frames make 1310874 samples, so the data
    // does not end on a round block size.
    const auto pcm = ramp(1310720 + 2 * 77);
    const fs::path out = dir / "big.wav";
    std::string error;
    {
        pcm_sink sink(1000);
        ASSERT_TRUE(sink.open(out.string(), false, stereo, error)) << error;
        for (std::size_t at = 0; at < pcm.size(); at += 2304) {
            // The last piece is shorter: 568 pieces of 2304 samples leave 2202.
            const std::size_t n = std::min<std::size_t>(2304, pcm.size() - at);
            ASSERT_TRUE(sink.write({pcm.data() + at, n}, error)) << error;
        }
        ASSERT_TRUE(sink.commit(error)) << error;
        EXPECT_TRUE(sink.note().empty());
    }
    const bytes file = slurp(out);
    const wav_header h = make_wav_header(stereo, 2 * pcm.size(), 1000);
    ASSERT_TRUE(h.rf64());
    // The header grew from 44 to 80 bytes, so the samples end up 36 bytes further on. A block
    // overwritten during the move would show in the full comparison that follows.
    ASSERT_EQ(file.size(), 80 + 2 * pcm.size());
    EXPECT_TRUE(file == header_bytes(h) + le_bytes(pcm));

    // at the limit it stays RIFF/WAVE
    {
        pcm_sink sink(1000);
        ASSERT_TRUE(sink.open((dir / "edge.wav").string(), false, stereo, error));
        // 500 samples are exactly 1000 bytes. The limit itself still counts as RIFF; just more
        // than that converts.
        ASSERT_TRUE(sink.write(std::span(pcm).first(500), error));
        ASSERT_TRUE(sink.commit(error));
    }
    EXPECT_EQ(slurp(dir / "edge.wav"), header_bytes(make_wav_header(stereo, 1000)) + le_bytes(ramp(500)));

    // The byte comparisons above have already run, so a missing ffprobe skips just the check by an
    // outside reader.
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
    for (const char* name : {"big.wav", "edge.wav"}) {
        const fs::path probe = dir / "probe.txt";
        // Messages go into the same file as the answer, so a complaint from ffprobe about the
        // header breaks the equality below even if the exit code is 0.
        const std::string cmd =
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
            "-of csv=p=0 '" +
            (dir / name).string() + "' > '" + probe.string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
        const std::string got = [&] {
            const bytes b = slurp(probe);
            return std::string(b.begin(), b.end());
        }();
        // ffprobe counts stereo frames: 1310874 / 2 = 655437 for the big file, 500 / 2 = 250 for
        // the other.
        const std::size_t frames = std::string(name) == "big.wav" ? pcm.size() / 2 : 250;
        EXPECT_EQ(got, "pcm_s16le,44100,2," + std::to_string(frames) + "\n") << name;
    }
}

TEST_F(Sink, RealReadersAcceptTheNormalHeader) {
    const fs::path out = dir / "small.wav";
    std::string error;
    {
        pcm_sink sink;
        ASSERT_TRUE(sink.open(out.string(), false, {48000, 1}, error));
        ASSERT_TRUE(sink.write(ramp(4801), error));
        ASSERT_TRUE(sink.commit(error));
    }
    // Remembers whether at least one reader was there; with neither, the test reports a skip
    // instead of a pass that checked nothing.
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
        // The sink holds its temporary file open while the folder is deleted. Writing to an
        // unlinked file still works on POSIX systems, so the trouble first appears when commit
        // renames.
        fs::create_directories(dir / "gone");
        pcm_sink sink;
        ASSERT_TRUE(sink.open((dir / "gone" / "out.wav").string(), false, stereo, error)) << error;
        ASSERT_TRUE(sink.write(ramp(100), error));
        fs::remove_all(dir / "gone");
        // Cleared so that the text found below can come from commit alone.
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
    // Covers the blocks above together: no temporary file, no output and no folder may remain.
    EXPECT_TRUE(files().empty());

    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    {  // a full device: the WAV header fails already
        pcm_sink sink;
        error.clear();
        // A write to /dev/full fails for want of space. In WAV mode the header is written during
        // open, so open itself must report it.
        EXPECT_FALSE(sink.open("/dev/full", false, stereo, error));
        EXPECT_NE(error.find("cannot write /dev/full"), std::string::npos) << error;
    }
    {  // ... raw, the first samples (gathered into larger writes: at the
        // latest the completion fails)
        pcm_sink sink;
        error.clear();
        ASSERT_TRUE(sink.open("/dev/full", true, stereo, error)) << error;
        // Either step may report the failure: write can succeed while the samples are still being
        // gathered, and then commit has to fail. The && stops at the first failure, so error keeps
        // its reason.
        EXPECT_FALSE(sink.write(ramp(100), error) && sink.commit(error));
        EXPECT_NE(error.find("cannot write /dev/full"), std::string::npos) << error;
    }
}

#if defined(__linux__)
TEST_F(Sink, PipeGetsSizesThatReadUntilTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string error;
    const auto pcm = ramp(600);
    {
        pcm_sink sink(100);  // beyond the limit, but a pipe cannot be rewritten
        // The sink opens the pipe by name and has its own descriptor. The test's write end
        // therefore has to be closed as well before the reader can see the end of the data.
        ASSERT_TRUE(sink.open("/dev/fd/" + std::to_string(fds[1]), false, {32000, 2}, error)) << error;
        ASSERT_TRUE(sink.write(pcm, error));
        ASSERT_TRUE(sink.commit(error)) << error;
    }
    ::close(fds[1]);
    // The sink writes 44 + 1200 = 1244 bytes, which fit here and in the pipe's own buffer, so one
    // thread can write first and read afterwards without blocking.
    bytes got(4096);
    std::size_t n = 0;
    // A read may return part of the data, so pieces are joined until read gives 0 at the end or a
    // negative value on error.
    for (ssize_t r; (r = ::read(fds[0], got.data() + n, got.size() - n)) > 0;) n += static_cast<std::size_t>(r);
    ::close(fds[0]);
    got.resize(n);
    EXPECT_EQ(got, header_bytes(make_wav_header({32000, 2}, std::nullopt)) + le_bytes(pcm));
}

TEST_F(Sink, StandardOutputThatCannotBeReadBackKeepsUnknownSizes) {
    // standard output redirected to a file opened write-only, beyond the limit
    const fs::path out = dir / "stdout.wav";
    // Write-only means the sink cannot read back the samples it wrote, which it would need in
    // order to move them behind a longer header.
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    // Text still waiting in stdio's buffer would otherwise be flushed into the WAV file after the
    // redirection.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
    std::string error, note;
    bool ok = false;
    const auto pcm = ramp(600);
    {
        pcm_sink sink(100);
        // No assertion runs while standard output is redirected, since its message would land in
        // the file. The result is kept in ok and checked after the descriptor is restored.
        ok = sink.open("-", false, {32000, 2}, error) && sink.write(pcm, error) && sink.commit(error);
        note = sink.note();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    ASSERT_TRUE(ok) << error;
    EXPECT_NE(note.find("cannot be read back"), std::string::npos) << note;
    // 1200 bytes are beyond the limit of 100, yet the output keeps the 44-byte header with both
    // sizes unknown. The commit still succeeds and the note tells the user why.
    EXPECT_EQ(slurp(out), header_bytes(make_wav_header({32000, 2}, std::nullopt)) + le_bytes(pcm));
}
#endif

}  // namespace
}  // namespace kavomad2::cli
