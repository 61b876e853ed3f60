/*
 * Turns the command lines of the decode and info commands into option structures, and prints their
 * help and the manual page, from one table of option_spec per command. parse_arguments checks only
 * the syntax against a table and yields pairs of spec and value; parse_decode_options and
 * parse_info_options then interpret those by id and check the combinations once all are read. The
 * same tables feed the synopsis, the option help and man_page, so an option added to a table shows
 * up in each of them, but has an effect only through its case in the switch. Times stay
 * independent of the sampling rate until samples_at and limit_at are given one.
 */
#include "options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace kavomad2::cli {

namespace {

// Options both commands have.
constexpr option_spec opt_jobs_decode{option_id::jobs, "-j", "--jobs", "N",
                                      "decode up to N inputs in parallel (several inputs), or one\n"
                                      "file in N parts at once, exactly as on one thread (one\n"
                                      "thread for pipes, standard input and output, and streams\n"
                                      "whose format changes)"};
// Same id and spelling as the decode command's -j, kept as a spec of its own because the help text
// differs; the parsers look only at the id.
constexpr option_spec opt_jobs_info{option_id::jobs, "-j", "--jobs", "N",
                                    "read up to N files in parallel (the output keeps their order)"};
constexpr option_spec opt_stream_decode{option_id::container_stream, "", "--stream", "N",
                                        "in a container (TS, M2TS, VOB/MPG, MKV, AVI, MP4, ...),\n"
                                        "decode stream N (numbered as ffprobe does: #0:N);\n"
                                        "default: the first MPEG audio Layer I/II stream"};
// Shares option_id::container_stream with the decode spec above, so the two parsers handle it
// under the same id with the same range of 0 to 65535.
constexpr option_spec opt_stream_info{option_id::container_stream, "", "--stream", "N",
                                      "in a container, describe stream N (default: the first\n"
                                      "MPEG audio Layer I/II stream); every stream is listed"};
// This spec and the next two are copied into both tables, so their spelling and help cannot differ
// between the commands.
constexpr option_spec opt_verbose{option_id::verbose, "-v", "--verbose", "",
                                  "say more: the summary with every counter, zeros too"};
constexpr option_spec opt_version{option_id::version, "-V", "--version", "", "the version and the optional libraries"};
constexpr option_spec opt_help{option_id::help, "-h", "--help", "", "this text"};

// The order here is the order of the synopsis, the help and the manual page. An empty short name
// means there is only a long one, an empty value makes a flag, and a value with '|' in it is both
// the text shown and the closed list of words accepted. Help lines are broken by hand to fit
// beside the label column; the manual page joins them again.
constexpr option_spec decode_options_table[] = {
    {option_id::output, "-o", "--output", "OUT",
     "output file, or - for standard output (default: NAME.wav\n"
     "beside IN, NAME being IN without its extension; standard\n"
     "output when IN is standard input)"},
    {option_id::directory, "-d", "--directory", "DIR", "write each output to DIR/NAME.wav instead"},
    opt_jobs_decode,
    {option_id::raw, "", "--raw", "",
     "raw little-endian interleaved PCM instead of WAV (s24 in\n"
     "3 bytes; default name NAME.pcm)"},
    {option_id::format, "", "--format", "s16|s24|s32|f32",
     "the sample format: 16, 24 or 32-bit integers, rounded to\n"
     "nearest and saturated, or 32-bit floats with full scale\n"
     "1.0 (default s16); WAV: PCM (s16), WAVE_FORMAT_EXTENSIBLE\n"
     "(s24, s32), IEEE float (f32)"},
    {option_id::mono, "", "--mono", "left|right|mix",
     "one channel out of a two-channel stream: the left, the\n"
     "right (one language each of a dual-channel stream), or\n"
     "their mean; a single-channel stream stays as it is"},
    {option_id::start, "", "--start", "T",
     "begin at time T (the sample round(T x rate) of a decode\n"
     "from the start; rate: the first frame's)"},
    {option_id::duration, "", "--duration", "D",
     "write D of audio (round(D x rate) samples), or less at\n"
     "the end.  T and D: seconds with a fraction (83.25),\n"
     "[H:]MM:SS[.fff] (1:23:45.5), or samples (3686400smp).\n"
     "Files are not decoded before the start (except where the\n"
     "sampling rate changes before it); standard input is\n"
     "decoded and discarded up to it; a slice holds exactly the\n"
     "samples of a full decode."},
    {option_id::to, "", "--to", "T", "end at time T (instead of --duration)"},
    {option_id::precise, "", "--precise", "",
     "floating-point arithmetic in one fixed order (single\n"
     "precision for s16, wider for the other formats), overload\n"
     "clipped in the integer formats: the same samples on every\n"
     "processor (default)"},
    {option_id::contract, "", "--contract", "",
     "the contract library's 16-bit fixed-point arithmetic: the\n"
     "PCM of kavomad2.dll for every frame it accepts"},
    {option_id::crc, "", "--crc", "auto|check|ignore",
     "auto: a frame whose CRC does not match is concealed, unless\n"
     "the stream's CRCs fail from its first frame on (stale): then\n"
     "they are not checked, with a warning (default); check: a\n"
     "mismatch is always concealed; ignore: CRC words are not\n"
     "checked"},
    {option_id::conceal, "", "--conceal", "repeat|silence",
     "a frame that fails (CRC mismatch, bad allocation) repeats\n"
     "the previous frame for its duration (default), or is\n"
     "replaced by silence"},
    opt_stream_decode,
    {option_id::quiet, "-q", "--quiet", "",
     "no progress line and no summary; twice (-qq): errors only,\n"
     "no warnings"},
    opt_verbose,
    opt_version,
    opt_help,
};

// The spelling --duration means something else here than in the decode table: it has its own id
// and no value, so in "--duration 5" the 5 is taken as a file name. That works because an argument
// list is matched against one table only.
constexpr option_spec info_options_table[] = {
    {option_id::info_frames, "", "--frames", "", "also the table of frames, one line per frame"},
    {option_id::info_json, "", "--json", "", "one JSON document for all files (fields: see kavomad2(1))"},
    {option_id::info_duration, "", "--duration", "", "print only the duration, from the frame headers (no decoding)"},
    opt_jobs_info,
    opt_stream_info,
    {option_id::crc, "", "--crc", "auto|check|ignore",
     "auto: as check, unless the stream's CRCs are stale (default);\n"
     "check: frames whose CRC does not match are concealed and\n"
     "counted; ignore: CRC words are not checked"},
    opt_verbose,
    opt_version,
    opt_help,
};

// How wide the first column of the option help is.
constexpr std::size_t help_label_width = 26;

// "-o, --output OUT", "--crc check|ignore"
std::string label(const option_spec& s) {
    // An option without a short name begins directly with the long one, without a comma or padding
    // in its place.
    std::string l(s.short_name);
    if (!s.long_name.empty()) l.append(l.empty() ? "" : ", ").append(s.long_name);
    if (!s.value.empty()) l.append(" ").append(s.value);
    return l;
}

// The value text doubles as the flag marker: a spec that expects a value must have a placeholder
// there, or the parser will refuse "--name=value" and take the next argument for something else.
bool takes_value(const option_spec& s) { return !s.value.empty(); }

// Whether `v` is one of the words of a value "a|b|c" (any value when the
// option names no words).
bool allowed_value(const option_spec& s, const std::string& v) {
    // A placeholder such as "N" or "OUT" has no '|' and so accepts any text here, even an empty
    // one; its range or emptiness is checked later, in the switch of the command's parser.
    const std::string_view list = s.value;
    if (list.find('|') == std::string_view::npos) return true;
    // Compares word by word, so a prefix such as "che" does not match "check". For
    // "auto|check|ignore" the words begin at 0, 5 and 11; after the last one the search finds no
    // bar, bar becomes the length 17, and at = 18 ends the loop.
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t bar = std::min(list.find('|', at), list.size());
        if (list.substr(at, bar - at) == v) return true;
        at = bar + 1;
    }
    return false;
}

// Words the choices for an error message: "auto|check|ignore" becomes "auto, check or ignore". The
// last bar has to be replaced first, since the loop after it turns each bar still left into a
// comma.
std::string choices_text(const option_spec& s) {
    std::string t(s.value);
    const std::size_t bar = t.rfind('|');
    if (bar != std::string::npos) t.replace(bar, 1, " or ");
    // the others: "a, b, c or d"
    for (std::size_t at; (at = t.find('|')) != std::string::npos;) t.replace(at, 1, ", ");
    return t;
}

// Flowed text in lines of at most `width` columns after `indent` spaces.
std::string wrap(std::string_view text, std::size_t indent, std::size_t width) {
    // The line is collected without its indent, which flush adds, so the width test must count the
    // indent separately.
    std::string out, line;
    // Does nothing for an empty line, so neither an empty text nor a first word that is too wide
    // produces a blank line.
    auto flush = [&] {
        if (!line.empty()) out.append(indent, ' ').append(line).append("\n");
        line.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t end = std::min(text.find(' ', at), text.size());
        // Reached with nothing left only when the text ends in spaces; without this test an empty
        // word would be appended, and a space before it.
        if (end == at) break;
        const std::string_view word = text.substr(at, end - at);
        // The 1 is the space that would join the word to the line. A word wider than the whole
        // width is not split: it gets a line to itself and sticks out.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) flush();
        if (!line.empty()) line += ' ';
        line.append(word);
        at = end;
    }
    // The loop flushes only when the next word does not fit, so the last line is still pending
    // here.
    flush();
    return out;
}

// The texts of the helps and the manual page, as paragraphs of flowed text.
constexpr std::string_view decode_text[] = {
    "Decodes MPEG audio Layer I/II streams (MPEG-1, and the lower sampling rates 16, 22.05 and 24 kHz) to "
    "16, 24 or 32-bit integer or 32-bit float PCM (--format).  IN is a file, or - for standard input; without IN, "
    "standard input is read when it is not a "
    "terminal.",
    "Each output is written beside its input as NAME.wav (NAME.pcm with --raw), NAME being the input's name "
    "without its extension, or into DIR with -d; standard input goes to standard output, and an input that is a "
    "pipe or a device is written to NAME.wav in the current folder.  Several inputs are decoded up to -j at a "
    "time.",
    "ID3v2 tags at the start, APEv2 and ID3v1 tags at the end are skipped; a RIFF/WAVE file with MPEG audio "
    "(format 0x0050) is read from its data chunk.  Standard input is decoded as it arrives (up to 16 KiB is held "
    "back for tags at its end, and an APEv2 tag of up to 64 MiB from its header on).  Containers (MPEG-PS/VOB, "
    "MPEG-TS/M2TS, Matroska, AVI, MP4/MOV, Ogg, FLV, ASF) are told by their content and read through libavformat "
    "where it is installed; Layer III and other codecs are refused with a message that names them.",
    "The output keeps the first frame's sampling rate and channel count; later frames of another channel count "
    "are converted (mono duplicated, stereo averaged), of another rate resampled to the first (libsoxr, in the "
    "output's sample format), with a "
    "warning, so that the output keeps the stream's timeline.  Failed frames (CRC mismatch, bad allocation) are "
    "concealed for their duration; a header found after lost sync is taken only when the next frame's header "
    "confirms it.",
    "Files are written under a temporary name and renamed when complete; a symbolic link given as the output is "
    "written through to the file it names, also when that file does not exist yet.  A WAV file whose data "
    "exceeds 4 GiB is written as RF64; written to a pipe, the WAV header gives no sizes (they read as \"until the "
    "end\"), at any length.  A file is decoded up to the size it had when it was opened; one that ends before "
    "that (truncated meanwhile) is a read error.",
    "On a terminal a progress line shows the position and the (estimated) total, the percentage, the elapsed "
    "and the remaining time; each decode ends with one line: the frames, the duration, the format, the output, "
    "and the counts that are not zero (-v: all of them).",
};
constexpr std::string_view info_text[] = {
    "Describes each FILE (- or no FILE: standard input, when it is not a terminal) in one paragraph: the "
    "duration, the frames, the MPEG version and layer, the sampling rate, the mode, the bitrate (or its range, "
    "or free format), the CRC protection and mismatches, the faults met (rejected headers, bytes skipped, "
    "concealed frames, ...), and the tags: their kinds, and the title, artist, album, year, comment and track "
    "from ID3v2, APEv2 and ID3v1 (ID3v2 first, then APEv2, then ID3v1).  A container's streams are listed, and "
    "the chosen one is described.",
    "--frames adds a table with one line per frame: byte offset, version (1: MPEG-1, 2: MPEG-2 lower sampling "
    "rates), layer, bitrate (kbit/s, or free), sampling rate, mode, mode extension, CRC flag, padding, frame "
    "length in bytes (with padding), status, and the faults the frame was decoded with (SCALEFACTOR-63, "
    "MODE-BITRATE, FREE-FORMAT) or concealed for (CRC-MISMATCH, BAD-ALLOCATION).  Standard input, a pipe or a "
    "device is read as it arrives.",
};
// Used by both helps and by the manual page, so it has to stay true for both commands.
constexpr std::string_view exit_text =
    "Exit status: 0 when every input was decoded (or described), 1 for I/O errors (writing the listing "
    "included) or an input with no decodable frame, 2 for usage errors.";

// The fields of info --json, for the manual page.
struct json_field {
    std::string_view name, meaning;
};
// Documentation only: man_page prints these in this order, and nothing here ties them to the code
// that writes the JSON. A change of the output's fields has to be made here too. One entry may
// name several fields, as bitrate_min and bitrate_max do.
constexpr json_field json_fields[] = {
    {"files", "an array with one object per input, in the order given; its fields:"},
    {"name", "the input as given (\"-\": standard input)"},
    {"ok", "true when the input was read and holds decodable frames; otherwise \"error\" says why"},
    {"error", "the reason, when ok is false (the other fields hold what was found up to there)"},
    {"container",
     "null, or the container: \"format\" (libavformat's name), \"stream\" (the index described), \"streams\" "
     "(objects with \"index\", \"type\", \"codec\", \"layer\": 1, 2, 3, or 0 for other codecs)"},
    {"duration", "seconds of audio (the sum of the frames' durations; with --duration: from the headers)"},
    {"samples", "samples per channel"},
    {"frames", "frames decoded, concealed ones included"},
    {"version", "\"MPEG-1\", \"MPEG-2\" (the lower sampling rates) or \"mixed\""},
    {"layer", "1 or 2, or 0 when both occur"},
    {"sample_rate", "Hz, of the first frame"},
    {"sample_rates", "every sampling rate met, in order of appearance"},
    {"channels", "of the first frame: 1 or 2"},
    {"mode", "\"stereo\", \"joint stereo\", \"dual channel\", \"mono\" or \"mixed\""},
    {"bitrate", "kbit/s when every frame has the same bitrate; null otherwise"},
    {"bitrate_min, bitrate_max", "kbit/s, the lowest and the highest (free-format frames not included)"},
    {"average_bitrate", "kbit/s, the frames' bytes over the duration"},
    {"free_format", "frames in free format"},
    {"crc", "\"protected\" (frames with a CRC word) and \"mismatches\" (those concealed for it)"},
    {"counts",
     "every counter of the decoder by name: frames_layer1, frames_layer2, free_format_frames, lsf_frames, "
     "scalefactor63_frames, mode_bitrate_frames, crc_concealed, bytes_skipped, header_faults, fault_id, "
     "fault_layer, fault_bitrate, fault_samplerate, fault_mode_bitrate, unconfirmed, bad_alloc, bad_scalefactor, "
     "free_format_unbounded, truncated, zero_padded"},
    {"tags",
     "\"kinds\" (an array of \"ID3v2\", \"APEv2\", \"ID3v1\", \"RIFF/WAVE\", \"container\"), and \"title\", "
     "\"artist\", \"album\", \"year\", \"comment\", \"track\" where a tag gives them (strings)"},
    {"frame_list",
     "with --frames: one object per frame or rejected header: \"offset\", \"version\", \"layer\", \"bitrate\" "
     "(null: free format), \"sample_rate\", \"mode\", \"mode_extension\", \"crc\", \"padding\", \"length\", "
     "\"status\", \"notes\" (an array of the fault names of the table)"},
};

}  // namespace

// The spans refer to constant arrays with static storage, so they, and the spec pointers taken
// from them, stay valid for the whole run of the program.
std::span<const option_spec> decode_option_table() noexcept { return decode_options_table; }
std::span<const option_spec> info_option_table() noexcept { return info_options_table; }

// Splits the arguments into options and operands, each in the order given; argv must not include
// the program or command name, as reading starts at index 0. The given options point into `table`,
// which therefore has to outlive them. On an error false is returned at once, with `error` set and
// whatever was read before it left in the two vectors.
bool parse_arguments(std::span<const option_spec> table, int argc, char** argv, std::vector<given_option>& options,
                     std::vector<std::string>& operands, std::string& error) {
    // Names must match in full: there are no abbreviated long options. The empty names of the
    // table match nothing, because the names looked up begin with a hyphen.
    auto find = [&](std::string_view name, bool is_long) -> const option_spec* {
        for (const option_spec& s : table) {
            if ((is_long ? s.long_name : s.short_name) == name) return &s;
        }
        return nullptr;
    };
    // `spelled` is the name as typed, so the message speaks of -o or --output, whichever was used.
    auto take = [&](const option_spec& s, std::string value, std::string_view spelled) {
        if (!allowed_value(s, value)) {
            error = std::string(spelled) + " takes " + choices_text(s) + ", not '" + value + "'";
            return false;
        }
        options.push_back({&s, std::move(value)});
        return true;
    };
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // After "--" the rest are operands whatever they look like, which is how a file whose name
        // begins with a hyphen can be given.
        if (a == "--") {
            for (++i; i < argc; ++i) operands.emplace_back(argv[i]);
            break;
        }
        // A lone "-" is an operand, not an option: the commands read it as standard input. The
        // size is tested first because an empty argument has no first two characters to look at;
        // it becomes an operand as well.
        if (a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        if (a[1] == '-') {
            // --name, --name=value, --name value
            const std::size_t eq = a.find('=');
            // Without '=' eq is npos, and substr then returns the whole argument. Only the first
            // '=' separates, so a value may itself contain one: "--output=a=b.wav" gives
            // "a=b.wav".
            const std::string name = a.substr(0, eq);
            const option_spec* s = find(name, true);
            if (s == nullptr) {
                error = "unknown option " + name;
                return false;
            }
            if (!takes_value(*s)) {
                // Tests for the '=' and not for a value after it, so "--raw=" is refused as well.
                if (eq != std::string::npos) {
                    error = name + " takes no value";
                    return false;
                }
                options.push_back({s, {}});
                continue;
            }
            if (eq != std::string::npos) {
                if (!take(*s, a.substr(eq + 1), name)) return false;
            } else if (i + 1 < argc) {
                // The next argument is taken as the value even when it begins with a hyphen;
                // "--output -" depends on this. ++i also keeps the loop from reading it again as
                // an operand.
                if (!take(*s, argv[++i], name)) return false;
            } else {
                error = name + " needs a value (" + std::string(s->value) + ")";
                return false;
            }
            continue;
        }
        // -x, -xVALUE, -x VALUE, and flags grouped: -qq, -vv
        for (std::size_t at = 1; at < a.size(); ++at) {
            // Each letter is looked up as an option until one takes a value: "-qq" gives two quiet
            // options, "-j4" gives jobs with "4", and "-qj4" gives quiet and then jobs with "4".
            const std::string name = std::string("-") + a[at];
            const option_spec* s = find(name, false);
            if (s == nullptr) {
                // When the first letter is unknown the whole argument is shown, as it may be a
                // long option typed with one hyphen; further on, the letter is named with its
                // group, as in "-z in -qz".
                error = "unknown option " + (at == 1 ? a : name + " in " + a);
                return false;
            }
            if (!takes_value(*s)) {
                options.push_back({s, {}});
                continue;
            }
            if (at + 1 < a.size()) {
                if (!take(*s, a.substr(at + 1), name)) return false;
            } else if (i + 1 < argc) {
                if (!take(*s, argv[++i], name)) return false;
            } else {
                error = name + " needs a value (" + std::string(s->value) + ")";
                return false;
            }
            // The value has used up the rest of the argument, or the next one, so no letters are
            // left to read as options.
            break;
        }
    }
    return true;
}

// Prints labels in a left column and the help text to their right. The text lines are printed as
// the table breaks them, without wrapping.
void print_option_help(std::FILE* to, std::span<const option_spec> table) {
    for (const option_spec& s : table) {
        std::string l = label(s);
        // At least one space must remain between label and text, so up to 25 characters fit.
        // "--format s16|s24|s32|f32" has 24 and shares its line with the text; a label of 26 or
        // more is printed alone and the text starts below it.
        const bool own_line = l.size() + 1 > help_label_width;
        if (own_line) std::fprintf(to, "  %s\n", l.c_str());
        // Pads a short label to the column. It would cut off a longer one, but that has been
        // printed by now and is not used again, since `first` is then false.
        l.resize(help_label_width, ' ');
        std::string_view rest = s.help;
        bool first = !own_line;
        while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            // The precision is needed because a string_view has no terminating zero of its own at
            // the line's end. The temporary string of spaces lives until fprintf has returned, so
            // its c_str() is valid for the call.
            std::fprintf(to, "  %s%.*s\n", first ? l.c_str() : std::string(help_label_width, ' ').c_str(),
                         static_cast<int>(line.size()), line.data());
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            first = false;
        }
    }
}

// Lists the options as "[-o|--output OUT] [--raw] ...". `indent` is the column where the caller's
// own text ends: the first line is returned without any indent, and only the lines after it begin
// with that many spaces. The caller must therefore have printed exactly `indent` characters before
// it.
std::string option_synopsis(std::span<const option_spec> table, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = indent;
    for (const option_spec& s : table) {
        std::string item("[");
        item.append(s.short_name.empty() ? s.long_name : s.short_name);
        if (!s.short_name.empty() && !s.long_name.empty()) item.append("|").append(s.long_name);
        if (!s.value.empty()) item.append(" ").append(s.value);
        item.append("]");
        // The 1 is the separating space. The test of `out` keeps an item that is too wide from
        // putting a line break before the very first one.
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

// The 18 passed to option_synopsis is the width of the nine spaces and "options: " in front of
// each %s; if that text changes, the number has to change with it or the continuation lines no
// longer align.
void print_overview(std::FILE* to) {
    std::fprintf(to,
                 "usage: kavomad2 decode [options] [IN...]\n"
                 "       kavomad2 info [options] [FILE...]\n"
                 "       kavomad2 --version | --help | decode --help | info --help\n"
                 "\n"
                 "decode   decodes MPEG audio Layer I/II (files, containers, standard input) to\n"
                 "         WAV or raw PCM (s16, s24, s32, f32), each beside its input by default.\n"
                 "         options: %s\n"
                 "info     describes each file in a paragraph (duration, format, bitrate, CRC,\n"
                 "         faults, tags), with the frame table (--frames) or as JSON (--json).\n"
                 "         options: %s\n"
                 "The manual page kavomad2(1) describes both.\n",
                 option_synopsis(decode_option_table(), 18).c_str(), option_synopsis(info_option_table(), 18).c_str());
}

// The decode_text paragraphs are wrapped here, but the option table is not, so the table's own
// line breaks decide how wide that part gets.
void print_decode_usage(std::FILE* to) {
    std::fputs(
        "usage: kavomad2 decode [options] [IN]             (-o OUT names the output)\n"
        "       kavomad2 decode [options] IN...            (each beside its input, or -d DIR)\n",
        to);
    for (const std::string_view p : decode_text) std::fprintf(to, "\n%s", wrap(p, 0, 80).c_str());
    std::fputs("\n", to);
    print_option_help(to, decode_option_table());
    std::fprintf(to, "\n%s", wrap(exit_text, 0, 80).c_str());
}

void print_info_usage(std::FILE* to) {
    // The 21 is the length of "usage: kavomad2 info ", so that wrapped options line up under the
    // first one.
    std::fprintf(to, "usage: kavomad2 info %s [--] [FILE...]\n", option_synopsis(info_option_table(), 21).c_str());
    for (const std::string_view p : info_text) std::fprintf(to, "\n%s", wrap(p, 0, 80).c_str());
    std::fputs("\n", to);
    print_option_help(to, info_option_table());
    std::fprintf(to, "\n%s", wrap(exit_text, 0, 80).c_str());
}

namespace {

// Text for roff: backslashes escaped, hyphens as minus signs (options are
// typed with them), a line that would begin with a control character
// protected.
std::string roff(std::string_view text) {
    // Takes plain text only: font changes such as \fB must be added outside the call, or their
    // backslash would be escaped and printed. "--raw" becomes "\-\-raw".
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // Done after the loop so that the backslash inserted here is not escaped itself. Only the
    // start of the whole text is looked at, so a text with several lines has to go through joined
    // first.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// The table's line breaks suit the terminal help; as spaces they let roff fill the paragraph to
// its own width, and no line inside the text can begin with a control character.
std::string joined(std::string_view lines) {
    std::string s(lines);
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// After .TP roff takes the next line as the tag and what follows as the indented body, so the head
// must stay on one line. For -o it is "\fB\-o\fR, \fB\-\-output\fR \fIOUT\fR".
void man_options(std::string& m, std::span<const option_spec> table) {
    for (const option_spec& s : table) {
        m += ".TP\n";
        std::string head;
        if (!s.short_name.empty()) head += "\\fB" + roff(s.short_name) + "\\fR";
        if (!s.long_name.empty()) head += (head.empty() ? "" : ", ") + std::string("\\fB") + roff(s.long_name) + "\\fR";
        if (!s.value.empty()) head += " \\fI" + roff(s.value) + "\\fR";
        m += head + "\n" + roff(joined(s.help)) + "\n";
    }
}

}  // namespace

// Builds the page as roff source in one string and leaves the writing to the caller. The texts
// shared with the helps are plain and go through roff; the literals written out here are already
// roff source, with their hyphens escaped by hand, and must not be passed through it.
std::string man_page() {
    std::string m;
    m += ".\\\" Written by kavomad2's option tables (scripts/make-man.sh); edit tools/decode/options.cpp, not this.\n";
    m += ".TH KAVOMAD2 1 \"\" \"kavomad2\" \"User Commands\"\n";
    m += ".SH NAME\nkavomad2 \\- decode MPEG audio Layer I and II, or describe it\n";
    m += ".SH SYNOPSIS\n";
    // An indent of 0 and a width of 1000 keep the synopsis on one line, since roff does the line
    // filling. The operands are appended after the call to roff because they carry font changes.
    m += ".B kavomad2 decode\n" + roff(option_synopsis(decode_option_table(), 0, 1000)) + " [\\fIIN\\fR...]\n.br\n";
    m += ".B kavomad2 info\n" + roff(option_synopsis(info_option_table(), 0, 1000)) + " [\\fIFILE\\fR...]\n.br\n";
    m += ".B kavomad2\n\\fB\\-\\-version\\fR | \\fB\\-\\-help\\fR\n";
    m += ".SH DESCRIPTION\n"
         "kavomad2 decodes MPEG audio Layer I and Layer II exactly: every output sample is defined to the bit, "
         "so two correct builds give the same PCM on every input.\n";
    m += ".SH DECODE\n";
    for (const std::string_view p : decode_text) m += ".PP\n" + roff(p) + "\n";
    m += ".SS Options\n";
    man_options(m, decode_option_table());
    m += ".SH INFO\n";
    for (const std::string_view p : info_text) m += ".PP\n" + roff(p) + "\n";
    m += ".SS Options\n";
    man_options(m, info_option_table());
    m += ".SH JSON OUTPUT\n"
         ".PP\ninfo \\-\\-json writes one document, an object with one field; a field a file has nothing for is "
         "left out or null, and the names below do not change.\n";
    // Each field becomes a tagged paragraph, name in bold and meaning below; the meanings have no
    // line breaks, so joined is not needed.
    for (const json_field& f : json_fields) m += ".TP\n\\fB" + roff(f.name) + "\\fR\n" + roff(f.meaning) + "\n";
    m += ".SH EXIT STATUS\n" + roff(exit_text) + "\n";
    m += ".SH ENVIRONMENT\n.TP\n\\fBKAVOMAD2_SIMD\\fR\n"
         "scalar, sse2, avx2 or avx512 (mmx in the 32\\-bit Windows build): the kernel level to use, for tests and "
         "benchmarks; by default the best one the processor has.  Every level gives the same samples.\n";
    // .nf switches filling off so that each command keeps its own line, and .fi has to switch it
    // on again for the sections after it.
    m += ".SH EXAMPLES\n.nf\n"
         "kavomad2 decode music.mp2                 # music.wav beside it\n"
         "kavomad2 decode \\-j 4 d1/x.mp2 d2/y.mp2    # d1/x.wav and d2/y.wav\n"
         "cat x.mp2 | kavomad2 decode \\-q > x.wav\n"
         "kavomad2 decode \\-\\-start 1:00 \\-\\-to 1:30 recording.ts \\-o part.wav\n"
         "kavomad2 info \\-\\-json *.mp2 | python3 \\-m json.tool\n"
         ".fi\n";
    m += ".SH SEE ALSO\nffmpeg(1), ffprobe(1)\n";
    return m;
}

namespace {

// Accepts a decimal number that takes up the whole text and lies in [lo, hi]. The test for empty
// text matters where lo is 0: strtol gives 0 for it with `end` at the terminating zero, which
// would pass as a number. A number too large for long comes back as the limit of the type and
// fails the range test, given bounds below that limit. n is written even when the result is false.
bool parse_count(const std::string& v, long lo, long hi, long& n) {
    char* end = nullptr;
    n = std::strtol(v.c_str(), &end, 10);
    return !v.empty() && *end == '\0' && n >= lo && n <= hi;
}

}  // namespace

// Fills `o` on top of the values it already holds and returns parsed::run only when the
// combination can be carried out. The whole line is checked for syntax before any option is acted
// on, so "--help --bogus" is a usage error and not the help. With any other result than run, `o`
// may be partly filled.
parsed parse_decode_options(int argc, char** argv, decode_options& o, bool stdin_is_terminal) {
    auto fail = [](const std::string& msg) {
        std::fprintf(stderr, "kavomad2 decode: %s (try kavomad2 decode --help)\n", msg.c_str());
        return parsed::usage_error;
    };
    std::vector<given_option> given;
    std::string error;
    if (!parse_arguments(decode_option_table(), argc, argv, given, o.inputs, error)) return fail(error);
    bool have_output = false;
    // Options are applied from left to right, so the last of several wins: "--format s24 --format
    // s32" gives s32. -q and -v are the exception, as they count.
    for (const given_option& g : given) {
        const std::string& v = g.value;
        long n = 0;
        switch (g.spec->id) {
            // Returns at the first help or version option, leaving the options after it
            // uninterpreted and the combination checks below undone.
            case option_id::help: return parsed::help;
            case option_id::version: return parsed::version;
            case option_id::output:
                if (v.empty()) return fail("-o needs a file name");
                o.output = v;
                have_output = true;
                break;
            case option_id::directory:
                if (v.empty()) return fail("-d needs a folder");
                o.directory = v;
                break;
            case option_id::jobs:
                if (!parse_count(v, 1, 256, n)) return fail("-j needs a number from 1 to 256");
                o.jobs = static_cast<unsigned>(n);
                break;
            case option_id::container_stream:
                if (!parse_count(v, 0, 65535, n)) return fail("--stream needs a number from 0 to 65535");
                o.container_stream = static_cast<int>(n);
                break;
            case option_id::start:
            case option_id::duration:
            case option_id::to: {
                // One case serves three options by choosing the member to write. parse_time clears
                // that member first, so a repeated option replaces the earlier time completely.
                time_value& t = g.spec->id == option_id::start ? o.start
                                : g.spec->id == option_id::to  ? o.to
                                                               : o.duration;
                if (!parse_time(v, t)) {
                    return fail(std::string(g.spec->long_name) + ": '" + v +
                                "' is no time (seconds, [H:]MM:SS.fff, or Nsmp)");
                }
                break;
            }
            case option_id::raw: o.raw = true; break;
            case option_id::format:
                // allowed_value has already refused words that are not in the table, so the last
                // branch can only mean "s16". A format added to the table needs its own branch
                // here, or it would silently become s16. The choices of --mono and --conceal below
                // work the same way.
                o.format = v == "s24"   ? sample_format::s24
                           : v == "s32" ? sample_format::s32
                           : v == "f32" ? sample_format::f32
                                        : sample_format::s16;
                break;
            case option_id::mono:
                o.stream.mono = v == "left" ? Mono::left : v == "right" ? Mono::right : Mono::mix;
                break;
            // -q and -v move the same counter in opposite directions, so one of each cancel out.
            case option_id::quiet: --o.verbosity; break;
            case option_id::verbose: ++o.verbosity; break;
            case option_id::conceal:
                o.stream.concealment = v == "silence" ? Concealment::silence : Concealment::repeat;
                break;
            case option_id::precise: o.stream.arithmetic = Arithmetic::precise; break;
            case option_id::contract: o.stream.arithmetic = Arithmetic::contract; break;
            case option_id::crc:
                // The three words set two switches: auto turns on both the check and its adaptive
                // form, check only the check, ignore neither.
                o.stream.check_crc = v != "ignore";
                o.stream.adaptive_crc = v == "auto";
                break;
            case option_id::info_frames:
            case option_id::info_json:
            case option_id::info_duration: break;  // (not in the decode table)
        }
    }
    // Derived after the loop, because only the sum of all -q and -v counts: "-q -v" is not quiet.
    o.quiet = o.verbosity < verbosity_default;
    // With -d and no operand this is skipped and the inputs stay empty; standard input is not
    // filled in then.
    if (o.inputs.empty() && o.directory.empty()) {
        // as other filters: a pipe or a file on standard input is read; a
        // terminal is not (nobody types MPEG audio)
        if (stdin_is_terminal) return fail("no input: name a file, or - for standard input");
        o.inputs.emplace_back("-");
    }
    // This check and those below wait until all the options are read, so that the result does not
    // depend on the order in which they were typed.
    if (have_output && !o.directory.empty()) return fail("-o and -d exclude each other");
    if (have_output && o.inputs.size() > 1)
        return fail("-o names one output: several inputs go beside themselves or to -d DIR");
    if (o.duration.given && o.to.given) return fail("--duration and --to exclude each other");
    // Two times can be compared only in the same unit, since turning samples into seconds needs
    // the sampling rate, which is not known yet. For a mix such as "--start 96000smp --to 0:01"
    // the check is skipped, and limit_at later gives 0 samples if the end is not after the start.
    // Equal times are refused too.
    if (o.to.given && o.start.given && o.to.in_samples == o.start.in_samples &&
        (o.to.in_samples ? o.to.samples <= o.start.samples : o.to.nanoseconds <= o.start.nanoseconds)) {
        return fail("--to must lie after --start");
    }
    // A start and a length are placed on the timeline of a single stream, so both several inputs
    // and a -d folder are turned down, the latter even with one input.
    if (o.sliced() && (o.inputs.size() > 1 || !o.directory.empty())) {
        return fail("--start, --duration and --to need one input");
    }
    // Has to look at the final format: "--contract --format=s24" and the reverse order must both
    // end here.
    if (o.stream.arithmetic == Arithmetic::contract && o.format != sample_format::s16) {
        return fail("--contract gives 16-bit samples: --format=s16 only");
    }
    if (o.stream.arithmetic == Arithmetic::contract && o.stream.mono != Mono::none) {
        return fail("--mono needs the precise arithmetic");
    }
    // the library's: s24 as 24-bit values in 32-bit words, packed by the sink
    o.stream.format = o.format == sample_format::s24   ? SampleFormat::s24_32
                      : o.format == sample_format::s32 ? SampleFormat::s32
                      : o.format == sample_format::f32 ? SampleFormat::f32
                                                       : SampleFormat::s16;
    return parsed::run;
}

// The counterpart of parse_decode_options for the info table, with the same order: syntax of the
// whole line first, then the values, then the combinations. It keeps no quiet flag and has no
// output to name.
parsed parse_info_options(int argc, char** argv, info_options& o, bool stdin_is_terminal) {
    auto fail = [](const std::string& msg) {
        std::fprintf(stderr, "kavomad2 info: %s (try kavomad2 info --help)\n", msg.c_str());
        return parsed::usage_error;
    };
    std::vector<given_option> given;
    std::string error;
    if (!parse_arguments(info_option_table(), argc, argv, given, o.inputs, error)) return fail(error);
    for (const given_option& g : given) {
        long n = 0;
        switch (g.spec->id) {
            case option_id::help: return parsed::help;
            case option_id::version: return parsed::version;
            // The frame table and JSON can be asked for together; only --duration stands alone,
            // which is checked after the loop.
            case option_id::info_frames: o.frames = true; break;
            case option_id::info_json: o.json = true; break;
            case option_id::info_duration: o.duration_only = true; break;
            case option_id::jobs:
                if (!parse_count(g.value, 1, 256, n)) return fail("-j needs a number from 1 to 256");
                o.jobs = static_cast<unsigned>(n);
                break;
            case option_id::container_stream:
                if (!parse_count(g.value, 0, 65535, n)) return fail("--stream needs a number from 0 to 65535");
                o.container_stream = static_cast<int>(n);
                break;
            case option_id::crc:
                o.stream.check_crc = g.value != "ignore";
                o.stream.adaptive_crc = g.value == "auto";
                break;
            case option_id::verbose: ++o.verbosity; break;
            case option_id::quiet: --o.verbosity; break;
            default: break;  // (not in the info table)
        }
    }
    // Must come before the count of "-" below, so that the default input is treated like one that
    // was typed.
    if (o.inputs.empty()) {
        if (stdin_is_terminal) return fail("no input: name a file, or - for standard input");
        o.inputs.emplace_back("-");
    }
    if (o.duration_only && (o.frames || o.json)) return fail("--duration excludes --frames and --json");
    // A second "-" would find the input already consumed, so it is refused here before anything is
    // read.
    const auto stdin_count = std::count(o.inputs.begin(), o.inputs.end(), std::string("-"));
    if (stdin_count > 1) return fail("standard input can be read once");
    return parsed::run;
}

// Reads "83.25", "1:23:45.5" or "3686400smp". `t` is cleared at the start and marked as given only
// on success, so after a failure it reads as no time at all.
bool parse_time(const std::string& text, time_value& t) {
    t = {};
    if (text.size() > 3 && text.compare(text.size() - 3, 3, "smp") == 0) {
        const std::string digits = text.substr(0, text.size() - 3);
        // At most 18 digits keep the number below 10^18, within 64 bits, so stoull cannot throw
        // for being out of range; the digit test rules out signs and spaces, which stoull would
        // otherwise accept.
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
    // `at` is the reading position through the whole text, and `fields` counts the numbers read
    // between colons.
    std::size_t at = 0, fields = 0;
    // Each field shifts the ones before it up by 60: "1:23:45" gives 1, then 1 x 60 + 23 = 83,
    // then 83 x 60 + 45 = 5025 seconds. A field's unit thus follows from how many come after it,
    // and a single field is seconds.
    for (;;) {
        const std::size_t begin = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // An empty field, as in ":30" or "1:", is refused, and nine digits at most keep stoull in
        // range.
        if (at == begin || at - begin > 9) return false;
        const std::uint64_t v = std::stoull(text.substr(begin, at - begin));
        // Only the first field is free: "90:00" is 5400 seconds, while "1:60" and "1:5" are
        // refused.
        if (fields > 0 && (v >= 60 || at - begin != 2)) return false;
        whole = whole * 60 + v;
        ++fields;
        // After the third field a further colon is left unread, and the test for leftover text
        // below refuses it.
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
            // The first digit counts 10^8 nanoseconds and each next one a tenth of that: ".25"
            // gives 200000000 + 50000000. From the tenth digit on the scale is 0, so a long
            // fraction cannot overflow before its length is refused.
            nanos += static_cast<std::uint64_t>(text[at] - '0') * scale;
            scale /= 10;
        }
        // "5." without a digit is refused, and so are more than nine digits, which would be finer
        // than a nanosecond.
        if (at == begin || at - begin > 9) return false;
    }
    // Catches anything left over, such as the unit in "12s" or a fourth field.
    if (at != text.size()) return false;
    // (whole is below 10^9 hours, so whole x 60 never wraps; the nanoseconds
    // of whole must fit too: up to about 584 years)
    if (whole > (~std::uint64_t{0} - nanos) / 1000000000u) return false;
    t.given = true;
    t.nanoseconds = whole * 1000000000ull + nanos;
    return true;
}

// A time given in samples is returned as it is, whatever the rate. Otherwise the result is rounded
// half up: at 44100 Hz 0.00002 s is 0.882 samples and gives 1, while 0.00001 s is 0.441 and gives
// 0.
std::uint64_t time_value::samples_at(std::uint32_t rate) const noexcept {
    if (in_samples) return samples;
    // seconds x rate, rounded: the whole seconds exactly, the fraction rounded
    const std::uint64_t seconds = nanoseconds / 1000000000u, fraction = nanoseconds % 1000000000u;
    // Multiplying all the nanoseconds by the rate could exceed 64 bits; the fraction alone is
    // below 10^9, and times a 32-bit rate it fits. 83.25 s at 44100 Hz is 83 x 44100 = 3660300
    // plus 11025, so 3671325.
    return seconds * rate + (fraction * rate + 500000000u) / 1000000000u;
}

// The number of samples per channel to write from the start on; all ones means up to the end, the
// same value decode_run and parallel_slice use for no limit.
std::uint64_t decode_options::limit_at(std::uint32_t rate) const noexcept {
    if (duration.given) return duration.samples_at(rate);
    if (!to.given) return ~std::uint64_t{0};
    // Both ends are rounded by themselves and then subtracted, not the difference rounded, so a
    // slice that ends at T and one that starts at T meet without a gap or an overlap.
    const std::uint64_t from = start.given ? start.samples_at(rate) : 0, end = to.samples_at(rate);
    // The end can still lie at or before the start here, when the two were given in different
    // units or round to the same sample; the unsigned subtraction would then wrap to a huge count
    // instead of 0.
    return end > from ? end - from : 0;
}

// Formats as H:MM:SS with the fraction cut off: 3725.9 gives "1:02:05". NaN, infinities and
// negative values show as 0:00:00.
std::string clock_time(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    if (seconds > 3.6e12) seconds = 3.6e12;  // (a billion hours: the text stays short)
    // The clamping above must come first, as converting a double that is not finite or out of the
    // integer's range is undefined.
    const auto s = static_cast<std::uint64_t>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
    return text;
}

// Derives the output's name from the input's. A folder given with -d takes precedence over
// `beside`; when neither applies, the bare name places the file in the current folder.
std::string default_output(const std::string& input, const decode_options& o, bool beside) {
    namespace fs = std::filesystem;
    const std::string ext = o.raw ? ".pcm" : ".wav";
    const fs::path in(input);
    // stem drops only the last extension, so "a.b.mp2" gives "a.b.wav". It is empty when the path
    // has no file name, as with a trailing slash, and "output" stands in for it.
    const std::string stem = in.stem().string();
    const std::string name = (stem.empty() ? std::string("output") : stem) + ext;
    if (!o.directory.empty()) return (fs::path(o.directory) / name).string();
    return beside ? (in.parent_path() / name).string() : name;
}

}  // namespace kavomad2::cli
