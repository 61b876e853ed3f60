// kavomad2/stream.hpp: the stream layer of the C++ interface.
//
// kavomad2::StreamDecoder takes input in chunks of any size and hands out PCM
// frame by frame through a callback.  It owns a C stream decoder of kavomad2x.h
// (kavomad2x_stream_*, in libkavomad2x), whose comment gives the host policy.
//     kavomad2::StreamDecoder dec;
//     auto on_frame = [&](const kavomad2::StreamFrame& f) {
//         if (f.status == STATUS_OK) write_pcm(f.pcm, f.sample_rate, f.channels);
//     };
//     while (std::size_t n = read(fd, buf, sizeof buf)) dec.feed({buf, n}, on_frame);
//     dec.finish(on_frame);
// No method allocates after construction (which may throw std::bad_alloc).
#ifndef KAVOMAD2_STREAM_HPP
#define KAVOMAD2_STREAM_HPP

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include "decoder.hpp"
#include "extended.hpp"

namespace kavomad2 {

enum class Concealment { repeat, silence };  // a frame that fails: the last decoded frame again, or silence

// How a StreamDecoder decodes.
struct StreamOptions {
    Concealment concealment = Concealment::repeat;
    Arithmetic arithmetic = Arithmetic::precise;
    bool check_crc = true;                            // false: CRC words are not compared
    std::uint32_t tolerate = KAVOMAD2X_TOLERATE_ALL;  // KAVOMAD2X_TOLERATE_* bits
    // With check_crc: a stream whose CRC words are stale (they mismatch from
    // its first frame on, its side information sane: KAVOMAD2X_CRC_ADAPTIVE)
    // decodes unchecked; false checks every frame.
    bool adaptive_crc = true;
    SampleFormat format = SampleFormat::s16;  // other formats: the precise arithmetic only
    Mono mono = Mono::none;
    ExtendedOptions decoder() const noexcept { return {arithmetic, check_crc, tolerate, format, mono}; }
    // The C record (kavomad2x_stream_create).
    kavomad2x_stream_options record() const noexcept {
        kavomad2x_stream_options o;
        kavomad2x_stream_default_options(&o);
        o.tolerate = tolerate;
        o.crc = !check_crc ? KAVOMAD2X_CRC_IGNORE : adaptive_crc ? KAVOMAD2X_CRC_ADAPTIVE : KAVOMAD2X_CRC_CHECK;
        o.arithmetic = static_cast<std::int32_t>(arithmetic);
        o.concealment = concealment == Concealment::silence ? KAVOMAD2X_CONCEAL_SILENCE : KAVOMAD2X_CONCEAL_REPEAT;
        o.format = static_cast<std::int32_t>(format);
        o.mono = static_cast<std::int32_t>(mono);
        return o;
    }
};

// One step of a StreamDecoder: a frame (status STATUS_OK) or a rejection.
struct StreamFrame {
    std::int32_t status = STATUS_OK;    // STATUS_OK, HDR_ERR_* flags, or status_truncated /
                                        // status_free_format_unbounded / status_unconfirmed
    std::uint64_t offset = 0;           // stream offset of the frame's sync word (of the bytes fed, from 0)
    std::size_t length = 0;             // bytes consumed from offset: the frame with its padding; 1 for a rejection
    frame_header header{};              // the header as read
    std::span<const std::int16_t> pcm;  // s16 PCM (L, R interleaved), valid during the callback; empty unless OK
    std::span<const std::byte> bytes;   // the PCM in `format` (pcm's bytes for s16): samples x pcm_channels
    SampleFormat format = SampleFormat::s16;
    std::int32_t pcm_channels = 0;          // channels the PCM holds (1 with a channel selection)
    std::int32_t sample_rate = 0;           // Hz
    std::int32_t channels = 0;              // of the stream: 1 or 2
    std::int32_t version = 0;               // KAVOMAD2X_MPEG1, or KAVOMAD2X_MPEG2 (the lower sampling rates)
    std::int32_t crc = KAVOMAD2X_CRC_NONE;  // the CRC outcome (KAVOMAD2X_CRC_*)
    std::uint32_t tolerated = 0;            // KAVOMAD2X_TOLERATE_* faults the frame was decoded with
    bool free_format = false;               // bitrate index 0
    bool concealed = false;                 // the frame failed (or was lost): pcm is the repeated frame or silence
    std::int32_t failure = KAVOMAD2X_OK;    // concealed: KAVOMAD2X_BAD_CRC, _BAD_ALLOCATION, _BAD_SCALEFACTOR or
                                            // KAVOMAD2X_FAILURE_LOST (a lost frame filled in: length 0)
    bool zero_padded = false;               // final frame without its padding slot

    // The step of the C face (kavomad2x_stream_next_pcm), with its PCM (in s.format).
    static StreamFrame from(const kavomad2x_stream_frame& s, const void* samples) noexcept {
        StreamFrame f;
        const std::uint32_t w = s.header;
        const std::uint8_t bytes[4] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8),
                                       std::uint8_t(w)};
        if (w != 0) f.header = parse_header(bytes);
        f.offset = s.offset;
        f.length = static_cast<std::size_t>(s.length);
        f.sample_rate = sample_rate_hz(f.header);
        f.channels = channel_count(f.header);
        f.version = f.header.id == 0 ? KAVOMAD2X_MPEG2 : KAVOMAD2X_MPEG1;
        // KAVOMAD2X_HDR_* to HDR_ERR_*: the first four bits move up two, the fifth three (src/stream/c_api.cpp)
        const auto faults = static_cast<std::int32_t>((s.header_faults & 0x0Fu) << 2 | (s.header_faults & 0x10u) << 3);
        switch (s.kind) {
            case KAVOMAD2X_STEP_FRAME: break;
            case KAVOMAD2X_STEP_HEADER_FAULT: f.status = faults != 0 ? faults : status_free_format_unbounded; return f;
            case KAVOMAD2X_STEP_UNCONFIRMED: f.status = status_unconfirmed; return f;
            case KAVOMAD2X_STEP_FREE_FORMAT_UNBOUNDED: f.status = status_free_format_unbounded; return f;
            case KAVOMAD2X_STEP_NO_SYNC: f.status = STATUS_NO_SYNC; return f;
            default: f.status = status_truncated; return f;
        }
        f.version = s.version;
        f.crc = s.crc;
        f.tolerated = s.tolerated;
        f.free_format = f.header.bitrate_index == 0;
        f.concealed = s.concealed != 0;
        f.failure = s.failure;
        f.zero_padded = s.zero_padded != 0;
        if (samples == nullptr) return f;
        f.format = static_cast<SampleFormat>(s.format);
        f.pcm_channels = s.pcm_channels;
        f.bytes = {static_cast<const std::byte*>(samples), s.pcm_bytes};
        if (s.format == KAVOMAD2X_FORMAT_S16) f.pcm = {static_cast<const std::int16_t*>(samples), s.pcm_bytes / 2};
        return f;
    }
};

// The counters of kavomad2x_stream_stats since construction or reset().
struct StreamStats : kavomad2x_stream_stats {
    StreamStats() noexcept : kavomad2x_stream_stats{} { size = sizeof(kavomad2x_stream_stats); }
    std::uint64_t frames() const noexcept { return frames_layer1 + frames_layer2; }
    std::uint64_t concealed() const noexcept { return crc_concealed + bad_alloc + bad_scalefactor + frames_lost; }
};

// The host side of decoding a whole stream.  Movable (a moved-from one
// answers feed() and finish() with status_no_decoder); one per thread.
class StreamDecoder {
public:
    // Bytes held after a sync word before its frame decodes (unless at the end).
    static constexpr std::size_t window = KAVOMAD2X_STREAM_WINDOW;

    // (unknown option values give a decoder that is not valid())
    explicit StreamDecoder(const StreamOptions& options) : options_(options) {
        const kavomad2x_stream_options o = options.record();
        if (kavomad2x_stream_create(&o, &s_) == KAVOMAD2X_NO_MEMORY) throw std::bad_alloc();
    }
    explicit StreamDecoder(Concealment concealment = Concealment::repeat) : StreamDecoder(StreamOptions{concealment}) {}
    ~StreamDecoder() { kavomad2x_stream_destroy(s_); }
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    StreamDecoder(StreamDecoder&& o) noexcept : s_(std::exchange(o.s_, nullptr)), options_(o.options_) {}
    StreamDecoder& operator=(StreamDecoder&& o) noexcept {
        std::swap(s_, o.s_);
        options_ = o.options_;
        return *this;
    }

    // Adds input; calls on_frame(const StreamFrame&) for every frame (and
    // every rejection) that the input now completes.  Should on_frame throw,
    // the frames handed out are consumed and bytes_fed() counts the bytes
    // taken in: feeding the rest of the chunk from there goes on as if
    // nothing had been thrown.  on_frame may move the StreamDecoder away:
    // feed() then returns, and the object moved to goes on from that frame.
    template <class OnFrame>
    void feed(std::span<const std::uint8_t> chunk, OnFrame&& on_frame) {
        if (s_ == nullptr) return no_decoder(on_frame);
        while (!chunk.empty()) {
            std::size_t taken = 0;
            // (KAVOMAD2X_END: a finish() whose callback threw; its end first)
            const std::int32_t status = kavomad2x_stream_feed(s_, chunk.data(), chunk.size(), &taken);
            chunk = chunk.subspan(taken);
            if (status != KAVOMAD2X_NEED_DATA && !drain(on_frame)) return;
        }
    }

    // The input has ended: decodes what is left, the last frame included; a
    // new stream may follow (statistics and history carry on until reset()).
    template <class OnFrame>
    void finish(OnFrame&& on_frame) {
        if (s_ == nullptr) return no_decoder(on_frame);
        kavomad2x_stream_finish(s_);
        drain(on_frame);
    }

    // Bytes taken in since construction or reset() (the next byte's offset).
    std::uint64_t bytes_fed() const noexcept { return kavomad2x_stream_bytes_fed(s_); }
    bool valid() const noexcept { return s_ != nullptr; }

    // For a decoder that starts inside a stream: the free-format length
    // (without padding) of the frames before, of that layer and sampling
    // frequency (0 forgets it).  A length or header the decoder cannot take
    // (outside 6 .. KAVOMAD2X_MAX_FREE_FORMAT_BYTES) is refused: false.
    bool set_free_format_length(std::size_t length, std::int32_t layer, std::int32_t sampling_frequency,
                                std::int32_t id = 1) noexcept {
        if (length > KAVOMAD2X_MAX_FREE_FORMAT_BYTES) return false;
        const std::int32_t version = id == 1 ? KAVOMAD2X_MPEG1 : id == 0 ? KAVOMAD2X_MPEG2 : 0;
        return set_carry([&](kavomad2x_stream_carry& c) {
            c = {c.size, c.synced, static_cast<std::int32_t>(length), version, layer, sampling_frequency};
        });
    }
    // ... and whether the next byte starts a frame that follows one handed
    // out (no confirmation by the next header).
    void set_synced(bool synced) noexcept {
        set_carry([&](kavomad2x_stream_carry& c) { c.synced = synced ? 1 : 0; });
    }

    StreamStats stats() const noexcept {
        StreamStats s;
        kavomad2x_stream_get_stats(s_, &s);
        return s;
    }
    const StreamOptions& options() const noexcept { return options_; }
    Concealment concealment() const noexcept { return options_.concealment; }
    void set_concealment(Concealment c) noexcept {
        options_.concealment = c;
        kavomad2x_stream_set_concealment(
            s_, c == Concealment::silence ? KAVOMAD2X_CONCEAL_SILENCE : KAVOMAD2X_CONCEAL_REPEAT);
    }
    // Back to the state after construction (the heap block is kept).
    void reset() noexcept { kavomad2x_stream_reset(s_, 0); }
    kavomad2x_stream* handle() const noexcept { return s_; }  // for calls of kavomad2x.h

private:
    template <class Change>
    bool set_carry(Change change) noexcept {
        kavomad2x_stream_carry c{sizeof c, 0, 0, 0, 0, 0};
        if (kavomad2x_stream_get_carry(s_, &c) != KAVOMAD2X_OK) return false;
        change(c);
        return kavomad2x_stream_set_carry(s_, &c) == KAVOMAD2X_OK;
    }
    // Hands out the steps held; false when on_frame moved the decoder away.
    template <class OnFrame>
    bool drain(OnFrame& on_frame) {
        kavomad2x_stream_frame f;
        f.size = sizeof f;
        while (kavomad2x_stream_next_pcm(s_, &f, nullptr, 0) == KAVOMAD2X_OK) {
            on_frame(static_cast<const StreamFrame&>(StreamFrame::from(f, kavomad2x_stream_pcm_data(s_))));
            if (s_ == nullptr) return false;
        }
        return true;
    }
    template <class OnFrame>
    void no_decoder(OnFrame& on_frame) {
        StreamFrame f;
        f.status = status_no_decoder;
        on_frame(static_cast<const StreamFrame&>(f));
    }

    kavomad2x_stream* s_ = nullptr;
    StreamOptions options_;
};

}  // namespace kavomad2

#endif  // KAVOMAD2_STREAM_HPP
