// kavomad2 info: one line per frame (and per rejected header) and a summary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.hpp"
#include "container.hpp"
#include "kavomad2.hpp"
#include "kavomad2/seek.hpp"
#include "options.hpp"
#include "streamed_input.hpp"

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

void print_frame(const StreamFrame& f, std::uint64_t file_offset_64) {
    const auto file_offset = static_cast<std::size_t>(file_offset_64);
    char status[96];
    status_name(f.status, status, sizeof status);
    if (f.status == status_truncated && f.header.layer == 0) {
        std::printf("%10zu %-3s %-5s %6s %5s %-6s %3s %3s %3s %6zu %s\n",
                    static_cast<std::size_t>(f.offset) + file_offset, "-", "-", "-", "-", "-", "-", "-", "-", f.length,
                    status);
        return;
    }
    // what the frame was decoded with, or why it was concealed
    std::string notes;
    if (f.tolerated & KAVOMAD2X_TOLERATE_SCALEFACTOR_63) notes += " SCALEFACTOR-63";
    if (f.tolerated & KAVOMAD2X_TOLERATE_MODE_BITRATE) notes += " MODE-BITRATE";
    if (f.tolerated & KAVOMAD2X_TOLERATE_FREE_FORMAT) notes += " FREE-FORMAT";
    if (f.crc == KAVOMAD2X_CRC_IGNORED) notes += " CRC-IGNORED";
    if (f.concealed) {
        notes += f.failure == KAVOMAD2X_BAD_CRC          ? " CRC-MISMATCH"
                 : f.failure == KAVOMAD2X_BAD_ALLOCATION ? " BAD-ALLOCATION"
                                                         : " BAD-SCALEFACTOR";
        notes += " CONCEALED";
    }
    if (f.zero_padded) notes += " NO-PADDING-SLOT";
    const frame_header& h = f.header;
    char kbps[16];
    if (h.bitrate_index == 0 && (h.layer == 1 || h.layer == 2)) {
        std::snprintf(kbps, sizeof kbps, "free");
    } else {
        std::snprintf(kbps, sizeof kbps, "%d", static_cast<int>(bitrate_kbps(h)));
    }
    std::printf("%10zu %-3s %-5s %6s %5d %-6s %3d %3d %3d %6zu %s%s\n",
                static_cast<std::size_t>(f.offset) + file_offset, h.id == 0 ? "2" : "1", layer_name(h.layer), kbps,
                static_cast<int>(sample_rate_hz(h)), mode_name(h.mode), static_cast<int>(h.mode_extension),
                static_cast<int>(h.crc_present), static_cast<int>(h.padding_bit), f.length, status, notes.c_str());
}

}  // namespace

namespace {

// The summary after the table: the counts, the container, and the exit code
// (1 when no frame was decodable).
int print_summary(const StreamStats& s, double seconds, const container::payload& pl, const std::string& shown) {
    std::printf("frames: %llu (Layer I %llu, Layer II %llu, free format %llu), duration %.3f s\n",
                static_cast<unsigned long long>(s.frames()), static_cast<unsigned long long>(s.frames_layer1),
                static_cast<unsigned long long>(s.frames_layer2), static_cast<unsigned long long>(s.free_format_frames),
                seconds);
    std::printf(
        "version: MPEG-1 %llu, MPEG-2 LSF %llu; decoded with scale factor index 63 %llu, with a forbidden "
        "bitrate/mode pair %llu\n",
        static_cast<unsigned long long>(s.frames() - s.lsf_frames), static_cast<unsigned long long>(s.lsf_frames),
        static_cast<unsigned long long>(s.scalefactor63_frames),
        static_cast<unsigned long long>(s.mode_bitrate_frames));
    std::printf(
        "CRC mismatches: %llu; rejected headers: %llu (id %llu, layer %llu, bitrate %llu, sampling rate %llu, "
        "mode/bitrate %llu), unconfirmed after lost sync %llu; bad allocation %llu, bad scale factor %llu; "
        "bytes skipped: %llu\n",
        static_cast<unsigned long long>(s.crc_concealed), static_cast<unsigned long long>(s.header_faults),
        static_cast<unsigned long long>(s.fault_id), static_cast<unsigned long long>(s.fault_layer),
        static_cast<unsigned long long>(s.fault_bitrate), static_cast<unsigned long long>(s.fault_samplerate),
        static_cast<unsigned long long>(s.fault_mode_bitrate), static_cast<unsigned long long>(s.unconfirmed),
        static_cast<unsigned long long>(s.bad_alloc), static_cast<unsigned long long>(s.bad_scalefactor),
        static_cast<unsigned long long>(s.bytes_skipped));
    if (pl.id3v2_tags || pl.id3v1 || pl.apev2 || pl.riff) {
        std::printf("container: %s%s%s%s(audio at %llu, %llu bytes)\n", pl.id3v2_tags ? "ID3v2 " : "",
                    pl.id3v1 ? "ID3v1 " : "", pl.apev2 ? "APEv2 " : "", pl.riff ? "RIFF/WAVE " : "",
                    static_cast<unsigned long long>(pl.offset), static_cast<unsigned long long>(pl.length));
    }
    if (s.frames() == 0) {
        std::fflush(stdout);  // the table before the message
        std::fprintf(stderr, "kavomad2: %s: no decodable frame\n", shown.c_str());
        return finish_standard_output(exit_failure);
    }
    return finish_standard_output(exit_ok);
}

void print_table_head() {
    std::printf("%10s %-3s %-5s %6s %5s %-6s %3s %3s %3s %6s %s\n", "offset", "ver", "layer", "kbit/s", "Hz", "mode",
                "ext", "crc", "pad", "length", "status");
}

int print_duration(double seconds, std::uint64_t frames, std::uint64_t samples, std::int32_t rate, const char* from,
                   const std::string& shown) {
    if (frames == 0) {
        std::fprintf(stderr, "kavomad2: %s: no MPEG audio frame\n", shown.c_str());
        return exit_failure;
    }
    std::printf("duration %.3f s (%llu frames, %llu samples per channel, from the %s; first frame %d Hz)\n", seconds,
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(samples), from,
                static_cast<int>(rate));
    return finish_standard_output(exit_ok);
}

// A seekable input (a file, or standard input read whole): its audio found
// through the container's headers, its frames read in pieces.
int info_source(ByteSource& src, const std::string& shown, bool duration_only, const StreamOptions& options) {
    const container::payload pl = container::find_audio_payload(src);
    if (pl.issue != container::problem::none) {
        std::fprintf(stderr, "kavomad2: %s: %s\n", shown.c_str(), container::describe(pl.issue));
    }
    if (pl.fatal() || (pl.length == 0 && pl.issue != container::problem::none)) return exit_failure;
    const std::uint64_t audio_end = pl.offset + pl.length;

    if (duration_only) {
        // the frames by their headers, none decoded
        seek_detail::frame_scanner scan(src, pl.offset, audio_end, {}, options.decoder());
        seek_detail::scanned_frame f;
        double seconds = 0;
        std::uint64_t frames = 0, samples = 0;
        std::int32_t rate = 0;
        while (scan.next(f)) {
            const std::int32_t n = frame_samples_per_channel(f.header);
            if (rate == 0) rate = sample_rate_hz(f.header);
            seconds += static_cast<double>(n) / sample_rate_hz(f.header);
            samples += static_cast<std::uint64_t>(n);
            ++frames;
        }
        if (src.failed()) {
            std::fprintf(stderr, "kavomad2: cannot read %s: %s\n", shown.c_str(), std::strerror(src.error_number()));
            return exit_failure;
        }
        return print_duration(seconds, frames, samples, rate, "headers", shown);
    }

    print_table_head();
    SeekableDecoder dec(src, pl.offset, audio_end, options);
    double seconds = 0;
    auto on_frame = [&](const StreamFrame& f) {
        print_frame(f, pl.offset);
        if (f.status == STATUS_OK && f.sample_rate > 0) {
            seconds += static_cast<double>(frame_samples_per_channel(f.header)) / f.sample_rate;
        }
    };
    while (dec.step(on_frame)) {
        if (std::ferror(stdout)) break;  // reported below
    }
    if (dec.read_failed()) {
        std::fprintf(stderr, "kavomad2: cannot read %s: %s\n", shown.c_str(), std::strerror(src.error_number()));
        return exit_failure;
    }
    const bool cut_short = !std::ferror(stdout) && dec.read_position() < dec.end();
    const int rc = print_summary(dec.stats(), seconds, pl, shown);
    if (cut_short) {
        std::fprintf(stderr, "kavomad2: %s: %s\n", shown.c_str(), ended_early(dec.read_position(), src.size()).c_str());
        return exit_failure;
    }
    return rc;
}

// An input that cannot be seeked, read as it arrives (streamed_input): the
// same listing as for a file, written as the frames arrive.  --duration
// decodes the frames here (there are no headers to read ahead of them): the
// same figures.
int info_stream(int fd, const std::string& shown, bool duration_only, const StreamOptions& options) {
#if defined(_WIN32)
    if (fd == STDIN_FILENO) _setmode(fd, _O_BINARY);
#endif
    streamed_input in(fd);
    auto read_error = [&] {
        std::fprintf(stderr, "kavomad2: cannot read %s: %s\n", shown.c_str(), std::strerror(in.error_number()));
        return exit_failure;
    };
    switch (in.open()) {
        case streamed_input::opening::read_error: return read_error();
        case streamed_input::opening::id3v2_beyond_end:
            std::fprintf(stderr, "kavomad2: %s: %s\n", shown.c_str(),
                         container::describe(container::problem::id3v2_beyond_end));
            return exit_failure;
        case streamed_input::opening::whole: {
            MemorySource whole(in.whole());
            return info_source(whole, shown, duration_only, options);
        }
        case streamed_input::opening::audio: break;
    }
    StreamDecoder dec(options);
    double seconds = 0;
    std::uint64_t samples = 0;
    std::int32_t rate = 0;
    const std::uint64_t base = in.skipped();
    bool head = duration_only;  // the column names, before the first line (as late as a file's)
    auto on_frame = [&](const StreamFrame& f) {
        if (!head) print_table_head();
        head = true;
        if (!duration_only) print_frame(f, base);
        if (f.status == STATUS_OK && f.sample_rate > 0) {
            const std::int32_t n = frame_samples_per_channel(f.header);
            if (rate == 0) rate = f.sample_rate;
            seconds += static_cast<double>(n) / f.sample_rate;
            samples += static_cast<std::uint64_t>(n);
        }
    };
    for (std::span<const std::uint8_t> audio; in.next(audio);) {
        dec.feed(audio, on_frame);
        if (std::ferror(stdout)) return finish_standard_output(exit_failure);
    }
    if (in.read_failed()) return read_error();
    const streamed_input::ending end = in.finish();
    if (end.issue != container::problem::none) {
        std::fprintf(stderr, "kavomad2: %s: %s\n", shown.c_str(), container::describe(end.issue));
    }
    if (!end.warning.empty()) std::fprintf(stderr, "kavomad2: %s: warning: %s\n", shown.c_str(), end.warning.c_str());
    // nothing but a tag that was not what it said (as for a file: no listing)
    if (in.audio_bytes() == 0 && end.issue != container::problem::none) return exit_failure;
    dec.feed(end.audio, on_frame);
    dec.finish(on_frame);
    if (duration_only) return print_duration(seconds, dec.stats().frames(), samples, rate, "frames", shown);
    if (!head) print_table_head();
    container::payload pl;
    pl.offset = base;
    pl.length = in.audio_bytes();
    pl.id3v2_tags = in.id3v2_tags();
    pl.id3v1 = end.id3v1;
    pl.apev2 = end.apev2;
    return print_summary(dec.stats(), seconds, pl, shown);
}

void print_info_usage(std::FILE* to) {
    std::fprintf(to, "usage: kavomad2 info %s [--] FILE|-\n", option_synopsis(info_option_table(), 21).c_str());
    std::fputs(
        "Prints one line per frame: byte offset, version (1: MPEG-1, 2: MPEG-2 lower sampling\n"
        "rates), layer, bitrate (kbit/s, or free), sampling rate, mode, mode extension, CRC flag,\n"
        "padding, frame length in bytes (with padding), status, and the faults the frame was\n"
        "decoded with (SCALEFACTOR-63, MODE-BITRATE, FREE-FORMAT) or concealed for\n"
        "(CRC-MISMATCH, BAD-ALLOCATION); then a summary. Tags and RIFF/WAVE wrappers are skipped.\n"
        "Standard input, a pipe or a device is read as it arrives (the container line then\n"
        "gives no audio length).\n",
        to);
    print_option_help(to, info_option_table());
    std::fputs(
        "Exit status: 0 listed, 1 I/O error (also writing the listing) or no decodable frame,\n"
        "2 usage error.\n",
        to);
}

}  // namespace

int run_info(int argc, char** argv) {
    bool duration_only = false, options_end = false;
    StreamOptions options;  // the decoder's defaults (the precise arithmetic, CRC checked)
    std::vector<std::string> names;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        std::string value;
        bool has_value = false;
        const option_spec* spec = options_end ? nullptr : match_option(info_option_table(), a, value, has_value);
        if (!options_end && a == "--") {
            options_end = true;
        } else if (spec != nullptr) {
            switch (spec->id) {
                case option_id::help: print_info_usage(stdout); return finish_standard_output(exit_ok);
                case option_id::info_duration: duration_only = true; break;
                case option_id::crc_check: options.check_crc = true; break;
                case option_id::crc_ignore: options.check_crc = false; break;
                default: break;  // (not in the info table)
            }
        } else if (!options_end && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "kavomad2 info: unknown option %s (try kavomad2 info --help)\n", printable(a).c_str());
            return exit_usage;
        } else {
            names.push_back(a);
        }
    }
    if (names.size() != 1) {
        std::fprintf(stderr, "usage: kavomad2 info %s [--] FILE|- (try kavomad2 info --help)\n",
                     option_synopsis(info_option_table(), 0, 1000).c_str());
        return exit_usage;
    }
    const std::string name = names[0];
    const std::string shown = name == "-" ? std::string("standard input") : printable(name);

    // a file is read in pieces through its headers; standard input, a pipe
    // or a device as it arrives
    struct stat st {};
    if (name == "-" || (::stat(name.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))) {
        const int fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY);
        if (fd < 0) {
            std::fprintf(stderr, "kavomad2: cannot open %s: %s\n", shown.c_str(), std::strerror(errno));
            return exit_failure;
        }
        const int rc = info_stream(fd, shown, duration_only, options);
        if (fd != STDIN_FILENO) ::close(fd);
        return rc;
    }
    FileSource file;
    if (!file.open(name.c_str())) {
        std::fprintf(stderr, "kavomad2: cannot open %s: %s\n", shown.c_str(), std::strerror(errno));
        return exit_failure;
    }
    return info_source(file, shown, duration_only, options);
}

}  // namespace kavomad2::cli
