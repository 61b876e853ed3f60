// kavomad2 info: one line per frame (and per rejected header) and a summary.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.hpp"
#include "container.hpp"
#include "kavomad2.hpp"

namespace kavomad2::cli {
namespace {

const char* layer_name(std::int32_t layer) {
    switch (layer) {
        case 1: return "I";
        case 2: return "II";
        case 3: return "III";
        default: return "res";
    }
}

const char* mode_name(std::int32_t mode) {
    constexpr const char* names[4] = {"stereo", "joint", "dual", "mono"};
    return mode >= 0 && mode < 4 ? names[mode] : "?";
}

void print_frame(const StreamFrame& f, std::size_t file_offset) {
    char status[96];
    status_name(f.status, status, sizeof status);
    if (f.status == status_truncated && f.header.layer == 0) {
        std::printf("%10zu %-5s %6s %5s %-6s %3s %3s %3s %6zu %s\n", static_cast<std::size_t>(f.offset) + file_offset,
                    "-", "-", "-", "-", "-", "-", "-", f.length, status);
        return;
    }
    const frame_header& h = f.header;
    char kbps[16];
    if (h.bitrate_index == 0 && (h.layer == 1 || h.layer == 2)) {
        std::snprintf(kbps, sizeof kbps, "free");
    } else {
        std::snprintf(kbps, sizeof kbps, "%d", static_cast<int>(bitrate_kbps(h)));
    }
    std::printf("%10zu %-5s %6s %5d %-6s %3d %3d %3d %6zu %s%s%s\n", static_cast<std::size_t>(f.offset) + file_offset,
                layer_name(h.layer), kbps, static_cast<int>(sample_rate_hz(h)), mode_name(h.mode),
                static_cast<int>(h.mode_extension), static_cast<int>(h.crc_present), static_cast<int>(h.padding_bit),
                f.length, status, f.concealed ? " CRC-MISMATCH" : "", f.zero_padded ? " ZERO-PADDED" : "");
}

}  // namespace

int run_info(int argc, char** argv) {
    if (argc == 1 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) {
        std::puts("usage: kavomad2 info FILE|-\n"
                  "Prints one line per frame: byte offset, layer, bitrate (kbit/s, or free), sampling rate,\n"
                  "mode, mode extension, CRC flag, padding, frame length in bytes (with padding), status;\n"
                  "then a summary. Tags and RIFF/WAVE wrappers are skipped.");
        return exit_ok;
    }
    if (argc != 1) {
        std::fputs("usage: kavomad2 info FILE|-\n", stderr);
        return exit_usage;
    }
    const std::string name = argv[0];
    std::vector<std::uint8_t> data;
    std::string error;
    if (!read_input(name, data, error)) {
        std::fprintf(stderr, "kavomad2: %s\n", error.c_str());
        return exit_failure;
    }
    const container::payload pl = container::find_audio_payload(data);
    if (pl.issue != container::problem::none) {
        std::fprintf(stderr, "kavomad2: %s: %s\n", name.c_str(), container::describe(pl.issue));
    }
    if (pl.fatal() || (pl.length == 0 && pl.issue != container::problem::none)) return exit_failure;

    std::printf("%10s %-5s %6s %5s %-6s %3s %3s %3s %6s %s\n", "offset", "layer", "kbit/s", "Hz", "mode", "ext", "crc",
                "pad", "length", "status");
    StreamDecoder dec;
    double seconds = 0;
    auto on_frame = [&](const StreamFrame& f) {
        print_frame(f, pl.offset);
        if (f.status == STATUS_OK && f.sample_rate > 0) {
            seconds += static_cast<double>(frame_samples_per_channel(f.header)) / f.sample_rate;
        }
    };
    dec.feed(std::span<const std::uint8_t>(data).subspan(pl.offset, pl.length), on_frame);
    dec.finish(on_frame);

    const StreamStats& s = dec.stats();
    std::printf("frames: %llu (Layer I %llu, Layer II %llu, free format %llu), duration %.3f s\n",
                static_cast<unsigned long long>(s.frames()), static_cast<unsigned long long>(s.frames_layer1),
                static_cast<unsigned long long>(s.frames_layer2), static_cast<unsigned long long>(s.free_format_frames),
                seconds);
    std::printf("CRC mismatches: %llu; rejected headers: %llu (id %llu, layer %llu, bitrate %llu, sampling rate %llu, "
                "mode/bitrate %llu); bad allocation %llu, bad scale factor %llu; bytes skipped: %llu\n",
                static_cast<unsigned long long>(s.crc_concealed), static_cast<unsigned long long>(s.header_faults),
                static_cast<unsigned long long>(s.fault_id), static_cast<unsigned long long>(s.fault_layer),
                static_cast<unsigned long long>(s.fault_bitrate), static_cast<unsigned long long>(s.fault_samplerate),
                static_cast<unsigned long long>(s.fault_mode_bitrate), static_cast<unsigned long long>(s.bad_alloc),
                static_cast<unsigned long long>(s.bad_scalefactor), static_cast<unsigned long long>(s.bytes_skipped));
    if (pl.id3v2_tags || pl.id3v1 || pl.apev2 || pl.riff) {
        std::printf("container: %s%s%s%s(audio at %zu, %zu bytes)\n", pl.id3v2_tags ? "ID3v2 " : "",
                    pl.id3v1 ? "ID3v1 " : "", pl.apev2 ? "APEv2 " : "", pl.riff ? "RIFF/WAVE " : "", pl.offset,
                    pl.length);
    }
    if (s.frames() == 0) {
        std::fflush(stdout);  // the table before the message
        std::fprintf(stderr, "kavomad2: %s: no decodable frame\n", name.c_str());
        return exit_failure;
    }
    return exit_ok;
}

}  // namespace kavomad2::cli
