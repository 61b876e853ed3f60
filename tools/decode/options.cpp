#include "options.hpp"

#include <cstdlib>
#include <filesystem>

namespace kavomad2::cli {

void print_decode_usage(std::FILE* to) {
    std::fputs(
        "usage: kavomad2 decode [IN] [-o OUT] [options]\n"
        "       kavomad2 decode [-j N] IN... -d DIR [options]\n"
        "\n"
        "Decodes an MPEG audio Layer I/II stream (MPEG-1, and the lower sampling rates\n"
        "16, 22.05, 24 kHz) to 16-bit PCM.  IN is a file or - for\n"
        "standard input; without IN the built-in sample is decoded to sample.wav.  ID3v2\n"
        "tags at the start, APEv2 and ID3v1 tags at the end are skipped; a RIFF/WAVE file\n"
        "with MPEG audio (format 0x0050) is read from its data chunk.  Standard input is\n"
        "decoded as it arrives (up to 16 KiB is held back for tags at its end).\n"
        "Containers (MPEG-PS/VOB, MPEG-TS/M2TS, Matroska, AVI, MP4/MOV, Ogg, FLV, ASF)\n"
        "are told by their content and read through libavformat where it is installed;\n"
        "Layer III and other codecs are refused with a message that names them.\n"
        "\n"
        "  -o OUT               output file, or - for standard output (default: NAME.wav\n"
        "                       in the current folder, NAME being IN without its extension;\n"
        "                       standard output when IN is -)\n"
        "  --raw                raw 16-bit little-endian interleaved PCM instead of WAV\n"
        "                       (default name NAME.pcm)\n"
        "  -d DIR               write each input to DIR/NAME.wav (several inputs allowed)\n"
        "  -j N                 decode up to N inputs in parallel (with -d)\n"
        "  --start T            begin at time T (the sample round(T x rate) of a decode\n"
        "                       from the start; rate: the first frame's)\n"
        "  --duration D         write D of audio (round(D x rate) samples), or less at\n"
        "                       the end.  T and D: seconds with a fraction (83.25),\n"
        "                       [H:]MM:SS[.fff] (1:23:45.5), or samples (3686400smp).\n"
        "                       Files are not decoded before the start; a slice holds\n"
        "                       exactly the samples of a full decode.\n"
        "  --precise            single-precision arithmetic in one fixed order, rounded to\n"
        "                       16 bits, overload clipped: the same samples on every\n"
        "                       processor (default)\n"
        "  --contract           the contract library's 16-bit fixed-point arithmetic: the\n"
        "                       PCM of kavomad2.dll for every frame it accepts\n"
        "  --crc=check          a frame whose CRC does not match is concealed (default)\n"
        "  --crc=ignore         CRC words are not checked\n"
        "  --conceal=repeat     a frame that fails (CRC mismatch, bad allocation) repeats\n"
        "                       the previous frame for its duration (default)\n"
        "  --conceal=silence    ... or is replaced by silence\n"
        "  --stream N           in a container (TS, M2TS, VOB/MPG, MKV, AVI, MP4, ...),\n"
        "                       decode stream N (numbered as ffprobe does: #0:N);\n"
        "                       default: the first MPEG audio Layer I/II stream\n"
        "  -q, --quiet          no progress line and no summary\n"
        "  -h, --help           this text\n"
        "\n"
        "The output keeps the first frame's sampling rate and channel count; later frames\n"
        "of another channel count are converted (mono duplicated, stereo averaged), of\n"
        "another rate resampled to the first (libsoxr), with a warning, so that the\n"
        "output keeps the stream's timeline.  Failed frames (CRC mismatch, bad allocation)\n"
        "are concealed for their duration; a header found after lost sync is taken only\n"
        "when the next frame's header confirms it.  Files are written under a\n"
        "temporary name and renamed when complete.  A WAV file whose data exceeds 4 GiB\n"
        "is written as RF64; written to a pipe, the WAV header gives no sizes (they read\n"
        "as \"until the end\"), at any length.\n"
        "Exit status: 0 decoded, 1 I/O error or no decodable frame, 2 usage error.\n",
        to);
}

bool parse_decode_options(int argc, char** argv, decode_options& o, bool& help) {
    auto fail = [](const std::string& msg) {
        std::fprintf(stderr, "kavomad2 decode: %s (try kavomad2 decode --help)\n", msg.c_str());
        return false;
    };
    bool have_output = false, have_jobs = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            help = true;
            return true;
        } else if (a == "-o") {
            if (!value(o.output)) return fail("-o needs a file name");
            have_output = true;
        } else if (a == "-d") {
            if (!value(o.directory) || o.directory.empty()) return fail("-d needs a folder");
        } else if (a == "-j" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
            std::string v;
            if (a == "-j") {
                if (!value(v)) return fail("-j needs a number");
            } else {
                v = a.substr(2);
            }
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 256) return fail("-j needs a number from 1 to 256");
            o.jobs = static_cast<unsigned>(n);
            have_jobs = true;
        } else if (a == "--start" || a == "--duration" || a.rfind("--start=", 0) == 0 ||
                   a.rfind("--duration=", 0) == 0) {
            const bool is_start = a.rfind("--start", 0) == 0;
            const std::string flag = is_start ? "--start" : "--duration";
            std::string v;
            if (a.size() > flag.size()) {
                v = a.substr(flag.size() + 1);
            } else if (!value(v)) {
                return fail(flag + " needs a time");
            }
            if (!parse_time(v, is_start ? o.start : o.duration)) {
                return fail(flag + ": '" + v + "' is no time (seconds, [H:]MM:SS.fff, or Nsmp)");
            }
        } else if (a == "--stream" || a.rfind("--stream=", 0) == 0) {
            std::string v;
            if (a.size() > 8) {
                v = a.substr(9);
            } else if (!value(v)) {
                return fail("--stream needs a stream number");
            }
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 0 || n > 65535) return fail("--stream needs a number from 0 to 65535");
            o.container_stream = static_cast<int>(n);
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--conceal=repeat") {
            o.stream.concealment = Concealment::repeat;
        } else if (a == "--conceal=silence") {
            o.stream.concealment = Concealment::silence;
        } else if (a == "--precise") {
            o.stream.arithmetic = Arithmetic::precise;
        } else if (a == "--contract") {
            o.stream.arithmetic = Arithmetic::contract;
        } else if (a == "--crc=check") {
            o.stream.check_crc = true;
        } else if (a == "--crc=ignore") {
            o.stream.check_crc = false;
        } else if (a == "--") {
            for (++i; i < argc; ++i) o.inputs.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a);
        } else {
            o.inputs.push_back(a);
        }
    }
    if (have_output && !o.directory.empty()) return fail("-o and -d exclude each other");
    if (o.inputs.size() > 1 && o.directory.empty()) return fail("several inputs need -d DIR");
    if (have_jobs && o.directory.empty()) return fail("-j needs -d DIR");
    if (have_output && o.output.empty()) return fail("-o needs a file name");
    if ((o.start.given || o.duration.given) && !o.directory.empty())
        return fail("--start and --duration need one input");
    if ((o.start.given || o.duration.given) && !o.inputs.empty() && o.inputs[0] == "-") {
        return fail("--start and --duration need a file, not standard input");
    }
    return true;
}

bool parse_time(const std::string& text, time_value& t) {
    t = {};
    if (text.size() > 3 && text.compare(text.size() - 3, 3, "smp") == 0) {
        const std::string digits = text.substr(0, text.size() - 3);
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        t.given = t.in_samples = true;
        t.samples = std::stoull(digits);
        return true;
    }
    // [[H:]M:]S[.fraction]: at most two colons, fields of digits, minutes and
    // seconds after a colon below 60
    std::uint64_t whole = 0;
    std::size_t at = 0, fields = 0;
    for (;;) {
        const std::size_t begin = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == begin || at - begin > 9) return false;
        const std::uint64_t v = std::stoull(text.substr(begin, at - begin));
        if (fields > 0 && (v >= 60 || at - begin != 2)) return false;
        whole = whole * 60 + v;
        ++fields;
        if (at < text.size() && text[at] == ':' && fields < 3) {
            ++at;
            continue;
        }
        break;
    }
    std::uint64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t begin = at;
        std::uint64_t scale = 100000000;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            nanos += static_cast<std::uint64_t>(text[at] - '0') * scale;
            scale /= 10;
        }
        if (at == begin || at - begin > 9) return false;
    }
    if (at != text.size()) return false;
    t.given = true;
    t.nanoseconds = whole * 1000000000ull + nanos;
    return true;
}

std::uint64_t time_value::samples_at(std::uint32_t rate) const noexcept {
    if (in_samples) return samples;
    // seconds x rate, rounded: the whole seconds exactly, the fraction rounded
    const std::uint64_t seconds = nanoseconds / 1000000000u, fraction = nanoseconds % 1000000000u;
    return seconds * rate + (fraction * rate + 500000000u) / 1000000000u;
}

std::string default_output(const std::string& input, const decode_options& o) {
    namespace fs = std::filesystem;
    const std::string ext = o.raw ? ".pcm" : ".wav";
    const std::string stem = fs::path(input).stem().string();
    const std::string name = (stem.empty() ? std::string("output") : stem) + ext;
    return o.directory.empty() ? name : (fs::path(o.directory) / name).string();
}

}  // namespace kavomad2::cli
