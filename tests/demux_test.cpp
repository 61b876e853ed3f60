// Containers and what is not Layer I/II: the signatures and frame runs that
// tell them apart, the PCM of a Layer II stream muxed into each container
// (made here by twolame and ffmpeg, -c:a copy) equal to that of the stream
// itself, and the refusals that name Layer III, another codec, or a container
// this build cannot open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "avformat_reader.hpp"
#include "sniff.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

namespace fs = std::filesystem;
using demux::container;

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> b, std::size_t size = 0) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
    if (v.size() < size) v.resize(size, 0);
    return v;
}
// The bytes of a literal (NUL bytes included), zero-filled to `size`.
template <std::size_t N>
std::vector<std::uint8_t> text(const char (&s)[N], std::size_t size = 64) {
    std::vector<std::uint8_t> v(std::max(size, N - 1), 0);
    for (std::size_t k = 0; k + 1 < N; ++k) v[k] = static_cast<std::uint8_t>(s[k]);
    return v;
}
std::vector<std::uint8_t> ts_packets(std::size_t period, std::size_t first, std::size_t count) {
    std::vector<std::uint8_t> v(first + period * count, 0x11);
    for (std::size_t k = 0; k < count; ++k) v[first + k * period] = 0x47;
    return v;
}

// A 48 kHz 64 kbit/s mono Layer II frame: 192 bytes, as long as an M2TS
// packet, with 0x47 where an M2TS packet has its sync byte.
std::vector<std::uint8_t> frames_like_m2ts(int count) {
    std::vector<std::uint8_t> frame(192, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFD;  // MPEG-1 Layer II, no CRC
    frame[2] = 0x44;  // 64 kbit/s, 48 kHz
    frame[3] = 0xC0;  // mono
    frame[4] = 0x47;
    std::vector<std::uint8_t> v;
    for (int k = 0; k < count; ++k) v.insert(v.end(), frame.begin(), frame.end());
    return v;
}

TEST(Sniff, Signatures) {
    struct row {
        const char* what;
        std::vector<std::uint8_t> head;
        container expected;
    };
    const std::vector<row> rows = {
        {"pack header", bytes_of({0x00, 0x00, 0x01, 0xBA}, 64), container::mpeg_ps},
        {"EBML", bytes_of({0x1A, 0x45, 0xDF, 0xA3}, 64), container::matroska},
        {"ASF", bytes_of({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}, 64), container::asf},
        {"AVI",
         text("RIFF\x10\x00\x00\x00"
              "AVI LIST"),
         container::avi},
        {"CDXA",
         text("RIFF\x10\x00\x00\x00"
              "CDXAfmt "),
         container::vcd_cdxa},
        {"WAVE stays the tag parser's",
         text("RIFF\x10\x00\x00\x00"
              "WAVEfmt "),
         container::none},
        {"ftyp",
         text("\x00\x00\x00\x20"
              "ftypisom"),
         container::mp4},
        {"moov first",
         text("\x00\x00\x10\x00"
              "moov"),
         container::mp4},
        {"a box too small",
         text("\x00\x00\x00\x04"
              "ftyp"),
         container::none},
        {"Ogg", text("OggS"), container::ogg},
        {"FLV", text("FLV\x01"), container::flv},
        {"TS 188", ts_packets(188, 0, 5), container::mpeg_ts},
        {"TS 204", ts_packets(204, 0, 5), container::mpeg_ts},
        {"M2TS 192", ts_packets(192, 4, 5), container::m2ts},
        {"TS, two packets only", ts_packets(188, 0, 2), container::mpeg_ts},
        {"one 0x47 is no TS", ts_packets(188, 0, 1), container::none},
        {"a broken packet sync",
         [] {
             auto v = ts_packets(188, 0, 5);
             v[3 * 188] = 0;
             return v;
         }(),
         container::none},
        {"ID3v2", text("ID3\x04\x00\x00\x00\x00\x00\x10"), container::none},
        {"empty", {}, container::none},
    };
    for (const row& r : rows) EXPECT_EQ(demux::sniff_container(r.head), r.expected) << r.what;
}

TEST(Sniff, FrameRuns) {
    // Layer II (48 kHz 64 kbit/s: 192 bytes), after junk
    std::vector<std::uint8_t> l2(7, 0x55);
    const auto frames = frames_like_m2ts(3);
    l2.insert(l2.end(), frames.begin(), frames.end());
    EXPECT_EQ(demux::first_frame_run(l2).layer, 2);
    EXPECT_EQ(demux::first_frame_run(l2).offset, 7u);
    // two frames are no run of three; a run of two is asked for
    const auto two = frames_like_m2ts(2);
    EXPECT_EQ(demux::first_frame_run(two).layer, 0);
    // (the second header is there, the frame after it not)
    EXPECT_EQ(demux::first_frame_run(two, 2).layer, 2);

    // Layer III: MPEG-1 128 kbit/s 44.1 kHz (417 bytes, 418 padded), and
    // MPEG-2 64 kbit/s 22.05 kHz (72 x rate: 208 bytes)
    auto layer3 = [](std::uint8_t b1, std::uint8_t b2, std::vector<std::size_t> lengths) {
        std::vector<std::uint8_t> v;
        for (std::size_t n : lengths) {
            std::vector<std::uint8_t> f(n, 0);
            f[0] = 0xFF;
            f[1] = b1;
            f[2] = static_cast<std::uint8_t>(b2 | (n % 2 == 0 && b1 == 0xFB ? 0x02 : 0));
            v.insert(v.end(), f.begin(), f.end());
        }
        return v;
    };
    EXPECT_EQ(demux::first_frame_run(layer3(0xFB, 0x90, {417, 418, 417, 418})).layer, 3);
    EXPECT_EQ(demux::first_frame_run(layer3(0xF3, 0x80, {208, 208, 208})).layer, 3);
    // a header whose frame does not end at the next one starts no run
    EXPECT_EQ(demux::first_frame_run(layer3(0xFB, 0x90, {417, 400, 417, 418})).layer, 0);
    // free format (bitrate index 0) has no length to follow
    EXPECT_EQ(demux::first_frame_run(layer3(0xFB, 0x00, {417, 417, 417})).layer, 0);
    // reserved version, layer, rate, and the bad bitrate index
    for (const auto& [b1, b2] :
         std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0xEB, 0x90}, {0xF9, 0x90}, {0xFB, 0x9C}, {0xFB, 0xF0}}) {
        EXPECT_EQ(demux::first_frame_run(layer3(b1, b2, {417, 417, 417})).layer, 0) << int{b1} << " " << int{b2};
    }
}

// A Layer II stream can look like M2TS to the signature alone: its own
// frame run wins (checked through the tool below).
TEST(Sniff, ElementaryStreamWithAnM2tsPattern) {
    const auto v = frames_like_m2ts(8);
    EXPECT_EQ(demux::sniff_container(v), container::m2ts);
    EXPECT_EQ(demux::first_frame_run(v).layer, 2);
    EXPECT_EQ(demux::first_frame_run(v).offset, 0u);
}

struct result {
    int code = -1;
    std::string err;
};

bool have(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of every test, made once: the Layer II stream (44.1 kHz, so that
// padded and unpadded frames meet packet boundaries anywhere), its decode,
// and the streams that are refused.
class Containers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("kavomad2_demux_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        tools_ = have("ffmpeg") && have("twolame");
        if (!tools_) return;
        made_ = sh("ffmpeg -v fatal -y -f lavfi -i 'sine=f=440:d=3:r=44100' -f lavfi -i 'sine=f=660:d=3:r=44100' "
                   "-filter_complex amerge -ac 2 s.wav && twolame --quiet -b 160 s.wav a.mp2 && "
                   "'" KAVOMAD2_CLI "' decode -q a.mp2 -o a.wav")
                    .code == 0;
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    void SetUp() override {
        if (!tools_) GTEST_SKIP() << "ffmpeg or twolame is not installed";
        ASSERT_TRUE(made_) << "the Layer II stream could not be made";
    }

    static result sh(const std::string& command) {
        const fs::path err = dir_ / ".stderr";
        const std::string cmd = "cd '" + dir_.string() + "' && { " + command + "; } 2>'" + err.string() + "'";
        const int status = std::system(cmd.c_str());
        result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = slurp(err);
        return r;
    }
    static result tool(const std::string& args) { return sh("'" KAVOMAD2_CLI "' " + args); }
    static std::string file(const std::string& name) { return slurp(dir_ / name); }
    // Whether containers open in this build on this machine.
    static bool can_open() {
        std::string why;
        return demux::avformat_available(why);
    }

    static inline fs::path dir_;
    static inline bool tools_ = false, made_ = false;
};

// Each container (by its usual extension, with the muxer ffmpeg takes for
// it) gives the PCM of the stream it holds, byte for byte, or without
// libavformat a message naming it.
TEST_F(Containers, EachGivesTheStreamsPcm) {
    struct row {
        const char* name;
        const char* muxer;  // ffmpeg -f, or "" for the extension's
        const char* named;  // in the message of a build without libavformat
    };
    const row rows[] = {
        {"x.ts", "", "MPEG-TS"},      {"x.m2ts", "", "M2TS"},      {"x.vob", "vob", "MPEG-PS"},
        {"x.mpg", "mpeg", "MPEG-PS"}, {"x.dat", "vcd", "MPEG-PS"}, {"x.mkv", "", "Matroska"},
        {"x.avi", "", "AVI"},         {"x.mp4", "", "MP4"},        {"x.mov", "", "MP4/MOV"},
    };
    const std::string reference = file("a.wav");
    ASSERT_GT(reference.size(), 100000u);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string muxer = *r.muxer ? std::string(" -f ") + r.muxer : std::string();
        ASSERT_EQ(sh(std::string("ffmpeg -v fatal -y -i a.mp2 -c:a copy") + muxer + " " + r.name).code, 0);
        const result d = tool(std::string("decode -q ") + r.name + " -o out.wav");
        if (!can_open()) {
            EXPECT_EQ(d.code, 1);
            EXPECT_NE(d.err.find(r.named), std::string::npos) << d.err;
            EXPECT_NE(d.err.find("cannot open it"), std::string::npos) << d.err;
            continue;
        }
        EXPECT_EQ(d.code, 0) << d.err;
        EXPECT_TRUE(file("out.wav") == reference) << "the PCM differs from the stream's";
        fs::remove(dir_ / "out.wav");
    }
}

// The paths around the decode: standard input, a batch, a slice, the choice
// among several streams, and the streams that are not Layer I/II.
TEST_F(Containers, StreamsAndPaths) {
    if (!can_open()) GTEST_SKIP() << "this build cannot open containers";
    ASSERT_EQ(sh("ffmpeg -v fatal -y -f lavfi -i testsrc=d=3:s=64x48 -i a.mp2 -map 0:v -map 1:a -map 1:a "
                 "-c:v mpeg2video -c:a copy multi.ts && ffmpeg -v fatal -y -i a.mp2 -c:a copy x.mkv")
                  .code,
              0);
    const std::string reference = file("a.wav");
    // the first Layer II stream, said to be one of two; and the second by number
    result r = tool("decode multi.ts -o first.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("stream #1, the first of 2"), std::string::npos) << r.err;
    EXPECT_TRUE(file("first.wav") == reference);
    EXPECT_EQ(tool("decode -q --stream 2 multi.ts -o second.wav").code, 0);
    EXPECT_TRUE(file("second.wav") == reference);
    // standard input (read whole) and a batch
    EXPECT_EQ(sh("cat multi.ts | '" KAVOMAD2_CLI "' decode -q - > piped.wav").code, 0);
    EXPECT_EQ(file("piped.wav").substr(44), reference.substr(44));  // (a pipe's WAV header gives no sizes)
    EXPECT_EQ(tool("decode -q -j 2 -d batch multi.ts x.mkv").code, 0);
    EXPECT_TRUE(file("batch/multi.wav") == reference && file("batch/x.wav") == reference);
    // a slice equals the slice of the stream
    EXPECT_EQ(tool("decode -q --raw --start 0.5 --duration 1.25 x.mkv -o slice.pcm").code, 0);
    EXPECT_EQ(tool("decode -q --raw --start 0.5 --duration 1.25 a.mp2 -o slice-ref.pcm").code, 0);
    EXPECT_EQ(file("slice.pcm").size(), 55125u * 4);
    EXPECT_TRUE(file("slice.pcm") == file("slice-ref.pcm"));
    r = tool("decode -q --start 9 x.mkv -o late.wav");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("beyond the end"), std::string::npos) << r.err;
    // a stream that is not there or not Layer I/II
    r = tool("decode -q --stream 0 multi.ts -o x.wav");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("stream #0 is video mpeg2video"), std::string::npos) << r.err;
    r = tool("decode -q --stream 7 multi.ts -o x.wav");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no such stream (#0 video mpeg2video, #1 audio mp2, #2 audio mp2)"), std::string::npos)
        << r.err;
    EXPECT_EQ(tool("decode --stream x multi.ts").code, 2);
}

// What is not Layer I/II exits 1 and says what it is, as a file and on
// standard input; an elementary stream that looks like M2TS is decoded.
TEST_F(Containers, WhatIsNotLayer12IsNamed) {
    const bool lame = sh("ffmpeg -v fatal -y -i s.wav -c:a libmp3lame -b:a 128k a.mp3").code == 0;
    const bool aac =
        sh("ffmpeg -v fatal -y -i s.wav -c:a aac aac.mp4 && ffmpeg -v fatal -y -i s.wav -c:a aac aac.aac").code == 0;
    if (lame) {
        ASSERT_EQ(sh("ffmpeg -v fatal -y -i a.mp3 -c:a copy mp3.mkv").code, 0);
        for (const char* in : {"a.mp3", "- < a.mp3"}) {
            const result r = tool(std::string("decode -q -o x.wav ") + in);
            EXPECT_EQ(r.code, 1) << in;
            EXPECT_NE(r.err.find("Layer III (MP3) is not decoded by kavomad2"), std::string::npos) << r.err;
        }
        const result r = tool("decode -q mp3.mkv -o x.wav");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(can_open() ? "Layer III (MP3)" : "Matroska"), std::string::npos) << r.err;
    }
    if (aac) {
        const result r = tool("decode -q aac.aac -o x.wav");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("AAC audio (ADTS), not MPEG audio Layer I/II"), std::string::npos) << r.err;
    }
    if (aac && can_open()) {
        const result r = tool("decode -q aac.mp4 -o x.wav");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("no MPEG audio Layer I/II stream in this MP4/MOV container (streams: #0 audio aac)"),
                  std::string::npos)
            << r.err;
    }
    // frames whose bytes repeat every 192 bytes with 0x47 at 4
    {
        const auto v = frames_like_m2ts(40);
        std::ofstream o(dir_ / "m2ts-like.mp2", std::ios::binary);
        o.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    }
    // decoded, on the elementary path: libavformat is not even loaded
    for (const char* in : {"m2ts-like.mp2", "a.mp2"}) {
        const result r = sh("LD_DEBUG=files '" KAVOMAD2_CLI "' decode " + std::string(in) + " -o x.wav");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(" frames, "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("libavformat"), std::string::npos) << in << ": libavformat was loaded";
    }
    if (!lame || !aac) GTEST_SKIP() << "ffmpeg lacks the MP3 or AAC encoder: those refusals were not checked";
}

}  // namespace
}  // namespace kavomad2::test
