/*
 * Serialises the header front to back into a fixed array, with `at` as the write position shared
 * by the two small writers. The form is chosen once, before the first byte, and decides which size
 * fields are real and which hold the 0xFFFFFFFF marker.
 */
#include "wav_header.hpp"

#include <cstring>

namespace kavomad2::cli {

wav_header make_wav_header(pcm_format format, std::optional<std::uint64_t> data_bytes,
                           std::uint64_t max_data) noexcept {
    wav_header h;
    std::size_t at = 0;
    // Little-endian, whatever the host: 44100 in 4 bytes becomes 44 AC 00 00.
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h.bytes[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto tag = [&](const char* id) {
        std::memcpy(h.bytes.data() + at, id, 4);
        at += 4;
    };
    constexpr std::uint32_t unknown = 0xFFFFFFFFu;
    const bool rf64 = data_bytes && *data_bytes > max_data;
    const std::uint64_t data = data_bytes.value_or(0);
    const std::uint64_t header = rf64 ? rf64_header_size : riff_header_size;
    // Leaves out the 8 bytes of the RIFF tag and its size field: 1001 data bytes give 44 - 8 +
    // 1001 + 1 = 1038.
    const std::uint64_t riff_size = header - 8 + data + (data & 1);  // the pad byte of odd data counts

    tag(rf64 ? "RF64" : "RIFF");
    put(rf64 || !data_bytes ? unknown : riff_size, 4);
    tag("WAVE");
    if (rf64) {
        tag("ds64");
        put(ds64_chunk_size, 4);
        put(riff_size, 8);
        put(data, 8);
        put(format.channels != 0 ? data / (2u * format.channels) : 0, 8);  // sample frames
        put(0, 4);                                                         // no table of other chunk sizes
    }
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(format.channels, 2);
    put(format.rate, 4);
    put(format.rate * format.channels * 2u, 4);  // bytes per second
    put(format.channels * 2u, 2);                // bytes per sample frame
    put(16, 2);                                  // bits per sample
    tag("data");
    put(rf64 || !data_bytes ? unknown : data, 4);
    h.size = at;
    return h;
}

}  // namespace kavomad2::cli
