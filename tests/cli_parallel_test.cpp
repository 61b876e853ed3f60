// kavomad2 decode -j N FILE: the bytes (WAV and raw, whole and sliced) and
// the messages of one thread, on long streams made of the ISO streams, clean
// and damaged (CRC mismatches in runs, so that parts begin after failed
// frames; lost frames, which the computed positions cannot see; junk), and
// the fallbacks to one thread, each said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "kavomad2.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void write(const fs::path& p, const std::vector<std::uint8_t>& data) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class CliParallel : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kavomad2_cli_parallel_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    struct outcome {
        int code;
        std::string err;  // the output's name taken out
        std::string bytes;
    };
    // decode ARGS -o OUT, with the output read back.
    outcome decode(const std::string& args, const std::string& out = "out") const {
        const std::string cmd =
            "cd '" + dir.string() + "' && '" KAVOMAD2_CLI "' decode " + args + " -o " + out + " 2> err";
        const int status = std::system(cmd.c_str());
        outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / "err"), slurp(dir / out)};
        o.err = std::regex_replace(o.err, std::regex(" -> " + out + ";"), " -> OUT;");
        fs::remove(dir / out);
        return o;
    }

    fs::path dir;
};

std::vector<std::uint8_t> repeated(const std::string& name, int times) {
    const std::vector<std::uint8_t> one = read_file(vectors_dir() / "iso" / (name + ".bit"));
    std::vector<std::uint8_t> data;
    for (int i = 0; i < times; ++i) data.insert(data.end(), one.begin(), one.end());
    return data;
}

std::vector<std::uint64_t> frame_offsets(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint64_t> at;
    StreamDecoder dec;
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status == STATUS_OK) at.push_back(f.offset);
    };
    dec.feed(data, on_frame);
    dec.finish(on_frame);
    return at;
}

enum class damage { none, crc_runs, lost_and_junk };

std::vector<std::uint8_t> damaged(std::vector<std::uint8_t> data, damage d) {
    const std::vector<std::uint64_t> at = frame_offsets(data);
    if (d == damage::crc_runs) {
        // runs of 1 to 4 frames with a CRC mismatch (an allocation bit), every 61 frames
        for (std::size_t k = 30; k + 4 < at.size(); k += 61) {
            for (std::size_t i = 0; i < 1 + k % 4; ++i) data[static_cast<std::size_t>(at[k + i]) + 6] ^= 0x80;
        }
    } else if (d == damage::lost_and_junk) {
        // headers wiped (frames lost) and junk put in, far apart
        for (std::size_t k = 500; k + 1 < at.size(); k += 1733) {
            data[static_cast<std::size_t>(at[k])] = 0;
            data[static_cast<std::size_t>(at[k]) + 1] = 0;
        }
        const std::vector<std::uint8_t> junk(333, 0x5A);
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at[at.size() * 2 / 3]), junk.begin(), junk.end());
    }
    return data;
}

TEST_F(CliParallel, BytesAndMessagesOfOneThread) {
    KAVOMAD2_REQUIRE_VECTORS();
    struct stream_case {
        const char* name;
        int times;
    };
    // 48 kHz stereo with CRC (computed positions), 44.1 kHz with padding
    // (the frame index), Layer I, mono
    const std::vector<stream_case> streams = {{"l2-fl12", 160}, {"l2-fl11", 200}, {"l1-fl3", 280}, {"l2-fl13", 40}};
    // (the wide formats: parts in the format's bytes, s24 packed by the sink
    // from 32-bit words, odd data of mono s24 with its pad byte)
    const std::vector<std::string> args = {"",
                                           "--raw --contract",
                                           "--conceal=silence --start 1.7 --duration 40",
                                           "--raw --start 3001smp",
                                           "--format=f32",
                                           "--format=s24 --mono=left --start 3001smp",
                                           "--raw --format=s32 --mono=mix"};
    for (const stream_case& s : streams) {
        for (const damage d : {damage::none, damage::crc_runs, damage::lost_and_junk}) {
            write(dir / "in.mp2", damaged(repeated(s.name, s.times), d));
            for (const std::string& a : args) {
                SCOPED_TRACE(std::string(s.name) + " damage " + std::to_string(static_cast<int>(d)) + " [" + a + "]");
                const outcome one = decode(a + " in.mp2");
                ASSERT_EQ(one.code, 0) << one.err;
                ASSERT_GT(one.bytes.size(), 100000u);
                for (const char* j : {"-j 3", "-j8"}) {
                    const outcome many = decode(std::string(j) + " " + a + " in.mp2");
                    EXPECT_EQ(many.code, 0);
                    EXPECT_EQ(many.err, one.err) << j;
                    EXPECT_TRUE(many.bytes == one.bytes)
                        << j << ": " << many.bytes.size() << " bytes against " << one.bytes.size();
                }
            }
        }
    }
}

// The stream policies in a wide format, as the tool writes it: stale CRC
// words decode as --crc=ignore does, destroyed headers keep the length.
TEST_F(CliParallel, WideFormatsKeepThePolicies) {
    KAVOMAD2_REQUIRE_VECTORS();
    fs::copy_file(vectors_dir() / "extra" / "l2-nonstandard-free_format.bit", dir / "stale.bit");
    const outcome stale = decode("--raw --format=f32 stale.bit");
    ASSERT_EQ(stale.code, 0) << stale.err;
    EXPECT_FALSE(stale.bytes.empty());
    EXPECT_TRUE(stale.bytes == decode("--raw --format=f32 --crc=ignore stale.bit").bytes);
    EXPECT_FALSE(stale.bytes == decode("--raw --format=f32 --crc=check stale.bit").bytes);

    const std::vector<std::uint8_t> clean = repeated("l2-fl12", 8);
    write(dir / "clean.mp2", clean);
    write(dir / "lost.mp2", damaged(repeated("l2-fl12", 8), damage::lost_and_junk));
    const std::size_t samples = decode("--raw clean.mp2").bytes.size() / 2;
    ASSERT_GT(samples, 0u);
    for (const auto& [format, width] : {std::pair{"f32", 4u}, std::pair{"s24", 3u}, std::pair{"s32", 4u}}) {
        const outcome lost = decode(std::string("--raw --format=") + format + " lost.mp2");
        EXPECT_EQ(lost.code, 0) << lost.err;
        EXPECT_EQ(lost.bytes.size(), samples * width) << format;
    }
}

TEST_F(CliParallel, OneThreadWhereTheFileDoesNotSplit) {
    KAVOMAD2_REQUIRE_VECTORS();
    // 32 kHz mono, then 48 kHz stereo: resampled and converted in order
    std::vector<std::uint8_t> changes = repeated("l2-fl13", 40);
    const std::vector<std::uint8_t> b = repeated("l2-fl12", 60);
    changes.insert(changes.end(), b.begin(), b.end());
    write(dir / "changes.mp2", changes);
    write(dir / "in.mp2", repeated("l2-fl12", 100));
    write(dir / "short.mp2", repeated("l2-fl12", 2));
    struct fallback_case {
        std::string args, out, said;
    };
    const std::vector<fallback_case> cases = {
        {"-j 4 changes.mp2", "out", "decoded on one thread: the stream's format changes"},
        {"-j 4 - < in.mp2", "out", "decoded on one thread: the input is read as it arrives"},
        {"-j 4 in.mp2", "-", "decoded on one thread: standard output is written in order"},
        {"-j 4 short.mp2", "out", "decoded on one thread: the stream is too short to split"},
    };
    for (const fallback_case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string plain = std::regex_replace(c.args, std::regex("-j 4 "), "");
        const outcome one = decode(plain + (c.out == "-" ? " > stdout" : ""), c.out);
        const outcome many = decode(c.args + (c.out == "-" ? " > stdout" : ""), c.out);
        EXPECT_EQ(many.code, one.code);
        EXPECT_NE(many.err.find(c.said), std::string::npos) << many.err;
        EXPECT_EQ(many.bytes, one.bytes);
        // -q says nothing more than one thread does
        EXPECT_EQ(decode("-q " + c.args + (c.out == "-" ? " > stdout" : ""), c.out).err,
                  decode("-q " + plain + (c.out == "-" ? " > stdout" : ""), c.out).err);
    }
    // a batch keeps -j as the number of inputs at once
    fs::create_directories(dir / "o");
    EXPECT_EQ(
        std::system(("cd '" + dir.string() + "' && '" KAVOMAD2_CLI "' decode -q -j 2 in.mp2 changes.mp2 -d o").c_str()),
        0);
    EXPECT_TRUE(fs::exists(dir / "o" / "in.wav") && fs::exists(dir / "o" / "changes.wav"));
}

}  // namespace
}  // namespace kavomad2::test
