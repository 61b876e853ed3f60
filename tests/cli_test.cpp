// The kavomad2 program: PCM through the CLI equals frame-by-frame decoding
// through the library, batch equals single, WAV is accepted by real readers,
// and bad input gives a one-line message and a non-zero exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kavomad2.h"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kIsoStreams = {"l1-fl1", "l1-fl2",  "l1-fl3",  "l1-fl4",  "l1-fl5",
                                              "l1-fl6", "l1-fl7",  "l1-fl8",  "l2-fl10", "l2-fl11",
                                              "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15", "l2-fl16"};

struct result {
    int code;
    std::string err;
    std::string out;
};

// A fresh folder per test.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = fs::temp_directory_path() / ("kavomad2_cli_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool with `args` (shell words) in `dir`.
    result run(const std::string& args, const std::string& stdin_file = "") const {
        const fs::path out = dir / ".stdout", err = dir / ".stderr";
        std::string cmd = "cd '" + dir.string() + "' && '" KAVOMAD2_CLI "' " + args + " >'" + out.string() +
                          "' 2>'" + err.string() + "'";
        if (!stdin_file.empty()) cmd += " <'" + stdin_file + "'";
        const int status = std::system(cmd.c_str());
        result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = slurp(err);
        r.out = slurp(out);
        fs::remove(out);
        fs::remove(err);
        return r;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write(const fs::path& p, const std::vector<std::uint8_t>& data) const {
        std::ofstream o(p, std::ios::binary);
        o.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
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
    if (d.final_status == STATUS_NEED_DATA) {
        const std::size_t frames = d.frames.size();
        data.push_back(0);
        d = decode_stream(data);
        EXPECT_EQ(d.frames.size(), frames + 1);
    }
    std::string pcm;
    for (const auto& f : d.frames) {
        for (std::int16_t v : f) {
            pcm.push_back(static_cast<char>(v & 0xFF));
            pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
    }
    return pcm;
}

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

int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

fs::path iso(const std::string& name) { return vectors_dir() / "iso" / (name + ".bit"); }

TEST_F(Cli, EveryIsoStreamGivesTheLibraryPcm) {
    KAVOMAD2_REQUIRE_VECTORS();
    for (const std::string& name : kIsoStreams) {
        const result r = run("decode -q --raw '" + iso(name).string() + "' -o " + name + ".pcm");
        ASSERT_EQ(r.code, 0) << name << ": " << r.err;
        const std::string pcm = slurp(dir / (name + ".pcm"));
        EXPECT_TRUE(pcm == library_pcm(read_file(iso(name)))) << name;
        if (name == "l2-fl11") {
            EXPECT_EQ(pcm.size(), 49u * 4608u);  // its last frame as well
        }
    }
}

TEST_F(Cli, WavHeaderMatchesTheStreamAndTheRawPcm) {
    KAVOMAD2_REQUIRE_VECTORS();
    struct { const char* name; std::uint32_t rate, channels; } cases[] = {
        {"l1-fl4", 32000, 1}, {"l2-fl11", 44100, 2}, {"l2-fl12", 48000, 2}};
    for (const auto& c : cases) {
        ASSERT_EQ(run("decode -q '" + iso(c.name).string() + "' -o out.wav").code, 0);
        const std::string wav = slurp(dir / "out.wav");
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le16(wav, 20), 1u);
        EXPECT_EQ(le16(wav, 22), c.channels);
        EXPECT_EQ(le32(wav, 24), c.rate);
        EXPECT_EQ(le16(wav, 34), 16u);
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(le32(wav, 40), wav.size() - 44);
        EXPECT_TRUE(wav.substr(44) == library_pcm(read_file(iso(c.name)))) << c.name;
    }
    // to a pipe: sizes that say "until the end", same samples
    const result r = run("decode -q '" + iso("l2-fl12").string() + "' -o - | cat");
    ASSERT_EQ(r.code, 0);
    const std::string& piped = r.out;
    ASSERT_GE(piped.size(), 44u);
    EXPECT_EQ(le32(piped, 40), 0xFFFFFFFFu);
    EXPECT_TRUE(piped.substr(44) == slurp(dir / "out.wav").substr(44));
}

TEST_F(Cli, BatchEqualsSingle) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::string all;
    for (const std::string& name : kIsoStreams) all += " '" + iso(name).string() + "'";
    const result batch = run("decode -q -j 4" + all + " -d batch");
    ASSERT_EQ(batch.code, 0) << batch.err;
    for (const std::string& name : kIsoStreams) {
        ASSERT_EQ(run("decode -q '" + iso(name).string() + "' -o single.wav").code, 0);
        EXPECT_TRUE(slurp(dir / "batch" / (name + ".wav")) == slurp(dir / "single.wav")) << name;
    }
}

TEST_F(Cli, BuiltInSampleAndRealReaders) {
    const result r = run("decode");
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

    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                     'f', 'm', 't', ' ', 20, 0, 0, 0, 0x50, 0};
    wav.resize(wav.size() + 18, 0);
    const auto n = static_cast<std::uint32_t>(stream.size());
    wav.insert(wav.end(), {'d', 'a', 't', 'a', static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
    wav.insert(wav.end(), stream.begin(), stream.end());
    write(dir / "mpeg.wav", wav);

    const std::string expected = library_pcm(stream);
    for (const char* in : {"tagged.mp2", "mpeg.wav"}) {
        const result r = run(std::string("decode -q --raw ") + in + " -o out.pcm");
        ASSERT_EQ(r.code, 0) << in << ": " << r.err;
        EXPECT_TRUE(slurp(dir / "out.pcm") == expected) << in;
        EXPECT_EQ(run(std::string("info ") + in).code, 0);
        // standard input, decoded as it streams in, with the same tags removed
        const result piped = run("decode -q --raw - -o -", (dir / in).string());
        ASSERT_EQ(piped.code, 0) << in << ": " << piped.err;
        EXPECT_TRUE(piped.out == expected) << in;
    }
    const result info = run("info tagged.mp2");
    EXPECT_NE(info.out.find("ID3v2 ID3v1"), std::string::npos) << info.out;
}

TEST_F(Cli, FormatChangeIsReportedAndConverted) {
    KAVOMAD2_REQUIRE_VECTORS();
    auto data = read_file(iso("l2-fl13"));  // 32 kHz mono, 49 frames
    const auto stereo = read_file(iso("l2-fl12"));  // 48 kHz stereo, 49 frames
    data.insert(data.end(), stereo.begin(), stereo.end());
    write(dir / "mixed.mp2", data);
    const result r = run("decode -q mixed.mp2 -o mixed.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("format changes at byte 7056 to 48000 Hz stereo"), std::string::npos) << r.err;
    const std::string wav = slurp(dir / "mixed.wav");
    EXPECT_EQ(le16(wav, 22), 1u);
    EXPECT_EQ(le32(wav, 24), 32000u);
    EXPECT_EQ(wav.size() - 44, 98u * 1152u * 2u);  // every frame, as mono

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
    const result r = run("decode -q --raw - -o -", iso("l1-fl8").string());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out == library_pcm(read_file(iso("l1-fl8"))));
    const result info = run("info -", iso("l1-fl8").string());
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(lines(info.out), 1 + 49 + 2);  // column names, frames, summary
}

TEST_F(Cli, InfoShowsFreeFormatLengths) {
    KAVOMAD2_REQUIRE_VECTORS();
    const result r = run("info '" + (vectors_dir() / "extra" / "l2-nonstandard-fl1_fl2_ff.bit").string() + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("      1152 I       free 32000 joint    1   1   0    576 OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      1728 I       free 44100 joint    3   1   1    420 OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("free format 7"), std::string::npos) << r.out;
}

TEST_F(Cli, DevicesPipesAndLinksAreWrittenNotReplaced) {
    KAVOMAD2_REQUIRE_VECTORS();
    const std::string expected = library_pcm(read_file(iso("l1-fl4")));
    // a FIFO with a reader: written in place, still a FIFO afterwards
    ASSERT_EQ(std::system(("mkfifo '" + (dir / "pipe").string() + "'").c_str()), 0);
    const result r = run("decode -q --raw '" + iso("l1-fl4").string() + "' -o pipe & cat '" + (dir / "pipe").string() + "' > '" + (dir / "got.pcm").string() + "'; wait $!");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_TRUE(slurp(dir / "got.pcm") == expected);
    // a symbolic link: the file it names receives the output
    { std::ofstream(dir / "real.pcm") << "old"; }
    fs::create_symlink("real.pcm", dir / "link.pcm");
    EXPECT_EQ(run("decode -q --raw '" + iso("l1-fl4").string() + "' -o link.pcm").code, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.pcm"));
    EXPECT_TRUE(slurp(dir / "real.pcm") == expected);
    // the null device stays a device
    if (fs::is_character_file("/dev/null")) {
        EXPECT_EQ(run("decode -q '" + iso("l1-fl4").string() + "' -o /dev/null").code, 0);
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
         {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 0xFF, 0xFF, 0xFF, 0x7F,
          0x50, 0},
         false},
        {"pcm.wav",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 2, 0, 0, 0, 1, 0, 'd', 'a', 't', 'a',
          4, 0, 0, 0, 1, 2, 3, 4},
         true},
        {"sync.mp2", {0xFF, 0xFD, 0x90}, true},
    };
    for (const auto& in : inputs) write(dir / in.name, in.data);
    fs::create_directories(dir / "folder");
    struct { const char* args; int code; } cases[] = {
        {"decode missing.mp2", 1}, {"decode empty.mp2", 1}, {"decode junk.mp2", 1}, {"decode tag.mp2", 1},
        {"decode riff.wav -o out.wav", 1}, {"decode pcm.wav -o out.wav", 1},   {"decode sync.mp2", 1}, {"decode folder", 1},
        {"info missing.mp2", 1},   {"info junk.mp2", 1},    {"info tag.mp2", 1},
        {"decode --bogus", 2},     {"decode a.mp2 b.mp2", 2}, {"decode -j 0 a -d x", 2}, {"decode -o", 2},
        {"frobnicate", 2},         {"decode riff.wav -o riff.wav", 2}, {"decode -d . riff.wav", 2},         {"", 2},                  {"info", 2},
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
    const result batch = run("decode -q -j 2 junk.mp2 missing.mp2 -d out");
    EXPECT_EQ(batch.code, 1);
    EXPECT_EQ(lines(batch.err), 2) << batch.err;
}

TEST_F(Cli, EveryDamagedStreamEndsWithADefinedOutcome) {
    KAVOMAD2_REQUIRE_VECTORS();
    for (const auto& e : fs::directory_iterator(vectors_dir() / "extra")) {
        if (e.path().extension() != ".bit") continue;
        const std::string name = e.path().stem().string();
        const result r = run("decode -q '" + e.path().string() + "' -o out.wav");
        ASSERT_TRUE(r.code == 0 || r.code == 1) << name << ": " << r.code;
        EXPECT_EQ(fs::exists(dir / "out.wav"), r.code == 0) << name;
        if (r.code == 1) {
            EXPECT_EQ(lines(r.err), 1) << name << ": " << r.err;
        }
        EXPECT_EQ(run("info '" + e.path().string() + "'").code, r.code) << name;
        fs::remove(dir / "out.wav");
    }
}

TEST_F(Cli, HelpListsEveryOption) {
    const result r = run("decode --help");
    EXPECT_EQ(r.code, 0);
    for (const char* opt : {"-o OUT", "--raw", "-d DIR", "-j N", "--conceal=repeat", "--conceal=silence", "-q",
                            "--help"}) {
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    }
    EXPECT_EQ(run("--help").code, 0);
    EXPECT_EQ(run("info --help").code, 0);
}

}  // namespace
}  // namespace kavomad2::test
