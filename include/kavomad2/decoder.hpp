// kavomad2/decoder.hpp: the Decoder layer of the C++ interface (header-only).
//
// kavomad2::Decoder owns a decoder_state and its frame_header and wraps one
// KavoMPEGAudioDecode2 call per decode_frame() (the three functions of
// kavomad2.h only), reporting where the caller continues; beside it the
// statuses of the C++ layers, header helpers and readable status names.  A
// Decoder holds one heap block: moves are cheap, the header address stays.
#ifndef KAVOMAD2_DECODER_HPP
#define KAVOMAD2_DECODER_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "facts.hpp"
#include "kavomad2.h"

namespace kavomad2 {

// Samples (all channels) that always hold one frame's PCM.
inline constexpr std::size_t max_frame_samples = KAVOMAD2_MAX_FRAME_SAMPLES;

// Outcomes of this layer beyond the library's status codes (all negative).
inline constexpr std::int32_t status_output_too_small = -1;       // Decoder: output span under max_frame_samples
inline constexpr std::int32_t status_truncated = -2;              // StreamDecoder: the input ends inside a frame
inline constexpr std::int32_t status_free_format_unbounded = -3;  // free-format header without a next frame in reach
inline constexpr std::int32_t status_no_decoder = -4;             // Decoder: called on a moved-from object
inline constexpr std::int32_t status_unconfirmed = -5;            // StreamDecoder: a header the next does not confirm

// Bitrate in kbit/s (id 0: the lower rates' own); 0 for free format or invalid.
constexpr std::int32_t bitrate_kbps(const frame_header& h) noexcept {
    return facts::bitrate_kbps(h.id == 0 ? 0 : 1, h.layer, h.bitrate_index);
}
// Sampling rate in Hz (id 0: the lower rates); 0 for the reserved value.
constexpr std::int32_t sample_rate_hz(const frame_header& h) noexcept {
    return facts::sample_rate_hz(h.id == 0 ? 0 : 1, h.sampling_frequency);
}
constexpr std::int32_t channel_count(const frame_header& h) noexcept { return h.mode == 3 ? 1 : 2; }
// PCM samples per channel of a frame.
constexpr std::int32_t frame_samples_per_channel(const frame_header& h) noexcept {
    return facts::samples_per_frame(h.layer);
}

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
        case status_unconfirmed: append("UNCONFIRMED"); return buf;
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

// The outcome of one Decoder::decode_frame call.
struct DecodeResult {
    std::int32_t status = STATUS_NO_SYNC;  // decode_io.status, status_output_too_small or status_no_decoder
    // Where the caller continues, from the start of the input: past the frame
    // and its padding (STATUS_OK), at the sync word (NEED_DATA), at the start
    // (faults: nothing rejected is stepped over), the whole input (NO_SYNC);
    // never beyond it (padding_missing: what a final padding slot lacked).
    std::size_t consumed = 0;
    std::size_t samples = 0;          // int16 samples of PCM (all channels), STATUS_OK only
    std::int32_t frame_length = 0;    // the library's result: frame length without padding
    std::int32_t bits_used = 0;       // decode_io.bits_used (0 unless STATUS_OK)
    std::size_t padding_missing = 0;  // bytes by which the advance passed the end of the input
    frame_header header{};            // the header as read (also a rejected one)
    bool ok() const noexcept { return status == STATUS_OK; }
};

// One decoder state with its frame header.  Movable (a moved-from Decoder
// answers decode_frame with status_no_decoder; the rest needs a state).
class Decoder {
public:
    // KavoMPEGAudioDecode2Init on a fresh state (one heap allocation).
    Decoder() : block_(new block) { KavoMPEGAudioDecode2Init(&block_->state, &block_->header); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    Decoder(Decoder&&) noexcept = default;
    Decoder& operator=(Decoder&&) noexcept = default;
    ~Decoder() = default;  // KavoMPEGAudioDecode2Exit through the block's deleter

    // One KavoMPEGAudioDecode2 call on `input` (up to 256 MiB of it), PCM to
    // `output` (max_frame_samples); a CRC mismatch gives STATUS_OK, no PCM.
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
        // (as addresses: after a final frame without its padding, past the end)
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

    const frame_header& header() const noexcept { return block_->header; }  // the last header read
    decoder_state& state() noexcept { return block_->state; }               // for calls of kavomad2.h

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

}  // namespace kavomad2

#endif  // KAVOMAD2_DECODER_HPP
