// The seeking decoder behind kavomad2x_seek_*: a range of a host's source
// read in pieces through the stream decoder, with exact sample seeking (see
// kavomad2x.h for why it is exact), the frame index and the header walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kavomad2x.h"
#include "stream/stream_decoder.hpp"
#include "stream/walk.hpp"

namespace kavomad2::stream {

// The host's source: its read function and its size.
struct source {
    kavomad2x_read_fn read;
    void* user;
    std::uint64_t size;
    std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const noexcept {
        if (n == 0) return 0;
        const std::size_t got = read(user, offset, out, n);
        return got < n ? got : n;  // (a source that claims more gave no more)
    }
    bool read_exact(std::uint64_t offset, std::uint8_t* out, std::size_t n) const noexcept {
        return read_at(offset, out, n) == n;
    }
};

// A growing array of plain records on the C heap (push fails rather than
// throws).
template <class T>
class pod_array {
public:
    pod_array() = default;
    pod_array(const pod_array&) = delete;
    pod_array& operator=(const pod_array&) = delete;
    ~pod_array() { std::free(data_); }
    bool push(const T& v) noexcept {
        if (size_ == cap_) {
            const std::size_t cap = cap_ == 0 ? 64 : 2 * cap_;
            void* p = std::realloc(data_, cap * sizeof(T));
            if (p == nullptr) return false;
            data_ = static_cast<T*>(p);
            cap_ = cap;
        }
        data_[size_++] = v;
        return true;
    }
    void clear() noexcept { size_ = 0; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0, cap_ = 0;
};

// Bytes read from the source per piece.
inline constexpr std::size_t piece_bytes = std::size_t{1} << 16;

// One frame as the header walk finds it.
struct scanned_frame {
    std::uint64_t offset = 0;  // sync word, in the source
    std::size_t length = 0;    // with padding (what the stream decoder consumes)
    header_bits header{0};
    carry before;            // what the walk carried at the frame's sync word
    std::uint64_t lost = 0;  // frames lost right before it (lost_frames), of its format
};

// Walks the frames of [from, end) of a source by their headers: the steps of
// the stream decoder (next_step), without decoding.  buffer holds
// piece_bytes + window bytes.
class frame_scanner {
public:
    frame_scanner(const source& src, std::uint8_t* buffer, std::uint64_t from, std::uint64_t end, carry c,
                  const walk_options& options) noexcept
        : src_(src), buf_(buffer), pos_(from), end_(end), carry_(c), options_(options) {}
    // The next frame; false at the end of the range (or on a read error).
    bool next(scanned_frame& f) noexcept;

private:
    std::size_t fill(std::size_t want) noexcept;

    const source& src_;
    std::uint8_t* buf_;
    std::uint64_t pos_;
    std::uint64_t end_;
    carry carry_;
    const walk_options& options_;
    std::uint64_t buf_at_ = 0;
    std::size_t have_ = 0;
    // the frame before, for the frames lost after it
    bool have_last_ = false;
    header_bits last_{0};
    std::uint64_t last_end_ = 0;
    std::size_t last_free_ = 0;
};

// A scanned frame as the C face describes it (offsets from `begin`).
void describe_scanned(const scanned_frame& s, std::uint64_t begin, kavomad2x_stream_frame& f) noexcept;

// The header walk on its own (kavomad2x_walk_*).
class walker {
public:
    static walker* create(const kavomad2x_stream_options& options, const source& src, std::uint64_t begin,
                          std::uint64_t end) noexcept;
    static void destroy(walker* w) noexcept;
    std::int32_t next(kavomad2x_stream_frame& f) noexcept;

private:
    walker(const kavomad2x_stream_options& options, const source& src, std::uint64_t begin, std::uint64_t end) noexcept;
    source src_;
    walk_options options_;
    std::uint64_t begin_;
    frame_scanner scan_;
    scanned_frame pending_;        // the frame after the lost ones being handed out
    std::uint64_t lost_left_ = 0;  // ... of pending_.lost
    std::uint8_t buf_[piece_bytes + window];
};

class seeker {
public:
    static seeker* create(const kavomad2x_stream_options& options, const source& src, std::uint64_t begin,
                          std::uint64_t end, std::int32_t positioning) noexcept;
    static void destroy(seeker* s) noexcept;

    std::int32_t seek_to(std::uint64_t sample) noexcept;
    std::int32_t read_piece() noexcept;
    std::int32_t next(kavomad2x_stream_frame& f) noexcept;
    const std::uint8_t* pcm() const noexcept { return out_; }
    const decoder& frames() const noexcept { return *dec_; }  // the stream decoder (its options)
    kavomad2x_stream_stats stats() const noexcept { return difference(dec_->stats(), restore_stats_); }
    void place(kavomad2x_seek_place& p) const noexcept;
    std::int32_t scan(kavomad2x_seek_scan_result& r) noexcept;
    std::int32_t first_frame(kavomad2x_stream_frame& f) noexcept;
    // kavomad2x_seek_decode_range_pcm: pcm holds `capacity` bytes (at least
    // two samples of two channels of the stream's format).
    std::int32_t decode_range(std::uint64_t first, std::uint64_t last, std::uint8_t* pcm, std::size_t capacity,
                              kavomad2x_range& r) noexcept;

private:
    struct checkpoint {
        std::uint64_t offset;         // a frame's sync word
        std::uint64_t sample;         // its first sample
        std::uint64_t stereo_before;  // two-channel frames before it
        carry free;                   // the walk's carry there
    };
    struct local_frame {
        std::uint64_t offset;
        std::uint64_t sample;
        std::uint32_t samples;
        bool stereo;
        carry free;  // the walk's carry before it
    };

    seeker(const source& src, std::uint64_t begin, std::uint64_t end, std::int32_t positioning) noexcept;
    ~seeker();
    // What a decoded frame gave the synthesis history (the range's restart
    // check): its sets of 32 samples, whether it decoded, whether in stereo.
    struct history_frame {
        std::uint8_t sets;
        bool decoded;
        bool stereo;
    };
    static constexpr std::size_t history_frames = 64;

    // The next step of the stream decoder, fed from the pieces read
    // (KAVOMAD2X_NEED_DATA: the piece is used up).
    std::int32_t step(kavomad2x_stream_frame& f) noexcept;
    // As step, reading pieces as needed: KAVOMAD2X_OK or KAVOMAD2X_END.
    std::int32_t pull(kavomad2x_stream_frame& f) noexcept;
    bool hand_out(kavomad2x_stream_frame& f) noexcept;
    // Seeks for a range from `first`: the frame holding it decoded, its PCM
    // from there pending; further back while the history there is not the
    // whole decode's.  KAVOMAD2X_OK, KAVOMAD2X_END or KAVOMAD2X_NO_MEMORY.
    std::int32_t start_range(std::uint64_t first, std::int32_t& restarts) noexcept;
    // Whether the frames decoded before the current one rebuilt the history
    // of `channels` channels (16 sets of each from frames that decoded).
    bool history_rebuilt(std::int32_t channels) const noexcept;
    bool computed_restart(std::uint64_t target, std::uint64_t& at, std::uint64_t& at_sample) noexcept;
    // Under the adaptive CRC policy: judges the range's CRC words by
    // decoding its first frames (once), so that a decode from any frame
    // takes them as a decode from the start does.
    void judge_crc() noexcept;
    std::int32_t build_index() noexcept;
    std::int32_t indexed_restart(std::uint64_t target, std::uint64_t& at, std::uint64_t& at_sample) noexcept;
    std::ptrdiff_t restart_frame(std::size_t t, std::uint64_t stereo_before_first,
                                 bool first_is_stream_start) const noexcept;

    source src_;
    std::uint64_t begin_, end_;
    std::int32_t positioning_;
    decoder* dec_ = nullptr;
    std::uint8_t* piece_ = nullptr;  // piece_bytes: what was read
    std::uint8_t* scan_ = nullptr;   // piece_bytes + window: the header walk's buffer
    std::size_t piece_fill_ = 0, piece_at_ = 0;
    std::uint64_t from_ = 0;    // where the stream decoder started (its offset 0)
    std::uint64_t next_ = 0;    // next byte to read
    std::uint64_t sample_ = 0;  // first sample of the next frame decoded
    std::uint64_t target_ = 0;  // first sample to hand out
    bool finished_ = false;     // the range was read to its end
    bool done_ = false;         // ... and handed out
    bool computed_ = false;
    const std::uint8_t* out_ = nullptr;
    kavomad2x_stream_stats restore_stats_;  // the stream decoder's counts after the restoring frames

    bool crc_judged_ = false, crc_stale_ = false;
    bool constant_checked_ = false;
    header_bits first_{0};
    std::size_t constant_length_ = 0;

    bool indexed_ = false;
    pod_array<checkpoint> index_;
    pod_array<local_frame> frames_;  // the seek's scratch
    std::uint64_t index_frames_ = 0;
    std::uint64_t index_samples_ = 0;
    double index_seconds_ = 0;
    std::int32_t index_first_rate_ = 0;

    // the range decode: the last frames decoded (a ring), and where a call
    // that goes on continues
    history_frame history_[history_frames];
    std::size_t history_count_ = 0;
    bool range_open_ = false;
    std::uint64_t range_next_ = 0;
    const std::uint8_t* pending_ = nullptr;  // PCM of the current frame not yet written
    std::uint64_t pending_samples_ = 0;      // (per channel)
    std::int32_t range_rate_ = 0, range_channels_ = 0, range_spf_ = 0;
    std::size_t range_sample_bytes_ = 0;  // bytes of one sample of every channel of the PCM
    std::uint64_t range_bytes_ = 0;
    kavomad2x_stream_stats range_base_;
};

}  // namespace kavomad2::stream
