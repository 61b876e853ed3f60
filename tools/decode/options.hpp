// The command lines of kavomad2 decode and kavomad2 info: one option table
// per command, one parser for both, and the texts written from the tables
// (the helps, the synopses, the manual page), so that none of them can miss
// an option the parser takes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavomad2.hpp"
#include "wav_header.hpp"

namespace kavomad2::cli {

// A position or a length given as time (--start, --duration, --to): seconds
// with a fraction ("83.5"), hours, minutes and seconds ("1:23:45.250",
// "23:45"), or a sample count ("3686400smp").
struct time_value {
    bool given = false;
    bool in_samples = false;
    std::uint64_t samples = 0;      // in_samples
    std::uint64_t nanoseconds = 0;  // otherwise
    // The sample count at `rate` Hz: round(seconds x rate), halves up.
    std::uint64_t samples_at(std::uint32_t rate) const noexcept;
};

// Reads a time_value; false when `text` is none, or a time whose nanoseconds
// do not fit in 64 bits (beyond 584 years; sample counts up to 18 digits).
bool parse_time(const std::string& text, time_value& t);

// Seconds as H:MM:SS (rounded down to the second; negative and non-finite
// values as 0:00:00), as the progress line shows them.
std::string clock_time(double seconds);

// Verbosity: -q lowers it, -v raises it, from 1.
//   <= -1 (-qq)  errors only
//      0 (-q)    errors and warnings
//      1         also the progress line (on a terminal) and a one-line summary
//                of what is not zero
//   >= 2 (-v)    the summary with every counter
inline constexpr int verbosity_default = 1;

struct decode_options {
    std::vector<std::string> inputs;
    std::string output;     // -o
    std::string directory;  // -d
    unsigned jobs = 1;      // -j
    bool raw = false;
    sample_format format = sample_format::s16;  // --format
    int verbosity = verbosity_default;
    bool quiet = false;  // verbosity < 1: no progress line, no summary
    // --conceal, --precise / --contract, --crc (the precise arithmetic by
    // default), --mono and the library's form of --format
    StreamOptions stream;
    time_value start;           // --start
    time_value duration;        // --duration
    time_value to;              // --to (excludes --duration)
    int container_stream = -1;  // --stream: a container's stream by its index (-1: the first Layer I/II one)

    // Whether a slice is asked for, and whether it has an end.
    bool sliced() const noexcept { return start.given || duration.given || to.given; }
    bool limited() const noexcept { return duration.given || to.given; }
    // The slice's length in samples at `rate`: --duration's, or from --start
    // (0 without) to --to (0 when --to lies before the start).
    std::uint64_t limit_at(std::uint32_t rate) const noexcept;
};

struct info_options {
    std::vector<std::string> inputs;
    bool frames = false;         // --frames: the table of frames
    bool json = false;           // --json
    bool duration_only = false;  // --duration
    unsigned jobs = 1;           // -j
    int verbosity = verbosity_default;
    StreamOptions stream;
    int container_stream = -1;  // --stream
};

// One option of a command, as the parser matches it and the texts show it.
// A short spelling ("-o") takes its value attached ("-oout.wav") or as the
// next word; a long one ("--output") as "--output=OUT" or the next word.
// Short flags may be grouped ("-qq", "-vv").  A value of the form "a|b"
// lists the words the option takes.
enum class option_id : std::uint8_t {
    output,
    directory,
    jobs,
    start,
    duration,
    to,
    raw,
    format,
    mono,
    precise,
    contract,
    crc,
    conceal,
    container_stream,
    quiet,
    verbose,
    version,
    help,
    info_frames,
    info_json,
    info_duration,
};
struct option_spec {
    option_id id;
    std::string_view short_name;  // "-o", or empty
    std::string_view long_name;   // "--output", or empty
    std::string_view value;       // "OUT", "N", "check|ignore", ... or empty for a flag
    std::string_view help;        // lines separated by '\n'
};
std::span<const option_spec> decode_option_table() noexcept;
std::span<const option_spec> info_option_table() noexcept;

// An option as the command line gave it.
struct given_option {
    const option_spec* spec;
    std::string value;  // empty for a flag
};

// Reads `argv` against `table`: the options in their order, the operands
// (everything that is not an option: "-" is one, and every word after "--").
// False with a one-line reason in `error` on an unknown option, a missing or
// unexpected value, or a value that is not one of the option's words.
bool parse_arguments(std::span<const option_spec> table, int argc, char** argv, std::vector<given_option>& options,
                     std::vector<std::string>& operands, std::string& error);

// The help lines of every option of a table, two columns.
void print_option_help(std::FILE* to, std::span<const option_spec> table);
// The options of a table in brackets ("[-o OUT] [--raw] [-q|--quiet] ..."),
// in lines of at most `width` columns, each after the first indented by
// `indent` (the first one taken to begin there too).
std::string option_synopsis(std::span<const option_spec> table, std::size_t indent = 0, std::size_t width = 80);

// The help texts: the overview, and each command's.
void print_overview(std::FILE* to);
void print_decode_usage(std::FILE* to);
void print_info_usage(std::FILE* to);
// The manual page kavomad2.1 (roff, man(7) macros), written from the tables
// and the texts of the helps.
std::string man_page();

// The result of reading a command line.
enum class parsed { run, help, version, usage_error };

// Parses the decode arguments (those after "decode"), with a message printed
// on a usage error.  `stdin_is_terminal` decides what no input means:
// standard input when it is not a terminal, a usage error when it is.
parsed parse_decode_options(int argc, char** argv, decode_options& o, bool stdin_is_terminal);
parsed parse_info_options(int argc, char** argv, info_options& o, bool stdin_is_terminal);

// The output an input is written to without -o: NAME.wav or NAME.pcm (NAME
// being the input without folder and extension), in DIR with -d, otherwise
// beside the input (`beside`: a regular file) or in the current folder (a
// pipe or a device).
std::string default_output(const std::string& input, const decode_options& o, bool beside = true);

}  // namespace kavomad2::cli
