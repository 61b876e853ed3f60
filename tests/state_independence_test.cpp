// The library keeps no mutable data of its own: states decoding different
// streams, interleaved on one thread or at once on several threads, give
// exactly what each gives alone.  (Run under ThreadSanitizer in CI.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/decoder.hpp"
#include "kavomad2.h"
#include "kavomad2x.h"
#include "precise/state.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

// One stream decoded call by call, as decode_stream does; with `precise`
// through the precise path (api::decode_frame_precise) into a history of its own.
class host {
public:
    explicit host(const std::vector<std::uint8_t>& data, bool precise = false)
        : block_(new std::uint8_t[data.size()]), end_(block_.get() + data.size()) {
        std::copy(data.begin(), data.end(), block_.get());
        KavoMPEGAudioDecode2Init(state_.get(), &header_);
        if (precise) {
            precise_ = std::make_unique<precise::precise_state>();
            precise::reset(*precise_);
        }
        io_.input = block_.get();
        io_.output = pcm_.data();
    }
    ~host() { KavoMPEGAudioDecode2Exit(state_.get()); }
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    // Decodes the next frame; false once the stream has ended.
    bool step() {
        if (done_) return false;
        io_.input_bits = static_cast<std::int32_t>((end_ - io_.input) * 8);
        if (precise_ != nullptr) {
            api::decode_frame_precise(io_, *state_, *precise_);
        } else {
            KavoMPEGAudioDecode2(&io_, state_.get(), &header_);
        }
        if (io_.status != STATUS_OK) return !(done_ = true);
        frames_.emplace_back(pcm_.begin(), pcm_.begin() + io_.output_bytes / 2);
        if (io_.input >= end_) done_ = true;
        return true;
    }
    const std::vector<std::vector<std::int16_t>>& frames() const { return frames_; }
    std::int32_t final_status() const { return io_.status; }

private:
    std::unique_ptr<std::uint8_t[]> block_;
    const std::uint8_t* end_;
    std::unique_ptr<decoder_state> state_ = std::make_unique<decoder_state>();
    std::unique_ptr<precise::precise_state> precise_;
    frame_header header_{};
    std::vector<std::int16_t> pcm_ = std::vector<std::int16_t>(KAVOMAD2_MAX_FRAME_SAMPLES);
    decode_io io_{};
    bool done_ = false;
    std::vector<std::vector<std::int16_t>> frames_;
};

// Streams of both layers, every mode and all four Layer II allocation tables,
// so that interleaved states keep switching tables and channel counts.
const std::vector<std::string> kStreams = {"l2-fl10", "l1-fl1", "l2-fl13", "l1-fl4", "l2-fl12", "l2-fl14", "l1-fl5"};

std::vector<std::uint8_t> stream(const std::string& name) { return read_file(vectors_dir() / "iso" / (name + ".bit")); }

TEST(StateIndependence, InterleavedStatesGiveWhatEachGivesAlone) {
    KAVOMAD2_REQUIRE_VECTORS();
    for (std::size_t i = 0; i + 1 < kStreams.size(); ++i) {
        const auto a = stream(kStreams[i]);
        const auto b = stream(kStreams[i + 1]);
        const decoded_stream alone_a = decode_stream(a);
        const decoded_stream alone_b = decode_stream(b);
        ASSERT_FALSE(alone_a.frames.empty());
        ASSERT_FALSE(alone_b.frames.empty());
        host ha(a), hb(b);
        // frame by frame in turn, then two of one for one of the other
        for (int turn = 0;; ++turn) {
            const bool more_a = ha.step();
            const bool more_b = hb.step();
            const bool again_a = turn % 3 == 0 && ha.step();
            if (!more_a && !more_b && !again_a) break;
        }
        EXPECT_EQ(ha.frames(), alone_a.frames) << kStreams[i] << " beside " << kStreams[i + 1];
        EXPECT_EQ(hb.frames(), alone_b.frames) << kStreams[i + 1] << " beside " << kStreams[i];
        EXPECT_EQ(ha.final_status(), alone_a.final_status);
        EXPECT_EQ(hb.final_status(), alone_b.final_status);
    }
}

TEST(StateIndependence, StatesOnSeveralThreadsGiveWhatEachGivesAlone) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<decoded_stream> alone;
    for (const auto& name : kStreams) {
        data.push_back(stream(name));
        alone.push_back(decode_stream(data.back()));
    }
    // Each thread decodes every stream, starting at a different one, frame by
    // frame with two states in turn; all results are compared afterwards.
    constexpr int kThreads = 4;
    std::vector<std::vector<std::vector<std::vector<std::int16_t>>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            got[t].resize(data.size());
            for (std::size_t k = 0; k < data.size(); k += 2) {
                const std::size_t s0 = (k + static_cast<std::size_t>(t)) % data.size();
                const std::size_t s1 = (s0 + 1) % data.size();
                host h0(data[s0]), h1(data[s1]);
                for (bool more = true; more;) {
                    const bool more0 = h0.step();
                    const bool more1 = h1.step();
                    more = more0 || more1;
                }
                got[t][s0] = h0.frames();
                got[t][s1] = h1.frames();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t s = 0; s < data.size(); ++s) {
            EXPECT_EQ(got[t][s], alone[s].frames) << kStreams[s] << " on thread " << t;
        }
    }
}

TEST(StateIndependence, PreciseStatesOnSeveralThreadsGiveWhatEachGivesAlone) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<std::vector<std::vector<std::int16_t>>> alone;
    for (const auto& name : kStreams) {
        data.push_back(stream(name));
        host h(data.back(), true);
        while (h.step()) {
        }
        alone.push_back(h.frames());
        ASSERT_FALSE(alone.back().empty());
    }
    // Each thread decodes every stream through the precise path beside another
    // through the contract, frame by frame in turn.
    constexpr int kThreads = 4;
    std::vector<std::vector<std::vector<std::vector<std::int16_t>>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            got[t].resize(data.size());
            for (std::size_t k = 0; k < data.size(); ++k) {
                const std::size_t s = (k + static_cast<std::size_t>(t)) % data.size();
                host precise_host(data[s], true);
                host contract_host(data[(s + 1) % data.size()]);
                for (bool more = true; more;) {
                    const bool more0 = precise_host.step();
                    const bool more1 = contract_host.step();
                    more = more0 || more1;
                }
                got[t][s] = precise_host.frames();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t s = 0; s < data.size(); ++s) {
            EXPECT_EQ(got[t][s], alone[s]) << kStreams[s] << " on thread " << t;
        }
    }
}

// The extended decoder on several threads at once, each state with its own
// stream (MPEG-1 and lower-rate fixtures, so the tables switch), gives what
// one thread gives.
std::vector<std::int16_t> decode_extended(const std::vector<std::uint8_t>& data) {
    auto st = std::make_unique<kavomad2x_state>();
    kavomad2x_init(st.get());
    std::vector<std::int16_t> pcm(KAVOMAD2X_MAX_FRAME_SAMPLES), out;
    kavomad2x_result r;
    for (std::size_t at = 0;;) {
        const std::int32_t s =
            kavomad2x_decode(st.get(), nullptr, data.data() + at, data.size() - at, pcm.data(), pcm.size(), &r);
        if (s == KAVOMAD2X_OK) out.insert(out.end(), pcm.begin(), pcm.begin() + r.samples_per_channel * r.channels);
        if (s == KAVOMAD2X_NO_SYNC) break;
        at += static_cast<std::size_t>(r.next);
    }
    return out;
}

TEST(StateIndependence, ExtendedStatesOnThreads) {
    const std::filesystem::path dir = KAVOMAD2_TEST_STREAMS_DIR;
    std::vector<std::vector<std::uint8_t>> streams;
    for (const char* name : {"twolame-24000-joint-96-lsf.mp2", "twolame-48000-stereo-384.mp2",
                             "twolame-32000-mono-64-scf63.mp2", "twolame-44100-stereo-256.mp2"}) {
        streams.push_back(read_file(dir / name));
        ASSERT_FALSE(streams.back().empty()) << name;
    }
    std::vector<std::vector<std::int16_t>> alone, together(streams.size());
    for (const auto& s : streams) alone.push_back(decode_extended(s));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 4; ++k) together[i] = decode_extended(streams[i]);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(together, alone);
}

}  // namespace
}  // namespace kavomad2::test
