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
    // Whether fed input waits (or the end of an input is not handed out yet).
    bool holds_input() const noexcept { return at_end_ || fill_ != pos_; }
    // Whether next() may hand out a step (else it waits for more input).
    bool ready() const noexcept { return at_end_ || fill_ - pos_ >= window; }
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
    const kavomad2x_stream_options& options() const noexcept { return options_; }
    const walk_options& walk() const noexcept { return walk_; }
    void reset(bool keep_stats) noexcept;

private:
    static constexpr std::size_t capacity = 2 * window;

    explicit decoder(const kavomad2x_stream_options& options) noexcept;
    void skip(std::size_t n) noexcept;
    void reject(kavomad2x_stream_frame& f, std::int32_t kind, header_bits h, std::size_t length,
                std::uint32_t faults) noexcept;
    // The step record of a frame the decoder took (length bytes, free_bytes
    // its free-format length; status and r its outcome), concealed if it
    // failed, and the counts.
    void decode(std::size_t length, std::int32_t free_bytes, header_bits h, kavomad2x_stream_frame& f,
                std::int32_t status, const kavomad2x_result& r) noexcept;

    kavomad2x_state state_;
    kavomad2x_stream_options options_;
    walk_options walk_;
    kavomad2x_stream_stats stats_;
    std::uint64_t base_ = 0;  // stream offset of buf_[0]
    std::size_t pos_ = 0;     // next unprocessed byte in buf_
    std::size_t fill_ = 0;    // bytes held in buf_
    bool at_end_ = false;
    int current_ = 0;  // pcm_ buffer the next frame decodes into; the other holds the last decoded frame
    bool have_previous_ = false;
    std::size_t previous_bytes_ = 0;
    const std::uint8_t* out_ = nullptr;
    carry carry_;
    std::uint8_t buf_[capacity];
    alignas(8) std::uint8_t pcm_[2][KAVOMAD2X_MAX_FRAME_BYTES];
};

}  // namespace kavomad2::stream
