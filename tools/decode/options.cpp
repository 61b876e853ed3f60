#include "options.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace kavomad2::cli {

namespace {

constexpr option_spec decode_options_table[] = {
    {option_id::output,
     {"-o", ""},
     "OUT",
     false,
     "output file, or - for standard output (default: NAME.wav\n"
     "in the current folder, NAME being IN without its extension;\n"
     "standard output when IN is -)"},
    {option_id::raw,
     {"--raw", ""},
     "",
     false,
     "raw 16-bit little-endian interleaved PCM instead of WAV\n"
     "(default name NAME.pcm)"},
    {option_id::directory, {"-d", ""}, "DIR", false, "write each input to DIR/NAME.wav (several inputs allowed)"},
    {option_id::jobs, {"-j", ""}, "N", true, "decode up to N inputs in parallel (with -d)"},
    {option_id::start,
     {"--start", ""},
     "T",
     false,
     "begin at time T (the sample round(T x rate) of a decode\n"
     "from the start; rate: the first frame's)"},
    {option_id::duration,
     {"--duration", ""},
     "D",
     false,
     "write D of audio (round(D x rate) samples), or less at\n"
     "the end.  T and D: seconds with a fraction (83.25),\n"
     "[H:]MM:SS[.fff] (1:23:45.5), or samples (3686400smp).\n"
     "Files are not decoded before the start (except where the\n"
     "sampling rate changes before it); a slice holds exactly\n"
     "the samples of a full decode."},
    {option_id::precise,
     {"--precise", ""},
     "",
     false,
     "single-precision arithmetic in one fixed order, rounded to\n"
     "16 bits, overload clipped: the same samples on every\n"
     "processor (default)"},
    {option_id::contract,
     {"--contract", ""},
     "",
     false,
     "the contract library's 16-bit fixed-point arithmetic: the\n"
     "PCM of kavomad2.dll for every frame it accepts"},
    {option_id::crc_check, {"--crc=check", ""}, "", false, "a frame whose CRC does not match is concealed (default)"},
    {option_id::crc_ignore, {"--crc=ignore", ""}, "", false, "CRC words are not checked"},
    {option_id::conceal_repeat,
     {"--conceal=repeat", ""},
     "",
     false,
     "a frame that fails (CRC mismatch, bad allocation) repeats\n"
     "the previous frame for its duration (default)"},
    {option_id::conceal_silence, {"--conceal=silence", ""}, "", false, "... or is replaced by silence"},
    {option_id::container_stream,
     {"--stream", ""},
     "N",
     false,
     "in a container (TS, M2TS, VOB/MPG, MKV, AVI, MP4, ...),\n"
     "decode stream N (numbered as ffprobe does: #0:N);\n"
     "default: the first MPEG audio Layer I/II stream"},
    {option_id::quiet, {"-q", "--quiet"}, "", false, "no progress line and no summary"},
    {option_id::help, {"-h", "--help"}, "", false, "this text"},
};

constexpr option_spec info_options_table[] = {
    {option_id::info_duration,
     {"--duration", ""},
     "",
     false,
     "print only the duration, from the frame headers (no decoding)"},
    {option_id::crc_check, {"--crc=check", ""}, "", false, "conceal frames whose CRC does not match (default)"},
    {option_id::crc_ignore, {"--crc=ignore", ""}, "", false, "do not check CRC words"},
    {option_id::help, {"-h", "--help"}, "", false, "this text"},
};

// How wide the first column of the option help is.
constexpr std::size_t help_label_width = 21;

std::string label(const option_spec& s) {
    std::string l(s.spellings[0]);
    if (!s.value.empty()) l.append(" ").append(s.value);
    if (!s.spellings[1].empty()) l.append(", ").append(s.spellings[1]);
    return l;
}

}  // namespace

std::span<const option_spec> decode_option_table() noexcept { return decode_options_table; }
std::span<const option_spec> info_option_table() noexcept { return info_options_table; }

const option_spec* match_option(std::span<const option_spec> table, const std::string& arg, std::string& inline_value,
                                bool& has_inline) {
    has_inline = false;
    for (const option_spec& s : table) {
        for (const std::string_view name : s.spellings) {
            if (name.empty()) continue;
            if (arg == name) return &s;
            if (s.value.empty() || arg.size() <= name.size() || arg.compare(0, name.size(), name) != 0) continue;
            // "-jN" where attached values are taken, "--start=T" for long spellings
            const bool is_long = name.size() > 2 && name[1] == '-';
            if (s.attached && !is_long) {
                inline_value = arg.substr(name.size());
            } else if (is_long && arg[name.size()] == '=') {
                inline_value = arg.substr(name.size() + 1);
            } else {
                continue;
            }
            has_inline = true;
            return &s;
        }
    }
    return nullptr;
}

void print_option_help(std::FILE* to, std::span<const option_spec> table) {
    for (const option_spec& s : table) {
        std::string l = label(s);
        l.resize(std::max(l.size() + 1, help_label_width), ' ');
        std::string_view rest = s.help;
        bool first = true;
        while (!rest.empty() || first) {
            const std::size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            std::fprintf(to, "  %s%.*s\n", first ? l.c_str() : std::string(help_label_width, ' ').c_str(),
                         static_cast<int>(line.size()), line.data());
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            first = false;
        }
    }
}

std::string option_synopsis(std::span<const option_spec> table, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = indent;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const option_spec& s = table[i];
        std::string item("[");
        item.append(s.spellings[0]);
        if (!s.spellings[1].empty()) item.append("|").append(s.spellings[1]);
        if (!s.value.empty()) item.append(" ").append(s.value);
        // --crc=check, --crc=ignore: [--crc=check|ignore]
        const std::size_t eq = s.spellings[0].find('=');
        if (eq != std::string_view::npos) {
            const std::string_view prefix = s.spellings[0].substr(0, eq + 1);
            while (i + 1 < table.size() && table[i + 1].spellings[0].substr(0, eq + 1) == prefix) {
                item.append("|").append(table[++i].spellings[0].substr(eq + 1));
            }
        }
        item.append("]");
        if (!out.empty() && column + 1 + item.size() > width) {
            out.append("\n").append(indent, ' ');
            column = indent;
        } else if (!out.empty()) {
            out += ' ';
            ++column;
        }
        out += item;
        column += item.size();
    }
    return out;
}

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
        "decoded as it arrives (up to 16 KiB is held back for tags at its end, and an\n"
        "APEv2 tag of up to 64 MiB from its header on).\n"
        "Containers (MPEG-PS/VOB, MPEG-TS/M2TS, Matroska, AVI, MP4/MOV, Ogg, FLV, ASF)\n"
        "are told by their content and read through libavformat where it is installed;\n"
        "Layer III and other codecs are refused with a message that names them.\n"
        "\n",
        to);
    print_option_help(to, decode_option_table());
    std::fputs(
        "\n"
        "The output keeps the first frame's sampling rate and channel count; later frames\n"
        "of another channel count are converted (mono duplicated, stereo averaged), of\n"
        "another rate resampled to the first (libsoxr), with a warning, so that the\n"
        "output keeps the stream's timeline.  Failed frames (CRC mismatch, bad allocation)\n"
        "are concealed for their duration; a header found after lost sync is taken only\n"
        "when the next frame's header confirms it.  Files are written under a\n"
        "temporary name and renamed when complete.  A WAV file whose data exceeds 4 GiB\n"
        "is written as RF64; written to a pipe, the WAV header gives no sizes (they read\n"
        "as \"until the end\"), at any length.  A file is decoded up to the size it had\n"
        "when it was opened; one that ends before that (truncated meanwhile) is a read\n"
        "error.\n"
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
        if (a == "--") {
            for (++i; i < argc; ++i) o.inputs.emplace_back(argv[i]);
            break;
        }
        std::string v;
        bool has_inline = false;
        const option_spec* spec = match_option(decode_option_table(), a, v, has_inline);
        if (spec == nullptr) {
            if (a.size() > 1 && a[0] == '-') return fail("unknown option " + a);
            o.inputs.push_back(a);
            continue;
        }
        const std::string flag(spec->spellings[0]);
        if (!spec->value.empty() && !has_inline) {
            if (i + 1 < argc) {
                v = argv[++i];
            } else {
                switch (spec->id) {
                    case option_id::output: return fail("-o needs a file name");
                    case option_id::directory: return fail("-d needs a folder");
                    case option_id::jobs: return fail("-j needs a number");
                    case option_id::container_stream: return fail("--stream needs a stream number");
                    default: return fail(flag + " needs a time");
                }
            }
        }
        switch (spec->id) {
            case option_id::help: help = true; return true;
            case option_id::output:
                o.output = v;
                have_output = true;
                break;
            case option_id::directory:
                if (v.empty()) return fail("-d needs a folder");
                o.directory = v;
                break;
            case option_id::jobs: {
                char* end = nullptr;
                const long n = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end != '\0' || n < 1 || n > 256) return fail("-j needs a number from 1 to 256");
                o.jobs = static_cast<unsigned>(n);
                have_jobs = true;
                break;
            }
            case option_id::container_stream: {
                char* end = nullptr;
                const long n = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end != '\0' || n < 0 || n > 65535) {
                    return fail("--stream needs a number from 0 to 65535");
                }
                o.container_stream = static_cast<int>(n);
                break;
            }
            case option_id::start:
            case option_id::duration:
                if (!parse_time(v, spec->id == option_id::start ? o.start : o.duration)) {
                    return fail(flag + ": '" + v + "' is no time (seconds, [H:]MM:SS.fff, or Nsmp)");
                }
                break;
            case option_id::raw: o.raw = true; break;
            case option_id::quiet: o.quiet = true; break;
            case option_id::conceal_repeat: o.stream.concealment = Concealment::repeat; break;
            case option_id::conceal_silence: o.stream.concealment = Concealment::silence; break;
            case option_id::precise: o.stream.arithmetic = Arithmetic::precise; break;
            case option_id::contract: o.stream.arithmetic = Arithmetic::contract; break;
            case option_id::crc_check: o.stream.check_crc = true; break;
            case option_id::crc_ignore: o.stream.check_crc = false; break;
            case option_id::info_duration: break;  // (not in the decode table)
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
    // (whole is below 10^9 hours, so whole x 60 never wraps; the nanoseconds
    // of whole must fit too: up to about 584 years)
    if (whole > (~std::uint64_t{0} - nanos) / 1000000000u) return false;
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
