/*
 * Recognises containers by fixed signatures or evenly spaced sync bytes, and MPEG or AAC audio by
 * frame headers that lead to one another. A single header is weak evidence, since its few fixed
 * bits turn up by chance in other data; so each header's length is used to jump to where the next
 * must be, and only a full run counts. Every read is preceded by a size check, so short or empty
 * input just gives "nothing found".
 */
#include "sniff.hpp"

#include <array>
#include <cstring>

namespace kavomad2::demux {
namespace {

// The size is tested before the comparison, so text reaching past the end is a mismatch.
bool at(std::span<const std::uint8_t> b, std::size_t offset, const char* text, std::size_t n) noexcept {
    return b.size() >= offset + n && std::memcmp(b.data() + offset, text, n) == 0;
}

// 0x47 at `first` and every `period` bytes after it, in every packet that the
// bytes hold (five at most, two at least).
bool ts_sync(std::span<const std::uint8_t> b, std::size_t first, std::size_t period) noexcept {
    std::size_t packets = 0;
    for (std::size_t p = first; p < b.size() && packets < 5; p += period, ++packets) {
        if (b[p] != 0x47) return false;
    }
    // One sync byte proves little, as 0x47 is also the letter G. With a period of 188, at least
    // 189 bytes are needed to get past this.
    return packets >= 2;
}

// Frame lengths from the header fields (ISO/IEC 11172-3 and 13818-3).
constexpr std::array<std::array<std::array<std::uint16_t, 16>, 3>, 2> kBitrates{{
    {{// MPEG-1: Layer I, II, III
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}},
    {{// MPEG-2 and 2.5 (the lower sampling rates): Layer I, II, III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}},
}};
constexpr std::array<std::array<std::uint32_t, 3>, 4> kRates{{
    {11025, 12000, 8000},   // version bits 00: MPEG-2.5
    {0, 0, 0},              // 01: reserved
    {22050, 24000, 16000},  // 10: MPEG-2
    {44100, 48000, 32000},  // 11: MPEG-1
}};

// `length` doubles as the validity mark: the other fields mean something only when it is not 0.
struct header {
    int version_bits = 0, layer = 0, rate_index = 0;
    std::size_t length = 0;  // 0: no frame to follow
};

header read_header(const std::uint8_t* h) noexcept {
    header r;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return r;
    const int version = (h[1] >> 3) & 3, layer_bits = (h[1] >> 1) & 3;
    const int bitrate_index = h[2] >> 4, rate_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    // These checks also protect the lookups below: layer bits 0 would give layer 4 and rate index
    // 3 would run past its row, while the reserved version has rates of 0 to divide by.
    if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return r;
    // The bits count downwards: 3 is Layer I, 2 is Layer II, 1 is Layer III.
    const int layer = 4 - layer_bits;
    if (version == 0 && layer != 3) return r;  // MPEG-2.5 defines Layer III only
    const std::uint32_t kbps = kBitrates[version == 3 ? 0 : 1][layer - 1][bitrate_index];
    const std::uint32_t rate = kRates[version][rate_index];
    std::uint32_t length = 0;
    if (layer == 1) {
        length = (12000 * kbps / rate + padding) * 4;
    } else if (layer == 2 || version == 3) {
        // Whole bytes, rounded down: FF FB 90 is MPEG-1 Layer III at 128 kbit/s and 44100 Hz, so
        // 18432000 / 44100 gives 417.
        length = 144000 * kbps / rate + padding;
    } else {
        length = 72000 * kbps / rate + padding;  // Layer III at the lower rates
    }
    r.version_bits = version;
    r.layer = layer;
    r.rate_index = rate_index;
    r.length = length;
    return r;
}

}  // namespace

container sniff_container(std::span<const std::uint8_t> b) noexcept {
    static constexpr std::uint8_t pack[] = {0x00, 0x00, 0x01, 0xBA};
    static constexpr std::uint8_t ebml[] = {0x1A, 0x45, 0xDF, 0xA3};
    static constexpr std::uint8_t asf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    auto starts = [&](const std::uint8_t* sig, std::size_t n) {
        return b.size() >= n && std::memcmp(b.data(), sig, n) == 0;
    };
    if (starts(pack, sizeof pack)) return container::mpeg_ps;
    if (starts(ebml, sizeof ebml)) return container::matroska;
    if (starts(asf, sizeof asf)) return container::asf;
    if (at(b, 0, "RIFF", 4) && at(b, 8, "AVI ", 4)) return container::avi;
    if (at(b, 0, "RIFF", 4) && at(b, 8, "CDXA", 4)) return container::vcd_cdxa;
    if (at(b, 0, "OggS", 4)) return container::ogg;
    if (at(b, 0, "FLV\x01", 4)) return container::flv;
    if (b.size() >= 8 && (at(b, 4, "ftyp", 4) || at(b, 4, "moov", 4) || at(b, 4, "mdat", 4))) {
        const std::uint32_t box =
            (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
        // The size counts the box's own 8-byte header, so 2 to 7 cannot be real; 00 00 00 20
        // before "ftyp" is 32 and passes.
        if (box == 1 || box >= 8) return container::mp4;  // (1: a 64-bit size follows)
    }
    // Tried after the signatures, so bytes that would satisfy both are named by their signature.
    if (ts_sync(b, 0, 188) || ts_sync(b, 0, 204)) return container::mpeg_ts;
    if (ts_sync(b, 4, 192)) return container::m2ts;
    return container::none;
}

const char* container_name(container c) noexcept {
    switch (c) {
        case container::none: return "no container";
        case container::mpeg_ps: return "MPEG-PS (VOB/MPG)";
        case container::mpeg_ts: return "MPEG-TS";
        case container::m2ts: return "MPEG-TS (M2TS, 192-byte packets)";
        case container::vcd_cdxa: return "VCD (RIFF/CDXA)";
        case container::matroska: return "Matroska/WebM";
        case container::avi: return "AVI";
        case container::mp4: return "MP4/MOV";
        case container::ogg: return "Ogg";
        case container::flv: return "FLV";
        case container::asf: return "ASF (WMA/WMV)";
    }
    // Reached only by a value outside the enumeration.
    return "container";
}

// Tries each position in turn and, after a broken run, resumes one byte on, so a false header in
// junk cannot hide a real one behind it. The last frame need not be complete: with 576-byte frames
// from offset 10, the headers lie at 10, 586 and 1162, and 1166 bytes are enough.
frame_run first_frame_run(std::span<const std::uint8_t> b, int run_length) noexcept {
    for (std::size_t p = 0; p + 4 <= b.size(); ++p) {
        const header first = read_header(b.data() + p);
        if (first.length == 0) continue;
        std::size_t q = p;
        header h = first;
        int count = 1;
        while (count < run_length) {
            q += h.length;
            if (q + 4 > b.size()) break;
            h = read_header(b.data() + q);
            if (h.length == 0 || h.version_bits != first.version_bits || h.layer != first.layer ||
                h.rate_index != first.rate_index) {
                break;
            }
            ++count;
        }
        if (count >= run_length) return {first.layer, p};
    }
    return {};
}

bool adts_run(std::span<const std::uint8_t> b, int run_length) noexcept {
    // the length of the ADTS frame whose header is at p, or 0
    auto adts_length = [&](std::size_t p) -> std::size_t {
        if (p + 7 > b.size()) return 0;
        const std::uint8_t* h = b.data() + p;
        // The mask leaves out the version and protection bits, which may have either value.
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || ((h[2] >> 2) & 0x0F) > 12) return 0;
        // Thirteen bits spread over three bytes: 50 2F FC gives 0 + 376 + 7 = 383, header
        // included.
        const std::size_t n = (std::size_t{h[3] & 3u} << 11) | (std::size_t{h[4]} << 3) | (h[5] >> 5);
        // A length below the 7-byte header is refused; a 0 would otherwise leave `q` in place and
        // count the same header again.
        return n >= 7 ? n : 0;
    };
    for (std::size_t p = 0; p + 7 <= b.size(); ++p) {
        std::size_t q = p, n = 0;
        int count = 0;
        // Only sync and length are followed here; the fields of successive headers are not
        // compared.
        while (count < run_length && (n = adts_length(q)) != 0) {
            ++count;
            q += n;
        }
        if (count >= run_length) return true;
    }
    return false;
}

}  // namespace kavomad2::demux
