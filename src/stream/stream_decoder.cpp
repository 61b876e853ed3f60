/*
 * Turns a byte stream into steps: frames, rejected bytes and concealed or lost frames. next()
 * searches buf_ from pos_ for a sync word, lets next_step() judge what stands there, then routes
 * the bytes to reject(), make_lost() or decode_at() and take_frame(). Under the adaptive CRC
 * policy, mismatching frames at the start of a stream are kept in held_ until decide() settles
 * whether the CRC words count, and hand_held() then replays them in order. decode_whole() takes
 * the same path for one complete buffer without storing its bytes. The PCM that goes with a step
 * stays reachable through out_.
 */
#include "stream/stream_decoder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kavomad2::stream {

kavomad2x_stream_stats zero_stats() noexcept {
    kavomad2x_stream_stats s;
    std::memset(&s, 0, sizeof s);
    s.size = sizeof s;
    return s;
}

// Copies the counters out as 64-bit integers, so the arithmetic needs no field names. The
// subtraction is unsigned and wraps modulo 2^64: 5 - 2 gives 3, while 2 - 5 gives 2^64 - 3, so a
// should be the later snapshot. The result starts from zero_stats() because the bytes before
// counters_offset hold its size and must not be subtracted.
kavomad2x_stream_stats difference(const kavomad2x_stream_stats& a, const kavomad2x_stream_stats& b) noexcept {
    std::uint64_t x[counter_count], y[counter_count];
    std::memcpy(x, reinterpret_cast<const unsigned char*>(&a) + counters_offset, sizeof x);
    std::memcpy(y, reinterpret_cast<const unsigned char*>(&b) + counters_offset, sizeof y);
    for (std::size_t i = 0; i < counter_count; ++i) x[i] -= y[i];
    kavomad2x_stream_stats d = zero_stats();
    std::memcpy(reinterpret_cast<unsigned char*>(&d) + counters_offset, x, sizeof x);
    return d;
}

// Unknown tolerate bits are refused, not ignored. An unknown format shows as a byte width of 0.
// Contract arithmetic is accepted only for S16 output without a mono selection; other combinations
// need precise arithmetic.
bool options_valid(const kavomad2x_stream_options& o) noexcept {
    return (o.tolerate & ~std::uint32_t{KAVOMAD2X_TOLERATE_ALL}) == 0 &&
           (o.crc == KAVOMAD2X_CRC_CHECK || o.crc == KAVOMAD2X_CRC_IGNORE || o.crc == KAVOMAD2X_CRC_ADAPTIVE) &&
           (o.arithmetic == KAVOMAD2X_ARITHMETIC_PRECISE || o.arithmetic == KAVOMAD2X_ARITHMETIC_CONTRACT) &&
           (o.concealment == KAVOMAD2X_CONCEAL_REPEAT || o.concealment == KAVOMAD2X_CONCEAL_SILENCE) &&
           KAVOMAD2X_FORMAT_BYTES(o.format) != 0 && o.mono >= KAVOMAD2X_MONO_NONE && o.mono <= KAVOMAD2X_MONO_MIX &&
           (o.arithmetic == KAVOMAD2X_ARITHMETIC_PRECISE ||
            (o.format == KAVOMAD2X_FORMAT_S16 && o.mono == KAVOMAD2X_MONO_NONE));
}

// The first record ended at concealment; the second adds format and mono.
constexpr std::size_t kOptionsV1Size = 20;
static_assert(offsetof(kavomad2x_stream_options, format) == kOptionsV1Size);

// Accepts records shorter or longer than this build's. A 20-byte record overwrites the first 20
// bytes of the defaults and leaves format and mono at theirs; a longer one is cut at sizeof out
// and its extra fields are ignored. When the result is false, out may already hold refused values
// and must not be used.
bool read_options(const kavomad2x_stream_options* in, kavomad2x_stream_options& out) noexcept {
    kavomad2x_stream_default_options(&out);
    if (in == nullptr) return true;
    if (in->size < kOptionsV1Size) return false;
    std::memcpy(&out, in, in->size < sizeof out ? in->size : sizeof out);
    // The copy brought in the caller's size, which may be that of a shorter or longer record.
    out.size = sizeof out;
    return options_valid(out);
}

// The adaptive policy has no counterpart in the decoder's record, so it maps to CHECK here. The
// crc and free_format_bytes set here are starting values: decode_at() and take_frame() replace
// both in a local copy for each frame.
kavomad2x_options decoder_options(const kavomad2x_stream_options& o) noexcept {
    kavomad2x_options d;
    kavomad2x_default_options(&d);
    d.tolerate = o.tolerate;
    d.crc = o.crc == KAVOMAD2X_CRC_IGNORE ? KAVOMAD2X_CRC_IGNORE : KAVOMAD2X_CRC_CHECK;
    d.free_format_bytes = 0;
    d.arithmetic = o.arithmetic;
    d.format = o.format;
    d.mono = o.mono;
    return d;
}

// The PCM and held-step arrays are left unwritten. The null previous_ and the zero held_count_
// keep them from being read before something is stored there.
decoder::decoder(const kavomad2x_stream_options& options) noexcept : options_(options) {
    walk_.decoder = decoder_options(options);
    stats_ = zero_stats();
    kavomad2x_init(&state_);
    crc_ = options.crc == KAVOMAD2X_CRC_ADAPTIVE ? crc_policy::fresh : crc_policy::fixed;
}

// Returns null when the allocation fails. The object is built inside a malloc block, so it has to
// be released through destroy() and not with delete.
decoder* decoder::create(const kavomad2x_stream_options& options) noexcept {
    void* block = std::malloc(sizeof(decoder));
    return block == nullptr ? nullptr : new (block) decoder(options);
}

void decoder::destroy(decoder* d) noexcept {
    if (d == nullptr) return;
    d->~decoder();
    std::free(d);
}

// Options survive a reset, and the counters do too when keep_stats is set. current_,
// previous_bytes_ and the last_ fields keep old values, which is harmless because previous_ is
// null and have_last_ is false.
void decoder::reset(bool keep_stats) noexcept {
    kavomad2x_init(&state_);
    if (!keep_stats) stats_ = zero_stats();
    base_ = 0;
    pos_ = fill_ = 0;
    at_end_ = false;
    previous_ = nullptr;
    out_ = nullptr;
    carry_ = {};
    have_last_ = false;
    lost_left_ = 0;
    // Offsets restart at 0, so an old mark could equal the offset of a frame in the new input and
    // suppress its gap check. The all-ones value stands for no frame judged yet.
    gap_checked_at_ = ~std::uint64_t{0};
    crc_ = options_.crc == KAVOMAD2X_CRC_ADAPTIVE ? crc_policy::fresh : crc_policy::fixed;
    replaying_ = false;
    held_count_ = held_frames_ = replay_ = 0;
}

// For bytes that did not become part of a frame. Accepted frames move pos_ directly, so
// bytes_skipped leaves them out.
void decoder::skip(std::size_t n) noexcept {
    pos_ += n;
    stats_.bytes_skipped += n;
}

namespace {

// The fields of a step that the header gives.
void describe(kavomad2x_stream_frame& f, header_bits h) noexcept {
    f.header = h.word;
    // A zero word means the step has no header to describe, as with a tail under four bytes; the
    // fields keep the zeros from blank().
    if (h.word == 0) return;
    f.version = h.id() == 1 ? KAVOMAD2X_MPEG1 : KAVOMAD2X_MPEG2;
    f.layer = h.layer();
    f.sample_rate = h.rate_hz();
    f.channels = h.channels();
}

kavomad2x_stream_frame blank(std::uint64_t offset, std::int32_t kind) noexcept {
    kavomad2x_stream_frame f;
    std::memset(&f, 0, sizeof f);
    f.size = sizeof f;
    f.kind = kind;
    f.offset = offset;
    return f;
}

}  // namespace

// Builds the step before skipping, because its offset comes from pos_ as it stands on entry.
// Counters rise here, at rejection time, even when the step is then held for a later replay.
// Clearing carry_.synced makes the walk treat what follows as not yet synchronised.
void decoder::reject(kavomad2x_stream_frame& f, std::int32_t kind, header_bits h, std::size_t length,
                     std::uint32_t faults) noexcept {
    f = blank(base_ + pos_, kind);
    f.length = length;
    describe(f, h);
    f.header_faults = faults;
    switch (kind) {
        case KAVOMAD2X_STEP_HEADER_FAULT:
            // One rejection adds one to header_faults and one to the counter of each fault bit
            // set: version and bitrate together give header_faults +1, fault_id +1 and
            // fault_bitrate +1. The per-fault counters can therefore add up to more than
            // header_faults.
            if (faults & (KAVOMAD2X_HDR_VERSION | KAVOMAD2X_HDR_LAYER | KAVOMAD2X_HDR_BITRATE |
                          KAVOMAD2X_HDR_SAMPLE_RATE | KAVOMAD2X_HDR_MODE_BITRATE)) {
                ++stats_.header_faults;
                if (faults & KAVOMAD2X_HDR_VERSION) ++stats_.fault_id;
                if (faults & KAVOMAD2X_HDR_LAYER) ++stats_.fault_layer;
                if (faults & KAVOMAD2X_HDR_BITRATE) ++stats_.fault_bitrate;
                if (faults & KAVOMAD2X_HDR_SAMPLE_RATE) ++stats_.fault_samplerate;
                if (faults & KAVOMAD2X_HDR_MODE_BITRATE) ++stats_.fault_mode_bitrate;
            } else {
                ++stats_.free_format_unbounded;  // (framed: a free-format length the decoder cannot take)
            }
            break;
        case KAVOMAD2X_STEP_UNCONFIRMED: ++stats_.unconfirmed; break;
        case KAVOMAD2X_STEP_TRUNCATED: ++stats_.truncated; break;
        case KAVOMAD2X_STEP_FREE_FORMAT_UNBOUNDED: ++stats_.free_format_unbounded; break;
        default: break;
    }
    carry_.synced = false;
    out_ = nullptr;
    skip(length);
}

// Must run before pos_ moves past the frame, since both the step's offset and last_end_ are
// computed from it. It also runs for frames that end up concealed, so those count by layer too and
// serve as the reference for later gaps.
void decoder::describe_frame(std::size_t length, std::int32_t free_bytes, header_bits h, kavomad2x_stream_frame& f,
                             const kavomad2x_result& r) noexcept {
    f = blank(base_ + pos_, KAVOMAD2X_STEP_FRAME);
    f.length = length;
    describe(f, h);
    // describe() can tell only two versions apart from the header's id, so the decoder's own
    // answer replaces its value.
    f.version = r.version;
    f.bitrate = r.bitrate;
    f.samples_per_channel = h.samples();
    f.crc = r.crc;
    f.tolerated = r.tolerated;
    // A frame shorter than its header calls for, say 400 bytes where frame_bytes is 417, is
    // reported as zero-padded.
    f.zero_padded = length < static_cast<std::size_t>(r.frame_bytes) ? 1 : 0;
    f.free_format_bytes = h.bitrate_index() == 0 ? free_bytes : 0;
    layout(f, h);
    if (h.layer() == 1) ++stats_.frames_layer1;
    else ++stats_.frames_layer2;
    if (h.bitrate_index() == 0) ++stats_.free_format_frames;
    if (f.version == KAVOMAD2X_MPEG2) ++stats_.lsf_frames;
    if (f.tolerated & KAVOMAD2X_TOLERATE_SCALEFACTOR_63) ++stats_.scalefactor63_frames;
    if (f.tolerated & KAVOMAD2X_TOLERATE_MODE_BITRATE) ++stats_.mode_bitrate_frames;
    if (f.zero_padded) ++stats_.zero_padded;
    // the frame lost frames are measured from
    have_last_ = true;
    last_ = h;
    last_end_ = base_ + pos_ + length;
    last_free_ = h.bitrate_index() == 0 ? static_cast<std::size_t>(free_bytes) : 0;
    last_bitrate_ = r.bitrate;
}

// A stereo frame of 1152 samples in S16 takes 1152 * 2 * 2 = 4608 bytes; with a mono selection it
// takes 2304. conceal() relies on pcm_bytes, so this has to come first.
void decoder::layout(kavomad2x_stream_frame& f, header_bits h) const noexcept {
    const std::int32_t channels = h.channels() == 1 || options_.mono != KAVOMAD2X_MONO_NONE ? 1 : 2;
    f.format = options_.format;
    f.pcm_channels = channels;
    f.pcm_bytes = static_cast<std::uint32_t>(h.samples()) * static_cast<std::uint32_t>(channels) *
                  static_cast<std::uint32_t>(KAVOMAD2X_FORMAT_BYTES(options_.format));
}

// Needs f.pcm_bytes already set by layout(). Neither previous_ nor current_ changes here, so a run
// of failures repeats the same good frame each time, and the next decode overwrites any silence
// written.
void decoder::conceal(kavomad2x_stream_frame& f, std::int32_t failure) noexcept {
    const std::size_t bytes = f.pcm_bytes;
    f.failure = failure;
    if (failure == KAVOMAD2X_BAD_CRC) ++stats_.crc_concealed;
    else if (failure == KAVOMAD2X_BAD_ALLOCATION) ++stats_.bad_alloc;
    else if (failure == KAVOMAD2X_FAILURE_LOST) ++stats_.frames_lost;
    else ++stats_.bad_scalefactor;
    // A previous frame is repeated only if it has exactly the size this one needs. After a change
    // of channels or samples per frame the old PCM would not fit the described layout, so silence
    // is used.
    if (options_.concealment == KAVOMAD2X_CONCEAL_REPEAT && previous_ != nullptr && previous_bytes_ == bytes) {
        out_ = previous_;
        f.concealed = 1;
    } else {
        // (pcm_[current_] is never the previous frame's; zero bytes are
        // silence in every format)
        std::uint8_t* out = pcm_[current_];
        std::memset(out, 0, bytes);
        out_ = out;
        f.concealed = 2;
    }
}

// While the policy is fresh or undecided the words are still checked, because a mismatch is the
// evidence that the adaptive policy collects.
std::int32_t decoder::frame_crc() const noexcept {
    return crc_ == crc_policy::stale || (crc_ == crc_policy::fixed && options_.crc == KAVOMAD2X_CRC_IGNORE)
               ? KAVOMAD2X_CRC_IGNORE
               : KAVOMAD2X_CRC_CHECK;
}

namespace {

// These statuses mean the bytes are still taken as a frame: a failing one keeps its place in time
// and is concealed, while other statuses lead to a rejection.
bool decodable(std::int32_t status) noexcept {
    return status == KAVOMAD2X_OK || status == KAVOMAD2X_BAD_CRC || status == KAVOMAD2X_BAD_ALLOCATION ||
           status == KAVOMAD2X_BAD_SCALEFACTOR;
}
// The protection bit is 0 when a CRC word follows the header.
constexpr bool is_protected(header_bits h) noexcept { return (h.word & 0x10000u) == 0; }

}  // namespace

// Writes into pcm_[current_], which is not the buffer a later failure would repeat, so a failed
// decode cannot damage the last good PCM. The options are copied so that one frame's free-format
// length does not leak into the walk's record.
std::int32_t decoder::decode_at(const std::uint8_t* p, std::size_t length, std::int32_t free_bytes,
                                kavomad2x_result& r) noexcept {
    kavomad2x_options o = walk_.decoder;
    o.free_format_bytes = free_bytes;
    o.crc = frame_crc();
    return kavomad2x_decode_pcm(&state_, &o, p, length, pcm_[current_], KAVOMAD2X_MAX_FRAME_BYTES, &r);
}

// With the policy settled, this finishes the decode already made. While it is fresh or undecided,
// a mismatching frame is decoded again unchecked and held if its side information is sane; any
// other outcome settles the policy as checked. A first frame without a CRC word therefore settles
// it at once.
decoder::took decoder::take_frame(const std::uint8_t* p, std::size_t length, std::int32_t free_bytes, header_bits h,
                                  kavomad2x_stream_frame& f, std::int32_t status, kavomad2x_result& r) noexcept {
    kavomad2x_options o = walk_.decoder;
    o.free_format_bytes = free_bytes;
    o.crc = frame_crc();
    if (crc_ == crc_policy::fresh || crc_ == crc_policy::undecided) {
        if (status == KAVOMAD2X_BAD_CRC) {
            // the state is unmoved: kept for a decision to check
            if (crc_ == crc_policy::fresh) std::memcpy(&saved_, &state_, sizeof state_);
            // Slots run from 0 to stale_run - 1. The eighth held mismatch fills slot 7 and decides
            // at once, so a slot is still free for whichever frame ends a shorter run.
            const auto slot = static_cast<std::uint8_t>(held_frames_);
            kavomad2x_options unchecked = o;
            unchecked.crc = KAVOMAD2X_CRC_IGNORE;
            kavomad2x_result u;
            const std::int32_t s =
                kavomad2x_decode_pcm(&state_, &unchecked, p, length, held_pcm_[slot], KAVOMAD2X_MAX_FRAME_BYTES, &u);
            if (s == KAVOMAD2X_OK && (u.tolerated & KAVOMAD2X_TOLERATE_SCALEFACTOR_63) == 0) {
                // The order matters: hold() does nothing unless the policy is undecided, the
                // step's offset needs the old pos_, and held_frames_ must already include this
                // frame in case hold() fills up and decides.
                crc_ = crc_policy::undecided;
                describe_frame(length, free_bytes, h, f, u);
                pos_ += length;
                ++held_frames_;
                hold(f, held_kind::mismatch, slot);
                if (held_frames_ == stale_run) decide(true);
                return took::held;
            }
            // side information that is not sane: a damaged frame, so the
            // words are checked (the unchecked decode may have moved the state)
            std::memcpy(&state_, &saved_, sizeof state_);
        } else if (crc_ == crc_policy::undecided) {
            // a good word (or none) after mismatches: from the state before them
            std::memcpy(&state_, &saved_, sizeof state_);
        }
        if (crc_ == crc_policy::undecided) {
            // the frames held come out concealed, then this one
            decide(false);
            // The earlier decode of this frame ran on a state that the unchecked frames had moved,
            // so it is repeated from the restored state. Its PCM goes to a held slot because the
            // steps before it have yet to be handed out.
            const auto slot = static_cast<std::uint8_t>(held_frames_);
            status = kavomad2x_decode_pcm(&state_, &o, p, length, held_pcm_[slot], KAVOMAD2X_MAX_FRAME_BYTES, &r);
            describe_frame(length, free_bytes, h, f, r);
            pos_ += length;
            // decide() has already left the undecided state, so hold() would refuse this step and
            // it is appended directly. The place that hold() keeps free guarantees room.
            held_step& e = held_[held_count_++];
            e = {f, status == KAVOMAD2X_OK ? held_kind::decoded : held_kind::failed, slot, status};
            return took::held;
        }
        crc_ = crc_policy::checked;
    }
    describe_frame(length, free_bytes, h, f, r);
    if (status != KAVOMAD2X_OK) {
        conceal(f, status);
    } else {
        out_ = pcm_[current_];
        previous_ = out_;
        previous_bytes_ = f.pcm_bytes;
        // The buffer just filled becomes the one to repeat, and the next frame decodes into the
        // other.
        current_ ^= 1;
        // Frames without a CRC word had nothing to ignore and are not counted.
        if (crc_ == crc_policy::stale && is_protected(h)) ++stats_.crc_stale;
    }
    pos_ += length;
    return took::ready;
}

// Describes the missing frame from the last one taken, since no bytes of its own exist. gap_start_
// + gap_ is the offset of the frame after the gap, so all lost frames of one gap share it. The
// caller still has to conceal or hold the step.
void decoder::make_lost(kavomad2x_stream_frame& f) noexcept {
    // (at the frame found after the gap: the steps of what the gap held
    // come before, and offsets never go back)
    f = blank(gap_start_ + gap_, KAVOMAD2X_STEP_FRAME);
    describe(f, last_);
    f.bitrate = last_bitrate_;
    f.samples_per_channel = last_.samples();
    f.free_format_bytes = static_cast<std::int32_t>(last_free_);
    layout(f, last_);
    if (last_.layer() == 1) ++stats_.frames_layer1;
    else ++stats_.frames_layer2;
    if (last_.bitrate_index() == 0) ++stats_.free_format_frames;
    if (f.version == KAVOMAD2X_MPEG2) ++stats_.lsf_frames;
    --lost_left_;
}

// The caller hands out the step itself when this returns false. A true result may also mean that
// this very step filled the store and triggered the decision; the caller's loop then finds
// replaying_ set.
bool decoder::hold(const kavomad2x_stream_frame& f, held_kind kind, std::uint8_t slot, std::int32_t status) noexcept {
    if (crc_ != crc_policy::undecided) return false;
    held_[held_count_++] = {f, kind, slot, status};
    out_ = nullptr;
    // (room is left for the frame that decides)
    if (held_count_ + 1 >= held_capacity) decide(held_frames_ >= 2);
    return true;
}

void decoder::decide(bool stale) noexcept {
    // A checked verdict discards what the unchecked decodes did to the synthesis state by going
    // back to before the first mismatch. A stale verdict keeps the state, because those decodes
    // become the real output.
    if (crc_ == crc_policy::undecided && !stale) std::memcpy(&state_, &saved_, sizeof state_);
    crc_ = stale ? crc_policy::stale : crc_policy::checked;
    replaying_ = held_count_ != 0;
    replay_ = 0;
}

// Mismatch steps were recorded before the verdict, so their crc field and PCM are settled here:
// the held PCM if stale, concealment otherwise. Failures are counted now rather than when held,
// which keeps each one counted once.
void decoder::hand_held(kavomad2x_stream_frame& f) noexcept {
    const held_step& e = held_[replay_++];
    f = e.f;
    switch (e.kind) {
        case held_kind::rejection: out_ = nullptr; break;
        case held_kind::mismatch:
            if (crc_ == crc_policy::stale) {
                f.crc = KAVOMAD2X_CRC_IGNORED;
                ++stats_.crc_stale;
                out_ = previous_ = held_pcm_[e.slot];
                previous_bytes_ = f.pcm_bytes;
            } else {
                f.crc = KAVOMAD2X_CRC_MISMATCH;
                conceal(f, KAVOMAD2X_BAD_CRC);
            }
            break;
        case held_kind::lost: conceal(f, KAVOMAD2X_FAILURE_LOST); break;
        case held_kind::decoded:
            out_ = previous_ = held_pcm_[e.slot];
            previous_bytes_ = f.pcm_bytes;
            break;
        case held_kind::failed: conceal(f, e.status); break;
    }
    if (replay_ < held_count_) return;
    // all handed out: the frame a failure repeats goes back to pcm_ (out_
    // stays valid: the held PCM is not written again before a new stream's
    // first frames)
    if (previous_ != nullptr && previous_ != pcm_[0] && previous_ != pcm_[1]) {
        // pcm_[current_] is where the next decode writes, so the frame to repeat goes into the
        // other buffer. Left in held_pcm_, it could be overwritten by the first frames of a later
        // stream.
        std::memcpy(pcm_[current_ ^ 1], previous_, previous_bytes_);
        previous_ = pcm_[current_ ^ 1];
    }
    replaying_ = false;
    held_count_ = held_frames_ = replay_ = 0;
}

// Each pass hands out a step, holds one and goes on, or drops bytes and searches again. Held steps
// go first once a decision is made, which keeps offsets in order.
std::int32_t decoder::next(kavomad2x_stream_frame& f) noexcept {
    for (;;) {
        if (replaying_) {
            hand_held(f);
            return KAVOMAD2X_OK;
        }
        const std::size_t avail = fill_ - pos_;
        // Before the end of the input, a full window must be waiting before anything is judged;
        // after finish() the rest is worked through however short it is.
        if (avail == 0 || (!at_end_ && avail < window)) {
            if (!at_end_) return KAVOMAD2X_NEED_DATA;
            if (crc_ == crc_policy::undecided) {
                // the stream ended while undecided: stale when two or more
                // protected frames all failed
                decide(held_frames_ >= 2);
                continue;
            }
            // the input has ended and is handed out: a new stream may follow
            base_ += fill_;
            pos_ = fill_ = 0;
            carry_.synced = false;
            at_end_ = false;
            have_last_ = false;
            lost_left_ = 0;
            if (crc_ != crc_policy::fixed) crc_ = crc_policy::fresh;
            return KAVOMAD2X_END;
        }
        const std::uint8_t* p = buf_ + pos_;

        // sync search, byte by byte (as the library searches)
        std::size_t s = 0;
        while (s + 1 < avail && !is_sync(p + s)) ++s;
        if (s + 1 >= avail) {
            // no sync word: keep a last 0xFF, which may begin one
            const std::size_t drop = !at_end_ && p[avail - 1] == 0xFF ? avail - 1 : avail;
            skip(drop);
            carry_.synced = false;
            if (drop == 0) return KAVOMAD2X_NEED_DATA;
            continue;
        }
        // Going round again after the skip repeats the window check, so a candidate near the end
        // of the buffer is not judged on too few bytes.
        if (s != 0) {
            skip(s);
            carry_.synced = false;
            continue;
        }
        if (avail < 4) {
            reject(f, KAVOMAD2X_STEP_TRUNCATED, header_bits{0}, avail, 0);
            if (hold(f, held_kind::rejection)) continue;
            return KAVOMAD2X_OK;
        }
        const frame_step st = next_step(p, avail, at_end_, carry_, walk_);
        switch (st.kind) {
            case step_kind::frame: {
                // the frames lost before it, when it stands whole frame
                // lengths after the last one taken
                const std::uint64_t at = base_ + pos_;
                // Judges each gap once. If the last frame ended at 1000 and this one stands at
                // 1800, gap_ is 800; should lost_frames() answer 2, two steps are made at offset
                // 1800 without moving pos_. On the third pass lost_left_ is 0 and gap_checked_at_
                // is 1800, so the frame itself is decoded.
                if (have_last_ && at != gap_checked_at_ && lost_left_ == 0) {
                    gap_checked_at_ = at;
                    gap_start_ = last_end_;
                    gap_ = at - last_end_;
                    lost_count_ = lost_left_ =
                        lost_frames(last_, last_free_, st.header, static_cast<std::size_t>(st.free_format_bytes), gap_);
                }
                if (lost_left_ != 0) {
                    make_lost(f);
                    if (hold(f, held_kind::lost)) continue;
                    conceal(f, KAVOMAD2X_FAILURE_LOST);
                    return KAVOMAD2X_OK;
                }
                kavomad2x_result r;
                const std::int32_t status = decode_at(p, st.length, st.free_format_bytes, r);
                if (!decodable(status)) {
                    // (the step judged the header and the length: not expected)
                    if (status == KAVOMAD2X_NEED_DATA) {
                        reject(f, KAVOMAD2X_STEP_TRUNCATED, st.header, st.length, 0);
                    } else {
                        reject(f, KAVOMAD2X_STEP_HEADER_FAULT, st.header, 1, KAVOMAD2X_HDR_LAYER);
                    }
                    if (hold(f, held_kind::rejection)) continue;
                    return KAVOMAD2X_OK;
                }
                const took t = take_frame(p, st.length, st.free_format_bytes, st.header, f, status, r);
                // Runs for held frames as well, so the walk's context follows the bytes and not
                // the steps handed out.
                advance(carry_, st);
                if (t == took::held) continue;
                return KAVOMAD2X_OK;
            }
            // Just one byte is dropped, so a real sync word that begins inside the refused header
            // can still be found.
            case step_kind::header_fault: reject(f, KAVOMAD2X_STEP_HEADER_FAULT, st.header, 1, st.faults); break;
            case step_kind::unconfirmed: reject(f, KAVOMAD2X_STEP_UNCONFIRMED, st.header, 1, 0); break;
            case step_kind::free_format_unbounded:
                reject(f, KAVOMAD2X_STEP_FREE_FORMAT_UNBOUNDED, st.header, 1, 0);
                break;
            case step_kind::truncated: reject(f, KAVOMAD2X_STEP_TRUNCATED, st.header, st.length, 0); break;
        }
        // Rejections wait behind held frames; handing them out now would put them ahead of steps
        // with lower offsets.
        if (hold(f, held_kind::rejection)) continue;
        return KAVOMAD2X_OK;
    }
}

// Uses the buffer as a single frame, with no search inside it: a refusal skips all of it. When it
// reports a held step, that step comes from next(), and steps already decided on must be drained
// there before another buffer is passed, or they would come out of order.
std::int32_t decoder::decode_whole(const std::uint8_t* data, std::size_t size, kavomad2x_stream_frame& f) noexcept {
    // the bytes are not held: the offsets count them as fed
    base_ += pos_;
    fill_ -= pos_;
    pos_ = 0;
    const std::uint64_t at = base_;
    bool held = false;
    if (size < 4 || !is_sync(data)) {
        // (a reject() of bytes not held: the place is moved by hand)
        const header_bits none{0};
        reject(f, size < 4 ? KAVOMAD2X_STEP_TRUNCATED : KAVOMAD2X_STEP_NO_SYNC, none, size, 0);
        held = hold(f, held_kind::rejection);
    } else {
        const header_bits h = read_bits(data);
        // a free-format frame's length is the buffer's: one frame per buffer
        std::int32_t free_bytes = 0;
        if (h.bitrate_index() == 0) {
            // The padding slot is not part of the free-format length: with a 4-byte pad, a
            // 1000-byte buffer gives 996. A length above max_free_format_bytes is passed as 0.
            const std::size_t pad = static_cast<std::size_t>(facts::slot_bytes(h.layer())) * h.padding_bit();
            const std::size_t bytes = size > pad ? size - pad : 0;
            free_bytes = bytes <= max_free_format_bytes ? static_cast<std::int32_t>(bytes) : 0;
        }
        kavomad2x_result r;
        const std::int32_t status = decode_at(data, size, free_bytes, r);
        // A bad allocation or scalefactor still counts as a frame to conceal, but only if the
        // header itself raised no fault.
        const bool whole =
            status == KAVOMAD2X_OK || status == KAVOMAD2X_BAD_CRC ||
            ((status == KAVOMAD2X_BAD_ALLOCATION || status == KAVOMAD2X_BAD_SCALEFACTOR) && r.header_faults == 0);
        if (whole && r.sync == 0) {
            held = take_frame(data, size, free_bytes, h, f, status, r) == took::held;
            advance(carry_, frame_step{step_kind::frame, 0, size, free_bytes, h});
        } else {
            if (status == KAVOMAD2X_NEED_DATA) {
                reject(f, KAVOMAD2X_STEP_TRUNCATED, h, size, 0);
            } else {
                reject(f, KAVOMAD2X_STEP_HEADER_FAULT, h, size,
                       r.header_faults != 0 ? r.header_faults : KAVOMAD2X_HDR_LAYER);
            }
            held = hold(f, held_kind::rejection);
        }
    }
    if (held) {
        // the step comes from next() once the policy is decided
        f = blank(at, KAVOMAD2X_STEP_HELD);
        out_ = nullptr;
    }
    f.length = size;
    // take_frame() and reject() advanced pos_ over bytes that were never in buf_. It returns to 0
    // and base_ takes the distance instead, so the next buffer starts at at + size.
    pos_ = 0;
    base_ = at + size;
    return KAVOMAD2X_OK;
}

}  // namespace kavomad2::stream
