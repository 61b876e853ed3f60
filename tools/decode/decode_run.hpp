// One input decoded to one output: the frames of a StreamDecoder written to a
// pcm_sink in the first frame's rate and channels and the sample format of
// the options (other channel counts converted, other rates resampled, or
// written as they are with a warning where they cannot be), and the summary.  The drivers
// (memory_input, stdin_input, batch) feed it; it does not know where the bytes
// come from.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "kavomad2.hpp"
#include "options.hpp"
#include "pcm_sink.hpp"
#include "resample.hpp"

namespace kavomad2::cli {

// Where the messages of one input go (one line each, without the newline).
using reporter = std::function<void(const std::string&)>;

class decode_run {
public:
    decode_run(const decode_options& o, const std::string& output, const reporter& say)
        : o_(o), output_(output), say_(say), dec_(o.stream) {}
    decode_run(const decode_run&) = delete;
    decode_run& operator=(const decode_run&) = delete;

    // Stream offsets in messages count from here (the bytes before the audio).
    void set_base(std::uint64_t base) { base_ = base; }
    // The output's format, when the first frame given is not the stream's
    // first (a slice after a seek): the stream's first frame's.
    // (channels: the stream's; one with --mono)
    void set_format(std::int32_t rate, std::int32_t channels) {
        out_rate_ = last_rate_ = rate;
        out_channels_ = last_channels_ = o_.stream.mono != Mono::none ? 1 : channels;
    }
    // Writes only the output samples (per channel, of the timeline this run
    // makes) from `skip` on, `count` of them: a slice.  The output is opened
    // with its first sample.
    void set_window(std::uint64_t skip, std::uint64_t count) {
        skip_ = skip;
        end_ = count > ~std::uint64_t{0} - skip ? ~std::uint64_t{0} : skip + count;
    }
    // The slice of the options (--start, --duration, --to) placed at the rate
    // of the first frame given, when it comes: for input read as it arrives,
    // decoded and discarded up to the start.
    void set_slice_at_first_frame() { slice_pending_ = true; }
    // Whether the window is complete (nothing more will be written).
    bool window_full() const noexcept { return position_ >= end_; }
    // Output samples per channel made so far, in the window or not.
    std::uint64_t position() const noexcept { return position_; }

    // Decodes more input; false once writing has failed.
    bool feed(std::span<const std::uint8_t> audio);

    // The end of the input: the last frames, the output completed, the
    // summary; returns the exit code.  had_audio tells "no decodable frame"
    // from "no MPEG audio in the input" (and a window that began after the
    // end from both).
    int finish(bool had_audio);

    // For frames decoded elsewhere (a SeekableDecoder): one frame, and the
    // end with the statistics of the decoder that gave them.
    void frame(const StreamFrame& f) { on_frame(f); }
    int complete(bool had_audio, const StreamStats& stats);
    bool failed() const noexcept { return failed_; }

    // For samples decoded in parts (-j): the output opened in the format
    // set_format gave, for writes at offsets; false when it cannot be opened
    // (complete() says why) or written so (positional is then false).
    // (expected_samples: an estimate, for the map of the output)
    bool open_positional(bool& positional, std::uint64_t expected_samples);
    // The library's PCM (in the options' stream format: int16 for s16, int32
    // for s24 and s32, float for f32; `values` of them, suitably aligned) at
    // the output's sample per channel `sample` on (of this run's output;
    // from several threads at once); false with `error` set when writing
    // fails.
    bool write_at(std::uint64_t sample, const void* pcm, std::size_t values, std::string& error) const;
    // The parts' totals, before complete(): samples per channel written and
    // the lengths of their frames.
    void parts_written(std::uint64_t samples, std::uint64_t frame_bytes);

    // The output's sampling rate (0 before the first frame).
    std::int32_t rate() const noexcept { return out_rate_; }
    // Seconds of audio written so far.
    double seconds() const { return out_rate_ > 0 ? static_cast<double>(samples_per_channel_) / out_rate_ : 0.0; }

private:
    void on_frame(const StreamFrame& f);
    // The steps of on_frame and complete in the output's sample type.
    template <class Sample>
    void on_samples(const StreamFrame& f, std::span<const Sample> pcm);
    template <class Sample>
    void end_segment();
    template <class Sample>
    void write(std::span<const Sample> pcm);
    void summary(const StreamStats& s) const;
    void full_summary(const StreamStats& s) const;

    const decode_options& o_;
    const std::string& output_;
    const reporter& say_;
    StreamDecoder dec_;
    pcm_sink sink_;
    std::string error_;
    bool opened_ = false, failed_ = false, slice_pending_ = false;
    std::int32_t out_rate_ = 0, out_channels_ = 0, last_rate_ = 0, last_channels_ = 0;
    std::uint64_t samples_per_channel_ = 0;  // written
    std::uint64_t position_ = 0;             // made (the window's timeline)
    std::uint64_t skip_ = 0, end_ = ~std::uint64_t{0};
    std::uint64_t format_changes_ = 0;
    std::uint64_t frame_bytes_ = 0;  // the length of the frames handed out
    std::uint64_t base_ = 0;
    // per sample type (int16 for s16, int32 for s24 and s32, float for f32):
    // a frame of another channel count converted, and the resampler's output; a frame's samples copied where
    // the library's buffer would not be aligned for them
    std::tuple<std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<float>> converted_, resampled_,
        aligned_;
    resampler resampler_;  // a segment at another rate than the output's
};

}  // namespace kavomad2::cli
