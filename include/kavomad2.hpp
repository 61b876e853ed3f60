// kavomad2.hpp: a C++20 layer over the C ABI of kavomad2.h (header-only).
//
// kavomad2::Decoder owns a decoder_state and its frame_header and wraps one
// KavoMPEGAudioDecode2 call per decode_frame().  kavomad2::StreamDecoder takes
// input in chunks of any size (one byte at a time works), keeps the few
// kilobytes it needs between chunks and hands out PCM frame by frame through a
// callback, applying the host policy the library leaves to its caller:
//
//   - after a header fault or a side-information error it skips one byte and
//     searches on, counting what it skipped and why (Stats);
//   - on a CRC mismatch it conceals the frame: it repeats the PCM of the last
//     decoded frame (Concealment::repeat, the default) or gives silence;
//   - a free-format frame (bitrate index 0) is bounded by the next sync word
//     whose header matches (same layer, sampling rate and mode class), searched
//     no further than the largest free-format frame the standard allows, and
//     decoded from a buffer of exactly that length;
//   - at the end of the input, a last frame that the library reports as
//     STATUS_NEED_DATA only because its presence check uses the rounded length
//     is decoded from a copy followed by zero bytes.
// It never loops: every step consumes at least one byte or waits for input.
//
// Example:
//
//     kavomad2::StreamDecoder dec;
//     auto on_frame = [&](const kavomad2::StreamFrame& f) {
//         if (f.status == STATUS_OK) write_pcm(f.pcm, f.sample_rate, f.channels);
//     };
//     while (std::size_t n = read(fd, buf, sizeof buf)) dec.feed({buf, n}, on_frame);
//     dec.finish(on_frame);
//     std::printf("%llu bytes skipped\n", (unsigned long long)dec.stats().bytes_skipped);
//
// Only the three functions of kavomad2.h are used.  No method allocates after
// construction; each object holds one heap block, so moves are cheap and the
// header address registered with the library never changes.
#ifndef KAVOMAD2_HPP
#define KAVOMAD2_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "kavomad2.h"

namespace kavomad2 {

// Samples (all channels) that always hold one frame's PCM.
inline constexpr std::size_t max_frame_samples = KAVOMAD2_MAX_FRAME_SAMPLES;

// Outcomes of this layer beyond the library's status codes (all negative).
inline constexpr std::int32_t status_output_too_small = -1;  // Decoder: output span under max_frame_samples
inline constexpr std::int32_t status_truncated = -2;         // StreamDecoder: the input ends inside a frame
inline constexpr std::int32_t status_free_format_unbounded = -3;  // free-format header without a next frame in reach
inline constexpr std::int32_t status_no_decoder = -4;        // Decoder: called on a moved-from object

// ---------------------------------------------------------------------------
// Header helpers (plain arithmetic on the header fields).

// Bitrate in kbit/s; 0 for free format or an invalid layer/index.
constexpr std::int32_t bitrate_kbps(const frame_header& h) noexcept {
    constexpr std::int32_t layer2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    if (h.bitrate_index < 0 || h.bitrate_index > 14) return 0;
    if (h.layer == 1) return 32 * h.bitrate_index;
    if (h.layer == 2) return layer2[h.bitrate_index];
    return 0;
}
// Sampling rate in Hz; 0 for the reserved value.
constexpr std::int32_t sample_rate_hz(const frame_header& h) noexcept {
    constexpr std::int32_t rates[3] = {44100, 48000, 32000};
    return h.sampling_frequency >= 0 && h.sampling_frequency < 3 ? rates[h.sampling_frequency] : 0;
}
constexpr std::int32_t channel_count(const frame_header& h) noexcept { return h.mode == 3 ? 1 : 2; }
// PCM samples per channel of a frame.
constexpr std::int32_t frame_samples_per_channel(const frame_header& h) noexcept { return h.layer == 1 ? 384 : 1152; }

// Reads the header fields from 4 bytes that begin with a sync word, with the
// coding of kavomad2.h (layer 1..4).
constexpr frame_header parse_header(const std::uint8_t* p) noexcept {
    frame_header h{};
    h.id = (p[1] >> 3) & 1;
    h.layer = 4 - ((p[1] >> 1) & 3);
    h.crc_present = (p[1] & 1) ? 0 : 1;
    h.bitrate_index = p[2] >> 4;
    h.sampling_frequency = (p[2] >> 2) & 3;
    h.padding_bit = (p[2] >> 1) & 1;
    h.private_bit = p[2] & 1;
    h.mode = p[3] >> 6;
    h.mode_extension = (p[3] >> 4) & 3;
    h.copyright = (p[3] >> 3) & 1;
    h.original = (p[3] >> 2) & 1;
    h.emphasis = p[3] & 3;
    return h;
}

// A readable name of a status: "OK", "NEED_DATA", "HDR_ERR_ID|HDR_ERR_LAYER", ...
// Writes at most size - 1 characters and a terminating zero; returns buf.
inline const char* status_name(std::int32_t status, char* buf, std::size_t size) noexcept {
    if (size == 0) return buf;
    buf[0] = '\0';
    auto append = [&](const char* s) {
        std::size_t len = std::strlen(buf);
        if (len != 0 && len + 1 < size) buf[len++] = '|';
        for (; *s != '\0' && len + 1 < size; ++s) buf[len++] = *s;
        buf[len] = '\0';
    };
    switch (status) {
        case STATUS_OK: append("OK"); return buf;
        case STATUS_NEED_DATA: append("NEED_DATA"); return buf;
        case STATUS_NO_SYNC: append("NO_SYNC"); return buf;
        case STATUS_BAD_ALLOC: append("BAD_ALLOC"); return buf;
        case STATUS_BAD_SCALEFACTOR: append("BAD_SCALEFACTOR"); return buf;
        case KAVOMAD2_STATUS_NO_MEMORY: append("NO_MEMORY"); return buf;
        case status_output_too_small: append("OUTPUT_TOO_SMALL"); return buf;
        case status_truncated: append("TRUNCATED"); return buf;
        case status_free_format_unbounded: append("FREE_FORMAT_UNBOUNDED"); return buf;
        case status_no_decoder: append("NO_DECODER"); return buf;
        default: break;
    }
    if (status & HDR_ERR_ID) append("HDR_ERR_ID");
    if (status & HDR_ERR_LAYER) append("HDR_ERR_LAYER");
    if (status & HDR_ERR_BITRATE) append("HDR_ERR_BITRATE");
    if (status & HDR_ERR_SAMPLERATE) append("HDR_ERR_SAMPLERATE");
    if (status & HDR_ERR_MODE_BITRATE) append("HDR_ERR_MODE_BITRATE");
    if (buf[0] == '\0') append("UNKNOWN");
    return buf;
}

// ---------------------------------------------------------------------------

// The outcome of one Decoder::decode_frame call.
struct DecodeResult {
    std::int32_t status = STATUS_NO_SYNC;  // decode_io.status, status_output_too_small or status_no_decoder
    // Where the caller continues, in bytes from the start of the input: past the
    // frame and its padding (STATUS_OK), at the sync word (STATUS_NEED_DATA), at
    // the start (header faults, side-information errors: the library steps over
    // nothing it rejects), or the whole input (STATUS_NO_SYNC).  Never beyond the
    // input: padding_missing says how much a final frame's padding slot lacked.
    std::size_t consumed = 0;
    std::size_t samples = 0;          // int16 samples of PCM (all channels), STATUS_OK only
    std::int32_t frame_length = 0;    // the library's result: frame length without padding
    std::int32_t bits_used = 0;       // decode_io.bits_used (0 unless STATUS_OK)
    std::size_t padding_missing = 0;  // bytes by which the advance passed the end of the input
    frame_header header{};            // the header as read (also a rejected one)
    bool ok() const noexcept { return status == STATUS_OK; }
};

// One decoder state with its frame header.  Not copyable; movable (a moved-from
// Decoder answers decode_frame with status_no_decoder; header(), state() and
// reset() need a Decoder that owns a state).
class Decoder {
public:
    // KavoMPEGAudioDecode2Init on a fresh state (one heap allocation).
    Decoder() : block_(new block) { KavoMPEGAudioDecode2Init(&block_->state, &block_->header); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    Decoder(Decoder&&) noexcept = default;
    Decoder& operator=(Decoder&&) noexcept = default;
    ~Decoder() = default;  // KavoMPEGAudioDecode2Exit through the block's deleter

    // One KavoMPEGAudioDecode2 call on `input` (at most 256 MiB of it is looked
    // at), writing PCM to `output`, which must hold max_frame_samples samples.
    // After a CRC mismatch the library reports STATUS_OK and leaves `output` as it
    // was (see StreamDecoder for the concealment of such frames).
    DecodeResult decode_frame(std::span<const std::uint8_t> input, std::span<std::int16_t> output) noexcept {
        DecodeResult r;
        if (!block_) {
            r.status = status_no_decoder;
            return r;
        }
        if (output.size() < max_frame_samples) {
            r.status = status_output_too_small;
            return r;
        }
        const std::size_t n = std::min<std::size_t>(input.size(), max_input_bytes);
        decode_io io{};
        io.input = n != 0 ? input.data() : nullptr;
        io.output = output.data();
        io.input_bits = static_cast<std::int32_t>(n * 8);
        r.frame_length = KavoMPEGAudioDecode2(&io, &block_->state, &block_->header);
        r.status = io.status;
        r.header = block_->header;
        if (io.status == STATUS_NO_SYNC) {
            r.consumed = n;
            return r;
        }
        // compared as addresses: after a final frame without its padding, input
        // may stand past the end
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(input.data());
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(io.input);
        const std::size_t advance = n != 0 && at > start ? static_cast<std::size_t>(at - start) : 0;
        r.consumed = std::min(advance, n);
        r.padding_missing = advance - r.consumed;
        if (io.status == STATUS_OK) {
            r.samples = static_cast<std::size_t>(io.output_bytes) / 2;
            r.bits_used = io.bits_used;
        }
        return r;
    }

    // The registered header: the last header read.
    const frame_header& header() const noexcept { return block_->header; }
    // The state, for callers that need the raw C interface alongside.
    decoder_state& state() noexcept { return block_->state; }

    // Exit and Init again: the next frame decodes as on a fresh state.
    void reset() noexcept {
        KavoMPEGAudioDecode2Exit(&block_->state);
        KavoMPEGAudioDecode2Init(&block_->state, &block_->header);
    }

private:
    static constexpr std::size_t max_input_bytes = 0x0FFFFFFF;  // input_bits stays a positive int32
    struct block {
        decoder_state state;
        frame_header header;
    };
    struct release {
        void operator()(block* b) const noexcept {
            KavoMPEGAudioDecode2Exit(&b->state);
            delete b;
        }
    };
    std::unique_ptr<block, release> block_;
};

// ---------------------------------------------------------------------------

enum class Concealment {
    repeat,   // a frame whose CRC does not match gives the last decoded frame's PCM again
    silence,  // ... gives silence
};

// One step of a StreamDecoder: a frame (status STATUS_OK) or a rejection.
struct StreamFrame {
    std::int32_t status = STATUS_OK;  // library status, or status_truncated / status_free_format_unbounded
    std::uint64_t offset = 0;         // stream offset of the frame's sync word (of the bytes fed, from 0)
    std::size_t length = 0;           // bytes consumed from offset: the frame with its padding; 1 for a rejection
    frame_header header{};            // the header as read
    std::span<const std::int16_t> pcm;  // interleaved PCM (L, R), valid during the callback; empty unless OK
    std::int32_t sample_rate = 0;     // Hz
    std::int32_t channels = 0;        // 1 or 2
    bool free_format = false;         // length found from the next sync word
    bool concealed = false;           // CRC mismatch: pcm is the repeated frame or silence
    bool zero_padded = false;         // final frame decoded with zero bytes after the end of the input
};

// What a StreamDecoder met, cumulative since construction or reset().
struct StreamStats {
    std::uint64_t frames_layer1 = 0;      // frames handed out (concealed ones included)
    std::uint64_t frames_layer2 = 0;
    std::uint64_t free_format_frames = 0;
    std::uint64_t crc_concealed = 0;      // CRC mismatches concealed
    std::uint64_t bytes_skipped = 0;      // bytes not part of any frame: junk, one-byte skips, a truncated end
    std::uint64_t header_faults = 0;      // rejected headers
    std::uint64_t fault_id = 0;           // ... with HDR_ERR_ID among their flags
    std::uint64_t fault_layer = 0;        // HDR_ERR_LAYER
    std::uint64_t fault_bitrate = 0;      // HDR_ERR_BITRATE
    std::uint64_t fault_samplerate = 0;   // HDR_ERR_SAMPLERATE
    std::uint64_t fault_mode_bitrate = 0; // HDR_ERR_MODE_BITRATE
    std::uint64_t bad_alloc = 0;          // STATUS_BAD_ALLOC
    std::uint64_t bad_scalefactor = 0;    // STATUS_BAD_SCALEFACTOR
    std::uint64_t no_memory = 0;          // KAVOMAD2_STATUS_NO_MEMORY
    std::uint64_t free_format_unbounded = 0;
    std::uint64_t truncated = 0;          // the input ended inside a frame
    std::uint64_t zero_padded = 0;        // final frames decoded with zero bytes after them
    std::uint64_t frames() const noexcept { return frames_layer1 + frames_layer2; }
};

// The host side of decoding a whole stream (see the top of this file).  The
// library reports a frame skipped on a CRC mismatch as STATUS_OK with its
// output buffer untouched; the stream decoder tells such a frame by filling the
// buffer of a protected frame with a fixed pseudo-random pattern first (a
// decoded frame overwrites every sample).  Not copyable; movable (a moved-from
// StreamDecoder may only be destroyed or assigned to).  One object per thread.
class StreamDecoder {
public:
    // Bytes a frame may occupy from its sync word, with margin: the library
    // reads at most 4608 bytes of a frame, however the frame is allocated, and a
    // free-format frame plus the next header fit as well.  A frame is decoded
    // only when this much input follows its sync word (or the input has ended),
    // so the result does not depend on how the input was split into chunks.
    static constexpr std::size_t window = 4608;

    explicit StreamDecoder(Concealment concealment = Concealment::repeat)
        : store_(new storage), concealment_(concealment) {
        for (std::size_t i = 0; i < max_frame_samples; ++i) store_->poison[i] = poison(i);
    }

    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    StreamDecoder(StreamDecoder&&) noexcept = default;
    StreamDecoder& operator=(StreamDecoder&&) noexcept = default;

    // Adds input; calls on_frame(const StreamFrame&) for every frame (and every
    // rejection) that the input now completes.  A chunk is taken in up to 9 KiB
    // at a time.  Should on_frame throw, the exception leaves feed() with every
    // frame handed out so far consumed, and the part of the chunk not yet taken
    // in (none when the chunk is at most `window` bytes) dropped.
    template <class OnFrame>
    void feed(std::span<const std::uint8_t> chunk, OnFrame&& on_frame) {
        while (!chunk.empty()) {
            make_room(chunk.size());
            const std::size_t n = std::min(chunk.size(), capacity - fill_);
            std::memcpy(store_->buf.data() + fill_, chunk.data(), n);
            fill_ += n;
            chunk = chunk.subspan(n);
            process(false, on_frame);
        }
    }

    // The input has ended: decodes what is left, the last frame included.
    // Afterwards the decoder takes a new stream (statistics and the synthesis
    // history carry on; reset() clears them).
    template <class OnFrame>
    void finish(OnFrame&& on_frame) {
        process(true, on_frame);
        base_ += fill_;
        pos_ = fill_ = 0;
    }

    const StreamStats& stats() const noexcept { return stats_; }
    Concealment concealment() const noexcept { return concealment_; }
    void set_concealment(Concealment c) noexcept { concealment_ = c; }

    // Back to the state right after construction (the heap block is kept).
    void reset() noexcept {
        decoder_.reset();
        stats_ = {};
        base_ = 0;
        pos_ = fill_ = 0;
        have_previous_ = false;
        free_length_ = 0;
    }

private:
    static constexpr std::size_t capacity = 2 * window;
    // The largest frame with its padding: Layer II at 384 kbit/s and 32 kHz.
    static constexpr std::size_t max_free_frame = 1729;
    static_assert(max_free_frame + 4 <= window);

    struct storage {
        std::array<std::uint8_t, capacity> buf;
        std::array<std::uint8_t, window + 8> tail;  // a final frame followed by zero bytes
        std::array<std::array<std::int16_t, max_frame_samples>, 2> pcm;
        std::array<std::int16_t, max_frame_samples> poison;  // poison(i) for every i
    };

    // A sample pattern that decoded PCM never reproduces in full: a frame whose
    // output still holds it after STATUS_OK was skipped on a CRC mismatch (the
    // library writes every sample of a decoded frame and none of a skipped one).
    static std::int16_t poison(std::size_t i) noexcept {
        const std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u ^ 0x5A17C3E9u;
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(x >> 11));
    }

    static bool is_sync(const std::uint8_t* p) noexcept { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

    // A free-format header the library accepts.
    static bool usable_free_format(const frame_header& h) noexcept {
        return h.id == 1 && (h.layer == 1 || h.layer == 2) && h.bitrate_index == 0 && h.sampling_frequency != 3;
    }

    // Slot size in bytes: 4 for Layer I, 1 for Layer II.
    static std::size_t slot(const frame_header& h) noexcept { return h.layer == 1 ? 4 : 1; }

    // Frame length without padding at a bitrate (kbit/s): slots of the truncated length.
    static std::size_t length_at(const frame_header& h, std::int32_t kbps) noexcept {
        constexpr std::int32_t rate100[3] = {441, 480, 320};
        const std::int32_t factor = h.layer == 1 ? 12 : 144;
        return slot(h) * static_cast<std::size_t>(factor * kbps * 10 / rate100[h.sampling_frequency]);
    }

    // Moves the unprocessed bytes to the front when `wanted` bytes do not fit
    // after them (between calls fewer than `window` bytes wait, so at least
    // `window` bytes become free).
    void make_room(std::size_t wanted) noexcept {
        if (capacity - fill_ >= wanted || pos_ == 0) return;
        std::memmove(store_->buf.data(), store_->buf.data() + pos_, fill_ - pos_);
        base_ += pos_;
        fill_ -= pos_;
        pos_ = 0;
    }

    void skip(std::size_t n) noexcept {
        pos_ += n;
        stats_.bytes_skipped += n;
    }

    template <class OnFrame>
    void reject(std::int32_t status, const frame_header& h, std::size_t length, OnFrame& on_frame) {
        StreamFrame f;
        f.status = status;
        f.offset = base_ + pos_;
        f.length = length;
        f.header = h;
        f.sample_rate = sample_rate_hz(h);
        f.channels = channel_count(h);
        if (status > 0 && status & (HDR_ERR_ID | HDR_ERR_LAYER | HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE |
                                     HDR_ERR_MODE_BITRATE)) {
            ++stats_.header_faults;
            if (status & HDR_ERR_ID) ++stats_.fault_id;
            if (status & HDR_ERR_LAYER) ++stats_.fault_layer;
            if (status & HDR_ERR_BITRATE) ++stats_.fault_bitrate;
            if (status & HDR_ERR_SAMPLERATE) ++stats_.fault_samplerate;
            if (status & HDR_ERR_MODE_BITRATE) ++stats_.fault_mode_bitrate;
        } else if (status == STATUS_BAD_ALLOC) {
            ++stats_.bad_alloc;
        } else if (status == STATUS_BAD_SCALEFACTOR) {
            ++stats_.bad_scalefactor;
        } else if (status == KAVOMAD2_STATUS_NO_MEMORY) {
            ++stats_.no_memory;
        } else if (status == status_truncated) {
            ++stats_.truncated;
        } else if (status == status_free_format_unbounded) {
            ++stats_.free_format_unbounded;
        }
        skip(length);  // first, so that a callback that throws leaves the place consistent
        on_frame(static_cast<const StreamFrame&>(f));
    }

    template <class OnFrame>
    void process(bool at_end, OnFrame& on_frame) {
        for (;;) {
            const std::size_t avail = fill_ - pos_;
            if (avail == 0 || (!at_end && avail < window)) return;
            const std::uint8_t* p = store_->buf.data() + pos_;

            // sync search, byte by byte (as the library searches)
            std::size_t s = 0;
            while (s + 1 < avail && !is_sync(p + s)) ++s;
            if (s + 1 >= avail) {
                // no sync word: keep a last 0xFF, which may begin one
                const std::size_t drop = !at_end && p[avail - 1] == 0xFF ? avail - 1 : avail;
                skip(drop);
                if (drop == 0) return;
                continue;
            }
            if (s != 0) {
                skip(s);
                continue;
            }
            if (avail < 4) {
                reject(status_truncated, frame_header{}, avail, on_frame);
                return;
            }
            const frame_header h = parse_header(p);
            if (usable_free_format(h)) {
                free_format_frame(h, p, avail, at_end, on_frame);
            } else {
                frame(h, p, avail, at_end, on_frame);
            }
        }
    }

    // Decodes the frame at p from `size` bytes and hands it out (or rejects it).
    template <class OnFrame>
    void decode_and_emit(const frame_header& peeked, const std::uint8_t* p, std::size_t size, std::size_t advance,
                         bool at_end, bool free_format, OnFrame& on_frame) {
        storage& st = *store_;
        std::int16_t* out = st.pcm[current_].data();
        // the samples the frame will write (its header as the library will read it)
        const std::size_t expected_samples =
            static_cast<std::size_t>(frame_samples_per_channel(peeked) * channel_count(peeked));
        if (peeked.crc_present == 1) std::memcpy(out, st.poison.data(), expected_samples * sizeof(std::int16_t));
        DecodeResult r = decoder_.decode_frame({p, size}, {out, max_frame_samples});
        bool padded = false;
        if (r.status == STATUS_NEED_DATA && at_end && !free_format) {
            // The presence check uses the rounded frame length, so a final frame
            // that ends exactly at the end of the input can be one slot short of
            // it: decode it from a copy followed by one slot of zero bytes.
            const std::size_t unit = slot(peeked);
            if (size + unit <= st.tail.size()) {
                std::memcpy(st.tail.data(), p, size);
                std::memset(st.tail.data() + size, 0, unit);
                r = decoder_.decode_frame({st.tail.data(), size + unit}, {out, max_frame_samples});
                padded = true;
                if (r.status == STATUS_OK) r.consumed = std::min(r.consumed, size);
            }
        }
        if (r.status == STATUS_NEED_DATA && at_end) {
            // the input ends inside the frame
            reject(status_truncated, r.header, fill_ - pos_, on_frame);
            return;
        }
        if (r.status != STATUS_OK) {
            reject(r.status, r.header, 1, on_frame);
            return;
        }

        StreamFrame f;
        f.status = STATUS_OK;
        f.offset = base_ + pos_;
        f.length = free_format ? advance : std::max<std::size_t>(r.consumed, 1);
        f.header = r.header;
        f.sample_rate = sample_rate_hz(r.header);
        f.channels = channel_count(r.header);
        f.free_format = free_format;
        f.zero_padded = padded;
        const bool crc_skipped = peeked.crc_present == 1 && r.samples == expected_samples &&
                                 std::memcmp(out, st.poison.data(), r.samples * sizeof(std::int16_t)) == 0;
        if (crc_skipped) {
            ++stats_.crc_concealed;
            f.concealed = true;
            if (concealment_ == Concealment::repeat && have_previous_ && previous_samples_ == r.samples) {
                f.pcm = {st.pcm[current_ ^ 1].data(), r.samples};
            } else {
                std::fill(out, out + r.samples, std::int16_t{0});
                f.pcm = {out, r.samples};
            }
        } else {
            f.pcm = {out, r.samples};
            have_previous_ = true;
            previous_samples_ = r.samples;
            current_ ^= 1;
        }
        if (r.header.layer == 1) ++stats_.frames_layer1;
        else ++stats_.frames_layer2;
        if (free_format) {
            // the length of this stream's frames, for the next one
            ++stats_.free_format_frames;
            const std::size_t pad = peeked.padding_bit ? slot(peeked) : 0;
            free_length_ = advance - std::min(pad, advance);
            free_layer_ = peeked.layer;
            free_rate_ = peeked.sampling_frequency;
        }
        if (padded) ++stats_.zero_padded;
        pos_ += f.length;
        on_frame(static_cast<const StreamFrame&>(f));
    }

    template <class OnFrame>
    void frame(const frame_header& h, const std::uint8_t* p, std::size_t avail, bool at_end, OnFrame& on_frame) {
        decode_and_emit(h, p, avail, 0, at_end, false, on_frame);
    }

    // Whether the header at q continues the free-format stream of h.
    static bool matches(const frame_header& h, const std::uint8_t* q) noexcept {
        if (!is_sync(q)) return false;
        const frame_header n = parse_header(q);
        return n.id == h.id && n.layer == h.layer && n.bitrate_index == 0 &&
               n.sampling_frequency == h.sampling_frequency && (n.mode == 3) == (h.mode == 3);
    }

    template <class OnFrame>
    void free_format_frame(const frame_header& h, const std::uint8_t* p, std::size_t avail, bool at_end,
                           OnFrame& on_frame) {
        const std::size_t pad = h.padding_bit ? slot(h) : 0;
        const std::size_t longest = length_at(h, h.layer == 1 ? 448 : 384) + slot(h);
        const std::size_t shortest = std::max<std::size_t>(length_at(h, 8), 8);
        const bool known = free_length_ != 0 && free_layer_ == h.layer && free_rate_ == h.sampling_frequency;
        const std::size_t expected = known ? free_length_ + pad : 0;

        std::size_t len = 0;
        // where the frames before ended: the next frame is most likely there
        if (known && expected + 4 <= avail && matches(h, p + expected)) len = expected;
        for (std::size_t d = shortest; len == 0 && d <= longest && d + 4 <= avail; ++d) {
            if (matches(h, p + d)) len = d;
        }
        // a frame of another format follows where this one should end
        if (len == 0 && known && expected + 4 <= avail && is_sync(p + expected)) len = expected;
        if (len == 0 && at_end) {
            // the last frame ends the input
            if (known && avail >= expected) len = expected;
            else if (known && avail >= free_length_) len = avail;
            else if (!known && avail <= longest) len = avail;
        }
        if (len == 0) {
            if (at_end && known && avail < free_length_) {
                reject(status_truncated, h, avail, on_frame);
            } else {
                reject(status_free_format_unbounded, h, 1, on_frame);
            }
            return;
        }
        decode_and_emit(h, p, len, len, at_end, true, on_frame);
    }

    Decoder decoder_;
    std::unique_ptr<storage> store_;
    Concealment concealment_;
    StreamStats stats_;
    std::uint64_t base_ = 0;  // stream offset of buf[0]
    std::size_t pos_ = 0;     // next unprocessed byte in buf
    std::size_t fill_ = 0;    // bytes held in buf
    int current_ = 0;         // pcm buffer the next frame decodes into; the other holds the last decoded frame
    bool have_previous_ = false;
    std::size_t previous_samples_ = 0;
    std::size_t free_length_ = 0;  // free-format frame length without padding, once known
    std::int32_t free_layer_ = 0;
    std::int32_t free_rate_ = 0;
};

}  // namespace kavomad2

#endif  // KAVOMAD2_HPP
