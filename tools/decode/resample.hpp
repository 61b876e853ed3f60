// Sampling-rate conversion of later segments of a stream whose rate changes,
// to the output's rate (libsoxr, no dither), so that a WAV file keeps one
// correct rate and the timeline of the stream.  The samples are converted in
// the output's format: s16 as 16-bit integers (high quality, 20 bits), s32 as
// 32-bit integers and f32 as floats (very high quality, 28 bits), s24 as
// 32-bit integers scaled by 256 and rounded back to 24 bits, saturated.
// Without libsoxr in the build (available() false) nothing is converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "wav_header.hpp"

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
    // The sample type is the format's: int16 (s16), int32 (s24, s32), float
    // (f32); the same format for every segment of a resampler.
    template <class Sample>
    bool start(std::uint32_t in_rate, std::uint32_t out_rate, unsigned channels, sample_format format,
               std::vector<Sample>& out);
    // Whether a segment is being converted.
    bool active() const noexcept { return impl_ != nullptr; }
    // Converts interleaved samples, appending what is ready to out.
    template <class Sample>
    void process(std::span<const Sample> in, std::vector<Sample>& out);
    // Ends the segment in progress, appending its last samples to out.
    template <class Sample>
    void finish(std::vector<Sample>& out);

private:
    struct impl;
    // The untyped steps: in of `frames` sample frames (null: the end), out of
    // room frames; returns the frames made.
    std::size_t run(const void* in, std::size_t frames, void* out, std::size_t room);
    void stop();
    impl* impl_ = nullptr;
};

}  // namespace kavomad2::cli
