// Sampling-rate conversion of later segments of a stream whose rate changes,
// to the output's rate (libsoxr, high quality), so that a WAV file keeps one
// correct rate and the timeline of the stream.  Without libsoxr in the build
// (available() false) nothing is converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kavomad2::cli {

class resampler {
public:
    resampler();
    ~resampler();
    resampler(const resampler&) = delete;
    resampler& operator=(const resampler&) = delete;

    // Whether rates are converted: the build has the converter and, where it
    // is loaded at run time, it could be loaded.
    static bool available() noexcept;
    // Why not, when available() is false: one clause for a message.
    static const char* unavailable_reason() noexcept;

    // Ends the segment in progress (its last samples appended to out) and,
    // when in_rate differs from out_rate, starts converting a new one of
    // `channels` interleaved channels.  False when the converter cannot start.
    bool start(std::uint32_t in_rate, std::uint32_t out_rate, unsigned channels, std::vector<std::int16_t>& out);
    // Whether a segment is being converted.
    bool active() const noexcept { return impl_ != nullptr; }
    // Converts interleaved samples, appending what is ready to out.
    void process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out);
    // Ends the segment in progress, appending its last samples to out.
    void finish(std::vector<std::int16_t>& out);

private:
    struct impl;
    impl* impl_ = nullptr;
};

}  // namespace kavomad2::cli
