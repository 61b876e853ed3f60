#include "wav_header.hpp"

#include <cstring>

namespace kavomad2::cli {

namespace {

constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_float = 3;
constexpr std::uint16_t format_extensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM as stored: the format tag 1, then the fixed tail
constexpr std::uint8_t subformat_pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint32_t speakers_mono = 0x4;    // front centre
constexpr std::uint32_t speakers_stereo = 0x3;  // front left, front right

// The 'fmt ' chunk's body length of a format.
constexpr std::uint32_t fmt_body(sample_format f) noexcept {
    return f == sample_format::s16 ? 16 : f == sample_format::f32 ? 18 : 40;
}

}  // namespace

std::size_t riff_header_size_of(sample_format f) noexcept {
    return 12 + 8 + fmt_body(f) + (f == sample_format::f32 ? 12 : 0) + 8;
}

std::uint64_t riff_max_data_of(sample_format f) noexcept { return 0xFFFFFFFFull - 1 - (riff_header_size_of(f) - 8); }

wav_header make_wav_header(pcm_format format, std::optional<std::uint64_t> data_bytes,
                           std::optional<std::uint64_t> max_data) noexcept {
    wav_header h;
    std::size_t at = 0;
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h.bytes[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto tag = [&](const char* id) {
        std::memcpy(h.bytes.data() + at, id, 4);
        at += 4;
    };
    constexpr std::uint32_t unknown = 0xFFFFFFFFu;
    const sample_format f = format.sample;
    const bool rf64 = data_bytes && *data_bytes > max_data.value_or(riff_max_data_of(f));
    const std::uint64_t data = data_bytes.value_or(0);
    const std::uint64_t header = riff_header_size_of(f) + (rf64 ? ds64_shift : 0);
    const std::uint64_t riff_size = header - 8 + data + (data & 1);  // the pad byte of odd data counts
    const unsigned bytes = sample_bytes(f);
    const std::uint64_t frames = format.channels != 0 ? data / (std::uint64_t{bytes} * format.channels) : 0;

    tag(rf64 ? "RF64" : "RIFF");
    put(rf64 || !data_bytes ? unknown : riff_size, 4);
    tag("WAVE");
    if (rf64) {
        tag("ds64");
        put(ds64_chunk_size, 4);
        put(riff_size, 8);
        put(data, 8);
        put(frames, 8);  // sample frames
        put(0, 4);       // no table of other chunk sizes
    }
    tag("fmt ");
    put(fmt_body(f), 4);
    put(f == sample_format::s16 ? format_pcm : f == sample_format::f32 ? format_float : format_extensible, 2);
    put(format.channels, 2);
    put(format.rate, 4);
    put(std::uint64_t{format.rate} * format.channels * bytes, 4);  // bytes per second
    put(format.channels * bytes, 2);                               // bytes per sample frame
    put(8 * bytes, 2);                                             // bits per sample (the container)
    if (f == sample_format::f32) {
        put(0, 2);  // no extension
        tag("fact");
        put(4, 4);
        put(rf64 ? unknown : !data_bytes ? 0 : frames, 4);
    } else if (f != sample_format::s16) {
        put(22, 2);         // the extension's length
        put(8 * bytes, 2);  // valid bits: all of them
        put(format.channels == 1 ? speakers_mono : speakers_stereo, 4);
        std::memcpy(h.bytes.data() + at, subformat_pcm, sizeof subformat_pcm);
        at += sizeof subformat_pcm;
    }
    tag("data");
    put(rf64 || !data_bytes ? unknown : data, 4);
    h.size = at;
    h.is_rf64 = rf64;
    return h;
}

}  // namespace kavomad2::cli
