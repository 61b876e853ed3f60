// Shared pieces of the kavomad2 command-line tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace kavomad2::cli {

// Reads a whole file, or standard input for "-".  On failure returns false and
// sets `error` to a one-line reason.
bool read_input(const std::string& name, std::vector<std::uint8_t>& out, std::string& error);

// A name as it appears in messages (pcm_sink.hpp's quoted_name): quoted and
// escaped unless plainly printable, so that every message stays one line.
std::string printable(const std::string& name);

// The message for a source that ended at byte `at`, before the `size` it had
// when it was opened (a file truncated while it was read).
std::string ended_early(std::uint64_t at, std::uint64_t size);

// Descriptors 0, 1 and 2 opened to the null device where they are closed, so
// that no file the program opens takes their place (and receives messages).
void open_standard_descriptors();

// Every signal whose default action ends the program (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGALRM, the real-time signals, ...)
// removes the temporary outputs (pcm_sink) and ends the program by that
// signal (status 128 + signal in a shell); a signal that the parent set to be
// ignored stays ignored.  SIGXFSZ is ignored, so that a write beyond the file
// size limit fails (EFBIG) and is reported as a write error.
void install_signal_cleanup();

// The end of a command that wrote to standard output (a listing, a help
// text): a write error there (a full disk, a closed descriptor) is reported
// and fails the command; otherwise `code`.
int finish_standard_output(int code);

int run_info(int argc, char** argv);
// The version, and which optional libraries this build and machine have.
void print_version(std::FILE* to);
// Whether standard input is a terminal (then no input is a usage error).
bool stdin_is_terminal() noexcept;
int run_decode(int argc, char** argv);

// Exit codes.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // I/O error, or nothing decodable
inline constexpr int exit_usage = 2;

}  // namespace kavomad2::cli
