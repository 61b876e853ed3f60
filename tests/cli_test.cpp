// The kavomad2 program: PCM through the CLI equals frame-by-frame decoding
// through the library, batch equals single, WAV is accepted by real readers,
// and bad input gives a one-line message and a non-zero exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cmath>
#include <random>
#include <regex>
#include <span>
#include <string>
#include <vector>
#include <sys/resource.h>

#include "kavomad2.h"
#include "options.hpp"
#include "support/sha256.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

namespace fs = std::filesystem;

// Runs the built program through the shell and judges it by its exit code, its two output streams
// and the files it leaves. Each test works in its own folder; captured streams pass through two
// hidden files that are deleted after reading, so a later listing shows what the tool itself left.
// Expected samples come from decoding the same bytes through the library, from a fixture of hashes
// or from an earlier run of the tool. Exit code 0 stands for success, 1 for input or output that
// failed and 2 for a refused command line.
const std::vector<std::string> kIsoStreams = {"l1-fl1",  "l1-fl2",  "l1-fl3",  "l1-fl4",  "l1-fl5",
                                              "l1-fl6",  "l1-fl7",  "l1-fl8",  "l2-fl10", "l2-fl11",
                                              "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15", "l2-fl16"};

// What one shell command gave back: the exit code, or -1 if the shell did not exit normally, and
// the whole text of both streams. Binary PCM fits in the strings too, since they are read without
// any conversion.
struct result {
    int code;
    std::string err;
    std::string out;
};

// A fresh folder per test.
class Cli : public ::testing::Test {
protected:
    // The folder name holds the suite, the test and the process id, so tests running at the same
    // time in separate processes do not share files.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // A slash in a test name would otherwise act as a folder separator in the path.
        std::replace(name.begin(), name.end(), '/', '_');
        dir = fs::temp_directory_path() / ("kavomad2_cli_" + name + "_" + std::to_string(::getpid()));
        // Process ids are reused, so a folder left by an earlier run that was cut short may have
        // the same name.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool with `args` (shell words) in `dir`.
    result run(const std::string& args, const std::string& stdin_file = "") const {
        // The arguments are pasted in unquoted, so a caller can add pipes, redirections or further
        // commands, but must itself quote any path that could hold spaces.
        return shell("'" KAVOMAD2_CLI "' " + args, stdin_file);
    }
    // Runs a shell command in `dir`.
    result shell(const std::string& command, const std::string& stdin_file = "") const {
        const fs::path out = dir / ".stdout", err = dir / ".stderr";
        // The braces make the redirections cover the whole command, pipelines and background jobs
        // included, while a redirection inside the command still wins for its own part. The group
        // runs after the cd, so relative names resolve in the test folder.
        std::string cmd =
            "cd '" + dir.string() + "' && { " + command + "; } >'" + out.string() + "' 2>'" + err.string() + "'";
        if (!stdin_file.empty()) cmd += " <'" + stdin_file + "'";
        const int status = std::system(cmd.c_str());
        result r;
        // This is the status of the shell, and so of the last command in a pipeline or list; tests
        // that need another command's status use wait or echo it.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = slurp(err);
        r.out = slurp(out);
        // Both captures go before returning, so that files() does not report them as something the
        // tool left behind.
        fs::remove(out);
        fs::remove(err);
        return r;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened reads as an empty string, so a missing output shows up as a
        // failed comparison and not as an error here.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write(const fs::path& p, const std::vector<std::uint8_t>& data) const {
        std::ofstream o(p, std::ios::binary);
        o.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // Lists the bare names of everything below the folder, subfolders included. The path is
    // dropped, so two files of the same name in different folders look alike.
    std::vector<fs::path> files() const {
        std::vector<fs::path> v;
        for (const auto& e : fs::recursive_directory_iterator(dir)) v.push_back(e.path().filename());
        return v;
    }
    fs::path dir;
};

// The whole PCM of a stream frame by frame through the library, with the
// final frame that ends one byte short decoded from a zero byte after it.
std::string library_pcm(std::vector<std::uint8_t> data) {
    decoded_stream d = decode_stream(data);
    // The stream ended inside a frame. One added zero byte must complete exactly that frame: if
    // the second decode does not give one frame more, the calling test fails, though the samples
    // are still returned.
    if (d.final_status == STATUS_NEED_DATA) {
        const std::size_t frames = d.frames.size();
        data.push_back(0);
        d = decode_stream(data);
        EXPECT_EQ(d.frames.size(), frames + 1);
    }
    std::string pcm;
    for (const auto& f : d.frames) {
        // Samples are written low byte first whatever the byte order of the host, as in the tool's
        // raw output: -2 is 0xFFFE and becomes FE FF.
        for (std::int16_t v : f) {
            pcm.push_back(static_cast<char>(v & 0xFF));
            pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
    }
    return pcm;
}

// Reads four bytes, lowest first: 44 AC 00 00 gives 0xAC44, which is 44100. The cast through
// unsigned char matters where char is signed, because a byte of 0x80 or more would otherwise
// spread ones over the upper bits. The caller checks that the string is long enough.
std::uint32_t le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint32_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// Counts newline characters, so a last line without one is not counted; the tests that expect one
// message thus also require it to be terminated.
int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// A listing of info without the names of its inputs (each paragraph begins
// with one), to compare the listings of one stream read in different ways.
std::string unnamed(const std::string& listing) {
    std::string out;
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = std::min(listing.find('\n', at), listing.size());
        std::string line = listing.substr(at, end - at);
        const std::size_t colon = line.find(": ");
        if (!line.empty() && line[0] != ' ' && colon != std::string::npos) line.erase(0, colon + 2);
        out += line + "\n";
        at = end + 1;
    }
    return out;
}

fs::path iso(const std::string& name) { return vectors_dir() / "iso" / (name + ".bit"); }

// Without --contract the tool decodes with the precise arithmetic: every
// frame of every ISO stream as tests/fixtures/precise-pcm.txt has it (the
// tool also decodes the last frame of l2-fl11, beyond the fixture's framing),
// and --precise says the same.
TEST_F(Cli, DefaultIsThePrecisePcm) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::ifstream fixture(std::string(KAVOMAD2_TEST_FIXTURES) + "/precise-pcm.txt");
    std::vector<std::string> want, got;
    for (std::string line; std::getline(fixture, line);) {
        // Blank lines and lines starting with # are left out; what remains is compared as text,
        // one line per frame.
        if (!line.empty() && line[0] != '#') want.push_back(line);
    }
    for (const std::string& name : kIsoStreams) {
        ASSERT_EQ(run("decode -q --raw '" + iso(name).string() + "' -o default.pcm").code, 0) << name;
        ASSERT_EQ(run("decode -q --precise --raw '" + iso(name).string() + "' -o precise.pcm").code, 0) << name;
        const std::string pcm = slurp(dir / "default.pcm");
        EXPECT_TRUE(pcm == slurp(dir / "precise.pcm")) << name;
        // Counts the fixture lines that start with this stream's name. The space after the name
        // keeps a longer name with the same beginning from being counted.
        const std::size_t frames = static_cast<std::size_t>(
            std::count_if(want.begin(), want.end(), [&](const std::string& l) { return l.rfind(name + " ", 0) == 0; }));
        ASSERT_GT(frames, 0u) << name;
        // The frame size is derived from the output length, not assumed. For l2-fl11 the divisor
        // is one higher than the fixture's count: with 48 lines, 49 × 4608 bytes give 4608 per
        // frame.
        const std::size_t per = pcm.size() / (frames + (name == "l2-fl11" ? 1 : 0));  // bytes per frame
        ASSERT_EQ(pcm.size() % per, 0u) << name;
        for (std::size_t i = 0; i < frames; ++i) {
            // Builds the fixture's line form: name, frame number from 1, hash. The final
            // comparison is of whole lists, so the fixture must keep the streams in the order of
            // kIsoStreams.
            got.push_back(name + " " + std::to_string(i + 1) + " " + sha256_hex(pcm.data() + i * per, per));
        }
    }
    EXPECT_EQ(got, want);
}

TEST_F(Cli, EveryIsoStreamGivesTheLibraryPcm) {
    KAVOMAD2_REQUIRE_VECTORS();
    for (const std::string& name : kIsoStreams) {
        // --contract selects the arithmetic that the library comparison needs; the default output
        // is checked against the fixture of hashes instead.
        const result r = run("decode --contract -q --raw '" + iso(name).string() + "' -o " + name + ".pcm");
        ASSERT_EQ(r.code, 0) << name << ": " << r.err;
        const std::string pcm = slurp(dir / (name + ".pcm"));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole binary PCM into
        // the test log.
        EXPECT_TRUE(pcm == library_pcm(read_file(iso(name)))) << name;
        if (name == "l2-fl11") {
            // A stereo Layer II frame is 1152 samples × 2 channels × 2 bytes = 4608 bytes.
            EXPECT_EQ(pcm.size(), 49u * 4608u);  // its last frame as well
        }
    }
}

TEST_F(Cli, WavHeaderMatchesTheStreamAndTheRawPcm) {
    KAVOMAD2_REQUIRE_VECTORS();
    struct {
        const char* name;
        std::uint32_t rate, channels;
    } cases[] = {{"l1-fl4", 32000, 1}, {"l2-fl11", 44100, 2}, {"l2-fl12", 48000, 2}};
    for (const auto& c : cases) {
        ASSERT_EQ(run("decode --contract -q '" + iso(c.name).string() + "' -o out.wav").code, 0);
        const std::string wav = slurp(dir / "out.wav");
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        // The RIFF size counts everything after itself, so it is the file length less the 4-byte
        // tag and the 4-byte size.
        EXPECT_EQ(le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        // The fields of the canonical 44-byte header: format tag at 20 (1 is PCM), channels at 22,
        // sample rate at 24, bits per sample at 34, data size at 40.
        EXPECT_EQ(le16(wav, 20), 1u);
        EXPECT_EQ(le16(wav, 22), c.channels);
        EXPECT_EQ(le32(wav, 24), c.rate);
        EXPECT_EQ(le16(wav, 34), 16u);
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(le32(wav, 40), wav.size() - 44);
        EXPECT_TRUE(wav.substr(44) == library_pcm(read_file(iso(c.name)))) << c.name;
    }
    // to a pipe: sizes that say "until the end", same samples
    const result r = run("decode --contract -q '" + iso("l2-fl12").string() + "' -o - | cat");
    // The exit code here is that of cat, the last command of the pipeline; the decode is judged by
    // the bytes that came through.
    ASSERT_EQ(r.code, 0);
    const std::string& piped = r.out;
    ASSERT_GE(piped.size(), 44u);
    // A pipe cannot be rewound to fill in the length, so the data size keeps its largest value.
    EXPECT_EQ(le32(piped, 40), 0xFFFFFFFFu);
    // out.wav still holds the last case of the loop, l2-fl12, which is also the stream sent
    // through the pipe; reordering the cases would break this.
    EXPECT_TRUE(piped.substr(44) == slurp(dir / "out.wav").substr(44));
}

TEST_F(Cli, BatchEqualsSingle) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::string all;
    for (const std::string& name : kIsoStreams) all += " '" + iso(name).string() + "'";
    // Fifteen inputs over four jobs, so files finish in no fixed order; each output is found by
    // its input's name, with .wav in place of .bit.
    const result batch = run("decode --contract -q -j 4" + all + " -d batch");
    ASSERT_EQ(batch.code, 0) << batch.err;
    for (const std::string& name : kIsoStreams) {
        ASSERT_EQ(run("decode --contract -q '" + iso(name).string() + "' -o single.wav").code, 0);
        EXPECT_TRUE(slurp(dir / "batch" / (name + ".wav")) == slurp(dir / "single.wav")) << name;
    }
}

// The bundled sample decoded without -o: its output beside it, one summary
// line, a WAV file that real readers take.
TEST_F(Cli, SampleAndRealReaders) {
    fs::copy_file(fs::path(KAVOMAD2_SOURCE_DIR) / "samples" / "sample.mp2", dir / "sample.mp2");
    const result r = run("decode sample.mp2");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.err), 1);  // the summary
    const std::string wav = slurp(dir / "sample.wav");
    ASSERT_GT(wav.size(), 44u + 44100u * 4u);  // about 3 s of 44.1 kHz stereo
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(le16(wav, 22), 2u);

    bool checked = false;
    if (std::system("command -v soxi >/dev/null 2>&1") == 0) {
        const int code = std::system(("soxi '" + (dir / "sample.wav").string() + "' >/dev/null 2>&1").c_str());
        EXPECT_EQ(code, 0) << "soxi rejects the WAV";
        checked = true;
    }
    if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
        const std::string cmd = "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
                                (dir / "sample.wav").string() + "' > '" + (dir / "probe.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(slurp(dir / "probe.txt"), "pcm_s16le,44100,2\n");
        checked = true;
    }
    if (!checked) GTEST_SKIP() << "neither soxi nor ffprobe is installed";
}

TEST_F(Cli, TagsAndRiffGiveTheSamePcm) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto stream = read_file(iso("l2-fl13"));
    std::vector<std::uint8_t> tagged = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 1, 0};  // 128 bytes, with footer
    tagged.resize(10 + 128, 0xFF);
    tagged.insert(tagged.end(), {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 1, 0});
    tagged.insert(tagged.end(), stream.begin(), stream.end());
    tagged.insert(tagged.end(), {'T', 'A', 'G'});
    tagged.resize(tagged.size() + 125, 0xFF);
    write(dir / "tagged.mp2", tagged);

    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A',  'V',
                                     'E', 'f', 'm', 't', ' ', 20, 0, 0, 0,   0x50, 0};
    wav.resize(wav.size() + 18, 0);
    const auto n = static_cast<std::uint32_t>(stream.size());
    wav.insert(wav.end(), {'d', 'a', 't', 'a', static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
    wav.insert(wav.end(), stream.begin(), stream.end());
    write(dir / "mpeg.wav", wav);

    const std::string expected = library_pcm(stream);
    for (const char* in : {"tagged.mp2", "mpeg.wav"}) {
        const result r = run(std::string("decode --contract -q --raw ") + in + " -o out.pcm");
        ASSERT_EQ(r.code, 0) << in << ": " << r.err;
        EXPECT_TRUE(slurp(dir / "out.pcm") == expected) << in;
        EXPECT_EQ(run(std::string("info ") + in).code, 0);
        // standard input, decoded as it streams in, with the same tags removed
        const result piped = run("decode --contract -q --raw - -o -", (dir / in).string());
        ASSERT_EQ(piped.code, 0) << in << ": " << piped.err;
        EXPECT_TRUE(piped.out == expected) << in;
    }
    const result info = run("info tagged.mp2");
    EXPECT_NE(info.out.find("tags: ID3v2, ID3v1"), std::string::npos) << info.out;
}

TEST_F(Cli, FormatChangeIsReportedAndConverted) {
    KAVOMAD2_REQUIRE_VECTORS();
    auto data = read_file(iso("l2-fl13"));          // 32 kHz mono, 49 frames
    const auto stereo = read_file(iso("l2-fl12"));  // 48 kHz stereo, 49 frames
    data.insert(data.end(), stereo.begin(), stereo.end());
    write(dir / "mixed.mp2", data);
    const result r = run("decode --contract -q mixed.mp2 -o mixed.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("format changes at byte 7056 to 48000 Hz stereo"), std::string::npos) << r.err;
    const std::string wav = slurp(dir / "mixed.wav");
    EXPECT_EQ(le16(wav, 22), 1u);
    EXPECT_EQ(le32(wav, 24), 32000u);
    // every frame, as mono, the 48 kHz ones resampled to 32 kHz: the duration kept
    // (a tool built without libsoxr, as in the cross builds, writes them as they are)
#if defined(KAVOMAD2_CLI_RESAMPLES)
    EXPECT_EQ(wav.size() - 44, (49u * 1152u + 49u * 1152u * 2u / 3u) * 2u);
#endif

    // the converter that cannot be loaded is named, with its package (a
    // library of that name that is no library, found first)
    if (r.err.find("written as they are") == std::string::npos) {
        { std::ofstream(dir / "libsoxr.so.0") << "not a library"; }
        const result missing = shell("LD_LIBRARY_PATH=. '" KAVOMAD2_CLI "' decode -q mixed.mp2 -o m.wav");
        EXPECT_EQ(missing.code, 0) << missing.err;
        EXPECT_NE(missing.err.find("libsoxr.so.0 (package libsoxr0) could not be loaded"), std::string::npos)
            << missing.err;
    }

    // many changes: three warnings, then the count in the summary
    std::vector<std::uint8_t> flip;
    for (int k = 0; k < 10; ++k) {
        const auto& src = k % 2 ? stereo : read_file(iso("l2-fl13"));
        flip.insert(flip.end(), src.begin(), src.begin() + (k % 2 ? 576 * 3 : 144 * 3));
    }
    write(dir / "flip.mp2", flip);
    const result many = run("decode flip.mp2 -o flip.wav");
    ASSERT_EQ(many.code, 0) << many.err;
    EXPECT_EQ(lines(many.err), 3 + 1 + 1) << many.err;
    EXPECT_NE(many.err.find("format changes 9"), std::string::npos) << many.err;
}

TEST_F(Cli, StandardInputAndOutput) {
    KAVOMAD2_REQUIRE_VECTORS();
    const result r = run("decode --contract -q --raw - -o -", iso("l1-fl8").string());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out == library_pcm(read_file(iso("l1-fl8"))));
    const result info = run("info --frames -", iso("l1-fl8").string());
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(lines(info.out), 1 + 49 + 1 + 1);  // column names, frames, a blank line, the paragraph
}

TEST_F(Cli, InfoShowsFreeFormatLengths) {
    KAVOMAD2_REQUIRE_VECTORS();
    const result r =
        run("info --frames '" + (vectors_dir() / "extra" / "l2-nonstandard-fl1_fl2_ff.bit").string() + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("      1152 1   I       free 32000 joint    1   1   0    576 OK FREE-FORMAT"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("      1728 1   I       free 44100 joint    3   1   1    420 OK FREE-FORMAT"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("7 frames, MPEG-1 Layer I, 32000/44100 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("free format ("), std::string::npos) << r.out;
}

TEST_F(Cli, DevicesPipesAndLinksAreWrittenNotReplaced) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::string expected = library_pcm(read_file(iso("l1-fl4")));
    // a FIFO with a reader: written in place, still a FIFO afterwards
    ASSERT_EQ(std::system(("mkfifo '" + (dir / "pipe").string() + "'").c_str()), 0);
    const result r = run("decode --contract -q --raw '" + iso("l1-fl4").string() + "' -o pipe & cat '" +
                         (dir / "pipe").string() + "' > '" + (dir / "got.pcm").string() + "'; wait $!");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_TRUE(slurp(dir / "got.pcm") == expected);
    // a symbolic link: the file it names receives the output
    { std::ofstream(dir / "real.pcm") << "old"; }
    fs::create_symlink("real.pcm", dir / "link.pcm");
    EXPECT_EQ(run("decode --contract -q --raw '" + iso("l1-fl4").string() + "' -o link.pcm").code, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.pcm"));
    EXPECT_TRUE(slurp(dir / "real.pcm") == expected);
    // a link to a file that does not exist yet: the file is made, the link stays
    fs::create_directories(dir / "sub");
    fs::create_symlink("sub/new.pcm", dir / "dangling.pcm");
    EXPECT_EQ(run("decode --contract -q --raw '" + iso("l1-fl4").string() + "' -o dangling.pcm").code, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.pcm"));
    EXPECT_TRUE(slurp(dir / "sub" / "new.pcm") == expected);
    // the null device stays a device
    if (fs::is_character_file("/dev/null")) {
        EXPECT_EQ(run("decode --contract -q '" + iso("l1-fl4").string() + "' -o /dev/null").code, 0);
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

TEST_F(Cli, BadInputGivesOneLineAndAnExitCode) {
    std::vector<std::uint8_t> junk(20000);
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 7 % 251);
    // the bad inputs; those marked are also given on standard input
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        bool on_stdin;
    } inputs[] = {
        {"empty.mp2", {}, true},
        {"junk.mp2", junk, true},
        {"tag.mp2", {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0xFD, 0x90, 0x64}, true},
        {"riff.wav",
         {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W',  'A',  'V',
          'E', 'f', 'm', 't', ' ',  0xFF, 0xFF, 0xFF, 0x7F, 0x50, 0},
         false},
        {"pcm.wav",
         {'R', 'I', 'F', 'F', 0, 0,   0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 2,
          0,   0,   0,   1,   0, 'd', 'a', 't', 'a', 4,   0,   0,   0,   1,   2,   3,   4},
         true},
        {"sync.mp2", {0xFF, 0xFD, 0x90}, true},
    };
    for (const auto& in : inputs) write(dir / in.name, in.data);
    fs::create_directories(dir / "folder");
    struct {
        const char* args;
        int code;
    } cases[] = {
        {"decode missing.mp2", 1},
        {"decode empty.mp2", 1},
        {"decode junk.mp2", 1},
        {"decode tag.mp2", 1},
        {"decode riff.wav -o out.wav", 1},
        {"decode pcm.wav -o out.wav", 1},
        {"decode sync.mp2", 1},
        {"decode folder", 1},
        {"info missing.mp2", 1},
        {"info junk.mp2", 1},
        {"info tag.mp2", 1},
        {"decode --bogus", 2},
        {"decode -o x.wav a.mp2 b.mp2", 2},
        {"decode --conceal never a.mp2", 2},
        {"decode --raw=yes a.mp2", 2},
        {"decode --duration 1 --to 2 a.mp2", 2},
        {"decode --start 2 --to 1 a.mp2", 2},
        {"decode -j 0 a -d x", 2},
        {"decode -o", 2},
        {"frobnicate", 2},
        {"decode riff.wav -o riff.wav", 2},
        {"decode -d . riff.wav", 2},
        {"", 2},
        {"info --json --duration a.mp2", 2},
        {"info < /dev/null", 1},
    };
    for (const auto& c : cases) {
        const result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1) << c.args << ": " << r.err;
    }
    for (const auto& in : inputs) {
        if (!in.on_stdin) continue;
        const result r = run("decode - -o out.wav", (dir / in.name).string());
        EXPECT_EQ(r.code, 1) << "standard input " << in.name << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1) << "standard input " << in.name << ": " << r.err;
    }
    // nothing left behind, not even a temporary file
    for (const auto& f : files()) {
        const std::string s = f.string();
        const bool ours = s == "folder" || std::any_of(std::begin(inputs), std::end(inputs),
                                                       [&](const auto& in) { return s == in.name; });
        EXPECT_TRUE(ours) << "left behind: " << s;
    }
    // a batch reports each bad input and still decodes the good ones
    const result batch = run("decode --contract -q -j 2 junk.mp2 missing.mp2 -d out");
    EXPECT_EQ(batch.code, 1);
    EXPECT_EQ(lines(batch.err), 2) << batch.err;
}

TEST_F(Cli, EveryDamagedStreamEndsWithADefinedOutcome) {
    KAVOMAD2_REQUIRE_VECTORS();
    for (const auto& e : fs::directory_iterator(vectors_dir() / "extra")) {
        if (e.path().extension() != ".bit") continue;
        const std::string name = e.path().stem().string();
        const result r = run("decode --contract -q '" + e.path().string() + "' -o out.wav");
        // A damaged stream may decode or be refused, but 2 would mean a usage error and -1 an
        // abnormal end of the shell; a crash of the tool gives a code above 128.
        ASSERT_TRUE(r.code == 0 || r.code == 1) << name << ": " << r.code;
        // The output exists exactly when the decode succeeded. This relies on out.wav being
        // removed at the end of each round, or a file from the stream before would be taken for
        // this one's.
        EXPECT_EQ(fs::exists(dir / "out.wav"), r.code == 0) << name;
        if (r.code == 1) {
            EXPECT_EQ(lines(r.err), 1) << name << ": " << r.err;
        }
        // info must judge the stream as decode did, with the same exit code.
        EXPECT_EQ(run("info '" + e.path().string() + "'").code, r.code) << name;
        fs::remove(dir / "out.wav");
    }
}

// The help texts and the manual page come from the tables the parser
// matches: every spelling of every option of decode and info is in its
// command's help, in the overview and in the committed manual page (which is
// what the tables write), and the parser takes it in each of its forms.
TEST_F(Cli, HelpAndManualListEveryOption) {
    const result overview = run("--help");
    ASSERT_EQ(overview.code, 0);
    const std::string man = slurp(fs::path(KAVOMAD2_SOURCE_DIR) / "docs" / "kavomad2.1");
    EXPECT_TRUE(man == cli::man_page())
        << "docs/kavomad2.1 is not what the option tables write: run scripts/make-man.sh";
    const struct {
        const char* command;
        std::span<const cli::option_spec> table;
    } commands[] = {{"decode", cli::decode_option_table()}, {"info", cli::info_option_table()}};
    for (const auto& c : commands) {
        const result help = run(std::string(c.command) + " --help");
        ASSERT_EQ(help.code, 0);
        for (const cli::option_spec& spec : c.table) {
            for (const std::string_view sp : {spec.short_name, spec.long_name}) {
                if (sp.empty()) continue;
                const std::string spelling(sp);
                SCOPED_TRACE(std::string(c.command) + " " + spelling);
                EXPECT_NE(help.out.find(spelling), std::string::npos);
                EXPECT_TRUE(overview.out.find("[" + spelling) != std::string::npos ||
                            overview.out.find("|" + spelling) != std::string::npos);
                std::string roff;
                for (const char ch : spelling) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
                EXPECT_NE(man.find("\\fB" + roff + "\\fR"), std::string::npos);
                // each form: "--opt V", "--opt=V", "-oV", "-o V"
                std::vector<std::vector<std::string>> forms;
                const std::string value = spec.value.find('|') != std::string_view::npos
                                              ? std::string(spec.value.substr(0, spec.value.find('|')))
                                              : std::string("2");
                if (spec.value.empty()) {
                    forms = {{spelling}};
                } else if (sp.size() == 2) {
                    forms = {{spelling + value}, {spelling, value}};
                } else {
                    forms = {{spelling + "=" + value}, {spelling, value}};
                }
                for (std::vector<std::string> words : forms) {
                    words.push_back("in.mp2");
                    std::vector<char*> argv;
                    for (std::string& w : words) argv.push_back(w.data());
                    std::vector<cli::given_option> given;
                    std::vector<std::string> operands;
                    std::string error;
                    ASSERT_TRUE(cli::parse_arguments(c.table, static_cast<int>(argv.size()), argv.data(), given,
                                                     operands, error))
                        << error;
                    ASSERT_EQ(given.size(), 1u);
                    EXPECT_EQ(given[0].spec, &spec);
                    EXPECT_EQ(given[0].value, spec.value.empty() ? "" : value);
                    EXPECT_EQ(operands, std::vector<std::string>{"in.mp2"});
                }
            }
        }
    }
    if (std::system("command -v man >/dev/null 2>&1") == 0) {
        const result page = shell("MANWIDTH=100 man -l '" KAVOMAD2_SOURCE_DIR "/docs/kavomad2.1' 2>&1");
        EXPECT_EQ(page.code, 0);
        for (const char* shown :
             {"--conceal repeat|silence", "-o, --output OUT", "--json", "JSON OUTPUT", "sample_rate"}) {
            EXPECT_NE(page.out.find(shown), std::string::npos) << shown;
        }
    }
}

// The command line as people type it: values attached or apart, flags
// grouped, "--" ending the options, and the errors named.
TEST_F(Cli, OptionSpellings) {
    const struct {
        std::vector<std::string> words;
        bool ok;
        std::string parsed;  // "id=value ..." then "| operands", or a piece of the error
    } cases[] = {
        {{"--conceal", "silence", "a.mp2"}, true, "conceal=silence | a.mp2"},
        {{"--conceal=silence", "a.mp2"}, true, "conceal=silence | a.mp2"},
        {{"--crc", "ignore", "--crc=check"}, true, "crc=ignore crc=check |"},
        {{"-oout.wav", "-j4", "a", "b"}, true, "output=out.wav jobs=4 | a b"},
        {{"-o", "-", "-"}, true, "output=- | -"},
        {{"-qq", "-vvv"}, true, "quiet= quiet= verbose= verbose= verbose= |"},
        {{"-qo", "x.wav"}, true, "quiet= output=x.wav |"},
        {{"--", "-o", "--raw"}, true, "| -o --raw"},
        {{"--output=", "a"}, true, "output= | a"},
        {{"--conceal", "never"}, false, "--conceal takes repeat or silence, not 'never'"},
        {{"--raw=1"}, false, "--raw takes no value"},
        {{"--start"}, false, "--start needs a value (T)"},
        {{"-o"}, false, "-o needs a value (OUT)"},
        {{"--startx"}, false, "unknown option --startx"},
        {{"-x"}, false, "unknown option -x"},
        {{"-qx"}, false, "unknown option -x in -qx"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        std::vector<cli::given_option> given;
        std::vector<std::string> operands;
        std::string error;
        const bool ok = cli::parse_arguments(cli::decode_option_table(), static_cast<int>(argv.size()), argv.data(),
                                             given, operands, error);
        ASSERT_EQ(ok, c.ok) << c.parsed << ": " << error;
        if (!ok) {
            EXPECT_EQ(error, c.parsed);
            continue;
        }
        std::string got;
        for (const auto& g : given) {
            std::string name(g.spec->long_name.substr(2));
            got += (name == "directory" ? "d" : name) + "=" + g.value + " ";
        }
        got += "|";
        for (const auto& w : operands) got += " " + w;
        EXPECT_EQ(got, c.parsed);
    }
    // the tool: -v and -q levels, the version
    KAVOMAD2_REQUIRE_VECTORS();
    const std::string in = "'" + iso("l1-fl4").string() + "'";
    for (const char* v : {"--version", "-V", "decode --version", "info -V"}) {
        const result r = run(v);
        EXPECT_EQ(r.code, 0) << v;
        EXPECT_EQ(r.out.rfind("kavomad2 0.", 0), 0u) << v << ": " << r.out;
    }
    EXPECT_EQ(lines(run("decode -q " + in + " -o a.wav").err), 0);
    const result one = run("decode " + in + " -o a.wav");
    EXPECT_EQ(lines(one.err), 1);
    EXPECT_EQ(one.err.find(';'), std::string::npos) << one.err;  // nothing but zeros to count
    const result all = run("decode -v " + in + " -o a.wav");
    EXPECT_NE(all.err.find("bad allocation 0"), std::string::npos) << all.err;
}

// A stream long enough for a decode to run a while (about 30 MB: seconds of
// decoding), made once per test from one ISO stream repeated.
fs::path long_stream(const fs::path& dir) {
    const std::vector<std::uint8_t> one = read_file(iso("l2-fl16"));
    const fs::path p = dir / "long.mp2";
    std::ofstream o(p, std::ios::binary);
    // Adds whole copies until at least 30,000,000 bytes are written, so the file never ends inside
    // a copy. The source stream must not be empty, or n would stay at 0 and the loop would not
    // end.
    for (std::size_t n = 0; n < 30000000; n += one.size()) {
        o.write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
    }
    return p;
}

// --start and --duration in each notation: the slice is the full decode's
// samples from round(T x rate) for round(D x rate), on Layer I and II at
// 32, 44.1 (padding) and 48 kHz, mono and stereo; the WAV header gives the
// slice's length.
TEST_F(Cli, SlicesEqualTheFullDecode) {
    KAVOMAD2_REQUIRE_VECTORS();
    // every ISO stream: Layer I and II, 32, 44.1 (padding) and 48 kHz, mono and stereo
    struct stream {
        std::string name;
        std::size_t rate, channels;
    };
    std::vector<stream> streams;
    for (const std::string& name : kIsoStreams) {
        ASSERT_EQ(run("decode -q '" + iso(name).string() + "' -o format.wav").code, 0);
        const std::string wav = slurp(dir / "format.wav");
        streams.push_back({name, le32(wav, 24), le16(wav, 22)});
    }
    const struct {
        const char* start;
        const char* duration;
        double t, d;
    } slices[] = {{"0", "0.1", 0, 0.1},
                  {"0.25", "0.125", 0.25, 0.125},
                  {"00:00.330", "00:00.2", 0.33, 0.2},
                  {"0:00:00.3001", nullptr, 0.3001, -1},
                  {"1234smp", "999smp", -1, -1},
                  {"0.0123", "1", 0.0123, 1}};
    for (const auto& st : streams) {
        const std::string in = "'" + iso(st.name).string() + "'";
        SCOPED_TRACE(st.name);
        ASSERT_EQ(run("decode --contract -q --raw " + in + " -o full.pcm").code, 0);
        const std::string full = slurp(dir / "full.pcm");
        const std::size_t frame = 2 * st.channels, total = full.size() / frame;
        for (const auto& sl : slices) {
            SCOPED_TRACE(std::string("--start ") + sl.start);
            std::size_t from =
                sl.t >= 0 ? static_cast<std::size_t>(std::llround(sl.t * static_cast<double>(st.rate))) : 1234;
            std::size_t count = sl.duration == nullptr ? total
                                : sl.d >= 0
                                    ? static_cast<std::size_t>(std::llround(sl.d * static_cast<double>(st.rate)))
                                    : 999;
            from = std::min(from, total);
            count = std::min(count, total - from);
            std::string args = "decode --contract -q --raw --start " + std::string(sl.start);
            if (sl.duration != nullptr) args += " --duration=" + std::string(sl.duration);
            const result r = run(args + " " + in + " -o slice.pcm");
            ASSERT_EQ(r.code, 0) << r.err;
            ASSERT_TRUE(slurp(dir / "slice.pcm") == full.substr(from * frame, count * frame));
        }
        const result w = run("decode --contract -q --start 0.1 --duration 0.25 " + in + " -o slice.wav");
        ASSERT_EQ(w.code, 0) << w.err;
        const std::string wav = slurp(dir / "slice.wav");
        const std::size_t n = st.rate / 4;
        EXPECT_EQ(le32(wav, 40), n * frame);
        EXPECT_EQ(wav.size(), 44 + n * frame);
        EXPECT_TRUE(wav.substr(44) == full.substr(st.rate / 10 * frame, n * frame));
    }
    // bad times are usage errors
    // (times whose nanoseconds do not fit in 64 bits are no time; the
    // largest that fit lie beyond every end)
    for (const char* bad :
         {"--start x", "--start 1:2", "--start 1:75", "--duration 5s", "--start", "--start -1", "--start 5124095:34:34",
          "--duration 5124095:34:34.5", "--start 18446744074", "--start 999999999:59:59.999999999"}) {
        EXPECT_EQ(run(std::string("decode ") + bad + " '" + iso("l1-fl4").string() + "'").code, 2) << bad;
    }
    const result beyond = run("decode --start 5124095:34:33.709551615 '" + iso("l1-fl4").string() + "' -o b.wav");
    EXPECT_EQ(beyond.code, 1);
    EXPECT_NE(beyond.err.find("beyond the end"), std::string::npos) << beyond.err;
    EXPECT_FALSE(fs::exists(dir / "b.wav"));
}

// Streams whose format changes: a slice is the full decode's output from
// round(T x rate) for round(D x rate), rate being the first frame's, in the
// full decode's format, at random points: rates 44.1, 48 and 32 kHz (later
// segments resampled; starts in each segment), and stereo frames alternating
// with mono ones.
TEST_F(Cli, SlicesOfFormatChangesEqualTheFullDecode) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::vector<std::uint8_t> rates;
    for (const char* name : {"l2-fl11", "l2-fl12", "l2-fl13"}) {  // 44.1 stereo, 48 stereo, 32 mono
        const auto part = read_file(iso(name));
        rates.insert(rates.end(), part.begin(), part.end());
    }
    write(dir / "rates.mp2", rates);
    const auto stereo = read_file(iso("l2-fl10")), mono = read_file(iso("l2-fl13"));  // 32 kHz: 864 and 144 bytes
    std::vector<std::uint8_t> channels;
    for (std::size_t i = 0; i < 49; ++i) {
        channels.insert(channels.end(), stereo.begin() + 864 * i, stereo.begin() + 864 * (i + 1));
        channels.insert(channels.end(), mono.begin() + 144 * i, mono.begin() + 144 * (i + 1));
    }
    write(dir / "channels.mp2", channels);
    const struct {
        const char* name;
        std::uint32_t rate;
        double seconds;  // of the full decode
    } streams[] = {{"rates.mp2", 44100, 4.22}, {"channels.mp2", 32000, 3.52}};
    std::mt19937 random(29);
    for (const auto& st : streams) {
        SCOPED_TRACE(st.name);
        ASSERT_EQ(run(std::string("decode -q ") + st.name + " -o full.wav").code, 0);
        const std::string full_wav = slurp(dir / "full.wav");
        ASSERT_EQ(le32(full_wav, 24), st.rate);
        ASSERT_EQ(le16(full_wav, 22), 2u);
        const std::string full = full_wav.substr(44);
        const std::size_t total = full.size() / 4;
        std::uniform_int_distribution<int> ms(0, static_cast<int>(st.seconds * 1000));
        for (int k = 0; k < 12; ++k) {
            const int t = ms(random), d = 1 + ms(random) / 2;
            const std::string times = std::to_string(t / 1000) + "." + std::to_string(1000 + t % 1000).substr(1) +
                                      " --duration " + std::to_string(d / 1000) + "." +
                                      std::to_string(1000 + d % 1000).substr(1);
            SCOPED_TRACE(times);
            const result r = run("decode -q --start " + times + " " + st.name + " -o slice.wav");
            const std::size_t from = (static_cast<std::size_t>(t) * st.rate + 500) / 1000;
            const std::size_t count = (static_cast<std::size_t>(d) * st.rate + 500) / 1000;
            if (from >= total) {
                EXPECT_EQ(r.code, 1) << r.err;
                continue;
            }
            ASSERT_EQ(r.code, 0) << r.err;
            const std::string wav = slurp(dir / "slice.wav");
            EXPECT_EQ(le32(wav, 24), st.rate);
            EXPECT_EQ(le16(wav, 22), 2u);
            EXPECT_TRUE(wav.substr(44) == full.substr(from * 4, std::min(count, total - from) * 4));
            // the same slice of standard input (decoded and discarded up to
            // the start), and given by its end (--to) instead
            const result piped = shell("cat " + std::string(st.name) +
                                       " | '" KAVOMAD2_CLI "' decode -q --raw --start " + times + " -o -");
            ASSERT_EQ(piped.code, 0) << piped.err;
            EXPECT_TRUE(piped.out == wav.substr(44));
            const std::string end = std::to_string(from + count) + "smp";
            const result to =
                run("decode -q --raw --start " + std::to_string(from) + "smp --to " + end + " " + st.name + " -o -");
            EXPECT_TRUE(to.out == wav.substr(44)) << to.err;
        }
    }
    // the last sample of the resampled timeline, and one beyond it
    ASSERT_EQ(run("decode -q --raw rates.mp2 -o full.pcm").code, 0);
    const std::size_t total = slurp(dir / "full.pcm").size() / 4;
    EXPECT_EQ(run("decode -q --raw --start " + std::to_string(total - 1) + "smp rates.mp2 -o last.pcm").code, 0);
    EXPECT_EQ(slurp(dir / "last.pcm").size(), 4u);
    const result beyond = run("decode -q --start " + std::to_string(total) + "smp rates.mp2 -o none.wav");
    EXPECT_EQ(beyond.code, 1);
    EXPECT_NE(beyond.err.find("beyond the end of the stream (" + std::to_string(total) + " samples"), std::string::npos)
        << beyond.err;
    EXPECT_FALSE(fs::exists(dir / "none.wav"));
    const result piped_beyond =
        shell("'" KAVOMAD2_CLI "' decode -q --start " + std::to_string(total) + "smp - -o none.wav < rates.mp2");
    EXPECT_EQ(piped_beyond.code, 1);
    EXPECT_NE(piped_beyond.err.find("beyond the end of the stream"), std::string::npos) << piped_beyond.err;
    EXPECT_FALSE(fs::exists(dir / "none.wav"));
}

// info --duration reads the headers only and agrees with the decode.
TEST_F(Cli, InfoDurationFromTheHeaders) {
    KAVOMAD2_REQUIRE_VECTORS();
    for (const std::string& name : kIsoStreams) {
        const result d = run("info --duration '" + iso(name).string() + "'");
        ASSERT_EQ(d.code, 0) << d.err;
        const result full = run("info '" + iso(name).string() + "'");
        const std::size_t at = full.out.find(" samples), ");
        ASSERT_NE(at, std::string::npos) << full.out;
        const std::size_t from = full.out.rfind('(', at) + 1;
        const std::string samples = full.out.substr(from, at - from);
        EXPECT_NE(d.out.find("frames, " + samples + " samples per channel"), std::string::npos)
            << d.out << " vs " << samples;
    }
}

// The terminal shows a progress line during a long decode (in a pseudo
// terminal, through script(1); the output is a pipe read only after a
// second, so that the decode lasts), cleared before the summary.
TEST_F(Cli, ProgressLineOnATerminal) {
    KAVOMAD2_REQUIRE_VECTORS();
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    const fs::path in = long_stream(dir);
    const result r = shell("script -qec \"'" KAVOMAD2_CLI
                           "' decode --raw long.mp2 -o - | (sleep 1; cat >/dev/null)\" /dev/null </dev/null");
    ASSERT_EQ(r.code, 0) << r.err;
    // position of total, percentage, elapsed and remaining time as H:MM:SS
    const std::regex line(
        R"(\r\d+:\d\d:\d\d of \d+:\d\d:\d\d +\d+\.\d% +elapsed \d+:\d\d:\d\d +remaining \d+:\d\d:\d\d +[\d.]+x realtime)");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
    EXPECT_NE(r.out.find("\r\033[K"), std::string::npos);  // the line is cleared before the summary
    EXPECT_NE(r.out.find("frames, "), std::string::npos) << r.out;
    EXPECT_LT(r.out.find("x realtime"), r.out.find(" frames, "));
}

// Signals during a decode: the hidden temporary file is removed, the old
// output stays, and the exit status is 128 + the signal; a batch with -j as
// well.  The signal is sent once the temporary file exists.
TEST_F(Cli, SignalsRemoveTemporaryOutputs) {
    KAVOMAD2_REQUIRE_VECTORS();
    long_stream(dir);
    fs::copy_file(dir / "long.mp2", dir / "long2.mp2");
    { std::ofstream(dir / "old.wav") << "old output"; }
    const std::string wait_for_part =
        "n=0; until ls -a . out 2>/dev/null | grep -q '\\.part' || [ $n -ge 20000 ]; do n=$((n+1)); done; ";
    // standard input from a FIFO that the shell keeps open for writing: after
    // the stream the decode waits there, its temporary output open; the
    // batches are signalled as soon as their first temporary output appears
    ASSERT_EQ(std::system(("mkfifo '" + (dir / "in.fifo").string() + "'").c_str()), 0);
    // (the writer holds no read end, so it ends on a broken pipe once the
    // shell has closed its descriptor)
    const char* fifo = "exec 3<>in.fifo; cat long.mp2 >in.fifo 3>&- & ";
    // every signal whose default action ends the program (the statuses: 128 +
    // the signal's number on Linux)
    const struct {
        const char* signal;
        int status;
        const char* input;
        const char* args;
    } cases[] = {
        {"INT", 130, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"TERM", 143, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"HUP", 129, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"QUIT", 131, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"USR1", 138, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"USR2", 140, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"ALRM", 142, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"PIPE", 141, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"XCPU", 152, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"RTMIN+2", 128 + SIGRTMIN + 2, fifo, "decode --contract -q - -o old.wav <in.fifo"},
        {"TERM", 143, "", "decode --contract -q -j 2 long.mp2 long2.mp2 -d out"},
        {"INT", 130, "", "decode --contract -q -j 2 long.mp2 long2.mp2 -d out"},
        {"HUP", 129, "", "decode --contract -q -j 2 long.mp2 long2.mp2 -d out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + ": " + c.args);
        // env --default-signal: a background job of a shell starts with SIGINT and SIGQUIT ignored
        const result r = shell(std::string(c.input) + "env --default-signal '" KAVOMAD2_CLI "' " + std::string(c.args) +
                               " & pid=$!; " + wait_for_part + "kill -" + c.signal + " $pid; wait $pid; echo $?");
        EXPECT_EQ(r.out, std::to_string(c.status) + "\n") << r.err;
        for (const auto& f : files()) EXPECT_EQ(f.string().find(".part"), std::string::npos) << f;
        EXPECT_EQ(slurp(dir / "old.wav"), "old output");
        EXPECT_FALSE(fs::exists(dir / "out" / "long.wav"));
    }
    // a SIGINT the parent ignores (a background job's) stays ignored: the decode completes
    const result ignored = shell("'" KAVOMAD2_CLI "' decode --contract -q long.mp2 -o old.wav & pid=$!; " +
                                 wait_for_part + "kill -INT $pid; wait $pid; echo $?");
    EXPECT_EQ(ignored.out, "0\n") << ignored.err;
    EXPECT_GT(fs::file_size(dir / "old.wav"), 1000000u);
    // beyond the file size limit: the write fails (no SIGXFSZ), with the usual message, and no part file
    const result limited = shell("(ulimit -f 2000; '" KAVOMAD2_CLI "' decode --contract -q long.mp2 -o big.wav)");
    EXPECT_EQ(limited.code, 1);
    EXPECT_EQ(lines(limited.err), 1) << limited.err;
    EXPECT_NE(limited.err.find("cannot write big.wav: File too large"), std::string::npos) << limited.err;
    EXPECT_FALSE(fs::exists(dir / "big.wav"));
    for (const auto& f : files()) EXPECT_EQ(f.string().find(".part"), std::string::npos) << f;
}

// The cases of "never lose or corrupt data", each with the command, what it
// must exit with, and what must hold afterwards.
TEST_F(Cli, OutputIsNeverLostOrCorrupted) {
    KAVOMAD2_REQUIRE_VECTORS();
    // two formats: the change gives warnings during the decode
    std::vector<std::uint8_t> mixed = read_file(iso("l2-fl13"));
    const std::vector<std::uint8_t> b = read_file(iso("l2-fl12"));
    mixed.insert(mixed.end(), b.begin(), b.end());
    write(dir / "mixed.mp2", mixed);
    fs::copy_file(iso("l1-fl4"), dir / "in.mp2");
    ASSERT_EQ(run("decode --contract -q mixed.mp2 -o expected.wav").code, 0);
    const std::string expected_wav = slurp(dir / "expected.wav");
    const std::string in_pcm = library_pcm(read_file(iso("l1-fl4")));
    const std::string in_mp2 = slurp(dir / "in.mp2");
    const bool root = ::geteuid() == 0;
    const bool can_drop = root && std::system("command -v setpriv >/dev/null 2>&1") == 0;
    const std::string as_user = can_drop ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string long_name(250, 'n');

    const struct {
        const char* what;
        std::string setup;    // shell commands before
        std::string command;  // after the program's path
        int code;
        int err_lines;        // -1: not checked
        std::string err_has;  // in the messages
        std::function<void()> check;
    } cases[] = {
        {"standard error closed: warnings do not land in the output", "", "decode --contract mixed.mp2 -o out.wav 2>&-",
         0, 0, "", [&] { EXPECT_TRUE(slurp(dir / "out.wav") == expected_wav); }},
        {"standard output closed: the WAV to - is a write error", "", "decode in.mp2 -o - >&-", 1, 1,
         "cannot write standard output", [] {}},
        {"input replaced through standard input", "", "decode - -o in.mp2 < in.mp2", 2, 1, "would replace the input",
         [&] { EXPECT_TRUE(slurp(dir / "in.mp2") == in_mp2); }},
        {"input replaced through a second name", "ln -s in.mp2 other.mp2", "decode in.mp2 -o other.mp2", 2, 1,
         "would replace the input", [&] { EXPECT_TRUE(slurp(dir / "in.mp2") == in_mp2); }},
        {"input grown through appended standard output", "", "decode --raw in.mp2 -o - >> in.mp2", 2, 1,
         "would replace the input", [&] { EXPECT_TRUE(slurp(dir / "in.mp2") == in_mp2); }},
        {"a dangling link is written through, as a redirection does", "ln -s target.pcm link.pcm",
         "decode --contract -q --raw in.mp2 -o link.pcm", 0, 0, "",
         [&] {
             EXPECT_TRUE(fs::is_symlink(dir / "link.pcm"));
             EXPECT_TRUE(slurp(dir / "target.pcm") == in_pcm);
         }},
        {"a link into a folder that does not exist: an error, no folder made", "ln -s nowhere/x.pcm nolink.pcm",
         "decode --contract -q --raw in.mp2 -o nolink.pcm", 1, 1, "cannot create",
         [&] {
             EXPECT_TRUE(fs::is_symlink(dir / "nolink.pcm"));
             EXPECT_FALSE(fs::exists(dir / "nowhere"));
         }},
        {"a loop of links: an error", "ln -s loop1.pcm loop2.pcm && ln -s loop2.pcm loop1.pcm",
         "decode --contract -q --raw in.mp2 -o loop1.pcm", 1, 1, "cannot create", [] {}},
        {"an output name of 250 bytes", "", "decode --contract -q --raw in.mp2 -o " + long_name, 0, 0, "",
         [&] { EXPECT_TRUE(slurp(dir / long_name) == in_pcm); }},
        {"write error on a device given with -o", "", "decode in.mp2 -o /dev/full", 1, 1, "cannot write /dev/full",
         [] {}},
        {"write error on standard output", "", "decode in.mp2 -o - > /dev/full", 1, 1, "cannot write standard output",
         [] {}},
        {"info to a full device", "", "info in.mp2 > /dev/full", 1, 1, "cannot write standard output", [] {}},
        {"info to a closed standard output", "", "info in.mp2 >&-", 1, 1, "cannot write standard output", [] {}},
        {"WAV appended to standard output: one header, no sizes", "printf abc > app.wav",
         "decode --contract -q in.mp2 -o - >> app.wav", 0, 0, "",
         [&] {
             const std::string a = slurp(dir / "app.wav");
             ASSERT_EQ(a.size(), 3 + 44 + in_pcm.size());
             EXPECT_EQ(a.substr(3, 4), "RIFF");
             EXPECT_EQ(a.find("RIFF", 4), std::string::npos);
             EXPECT_EQ(le32(a, 3 + 40), 0xFFFFFFFFu);
         }},
        {"a name with a newline stays on one line", "printf 'no audio' > 'bad\nname.mp2'", "decode 'bad\nname.mp2'", 1,
         1, "\"bad\\nname.mp2\"", [] {}},
        {"an output name with a newline: the summary stays one line", "", "decode in.mp2 -o 'out\nx.wav'", 0, 1,
         "-> \"out\\nx.wav\"", [&] { EXPECT_TRUE(fs::exists(dir / "out\nx.wav")); }},
        {"help to a full device", "", "decode --help > /dev/full", 1, 1, "cannot write standard output", [] {}},
        {"help to a closed standard output", "", "--help >&-", 1, 1, "cannot write standard output", [] {}},
        {"info help to a full device", "", "info --help > /dev/full", 1, 1, "cannot write standard output", [] {}},
        {"-d names a file: the reason is given", "printf x > afile", "decode -q -d afile in.mp2", 1, 1,
         "cannot create folder afile: ", [] {}},
        {"info: an unknown option is no file name", "", "info --bogus in.mp2", 2, 1, "unknown option", [] {}},
        {"info: -- ends the options", "cp in.mp2 ./-x.mp2", "info -- -x.mp2 > listing.txt", 0, 0, "",
         [&] { EXPECT_NE(slurp(dir / "listing.txt").find("49 frames"), std::string::npos); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.setup.empty()) {
            ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + c.setup).c_str()), 0);
        }
        const bool stderr_closed = c.command.find("2>&-") != std::string::npos;
        const std::string cmd =
            "cd '" + dir.string() + "' && '" KAVOMAD2_CLI "' " + c.command + (stderr_closed ? "" : " 2>.err");
        const int status = std::system(cmd.c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::string err = stderr_closed ? std::string() : slurp(dir / ".err");
        fs::remove(dir / ".err");
        EXPECT_EQ(code, c.code) << err;
        if (!stderr_closed) {
            EXPECT_EQ(lines(err), c.err_lines) << err;
        }
        if (!c.err_has.empty()) {
            EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
        }
        c.check();
        for (const auto& f : files()) EXPECT_EQ(f.string().find(".part"), std::string::npos) << f;
    }

    // a read-only output in a writable folder is not replaced by a user who
    // could not write it (as root, through an unprivileged user)
    if (root && !can_drop) return;
    fs::create_directories(dir / "shared");
    fs::permissions(dir / "shared", fs::perms::all);
    fs::permissions(dir, fs::perms::all);
    { std::ofstream(dir / "shared" / "ro.wav") << "protected"; }
    fs::permissions(dir / "shared" / "ro.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir / "in.mp2", fs::perms::all);
    // a copy of the program, which the unprivileged user can reach whatever
    // the folders above the build allow
    fs::copy_file(KAVOMAD2_CLI, dir / "kavomad2-copy");
    fs::permissions(dir / "kavomad2-copy", fs::perms::all);
    const int status = std::system(
        ("cd '" + dir.string() + "' && " + as_user + "./kavomad2-copy decode in.mp2 -o shared/ro.wav 2>.err").c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << slurp(dir / ".err");
    EXPECT_NE(slurp(dir / ".err").find("cannot write shared/ro.wav"), std::string::npos) << slurp(dir / ".err");
    EXPECT_EQ(slurp(dir / "shared" / "ro.wav"), "protected");
}

// info on inputs that cannot be seeked (a process substitution, a FIFO,
// /dev/stdin on a pipe, -) reads them as they arrive: the listing of the
// file, the same exit code; and standard input of endless zeros stays in
// constant memory.
TEST_F(Cli, InfoReadsPipesAsTheyArrive) {
    KAVOMAD2_REQUIRE_VECTORS();
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
    std::vector<fs::path> inputs = {iso("l1-fl8"), iso("l2-fl11"),
                                    vectors_dir() / "extra" / "l2-nonstandard-fl1_fl2_ff.bit"};
    for (const auto& e : fs::directory_iterator(fs::path(KAVOMAD2_SOURCE_DIR) / "fuzz" / "corpus" / "container")) {
        if (e.path().filename().string().size() != 40) inputs.push_back(e.path());  // the named fixtures
    }
    ASSERT_EQ(std::system(("mkfifo '" + (dir / "in.fifo").string() + "'").c_str()), 0);
    for (const fs::path& in : inputs) {
        SCOPED_TRACE(in.filename().string());
        const std::string q = "'" + in.string() + "'";
        const result file = run("info --frames " + q);
        for (const std::string& how :
             {"bash -c \"'" KAVOMAD2_CLI "' info --frames <(cat " + q + ")\"",
              "cat " + q + " | '" KAVOMAD2_CLI "' info --frames /dev/stdin",
              "cat " + q + " > in.fifo & '" KAVOMAD2_CLI "' info --frames in.fifo",
              "'" KAVOMAD2_CLI "' info --frames - < " + q, "'" KAVOMAD2_CLI "' info --duration - < " + q}) {
            SCOPED_TRACE(how);
            const result piped = shell(how);
            EXPECT_EQ(piped.code, file.code) << piped.err;
            EXPECT_EQ(lines(piped.err), lines(file.err)) << piped.err;
            if (how.find("--duration") == std::string::npos) {
                EXPECT_EQ(unnamed(piped.out), unnamed(file.out));
            } else if (file.code == 0) {
                // (from the frames, not the headers: the same figures)
                const result d = run("info --duration " + q);
                EXPECT_EQ(piped.out.substr(0, piped.out.find("from the")), d.out.substr(0, d.out.find("from the")));
            }
        }
    }
    // 400 MB of zeros through a pipe: no frame, and well under 64 MB
    const result zeros = shell("head -c 400000000 /dev/zero | '" KAVOMAD2_CLI "' info -");
    EXPECT_EQ(zeros.code, 1);
    EXPECT_NE(zeros.err.find("no decodable frame"), std::string::npos) << zeros.err;
    EXPECT_NE(zeros.out.find("bytes skipped 400000000"), std::string::npos) << zeros.out;
#if !KAVOMAD2_CLI_SANITIZED  // (the sanitizers' shadow memory and quarantine are no part of the program's)
    struct rusage children {};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 64 * 1024) << "peak kB of a child";
#endif
}

// A file that shrinks while it is decoded: a warning and exit 1, the output
// keeps what was decoded.  (The decode writes to a pipe that is read only
// after the file was cut, so that it waits in the middle.)
TEST_F(Cli, InputTruncatedWhileReadFails) {
    KAVOMAD2_REQUIRE_VECTORS();
    long_stream(dir);
    const result r = shell("{ '" KAVOMAD2_CLI
                           "' decode --contract -q --raw long.mp2 -o -; echo $? > rc; } | "
                           "{ sleep 1; truncate -s 10000000 long.mp2; cat > out.pcm; }");
    EXPECT_EQ(slurp(dir / "rc"), "1\n") << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("the input ended at byte 10000000, before the "), std::string::npos) << r.err;
    EXPECT_GT(fs::file_size(dir / "out.pcm"), 1000000u);
}

// -j N where threads cannot be started (a memory limit against a large
// thread stack): one warning, every input decoded by fewer threads.
TEST_F(Cli, BatchFallsBackToFewerThreads) {
    KAVOMAD2_REQUIRE_VECTORS();
#if KAVOMAD2_CLI_SANITIZED
    GTEST_SKIP() << "a memory limit leaves no room for the sanitizers' shadow memory";
#endif
#if defined(KAVOMAD2_CLI_EMULATED)
    GTEST_SKIP() << "under qemu-user the memory limit leaves no room for the emulator's own threads";
#endif
    for (const char* name : {"a.mp2", "b.mp2", "c.mp2"}) fs::copy_file(iso("l2-fl12"), dir / name);
    const result r = shell("ulimit -v 1000000; ulimit -s 2000000; '" KAVOMAD2_CLI
                           "' decode --contract -q -j 3 a.mp2 b.mp2 c.mp2 -d out");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("warning: 1 of the 3 threads asked for could be started"), std::string::npos) << r.err;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) EXPECT_TRUE(fs::exists(dir / "out" / name)) << name;
}

// A stream whose rate changes at every frame: each header is refused by the
// next one, and one warning says how little of it was decoded.
TEST_F(Cli, MostlyUndecodedInputIsSaidOnce) {
    KAVOMAD2_REQUIRE_VECTORS();
    const auto a = read_file(iso("l2-fl13")), b = read_file(iso("l2-fl12"));  // 32 kHz (144 bytes), 48 kHz (576)
    std::vector<std::uint8_t> alt;
    for (std::size_t i = 0; i < 49; ++i) {
        alt.insert(alt.end(), a.begin() + 144 * i, a.begin() + 144 * (i + 1));
        alt.insert(alt.end(), b.begin() + 576 * i, b.begin() + 576 * (i + 1));
    }
    write(dir / "alt.mp2", alt);
    const result r = run("decode -q alt.mp2 -o alt.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("warning: only 1.6% of the input was decoded (576 of 35280 bytes, in 1 frames)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(run("decode -q '" + iso("l2-fl13").string() + "' -o one.wav").err, "");
}

// An APEv2 tag with its header, larger than the 16 KiB standard input holds
// back (cover art; its value holds MPEG frames): removed from standard input
// as from the file, the same PCM and messages, also when the input arrives
// in odd pieces; and beyond the 64 MiB that is held, one warning.
TEST_F(Cli, LargeApeTagOnStandardInput) {
    KAVOMAD2_REQUIRE_VECTORS();
    auto le = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int k = 0; k < 4; ++k) v.push_back(static_cast<std::uint8_t>(x >> (8 * k)));
    };
    auto tagged = [&](const std::vector<std::uint8_t>& value) {
        std::vector<std::uint8_t> items;
        le(items, static_cast<std::uint32_t>(value.size()));
        le(items, 2);  // binary
        for (const char c : std::string("Cover Art (Front)")) items.push_back(static_cast<std::uint8_t>(c));
        items.push_back(0);
        items.insert(items.end(), value.begin(), value.end());
        auto head = [&](std::uint32_t flags) {
            std::vector<std::uint8_t> h = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
            le(h, 2000);
            le(h, static_cast<std::uint32_t>(items.size() + 32));
            le(h, 1);
            le(h, flags);
            h.resize(32, 0);
            return h;
        };
        std::vector<std::uint8_t> f = read_file(iso("l2-fl12"));
        const auto header = head(0xA0000000u), footer = head(0x80000000u);
        f.insert(f.end(), header.begin(), header.end());
        f.insert(f.end(), items.begin(), items.end());
        f.insert(f.end(), footer.begin(), footer.end());
        return f;
    };
    std::vector<std::uint8_t> cover;
    for (int k = 0; k < 20; ++k) {
        const auto frames = read_file(iso("l1-fl3"));
        cover.insert(cover.end(), frames.begin(), frames.end());
    }
    ASSERT_GT(cover.size(), 100000u);
    write(dir / "cover.mp2", tagged(cover));
    const result file = run("decode --contract -q --raw cover.mp2 -o -");
    ASSERT_EQ(file.code, 0) << file.err;
    EXPECT_TRUE(file.out == library_pcm(read_file(iso("l2-fl12"))));
    EXPECT_NE(file.err.find("the APEv2 tag at the end holds MPEG audio frames"), std::string::npos) << file.err;
    for (const std::string& how :
         {std::string("'" KAVOMAD2_CLI "' decode --contract -q --raw - -o - < cover.mp2"),
          std::string("dd bs=997 < cover.mp2 2>/dev/null | '" KAVOMAD2_CLI "' decode --contract -q --raw - -o -")}) {
        SCOPED_TRACE(how);
        const result in = shell(how);
        EXPECT_EQ(in.code, 0) << in.err;
        EXPECT_TRUE(in.out == file.out);
        EXPECT_EQ(in.err.substr(in.err.find(':', 10)), file.err.substr(file.err.find(':', 10)));
    }
    EXPECT_EQ(unnamed(shell("'" KAVOMAD2_CLI "' info - < cover.mp2").out), unnamed(run("info cover.mp2").out));
    // beyond the limit: decoded as audio (its frames with it), said once
    write(dir / "huge.mp2", tagged(std::vector<std::uint8_t>((std::size_t{64} << 20) + 1, 0)));
    const result huge = shell("'" KAVOMAD2_CLI "' decode -q - -o huge.wav < huge.mp2");
    EXPECT_EQ(huge.code, 0) << huge.err;
    // (and the bytes of its value skipped, which the second warning says)
    EXPECT_EQ(lines(huge.err), 2) << huge.err;
    EXPECT_NE(huge.err.find("warning: an APEv2 tag of 67108955 bytes at byte 28224 is larger than the 64 MiB"),
              std::string::npos)
        << huge.err;
}

// A footer that claims most of the file without its tag: every frame is
// decoded (with a warning), the same from the file and from standard input;
// and every container fixture gives the same result both ways.
TEST_F(Cli, FileAndStandardInputAgreeOnEveryContainer) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::vector<std::uint8_t> lying = read_file(iso("l2-fl11"));
    // Taken before the footer is added, so the claim lies within the file: believing it would
    // leave roughly the first 2000 bytes as audio.
    const std::uint32_t claimed = static_cast<std::uint32_t>(lying.size() - 2000);
    // An APEv2 footer is 32 bytes: the eight letters, the version (D0 07, low byte first, is
    // 2000), then the tag size. The 16 bytes not listed are zero.
    const std::uint8_t footer[32] = {'A',
                                     'P',
                                     'E',
                                     'T',
                                     'A',
                                     'G',
                                     'E',
                                     'X',
                                     0xD0,
                                     0x07,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(claimed),
                                     static_cast<std::uint8_t>(claimed >> 8),
                                     static_cast<std::uint8_t>(claimed >> 16),
                                     static_cast<std::uint8_t>(claimed >> 24)};
    lying.insert(lying.end(), footer, footer + 32);
    write(dir / "lying.mp2", lying);
    const result f = run("decode lying.mp2 --raw -o lying.pcm");
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_NE(f.err.find("APEv2 footer without the tag"), std::string::npos) << f.err;
    // All 49 frames are there, so the claimed size was not cut from the audio.
    EXPECT_NE(f.err.find("49 frames"), std::string::npos) << f.err;

    std::vector<fs::path> inputs = {dir / "lying.mp2"};
    const fs::path corpus = fs::path(KAVOMAD2_SOURCE_DIR) / "fuzz" / "corpus" / "container";
    for (const auto& e : fs::directory_iterator(corpus)) {
        // The filter goes by the length of the whole file name, extension included, so a new
        // fixture whose name has exactly 40 characters would be passed over.
        if (e.path().filename().string().size() != 40) inputs.push_back(e.path());  // the named fixtures
    }
    // At least ten fixtures besides lying.mp2 must be found, or an almost empty corpus would let
    // the loop pass without testing much.
    ASSERT_GT(inputs.size(), 10u);
    for (const fs::path& in : inputs) {
        SCOPED_TRACE(in.filename().string());
        const result a = run("decode --contract -q --raw '" + in.string() + "' -o -");
        const result s = run("decode --contract -q --raw - -o -", in.string());
        // Success is not required: a fixture may be refused, but then both ways must refuse it
        // with the same code, the same bytes written so far and the same number of messages.
        EXPECT_EQ(a.code, s.code) << a.err << s.err;
        EXPECT_TRUE(a.out == s.out);
        EXPECT_EQ(lines(a.err), lines(s.err)) << a.err << s.err;
    }
}

// Where the input comes from and where the output goes without -o: standard
// input when no input is named and it is not a terminal (the bytes of the
// file's decode to standard output), a usage error on a terminal; each output
// beside its input, for one input and for several (also with -j), and two
// inputs that would share an output refused.
TEST_F(Cli, InputsAndOutputsByDefault) {
    KAVOMAD2_REQUIRE_VECTORS();
    fs::create_directories(dir / "d1");
    fs::create_directories(dir / "d2");
    fs::copy_file(iso("l1-fl4"), dir / "d1" / "x.mp2");
    fs::copy_file(iso("l2-fl12"), dir / "d2" / "y.mp2");
    const result file = run("decode -q d1/x.mp2 -o -");
    ASSERT_EQ(file.code, 0) << file.err;
    const result piped = shell("cat d1/x.mp2 | '" KAVOMAD2_CLI "' decode -q > y.wav");
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_TRUE(slurp(dir / "y.wav") == file.out);
    const result info = shell("cat d1/x.mp2 | '" KAVOMAD2_CLI "' info");
    EXPECT_EQ(info.code, 0);
    EXPECT_NE(info.out.find("standard input: "), std::string::npos) << info.out;
    if (std::system("command -v script >/dev/null 2>&1") == 0) {
        for (const char* command : {"decode", "info", "decode -q"}) {
            const result tty = shell("script -qec \"'" KAVOMAD2_CLI "' " + std::string(command) + "\" /dev/null");
            EXPECT_NE(tty.out.find("no input: name a file, or - for standard input"), std::string::npos) << tty.out;
        }
    }

    ASSERT_EQ(run("decode -q d1/x.mp2").code, 0);
    EXPECT_TRUE(fs::exists(dir / "d1" / "x.wav"));
    fs::remove(dir / "d1" / "x.wav");
    const result several = run("decode -j 2 d1/x.mp2 d2/y.mp2");
    ASSERT_EQ(several.code, 0) << several.err;
    EXPECT_EQ(lines(several.err), 2) << several.err;  // a summary each
    EXPECT_TRUE(slurp(dir / "d1" / "x.wav") == file.out);
    EXPECT_EQ(le32(slurp(dir / "d2" / "y.wav"), 24), 48000u);
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
    fs::copy_file(iso("l1-fl8"), dir / "d1" / "x.mp1");
    const result clash = run("decode d1/x.mp2 d1/x.mp1");
    EXPECT_EQ(clash.code, 2);
    EXPECT_NE(clash.err.find("would both be written to d1/x.wav"), std::string::npos) << clash.err;
}

// The summary line: what is not zero, the whole count with -v, nothing with
// -q; warnings gone with -qq.
TEST_F(Cli, SummaryShowsWhatIsNotZero) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::vector<std::uint8_t> damaged = read_file(iso("l2-fl12"));  // CRC-protected
    damaged[800] ^= 0x55;                                           // a CRC mismatch or two
    damaged.insert(damaged.begin(), 100, 0);                        // junk first
    write(dir / "damaged.mp2", damaged);
    const result r = run("decode damaged.mp2");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("49 frames, 1.18 s at 48000 Hz stereo -> damaged.wav; "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bytes skipped 100"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" 0"), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 160u) << r.err;
    const result v = run("decode -v damaged.mp2");
    EXPECT_NE(v.err.find("header faults 0 (id 0"), std::string::npos) << v.err;
    // a warning (the format change) shown by default and with -q, not with -qq
    std::vector<std::uint8_t> mixed = read_file(iso("l2-fl13"));
    const auto b = read_file(iso("l2-fl12"));
    mixed.insert(mixed.end(), b.begin(), b.end());
    write(dir / "mixed.mp2", mixed);
    EXPECT_EQ(lines(run("decode -q mixed.mp2").err), 1);
    EXPECT_EQ(lines(run("decode -qq mixed.mp2").err), 0);
    const result errors = run("decode -qq missing.mp2");
    EXPECT_EQ(errors.code, 1);
    EXPECT_EQ(lines(errors.err), 1);
}

// info on many files: a paragraph each, in the order given also with -j;
// JSON that parses, with the fields the manual page names; the words of the
// tags (the seeds of the tag fuzzer, each read as the file and as standard
// input); a container's streams.
TEST_F(Cli, InfoForArchives) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::string all;
    for (const std::string& name : kIsoStreams) all += " '" + iso(name).string() + "'";
    const result one = run("info" + all);
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n') - lines(one.out), 0);
    const result parallel = run("info -j 4" + all);
    EXPECT_EQ(parallel.out, one.out);
    for (const std::string& name : kIsoStreams) EXPECT_NE(one.out.find(name + ".bit: 0:00:"), std::string::npos);
    // a failing file among them: said, and the others still listed
    const result missing = run("info -j 3 missing.mp2" + all);
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(lines(missing.err), 1) << missing.err;
    EXPECT_EQ(unnamed(missing.out).substr(unnamed(missing.out).find('\n') + 2), unnamed(one.out));

    const fs::path seeds = fs::path(KAVOMAD2_SOURCE_DIR) / "fuzz" / "corpus" / "tags";
    const struct {
        const char* seed;
        const char* tags;  // the "tags" object as python prints it
    } tagged[] = {
        {"id3v22", "{'kinds': ['ID3v2'], 'title': 'v2.2 title', 'artist': 'artist', 'comment': 'text'}"},
        {"id3v23_utf16", "{'kinds': ['ID3v2'], 'title': 'T\u00eftle \U0001d11e', 'comment': 'plain', 'track': '3/12'}"},
        {"id3v23_unsync_ext", "{'kinds': ['ID3v2'], 'title': '\u00ff\u00fe title with FF', 'album': 'album'}"},
        {"id3v24_flags",
         "{'kinds': ['ID3v2'], 'title': 'UTF-8 \u2603', 'artist': 'artist', 'album': 'alb', 'year': '2004'}"},
        {"apev2_and_id3v1",
         "{'kinds': ['APEv2', 'ID3v1'], 'title': 'ape title', 'artist': 'ape artist', 'album': 'album', 'year': "
         "'1999', 'comment': 'comment', 'track': '7'}"},
        {"id3v1_only",
         "{'kinds': ['ID3v1'], 'title': 'caf\u00e9', 'artist': 'artist', 'album': 'album', 'year': '1999', "
         "'comment': 'comment'}"},
    };
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    const std::string show_tags =
        " | python3 -c \"import json,sys; [print(f['tags']) for f in json.load(sys.stdin)['files']]\"";
    for (const auto& t : tagged) {
        SCOPED_TRACE(t.seed);
        const std::string q = "'" + (seeds / t.seed).string() + "'";
        EXPECT_EQ(shell("'" KAVOMAD2_CLI "' info --json " + q + show_tags).out, std::string(t.tags) + "\n");
        EXPECT_EQ(shell("'" KAVOMAD2_CLI "' info --json - < " + q + show_tags).out, std::string(t.tags) + "\n");
    }
    // one document for several files, with --frames too
    const result json = shell("'" KAVOMAD2_CLI "' info --json --frames -j 2 '" + iso("l1-fl4").string() + "' '" +
                              (seeds / "apev2_and_id3v1").string() +
                              "' | python3 -c \"import json,sys; d=json.load(sys.stdin)['files']; "
                              "print([(f['name'][-10:], f.get('sample_rate'), f.get('channels'), f['duration'], "
                              "len(f['frame_list'])) for f in d])\"");
    EXPECT_EQ(json.out, "[('l1-fl4.bit', 32000, 1, 0.588, 49), ('_and_id3v1', None, None, 0.0, 1)]\n") << json.err;
    // a name that is no UTF-8 stays JSON
    fs::copy_file(iso("l1-fl4"), dir / "caf\xe9.mp2");
    const result latin1 = shell("'" KAVOMAD2_CLI
                                "' info --json caf*.mp2 | python3 -c \"import json,sys; "
                                "print(json.load(sys.stdin)['files'][0]['name'])\"");
    EXPECT_EQ(latin1.out, "caf\ufffd.mp2\n") << latin1.err;

    // a container (made by ffmpeg where it is installed): its streams listed, one described
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_EQ(
        std::system(("ffmpeg -v error -i '" + iso("l2-fl12").string() + "' -i '" + iso("l2-fl13").string() +
                     "' -map 0 -map 1 -c copy -metadata title='In a TS' -f mpegts '" + (dir / "b.ts").string() + "'")
                        .c_str()),
        0);
    const result ts = run("info b.ts");
    if (ts.err.find("cannot open") != std::string::npos) GTEST_SKIP() << ts.err;
    ASSERT_EQ(ts.code, 0) << ts.err;
    // (ffmpeg copies 48 of the 49 frames into the TS, as it copies them out of it)
    EXPECT_NE(ts.out.find("b.ts: 0:00:01.152 (55296 samples), 48 frames, MPEG-1 Layer II, 48000 Hz"), std::string::npos)
        << ts.out;
    EXPECT_NE(ts.out.find("container: MPEG-TS (#0 audio mp2 (described), #1 audio mp2)"), std::string::npos) << ts.out;
    const result second = run("info --stream 1 b.ts");
    EXPECT_NE(second.out.find("32000 Hz"), std::string::npos) << second.out;
    const result both = shell("'" KAVOMAD2_CLI "' info --json '" + iso("l2-fl13").string() +
                              "' b.ts | python3 -c \"import json,sys; d=json.load(sys.stdin)['files']; "
                              "print([(f['sample_rate'], f['channels'], f['duration'], f['container'] and "
                              "f['container']['format']) for f in d])\"");
    EXPECT_EQ(both.out, "[(32000, 1, 1.764, None), (48000, 2, 1.152, 'mpegts')]\n") << both.err;
}

}  // namespace
}  // namespace kavomad2::test

namespace kavomad2::test {
namespace {

// --- sample formats and channel selection ---

struct format_name {
    const char* option;  // --format's word
    SampleFormat library;
    unsigned bytes;
    std::uint16_t tag, bits;  // what the WAV header says
};
constexpr format_name kFormats[] = {{"s16", SampleFormat::s16, 2, 1, 16},
                                    {"s24", SampleFormat::s24, 3, 0xFFFE, 24},
                                    {"s32", SampleFormat::s32, 4, 0xFFFE, 32},
                                    {"f32", SampleFormat::f32, 4, 3, 32}};

// The PCM of a whole stream through the C++ stream layer in a format, as
// little-endian bytes (the library's are the host's: little-endian here).
std::string stream_pcm(const std::vector<std::uint8_t>& data, SampleFormat format, Mono mono = Mono::none) {
    static_assert(std::endian::native == std::endian::little, "the comparison takes little-endian hosts");
    StreamOptions o;
    o.format = format;
    o.mono = mono;
    StreamDecoder dec(o);
    std::string pcm;
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status == STATUS_OK) pcm.append(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    };
    dec.feed(data, on_frame);
    dec.finish(on_frame);
    return pcm;
}

// The data chunk of a WAV file and the fields of its 'fmt ' chunk, by walking
// the chunks as a reader does.
struct wav_facts {
    std::uint16_t tag = 0, channels = 0, bits = 0, valid_bits = 0;
    std::uint32_t rate = 0, fact = 0;
    bool has_fact = false;
    std::string data;
};
wav_facts read_wav(const std::string& wav) {
    wav_facts w;
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string id = wav.substr(at, 4);
        const std::uint32_t size = le32(wav, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            w.tag = static_cast<std::uint16_t>(le16(wav, body));
            w.channels = static_cast<std::uint16_t>(le16(wav, body + 2));
            w.rate = le32(wav, body + 4);
            w.bits = static_cast<std::uint16_t>(le16(wav, body + 14));
            if (w.tag == 0xFFFE) w.valid_bits = static_cast<std::uint16_t>(le16(wav, body + 18));
        } else if (id == "fact") {
            w.has_fact = true;
            w.fact = le32(wav, body);
        } else if (id == "data") {
            w.data = wav.substr(body, size);
            EXPECT_EQ(body + size + (size & 1), wav.size());  // the pad byte of odd data, nothing after
            break;
        }
        at = body + size + (size & 1);
    }
    return w;
}

// Every ISO stream in every format: the raw bytes are the library's PCM in
// that format, the WAV file holds them under the header of the format, and
// s16 is the default output byte for byte.
TEST_F(Cli, EveryFormatIsTheLibrarysPcm) {
    KAVOMAD2_REQUIRE_VECTORS();
    for (const std::string& name : kIsoStreams) {
        const std::string in = "'" + iso(name).string() + "'";
        const auto data = read_file(iso(name));
        ASSERT_EQ(run("decode -q " + in + " -o default.wav").code, 0);
        for (const format_name& f : kFormats) {
            const std::string what = name + " " + f.option;
            const result raw = run("decode -q --raw --format " + std::string(f.option) + " " + in + " -o out.pcm");
            ASSERT_EQ(raw.code, 0) << what << ": " << raw.err;
            const std::string pcm = slurp(dir / "out.pcm");
            EXPECT_TRUE(pcm == stream_pcm(data, f.library)) << what;
            const result wav = run("decode -q --format=" + std::string(f.option) + " " + in + " -o out.wav");
            ASSERT_EQ(wav.code, 0) << what << ": " << wav.err;
            const wav_facts w = read_wav(slurp(dir / "out.wav"));
            EXPECT_EQ(w.tag, f.tag) << what;
            EXPECT_EQ(w.bits, f.bits) << what;
            EXPECT_EQ(w.valid_bits, f.tag == 0xFFFE ? f.bits : 0) << what;
            EXPECT_EQ(w.has_fact, f.tag == 3) << what;
            if (w.has_fact && w.channels != 0) {
                EXPECT_EQ(w.fact, pcm.size() / (4u * w.channels)) << what;
            }
            EXPECT_TRUE(w.data == pcm) << what;
            if (f.library == SampleFormat::s16) {
                EXPECT_TRUE(slurp(dir / "out.wav") == slurp(dir / "default.wav"));
            }
        }
    }
}

// The same samples whichever way the input comes: a slice, standard input,
// a batch (f32 and s24, the formats of other sizes than today's).
TEST_F(Cli, FormatsThroughSlicesStandardInputAndBatches) {
    KAVOMAD2_REQUIRE_VECTORS();
    for (const char* format : {"f32", "s24"}) {
        const unsigned frame = std::string(format) == "f32" ? 8 : 6;  // bytes of a stereo sample frame
        const std::string opts = std::string("-q --raw --format=") + format;
        const std::string in = "'" + iso("l2-fl12").string() + "'";  // 48 kHz stereo
        ASSERT_EQ(run("decode " + opts + " " + in + " -o full.pcm").code, 0);
        const std::string full = slurp(dir / "full.pcm");
        ASSERT_EQ(run("decode " + opts + " --start 0.25 --duration 0.5 " + in + " -o slice.pcm").code, 0);
        EXPECT_TRUE(slurp(dir / "slice.pcm") == full.substr(12000 * frame, 24000 * frame)) << format;
        const result piped = run("decode " + opts + " - -o -", iso("l2-fl12").string());
        ASSERT_EQ(piped.code, 0) << piped.err;
        EXPECT_TRUE(piped.out == full) << format;
        const result sliced = run("decode " + opts + " --start 0.25 --duration 0.5 - -o -", iso("l2-fl12").string());
        EXPECT_TRUE(sliced.out == full.substr(12000 * frame, 24000 * frame)) << format;
        const result batch = run("decode " + opts + " -j 2 " + in + " '" + iso("l1-fl1").string() + "' -d b");
        ASSERT_EQ(batch.code, 0) << batch.err;
        EXPECT_TRUE(slurp(dir / "b" / "l2-fl12.pcm") == full) << format;
    }
}

// Decoded sample i of a raw output as a value in 16-bit units.
double sample16(const std::string& pcm, const char* format, std::size_t i) {
    const std::string f = format;
    if (f == "s16") return static_cast<std::int16_t>(le16(pcm, 2 * i));
    if (f == "s24") {
        const std::uint32_t v =
            le16(pcm, 3 * i) | static_cast<std::uint32_t>(static_cast<unsigned char>(pcm[3 * i + 2])) << 16;
        return static_cast<std::int32_t>(v << 8) / 65536.0;
    }
    const std::uint32_t v = le32(pcm, 4 * i);
    return f == "s32" ? static_cast<std::int32_t>(v) / 65536.0 : std::bit_cast<float>(v) * 32768.0;
}

// A stream whose rate and channel count change: the later frames converted
// (stereo to mono) and resampled (48 to 32 kHz) in every format, with the
// same length as s16 and samples within 2 LSB of 16 bits of the s16 output.
TEST_F(Cli, RateAndChannelChangesInEveryFormat) {
    KAVOMAD2_REQUIRE_VECTORS();
    auto data = read_file(iso("l2-fl13"));          // 32 kHz mono, 49 frames
    const auto stereo = read_file(iso("l2-fl12"));  // 48 kHz stereo, 49 frames
    data.insert(data.end(), stereo.begin(), stereo.end());
    write(dir / "mixed.mp2", data);
    const result r16 = run("decode -q --raw mixed.mp2 -o s16.pcm");
    ASSERT_EQ(r16.code, 0) << r16.err;
    if (r16.err.find("written as they are") != std::string::npos) GTEST_SKIP() << "no rate converter";
    const std::string s16 = slurp(dir / "s16.pcm");
    const std::size_t n = s16.size() / 2;
    EXPECT_EQ(n, 49u * 1152u + 49u * 1152u * 2u / 3u);
    for (const char* format : {"s24", "s32", "f32"}) {
        const result r = run(std::string("decode -q --raw --format=") + format + " mixed.mp2 -o out.pcm");
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string pcm = slurp(dir / "out.pcm");
        ASSERT_EQ(pcm.size(), n * (std::string(format) == "s24" ? 3 : 4)) << format;
        double worst = 0;
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(sample16(pcm, format, i) - sample16(s16, "s16", i)));
        EXPECT_LE(worst, 2.0) << format;
    }
}

// --mono on dual-channel streams (the extra vectors' and one twolame writes
// from two different tones): left and right are the channels of the
// two-channel decode, mix their mean within 1 LSB; a mono stream stays as it
// is; the WAV file has one channel; info names the stream bilingual.
TEST_F(Cli, MonoTakesOneProgrammeOfADualChannelStream) {
    std::vector<fs::path> streams;
    if (fs::exists(vectors_dir() / "extra" / "ILL2_dual.bit"))
        streams.push_back(vectors_dir() / "extra" / "ILL2_dual.bit");
    if (std::system("command -v twolame >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") == 0) {
        const result made = shell(
            "sox -n -r 48000 -b 16 -c 2 tones.wav synth 1.5 sine 440 sine 1250 vol 0.7 && "
            "twolame --quiet -m d -b 192 tones.wav dual.mp2");
        ASSERT_EQ(made.code, 0) << made.err;
        streams.push_back(dir / "dual.mp2");
    }
    if (streams.empty()) GTEST_SKIP() << "no dual-channel stream (extra vectors, or twolame and sox)";
    for (const fs::path& s : streams) {
        const std::string in = "'" + s.string() + "'";
        const auto data = read_file(s);
        const result info = run("info " + in);
        EXPECT_NE(info.out.find("dual channel (bilingual: decode --mono=left or --mono=right takes one language)"),
                  std::string::npos)
            << info.out;
        for (const char* format : {"s16", "f32"}) {
            const bool f32 = std::string(format) == "f32";
            const unsigned w = f32 ? 4 : 2;
            ASSERT_EQ(run(std::string("decode -q --raw --format=") + format + " " + in + " -o both.pcm").code, 0);
            const std::string both = slurp(dir / "both.pcm");
            for (const char* mono : {"left", "right", "mix"}) {
                const std::string what = s.filename().string() + " " + format + " " + mono;
                const result r = run(std::string("decode -q --raw --format=") + format + " --mono=" + mono + " " + in +
                                     " -o one.pcm");
                ASSERT_EQ(r.code, 0) << what << ": " << r.err;
                const std::string one = slurp(dir / "one.pcm");
                const Mono m = mono[0] == 'l' ? Mono::left : mono[0] == 'r' ? Mono::right : Mono::mix;
                EXPECT_TRUE(one == stream_pcm(data, f32 ? SampleFormat::f32 : SampleFormat::s16, m)) << what;
                ASSERT_EQ(2 * one.size(), both.size()) << what;
                double worst = 0;
                for (std::size_t i = 0; i < one.size() / w; ++i) {
                    const double l = sample16(both, format, 2 * i), rr = sample16(both, format, 2 * i + 1);
                    const double want = mono[0] == 'l' ? l : mono[0] == 'r' ? rr : (l + rr) / 2;
                    worst = std::max(worst, std::abs(sample16(one, format, i) - want));
                }
                // one channel alone is that channel; the mean is rounded once from the unrounded sum
                EXPECT_LE(worst, mono[0] == 'm' ? (f32 ? 1.0 / 256 : 1.0) : 0.0) << what;
            }
        }
        ASSERT_EQ(run("decode -q --mono=right " + in + " -o right.wav").code, 0);
        EXPECT_EQ(read_wav(slurp(dir / "right.wav")).channels, 1u);
    }
    KAVOMAD2_REQUIRE_VECTORS();
    const std::string mono_in = "'" + iso("l2-fl13").string() + "'";  // single channel
    ASSERT_EQ(run("decode -q --raw --format=f32 " + mono_in + " -o a.pcm").code, 0);
    ASSERT_EQ(run("decode -q --raw --format=f32 --mono=mix " + mono_in + " -o b.pcm").code, 0);
    EXPECT_TRUE(slurp(dir / "a.pcm") == slurp(dir / "b.pcm"));
}

TEST_F(Cli, FormatAndMonoUsageErrors) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::string in = " '" + iso("l1-fl4").string() + "' -o x.wav";
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--format=s8", "--format takes s16, s24, s32 or f32, not 's8'"},
        {"--format=", "--format takes s16, s24, s32 or f32, not ''"},
        {"--mono=both", "--mono takes left, right or mix, not 'both'"},
        {"--contract --format=f32", "--contract gives 16-bit samples: --format=s16 only"},
        {"--contract --mono=left", "--mono needs the precise arithmetic"},
    };
    for (const auto& c : cases) {
        const result r = run(std::string("decode ") + c.args + in);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "x.wav")) << c.args;
    }
    EXPECT_EQ(run("decode -q --contract --format=s16" + in).code, 0);
}

}  // namespace
}  // namespace kavomad2::test
