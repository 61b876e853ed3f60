// The stream decoder behind kavomad2x_stream_*: input in chunks of any size,
// the host policy (confirmation, resync, concealment, free format, the final
// frame) and its counters, handed out one step at a time (the pull form).
// One heap block per decoder, made at creation; no call allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kavomad2x.h"
#include "stream/walk.hpp"

namespace kavomad2::stream {

// The counters as an array: every field of the record after its first
// eight bytes is a count (kavomad2x.h), so arithmetic over all of them
// follows the record, whatever is added to it.
inline constexpr std::size_t counters_offset = 8;
inline constexpr std::size_t counter_count = (sizeof(kavomad2x_stream_stats) - counters_offset) / 8;
static_assert(offsetof(kavomad2x_stream_stats, frames_layer1) == counters_offset);
static_assert(counters_offset + 8 * counter_count == sizeof(kavomad2x_stream_stats));
// a - b, counter by counter.
kavomad2x_stream_stats difference(const kavomad2x_stream_stats& a, const kavomad2x_stream_stats& b) noexcept;
kavomad2x_stream_stats zero_stats() noexcept;

// Whether the options record holds known values (and fits what this build takes).
bool options_valid(const kavomad2x_stream_options& o) noexcept;
// The caller's record (null: the defaults) completed with the defaults.
bool read_options(const kavomad2x_stream_options* in, kavomad2x_stream_options& out) noexcept;
// The decoder's record for the stream options.
kavomad2x_options decoder_options(const kavomad2x_stream_options& o) noexcept;

class decoder {
public:
    static decoder* create(const kavomad2x_stream_options& options) noexcept;
    static void destroy(decoder* d) noexcept;

    // Takes up to `size` bytes; returns how many (0 after finish() until
    // next() has answered KAVOMAD2X_END).  (Inline: hosts feed single bytes.)
    std::size_t feed(const std::uint8_t* data, std::size_t size) noexcept {
        if (at_end_ || size == 0) return 0;
        // the unprocessed bytes move to the front when `size` bytes do not
        // fit after them (between calls fewer than `window` bytes wait, so at
        // least `window` bytes become free)
        if (capacity - fill_ < size && pos_ != 0) {
            std::memmove(buf_, buf_ + pos_, fill_ - pos_);
            base_ += pos_;
            fill_ -= pos_;
            pos_ = 0;
        }
        const std::size_t n = size < capacity - fill_ ? size : capacity - fill_;
        std::memcpy(buf_ + fill_, data, n);
        fill_ += n;
        return n;
    }
    bool ending() const noexcept { return at_end_; }
    // Whether fed input waits (or the end of an input is not handed out
    // yet, or steps decided on wait for next()).
    bool holds_input() const noexcept { return at_end_ || fill_ != pos_ || replaying_; }
    // Whether next() may hand out a step (else it waits for more input).
    bool ready() const noexcept { return at_end_ || replaying_ || fill_ - pos_ >= window; }
    void finish() noexcept { at_end_ = true; }
    // KAVOMAD2X_OK with a step in f, KAVOMAD2X_NEED_DATA, or KAVOMAD2X_END
    // (after finish(): all handed out; the decoder takes a new stream).
    std::int32_t next(kavomad2x_stream_frame& f) noexcept;
    // One whole frame as a parser delivers it (no input may be held).
    std::int32_t decode_whole(const std::uint8_t* data, std::size_t size, kavomad2x_stream_frame& f) noexcept;
    // The PCM of the last step in the stream's format (null when it had none).
    const std::uint8_t* pcm() const noexcept { return out_; }

    const kavomad2x_stream_stats& stats() const noexcept { return stats_; }
    std::uint64_t bytes_fed() const noexcept { return base_ + fill_; }
    const carry& carried() const noexcept { return carry_; }
    void set_carry(const carry& c) noexcept { carry_ = c; }
    void set_concealment(std::int32_t c) noexcept { options_.concealment = c; }
    // Under the adaptive CRC policy: whether the stream's CRC words are
    // judged (stale or not), and, for a decoder that starts inside a stream
    // whose judgement is known, setting it (after reset()).
    bool crc_decided() const noexcept { return crc_ != crc_policy::fresh && crc_ != crc_policy::undecided; }
    bool crc_stale() const noexcept { return crc_ == crc_policy::stale; }
    void set_crc_stale(bool stale) noexcept {
        if (crc_ != crc_policy::fixed) crc_ = stale ? crc_policy::stale : crc_policy::checked;
    }
    const kavomad2x_stream_options& options() const noexcept { return options_; }
    const walk_options& walk() const noexcept { return walk_; }
    void reset(bool keep_stats) noexcept;

private:
    static constexpr std::size_t capacity = 2 * window;
    // Protected frames whose CRC words mismatch from the stream's first frame
    // on, each with sane side information, that judge the words stale: a
    // damaged stretch at the start of a stream with good words is shorter
    // (broadcast errors come in bursts of a few frames; a stream whose words
    // were never right fails in every frame), and 8 frames are 0.2 s of
    // Layer II at 48 kHz, held once per stream.
    static constexpr std::size_t stale_run = 8;
    // Steps held while the policy is undecided (frames, rejections, lost
    // frames between them); when they fill it, the policy is decided as at
    // the end of a stream.
    static constexpr std::size_t held_capacity = 64;

    // The adaptive CRC policy's judgement of the stream (fixed: the options
    // say CHECK or IGNORE).
    enum class crc_policy : std::uint8_t { fixed, fresh, undecided, checked, stale };
    enum class held_kind : std::uint8_t { rejection, mismatch, lost, decoded, failed };
    struct held_step {
        kavomad2x_stream_frame f;
        held_kind kind;
        std::uint8_t slot;    // mismatch, decoded: its PCM in held_pcm_
        std::int32_t status;  // failed: the decode's status
    };
    enum class took { ready, held };

    explicit decoder(const kavomad2x_stream_options& options) noexcept;
    void skip(std::size_t n) noexcept;
    void reject(kavomad2x_stream_frame& f, std::int32_t kind, header_bits h, std::size_t length,
                std::uint32_t faults) noexcept;
    // The step record of a frame the decoder took (length bytes, free_bytes
    // its free-format length; r its outcome) and its counts.
    void describe_frame(std::size_t length, std::int32_t free_bytes, header_bits h, kavomad2x_stream_frame& f,
                        const kavomad2x_result& r) noexcept;
    // The PCM layout of a frame of header h in the stream's format and
    // channel selection (format, pcm_channels, pcm_bytes of f).
    void layout(kavomad2x_stream_frame& f, header_bits h) const noexcept;
    // The PCM of a failed (or lost) frame: the last decoded frame again or
    // silence, and the failure's count.
    void conceal(kavomad2x_stream_frame& f, std::int32_t failure) noexcept;
    // The step of the frame at p (length bytes, as the walk judged it; status
    // and r its first decode): decoded (or concealed) and ready in f, or held
    // for the CRC decision.  Moves past the frame.
    took take_frame(const std::uint8_t* p, std::size_t length, std::int32_t free_bytes, header_bits h,
                    kavomad2x_stream_frame& f, std::int32_t status, kavomad2x_result& r) noexcept;
    // The first decode of a frame, with the policy's CRC check: its status
    // (take_frame takes the decodable ones).
    std::int32_t decode_at(const std::uint8_t* p, std::size_t length, std::int32_t free_bytes,
                           kavomad2x_result& r) noexcept;
    // The next lost frame of the gap being filled, in f.
    void make_lost(kavomad2x_stream_frame& f) noexcept;
    // Holds a step while the policy is undecided (true), or leaves it to the caller.
    bool hold(const kavomad2x_stream_frame& f, held_kind kind, std::uint8_t slot = 0,
              std::int32_t status = KAVOMAD2X_OK) noexcept;
    // Decides the policy; the steps held are then handed out (replay).
    void decide(bool stale) noexcept;
    // The next held step, as the decision makes it.
    void hand_held(kavomad2x_stream_frame& f) noexcept;
    std::int32_t frame_crc() const noexcept;

    kavomad2x_state state_;
    kavomad2x_stream_options options_;
    walk_options walk_;
    kavomad2x_stream_stats stats_;
    std::uint64_t base_ = 0;  // stream offset of buf_[0]
    std::size_t pos_ = 0;     // next unprocessed byte in buf_
    std::size_t fill_ = 0;    // bytes held in buf_
    bool at_end_ = false;
    int current_ = 0;  // pcm_ buffer the next frame decodes into; the other holds the last decoded frame
    // The last decoded frame's PCM (in pcm_, or in held_pcm_ while held
    // steps are handed out), which a failed frame repeats; null before one.
    // Both in bytes of the stream's format.
    const std::uint8_t* previous_ = nullptr;
    std::size_t previous_bytes_ = 0;
    const std::uint8_t* out_ = nullptr;
    carry carry_;

    // the last frame taken, for the frames lost after it
    bool have_last_ = false;
    header_bits last_{0};
    std::uint64_t last_end_ = 0;  // stream offset of its end
    std::size_t last_free_ = 0;
    std::int32_t last_bitrate_ = 0;
    // the gap being filled: lost_left_ of lost_count_ frames still to hand out
    std::uint64_t gap_start_ = 0, gap_ = 0, lost_count_ = 0, lost_left_ = 0;
    std::uint64_t gap_checked_at_ = ~std::uint64_t{0};  // the frame whose gap was judged

    crc_policy crc_ = crc_policy::fixed;
    bool replaying_ = false;
    std::size_t held_count_ = 0, held_frames_ = 0, replay_ = 0;
    held_step held_[held_capacity];
    kavomad2x_state saved_;  // the state before the first frame held
    std::uint8_t buf_[capacity];
    // PCM in the stream's format, sized for its widest (f32/s32 stereo)
    alignas(8) std::uint8_t pcm_[2][KAVOMAD2X_MAX_FRAME_BYTES];
    alignas(8) std::uint8_t held_pcm_[stale_run][KAVOMAD2X_MAX_FRAME_BYTES];
};

}  // namespace kavomad2::stream
