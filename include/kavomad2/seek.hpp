// kavomad2/seek.hpp: decoding a stream held in a ByteSource, with exact
// seeking (header-only).
//
// kavomad2::SeekableDecoder reads a range of a ByteSource (a file, memory, a
// host's callback) in pieces and hands out its frames through a StreamDecoder,
// so memory stays at a few frames whatever the size.  seek(sample) lands on
// any sample position and from there gives exactly the PCM a decode from the
// start of the range gives at that position.
//
// Why that is exact.  Frames depend on each other only through the synthesis
// ring of each channel: 1024 values, 16 sets of 64, one set written and all 16
// read per 32 output samples.  After 16 sets of a channel the ring holds
// nothing from before them, so decoding the frames that give 16 sets before
// the target restores it exactly: one frame for Layer II (36 sets), two for
// Layer I (12 sets each).  A mono frame writes only the first channel's ring,
// so the second channel needs 16 sets of two-channel frames, or none before
// the restart at all (the fresh ring is silent, as the stream's would be).
// Those frames are decoded and their PCM dropped; the stream decoder's
// other carry-over is the frame repeated on a CRC mismatch (restored by the
// same frames) and the free-format length it knows, which the index keeps
// for every frame and hands to the restarted stream decoder.
//
// Finding the frame.  Where the stream's frames all have one length (no
// padding needed at its bitrate and rate: 48 and 32 kHz, most of Layer I) the
// frame is computed from its number and its header checked, with the frames
// before it; otherwise (44.1 kHz with padding, free format, mixed bitrates,
// junk or damage) a frame index is built from the headers once, on the first
// seek or length() (one read of the range, no decoding), and kept: a
// checkpoint every 32 frames, from which the frames up to the target are
// found again by their headers.
//
// Limits.  Positions count the frames the header walk finds, with the stream
// decoder's rules and options (stream_detail::next_step: the same tolerances
// and the same confirmation of a header after lost sync); a frame that fails
// its CRC or side information is concealed for its duration, so positions
// after it stay exact.  A concealed frame right at the restart point repeats
// nothing, since the frame before the restart was not decoded.  The computed
// path takes a stream whose first
// frame has a length that needs no padding to keep that length: the frames
// from the restart to the target, and 63 frames spread evenly before them,
// are checked to have the first frame's format.  A short stretch of another
// bitrate between two probes whose length is a multiple of the frame length
// would go unseen (its frames counted as that many frames of the first
// length); Positioning::index makes every seek use the frame index instead,
// at the cost of one read of the range.
#ifndef KAVOMAD2_SEEK_HPP
#define KAVOMAD2_SEEK_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "source.hpp"
#include "stream.hpp"

namespace kavomad2 {

namespace seek_detail {

// Whether the extended decoder takes a header with every tolerance (no
// header fault flag; free format aside).
constexpr bool header_accepted(const frame_header& h) noexcept {
    return (h.layer == 1 || h.layer == 2) && h.bitrate_index != 15 && h.sampling_frequency != 3;
}

// Slots of a frame at the header's bitrate, as a fraction num / den.
constexpr std::int64_t slot_numerator(const frame_header& h) noexcept {
    return static_cast<std::int64_t>(h.layer == 1 ? 12 : 144) * bitrate_kbps(h) * 1000;
}

// Frame length with padding (truncated slots), and the rounded length the
// library needs before it decodes (without padding).
constexpr std::size_t frame_bytes(const frame_header& h) noexcept {
    const std::int64_t num = slot_numerator(h), den = sample_rate_hz(h);
    const std::size_t slot = stream_detail::slot(h);
    return slot * static_cast<std::size_t>(num / den) + (h.padding_bit ? slot : 0);
}
constexpr std::size_t rounded_bytes(const frame_header& h) noexcept {
    const std::int64_t num = slot_numerator(h), den = sample_rate_hz(h);
    return stream_detail::slot(h) * static_cast<std::size_t>((2 * num + den) / (2 * den));
}

// Synthesis sets a frame writes per channel (32 samples each).
constexpr std::uint32_t frame_sets(const frame_header& h) noexcept { return h.layer == 1 ? 12 : 36; }
inline constexpr std::uint32_t ring_sets = 16;

static_assert(ring_sets * 64 == 1024, "the synthesis ring: 16 sets of 64 values per channel");

// One frame as the header walk finds it.
struct scanned_frame {
    std::uint64_t offset = 0;  // sync word, in the source
    std::size_t length = 0;    // with padding (what the stream decoder consumes)
    frame_header header{};
    stream_detail::carry before;  // what the walk carried at the frame's sync word
};

// What the stream decoder carries at a point of the stream (the free-format
// length it knows and whether the frame before was handed out).
using free_state_t = stream_detail::carry;

// Walks the frames of [from, end) of a source by their headers: the steps of
// the stream decoder (stream_detail::next_step), without decoding.
class frame_scanner {
public:
    frame_scanner(ByteSource& src, std::uint64_t from, std::uint64_t end, free_state_t carry = {},
                  const ExtendedOptions& options = {})
        : src_(src), pos_(from), end_(end), carry_(carry), options_(options), buf_(piece + StreamDecoder::window) {}

    // The next frame; false at the end of the range (or on a read error).
    bool next(scanned_frame& f) {
        for (;;) {
            const std::size_t avail = fill(StreamDecoder::window);
            if (avail < 4) return false;
            const std::uint8_t* p = buf_.data() + (pos_ - buf_at_);
            const bool at_end = pos_ + avail == end_;
            std::size_t s = 0;
            while (s + 1 < avail && !stream_detail::is_sync(p + s)) ++s;
            if (s + 1 >= avail) {
                if (at_end) return false;
                pos_ += avail - 1;
                carry_.synced = false;
                continue;
            }
            if (s != 0) {
                pos_ += s;
                carry_.synced = false;
                continue;
            }
            if (avail < 4) return false;
            const stream_detail::carry before = carry_;
            const stream_detail::frame_step st = stream_detail::next_step(p, avail, at_end, carry_, options_);
            if (st.kind == stream_detail::step_kind::truncated) return false;
            stream_detail::advance(carry_, st);
            if (st.kind != stream_detail::step_kind::frame) {
                pos_ += 1;
                continue;
            }
            f.offset = pos_;
            f.length = std::max<std::size_t>(st.length, 1);
            f.header = st.header;
            f.before = before;
            pos_ += f.length;
            return true;
        }
    }

    free_state_t free_state() const noexcept { return carry_; }
    std::uint64_t position() const noexcept { return pos_; }

private:
    static constexpr std::size_t piece = 1 << 16;

    // Makes up to `want` bytes from pos_ available; returns how many are.
    std::size_t fill(std::size_t want) {
        const std::uint64_t left = end_ > pos_ ? end_ - pos_ : 0;
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
        if (pos_ >= buf_at_ && pos_ + want <= buf_at_ + have_) return want;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), left));
        buf_at_ = pos_;
        have_ = src_.read_at(pos_, {buf_.data(), n});
        return std::min(want, have_);
    }

    ByteSource& src_;
    std::uint64_t pos_;
    std::uint64_t end_;
    free_state_t carry_;
    ExtendedOptions options_;
    std::vector<std::uint8_t> buf_;
    std::uint64_t buf_at_ = 0;
    std::size_t have_ = 0;
};

}  // namespace seek_detail

// How SeekableDecoder finds the frame of a position (see the top of this file).
enum class Positioning {
    computed_where_constant,  // computed for streams of one frame length, the index otherwise
    index,                    // always the frame index
};

class SeekableDecoder {
public:
    // Bytes read from the source per step().
    static constexpr std::size_t piece = 1 << 16;
    // Frames between two checkpoints of the frame index.
    static constexpr std::uint64_t checkpoint_frames = 32;
    // Headers read before a computed position to check the frames keep one
    // length (see the top of this file).
    static constexpr std::uint64_t probes = 64;

    // Decodes [begin, end) of `source` (which must outlive the decoder).
    SeekableDecoder(ByteSource& source, std::uint64_t begin, std::uint64_t end, const StreamOptions& options,
                    Positioning positioning = Positioning::computed_where_constant)
        : src_(source),
          begin_(begin),
          end_(std::min(end, source.size())),
          dec_(options),
          buf_(piece),
          positioning_(positioning) {
        from_ = next_ = begin_;
    }
    SeekableDecoder(ByteSource& source, std::uint64_t begin, std::uint64_t end,
                    Concealment concealment = Concealment::repeat,
                    Positioning positioning = Positioning::computed_where_constant)
        : SeekableDecoder(source, begin, end, StreamOptions{concealment}, positioning) {}
    explicit SeekableDecoder(ByteSource& source, Concealment concealment = Concealment::repeat)
        : SeekableDecoder(source, 0, source.size(), concealment) {}
    SeekableDecoder(ByteSource& source, const StreamOptions& options)
        : SeekableDecoder(source, 0, source.size(), options) {}

    // Moves to sample `sample` (per channel, counted as a decode of the range
    // from its start counts them).  false when the stream is not that long:
    // the decoder then stands at its end.  Statistics restart.
    bool seek(std::uint64_t sample) {
        dec_.reset();
        restore_stats_ = {};
        finished_ = false;
        target_ = sample;
        std::uint64_t at = 0, at_sample = 0;
        bool ok = positioning_ == Positioning::computed_where_constant && computed_restart(sample, at, at_sample);
        if (!ok) ok = indexed_restart(sample, at, at_sample);
        if (!ok) {
            from_ = next_ = end_;
            sample_ = target_ = index_samples_;
            return false;
        }
        from_ = next_ = at;
        sample_ = at_sample;
        return true;
    }

    // Reads one piece of the source and hands out the frames it completes to
    // on_frame(const StreamFrame&): offsets count from the start of the range,
    // and after a seek the frames before the target are not handed out and
    // the PCM of the one holding it begins at the target.  Returns false once
    // the end of the range has been handed out (frames may have been handed
    // out by that last call too).
    template <class OnFrame>
    bool step(OnFrame&& on_frame) {
        if (finished_) return false;
        auto pass = [&](const StreamFrame& f) { hand_out(f, on_frame); };
        const std::uint64_t left = end_ > next_ ? end_ - next_ : 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, left));
        const std::size_t n = want == 0 ? 0 : src_.read_at(next_, {buf_.data(), want});
        if (n == 0) {
            finished_ = true;
            dec_.finish(pass);
            return false;
        }
        next_ += n;
        dec_.feed({buf_.data(), n}, pass);
        return true;
    }

    // Samples per channel before the next PCM handed out.
    std::uint64_t position() const noexcept { return std::max(sample_, target_); }
    // Offset (in the source) of the next byte to read.
    std::uint64_t read_position() const noexcept { return next_; }
    std::uint64_t begin() const noexcept { return begin_; }
    std::uint64_t end() const noexcept { return end_; }
    // Whether the source failed to read (it ends the decode early).
    bool read_failed() const noexcept { return src_.failed(); }
    // What the stream decoder met since the last seek, less the frames
    // decoded only to restore the history (and what was skipped before them).
    StreamStats stats() const noexcept {
        const StreamStats& a = dec_.stats();
        const StreamStats& b = restore_stats_;
        StreamStats d;
        d.frames_layer1 = a.frames_layer1 - b.frames_layer1;
        d.frames_layer2 = a.frames_layer2 - b.frames_layer2;
        d.free_format_frames = a.free_format_frames - b.free_format_frames;
        d.lsf_frames = a.lsf_frames - b.lsf_frames;
        d.scalefactor63_frames = a.scalefactor63_frames - b.scalefactor63_frames;
        d.mode_bitrate_frames = a.mode_bitrate_frames - b.mode_bitrate_frames;
        d.unconfirmed = a.unconfirmed - b.unconfirmed;
        d.crc_concealed = a.crc_concealed - b.crc_concealed;
        d.bytes_skipped = a.bytes_skipped - b.bytes_skipped;
        d.header_faults = a.header_faults - b.header_faults;
        d.fault_id = a.fault_id - b.fault_id;
        d.fault_layer = a.fault_layer - b.fault_layer;
        d.fault_bitrate = a.fault_bitrate - b.fault_bitrate;
        d.fault_samplerate = a.fault_samplerate - b.fault_samplerate;
        d.fault_mode_bitrate = a.fault_mode_bitrate - b.fault_mode_bitrate;
        d.bad_alloc = a.bad_alloc - b.bad_alloc;
        d.bad_scalefactor = a.bad_scalefactor - b.bad_scalefactor;
        d.no_memory = a.no_memory - b.no_memory;
        d.free_format_unbounded = a.free_format_unbounded - b.free_format_unbounded;
        d.truncated = a.truncated - b.truncated;
        d.zero_padded = a.zero_padded - b.zero_padded;
        return d;
    }

    // Samples per channel of the whole range, from the frame index (built on
    // the first call: the headers only, no decoding).
    std::uint64_t length() {
        build_index();
        return index_samples_;
    }
    // Frames of the range, from the frame index.
    std::uint64_t frames() {
        build_index();
        return index_frames_;
    }
    // Whether the last seek() found its frame by computation (no index).
    bool computed_last_seek() const noexcept { return computed_; }

private:
    struct checkpoint {
        std::uint64_t offset;            // a frame's sync word
        std::uint64_t sample;            // its first sample
        std::uint64_t stereo_before;     // two-channel frames before it
        seek_detail::free_state_t free;  // the free-format length known there
    };
    struct local_frame {
        std::uint64_t offset;
        std::uint64_t sample;
        std::uint32_t samples;
        bool stereo;
        seek_detail::free_state_t free;  // the free-format length known before it
    };

    template <class OnFrame>
    void hand_out(const StreamFrame& f, OnFrame& on_frame) {
        StreamFrame g = f;
        g.offset = f.offset + (from_ - begin_);
        if (f.status != STATUS_OK) {
            if (sample_ >= target_) {
                on_frame(static_cast<const StreamFrame&>(g));
            } else {
                restore_stats_ = dec_.stats();
            }
            return;
        }
        const std::uint64_t n = static_cast<std::uint64_t>(f.pcm.size() / static_cast<std::size_t>(f.channels));
        const std::uint64_t first = sample_;
        sample_ += n;
        if (sample_ <= target_) {  // before the target: restores the history only
            restore_stats_ = dec_.stats();
            return;
        }
        const std::uint64_t skip = target_ > first ? target_ - first : 0;
        g.pcm = f.pcm.subspan(static_cast<std::size_t>(skip) * static_cast<std::size_t>(f.channels));
        on_frame(static_cast<const StreamFrame&>(g));
    }

    // The frame the walk back from frame `t` of `frames` restarts at: 16 sets
    // of each channel before t (see the top of this file), or -1 when the
    // frames before `frames[0]` are needed too.
    static std::ptrdiff_t restart_frame(const std::vector<local_frame>& frames, std::size_t t,
                                        std::uint64_t stereo_before_first, bool first_is_stream_start) {
        std::uint64_t stereo_before = stereo_before_first;
        std::vector<std::uint64_t> stereo_until(frames.size() + 1, 0);  // two-channel frames before frame i
        for (std::size_t i = 0; i < frames.size(); ++i) {
            stereo_until[i] = stereo_before;
            stereo_before += frames[i].stereo ? 1 : 0;
        }
        std::uint32_t sets0 = 0, sets1 = 0;
        for (std::size_t j = t; j-- > 0;) {
            const std::uint32_t sets = frames[j].samples / 32;
            sets0 += sets;
            if (frames[j].stereo) sets1 += sets;
            if (sets0 >= seek_detail::ring_sets && (sets1 >= seek_detail::ring_sets || stereo_until[j] == 0)) {
                return static_cast<std::ptrdiff_t>(j);
            }
        }
        return first_is_stream_start ? 0 : -1;
    }

    // Constant-length streams: the frame from its number, its header and the
    // restart frames' headers checked against the first frame's.
    bool computed_restart(std::uint64_t target, std::uint64_t& at, std::uint64_t& at_sample) {
        computed_ = false;
        if (!constant_checked_) {
            constant_checked_ = true;
            std::uint8_t b[4];
            if (end_ - begin_ < 4 || !src_.read_exact(begin_, b) || !stream_detail::is_sync(b)) return false;
            first_ = parse_header(b);
            if (!seek_detail::header_accepted(first_) || first_.bitrate_index == 0 || first_.padding_bit != 0 ||
                seek_detail::slot_numerator(first_) % sample_rate_hz(first_) != 0) {
                return false;
            }
            constant_length_ = seek_detail::frame_bytes(first_);
        }
        if (constant_length_ == 0) return false;
        const std::uint64_t spf = static_cast<std::uint64_t>(frame_samples_per_channel(first_));
        const std::uint64_t k = target / spf;
        const std::uint64_t needed =
            (seek_detail::ring_sets + seek_detail::frame_sets(first_) - 1) / seek_detail::frame_sets(first_);
        const std::uint64_t j = k >= needed ? k - needed : 0;
        const std::uint64_t length = constant_length_;
        // the frame after the target must be whole too: the end is left to the index
        if (k + 2 > (end_ - begin_) / length) return false;
        auto same_format_at = [&](std::uint64_t i) {
            std::uint8_t b[4];
            if (!src_.read_exact(begin_ + i * length, b) || !stream_detail::is_sync(b)) return false;
            const frame_header h = parse_header(b);
            return h.id == first_.id && h.layer == first_.layer && h.bitrate_index == first_.bitrate_index &&
                   h.sampling_frequency == first_.sampling_frequency && h.padding_bit == 0 &&
                   (h.mode == 3) == (first_.mode == 3);
        };
        // the restart frames, and probes spread over the frames before them:
        // a stretch of another length longer than a 64th of the way moves
        // some probe off the frames
        // (and the frame after the target's, whose header confirms the frames
        // before it as the stream decoder asks at its start)
        for (std::uint64_t i = j; i <= k + 1; ++i) {
            if (!same_format_at(i)) return false;
        }
        for (std::uint64_t p = 1; p < probes; ++p) {
            if (!same_format_at(j * p / probes)) return false;
        }
        at = begin_ + j * length;
        at_sample = j * spf;
        computed_ = true;
        // after the first frame, the frame before was handed out in a decode
        // from the start: no confirmation then either
        dec_.set_synced(j != 0);
        return true;
    }

    void build_index() {
        if (indexed_) return;
        indexed_ = true;
        seek_detail::frame_scanner scan(src_, begin_, end_, {}, dec_.options().decoder());
        seek_detail::scanned_frame f;
        std::uint64_t n = 0, sample = 0, stereo = 0;
        while (true) {
            if (!scan.next(f)) break;
            if (n % checkpoint_frames == 0) index_.push_back({f.offset, sample, stereo, f.before});
            ++n;
            sample += static_cast<std::uint64_t>(frame_samples_per_channel(f.header));
            if (f.header.mode != 3) ++stereo;
        }
        index_frames_ = n;
        index_samples_ = sample;
    }

    bool indexed_restart(std::uint64_t target, std::uint64_t& at, std::uint64_t& at_sample) {
        build_index();
        if (target >= index_samples_ || index_.empty()) return false;
        // the last checkpoint at or before the target
        const auto it = std::upper_bound(index_.begin(), index_.end(), target,
                                         [](std::uint64_t s, const checkpoint& c) { return s < c.sample; });
        const std::size_t ci = static_cast<std::size_t>(it - index_.begin()) - 1;
        std::size_t back = 1;
        for (;;) {
            const std::size_t c = ci >= back ? ci - back : 0;
            const checkpoint& cp = index_[c];
            seek_detail::frame_scanner scan(src_, cp.offset, end_, cp.free, dec_.options().decoder());
            seek_detail::scanned_frame f;
            std::vector<local_frame> frames;
            std::uint64_t sample = cp.sample;
            std::size_t t = 0;
            bool found = false;
            while (scan.next(f)) {
                const seek_detail::free_state_t& free = f.before;
                const auto n = static_cast<std::uint32_t>(frame_samples_per_channel(f.header));
                frames.push_back({f.offset, sample, n, f.header.mode != 3, free});
                if (target < sample + n) {
                    t = frames.size() - 1;
                    found = true;
                    break;
                }
                sample += n;
            }
            if (!found) return false;
            const std::ptrdiff_t r = restart_frame(frames, t, cp.stereo_before, c == 0);
            if (r >= 0) {
                // at the very first frame, the junk before it is read again too
                const local_frame& lf = frames[static_cast<std::size_t>(r)];
                at = c == 0 && r == 0 ? begin_ : lf.offset;
                at_sample = lf.sample;
                dec_.set_free_format_length(lf.free.free_length, lf.free.free_layer, lf.free.free_rate,
                                            lf.free.free_id);
                dec_.set_synced(lf.free.synced);
                return true;
            }
            back *= 2;
        }
    }

    ByteSource& src_;
    std::uint64_t begin_, end_;
    StreamDecoder dec_;
    std::vector<std::uint8_t> buf_;
    std::uint64_t from_ = 0;    // where the stream decoder started (its offset 0)
    std::uint64_t next_ = 0;    // next byte to read
    std::uint64_t sample_ = 0;  // first sample of the next frame decoded
    std::uint64_t target_ = 0;  // first sample to hand out
    bool finished_ = false;
    bool computed_ = false;
    Positioning positioning_;
    StreamStats restore_stats_;  // the stream decoder's counts after the restoring frames

    bool constant_checked_ = false;
    frame_header first_{};
    std::size_t constant_length_ = 0;

    bool indexed_ = false;
    std::vector<checkpoint> index_;
    std::uint64_t index_frames_ = 0;
    std::uint64_t index_samples_ = 0;
};

}  // namespace kavomad2

#endif  // KAVOMAD2_SEEK_HPP
