// kavomad2 decode: a stream to a WAV file or raw PCM, one file or a batch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>  // _setmode
#endif

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "container.hpp"
#include "kavomad2.hpp"

namespace kavomad2::cli {
namespace {

namespace fs = std::filesystem;

// Turns MPEG audio from a file, standard input or the built-in sample into WAV or raw PCM. The
// parsed options lead either to a single input or to a batch shared out among worker threads. An
// input held in memory first has its audio located between any tags or inside a RIFF file, while
// standard input is decoded as it arrives. Both routes push bytes into a decode_run, whose decoder
// calls back with frames that go on to a pcm_sink. The sink is opened by the first good frame and
// must be committed at the end, or its temporary file is deleted.
struct options {
    std::vector<std::string> inputs;
    std::string output;      // -o
    std::string directory;   // -d
    unsigned jobs = 1;       // -j
    bool raw = false;
    bool quiet = false;
    Concealment concealment = Concealment::repeat;
};

// The stream is a parameter because help that was asked for goes to standard output with exit
// status 0.
void decode_usage(std::FILE* to) {
    std::fputs(
        "usage: kavomad2 decode [IN] [-o OUT] [options]\n"
        "       kavomad2 decode [-j N] IN... -d DIR [options]\n"
        "\n"
        "Decodes an MPEG-1 Audio Layer I/II stream to 16-bit PCM.  IN is a file or - for\n"
        "standard input; without IN the built-in sample is decoded to sample.wav.  ID3v2\n"
        "tags at the start, APEv2 and ID3v1 tags at the end are skipped; a RIFF/WAVE file\n"
        "with MPEG audio (format 0x0050) is read from its data chunk.  Standard input is\n"
        "decoded as it arrives (up to 16 KiB is held back for tags at its end).\n"
        "\n"
        "  -o OUT               output file, or - for standard output (default: NAME.wav\n"
        "                       in the current folder, NAME being IN without its extension;\n"
        "                       standard output when IN is -)\n"
        "  --raw                raw 16-bit little-endian interleaved PCM instead of WAV\n"
        "                       (default name NAME.pcm)\n"
        "  -d DIR               write each input to DIR/NAME.wav (several inputs allowed)\n"
        "  -j N                 decode up to N inputs in parallel (with -d)\n"
        "  --conceal=repeat     a frame whose CRC does not match repeats the previous\n"
        "                       frame (default)\n"
        "  --conceal=silence    ... or is replaced by silence\n"
        "  -q, --quiet          no progress line and no summary\n"
        "  -h, --help           this text\n"
        "\n"
        "The output keeps the first frame's sampling rate and channel count; later frames\n"
        "of another channel count are converted (mono duplicated, stereo averaged), other\n"
        "rates are written as they are, with a warning.  Files are written under a\n"
        "temporary name and renamed when complete.\n"
        "Exit status: 0 decoded, 1 I/O error or no decodable frame, 2 usage error.\n",
        to);
}

// Parses the decode arguments; returns false (with a message printed) on a usage error.
bool parse(int argc, char** argv, options& o, bool& help) {
    // Returns false so that a caller can print the message and leave parse in one statement.
    auto fail = [](const std::string& msg) {
        std::fprintf(stderr, "kavomad2 decode: %s (try kavomad2 decode --help)\n", msg.c_str());
        return false;
    };
    bool have_output = false, have_jobs = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as an option or input. At the end of the arguments it returns false and
        // leaves v alone.
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        // Help ends parsing at once, so the consistency checks after the loop do not run and the
        // remaining arguments are not looked at.
        if (a == "-h" || a == "--help") {
            help = true;
            return true;
        } else if (a == "-o") {
            if (!value(o.output)) return fail("-o needs a file name");
            have_output = true;
        } else if (a == "-d") {
            // An empty folder name is refused here because an empty directory later means that -d
            // was not given.
            if (!value(o.directory) || o.directory.empty()) return fail("-d needs a folder");
        } else if (a == "-j" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
            // The number may be separate or attached: "-j 4" and "-j4" both give 4.
            std::string v;
            if (a == "-j") {
                if (!value(v)) return fail("-j needs a number");
            } else {
                v = a.substr(2);
            }
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // strtol accepts a numeric prefix, so *end catches "4x". The test for an empty string
            // is needed because *end is then already the terminator. Numbers too large for a long
            // come back as LONG_MAX and fail the upper limit.
            if (v.empty() || *end != '\0' || n < 1 || n > 256) return fail("-j needs a number from 1 to 256");
            o.jobs = static_cast<unsigned>(n);
            have_jobs = true;
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--conceal=repeat") {
            o.concealment = Concealment::repeat;
        } else if (a == "--conceal=silence") {
            o.concealment = Concealment::silence;
        } else if (a == "--") {
            // After "--" the rest are inputs even when they begin with a dash. The inner loop uses
            // up i, which ends the outer loop too.
            for (++i; i < argc; ++i) o.inputs.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is only one character long, so it passes this test and becomes an input,
            // meaning standard input.
            return fail("unknown option " + a);
        } else {
            o.inputs.push_back(a);
        }
    }
    // These checks wait until the whole line is read because options and inputs may come in any
    // order.
    if (have_output && !o.directory.empty()) return fail("-o and -d exclude each other");
    if (o.inputs.size() > 1 && o.directory.empty()) return fail("several inputs need -d DIR");
    if (have_jobs && o.directory.empty()) return fail("-j needs -d DIR");
    if (have_output && o.output.empty()) return fail("-o needs a file name");
    return true;
}

// A WAV or raw PCM sink that writes under a temporary name and renames on success.
class pcm_sink {
public:
    // Chooses one of three ways to write: standard output, an existing non-regular file in place,
    // or a temporary file renamed by commit. in_place_ and final_ record the choice for commit and
    // the destructor; with standard output both keep their initial values. Unless raw is set, a
    // WAV header is written at once, so the format must be known by now.
    bool open(const std::string& path, bool raw, std::int32_t rate, std::int32_t channels, std::string& error) {
        raw_ = raw;
        rate_ = rate;
        channels_ = channels;
        if (path == "-") {
            fd_ = STDOUT_FILENO;
#if defined(_WIN32)
            _setmode(fd_, _O_BINARY);  // no newline translation in PCM
#endif
        } else if (struct stat existing {}; ::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
            // a device or a pipe (/dev/null, a FIFO): written in place, never replaced
#if defined(_WIN32)
            fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_BINARY);
#else
            fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC);
#endif
            if (fd_ < 0) {
                error = "cannot open " + path + ": " + std::strerror(errno);
                return false;
            }
            in_place_ = true;
        } else {
            // a regular file (through a symbolic link, the file it names) is
            // written under a temporary name beside it and renamed when complete
            std::error_code ec;
            // Renaming onto a symbolic link would replace the link itself, so the link is resolved
            // first and the file it points to is replaced. If the lookup reports an error, the
            // path is used as given.
            const fs::path target = fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec) : fs::path(path);
            final_ = ec ? path : target.string();
            const fs::path p(final_);
            // The temporary file shares the target's folder, which keeps the final rename within
            // one directory. For out/song.wav the template is out/.song.wav.partXXXXXX.
            const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
            std::string leaf = ".";
            leaf += p.filename().string();
            leaf += ".partXXXXXX";
            temp_ = (dir / leaf).string();
            // mkstemp replaces the six X characters inside temp_ itself, so temp_ holds the real
            // name afterwards.
            fd_ = ::mkstemp(temp_.data());
            if (fd_ < 0) {
                error = "cannot create " + path + ": " + std::strerror(errno);
                // No file was created, so the name is dropped to keep the destructor from
                // unlinking it.
                temp_.clear();
                return false;
            }
#if !defined(_WIN32)
            ::fchmod(fd_, 0644 & ~current_umask());
#endif
        }
        struct stat st {};
        // Requiring offset 0 matters for standard output redirected to a file that already has
        // content before this point: commit rewrites the header at offset 0 and would overwrite
        // that content. Such a file is treated like a pipe.
        seekable_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd_, 0, SEEK_CUR) == 0;
        // A seekable file gets size 0 for now, and commit fills in the real one. Elsewhere there
        // is no going back, so the size fields hold 0xFFFFFFFF for good.
        if (!raw_) return write_header(seekable_ ? 0 : 0xFFFFFFFFu, error);
        return true;
    }

    // samples counts 16-bit values over all channels, so a stereo frame of 1152 samples per
    // channel is passed as 2304 and adds 4608 bytes.
    bool write(const std::int16_t* pcm, std::size_t samples, std::string& error) {
        // On a little-endian machine the samples in memory already have the byte order of the file
        // and go out without a copy.
        if constexpr (std::endian::native == std::endian::little) {
            data_bytes_ += 2 * static_cast<std::uint64_t>(samples);
            return write_all(reinterpret_cast<const std::uint8_t*>(pcm), 2 * samples, error);
        }
        // Holds 9216 bytes, or 4608 values. Longer input is flushed each time the buffer fills,
        // and the last sample flushes what remains.
        std::uint8_t bytes[2 * 2 * 1152 * 2];
        std::size_t at = 0;
        for (std::size_t i = 0; i < samples; ++i) {
            const auto v = static_cast<std::uint16_t>(pcm[i]);
            bytes[at++] = static_cast<std::uint8_t>(v & 0xFF);
            bytes[at++] = static_cast<std::uint8_t>(v >> 8);
            if (at == sizeof bytes || i + 1 == samples) {
                if (!write_all(bytes, at, error)) return false;
                at = 0;
            }
        }
        data_bytes_ += 2 * static_cast<std::uint64_t>(samples);
        return true;
    }

    // Completes the file: sizes in the header (seekable), then the rename.
    bool commit(std::string& error) {
        if (!raw_ && seekable_) {
            // The RIFF size field is 36 plus the data size and has 32 bits, so the data size is
            // capped at 4294967259. Longer output keeps all its samples, but its header states the
            // cap.
            const std::uint64_t limit = 0xFFFFFFFFull - 36;
            const auto size = static_cast<std::uint32_t>(data_bytes_ < limit ? data_bytes_ : limit);
            if (::lseek(fd_, 0, SEEK_SET) != 0 || !write_header(size, error)) {
                // write_header sets its own message; an empty error means that lseek was what
                // failed.
                if (error.empty()) error = "cannot rewrite the WAV header: " + std::string(std::strerror(errno));
                return false;
            }
        }
        if (in_place_) {
            // close can report a write error that was delayed until now, so its result decides
            // success.
            const int rc = ::close(fd_);
            fd_ = -1;
            if (rc != 0) {
                error = "cannot write: " + std::string(std::strerror(errno));
                return false;
            }
            return true;
        }
        // Only standard output gets here with no final name. It is left open, as this object did
        // not open it.
        if (final_.empty()) return true;
        // Closing before the rename means a late write error is found while the old file at the
        // destination is still intact. fd_ becomes -1 on either outcome so that the destructor
        // does not close it twice.
        if (::close(fd_) != 0) {
            fd_ = -1;
            error = "cannot write " + final_ + ": " + std::strerror(errno);
            return false;
        }
        fd_ = -1;
#if defined(_WIN32)
        // std::rename does not replace an existing file on Windows; this one does
        std::error_code ec;
        fs::rename(temp_, final_, ec);
        if (ec) {
            error = "cannot rename to " + final_ + ": " + ec.message();
            return false;
        }
#else
        // On POSIX this replaces an existing file in one step, so a reader sees the old content or
        // the complete new one. On failure temp_ stays set and the destructor deletes the
        // temporary file.
        if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
            error = "cannot rename to " + final_ + ": " + std::strerror(errno);
            return false;
        }
#endif
        // The temporary name no longer exists; clearing it tells the destructor there is nothing
        // to remove.
        temp_.clear();
        return true;
    }

    // Cleans up after a run that did not reach a successful commit: the descriptor is closed and
    // the partial file deleted, which leaves an existing destination file unchanged. Standard
    // output is not closed.
    ~pcm_sink() {
        if ((in_place_ || !final_.empty()) && fd_ >= 0) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }

    std::uint64_t data_bytes() const { return data_bytes_; }

private:
#if !defined(_WIN32)
    static mode_t current_umask() {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }
#endif

    // write may accept only part of the buffer, notably on a pipe, so the loop continues from
    // where it stopped. A call interrupted by a signal before writing anything is repeated.
    bool write_all(const std::uint8_t* p, std::size_t n, std::string& error) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                error = "cannot write " + (final_.empty() ? std::string("standard output") : final_) + ": " +
                        std::strerror(errno);
                return false;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    // Builds the 44-byte header in memory, byte by byte in little-endian order, so the result does
    // not depend on the machine. It is used twice on a seekable file, and its bytes are not
    // counted in data_bytes_.
    bool write_header(std::uint32_t data_size, std::string& error) {
        std::uint8_t h[44];
        auto put32 = [&](int at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        auto put16 = [&](int at, std::uint32_t v) {
            h[at] = static_cast<std::uint8_t>(v);
            h[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        const auto ch = static_cast<std::uint32_t>(channels_);
        const auto rate = static_cast<std::uint32_t>(rate_);
        std::memcpy(h, "RIFF", 4);
        // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the data. The
        // unknown-size value is passed through, because adding 36 to it would wrap round to 35.
        put32(4, data_size == 0xFFFFFFFFu ? 0xFFFFFFFFu : 36 + data_size);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);  // PCM
        put16(22, ch);
        put32(24, rate);
        // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400. The next field is the
        // size of one sample for all channels, here 4.
        put32(28, rate * ch * 2);
        put16(32, ch * 2);
        put16(34, 16);
        std::memcpy(h + 36, "data", 4);
        put32(40, data_size);
        return write_all(h, sizeof h, error);
    }

    int fd_ = -1;
    bool raw_ = false;
    bool seekable_ = false;
    bool in_place_ = false;
    std::int32_t rate_ = 0;
    std::int32_t channels_ = 0;
    // PCM bytes accepted so far, kept in 64 bits because a stream may outgrow the header's 32-bit
    // field.
    std::uint64_t data_bytes_ = 0;
    // The rename target; stays empty for standard output and for files written in place.
    std::string final_;
    // Not empty exactly while a temporary file exists that the destructor would have to delete.
    std::string temp_;
};

struct job {
    std::string name;              // for messages
    // A view only: the vector or array behind it must outlive the job.
    std::span<const std::uint8_t> data;
    std::string output;
};

using reporter = std::function<void(const std::string&)>;

// Decodes one input to its output; returns the exit code.
// One input decoded to one output: the frames of a StreamDecoder written to a
// pcm_sink in the first frame's format, and the summary.
class decode_run {
public:
    // The options, output name and reporter are kept as references, so the caller's objects must
    // outlive the run.
    decode_run(const options& o, const std::string& output, const reporter& say)
        : o_(o), output_(output), say_(say), dec_(o.concealment) {}

    // Stream offsets in messages count from here (the bytes before the audio).
    void set_base(std::uint64_t base) { base_ = base; }

    // Decodes more input; false once writing has failed.
    bool feed(std::span<const std::uint8_t> audio) {
        // A write failure happens inside the callback, which can only set failed_; the flag is
        // therefore read again after the decoder returns.
        if (!failed_) dec_.feed(audio, [this](const StreamFrame& f) { on_frame(f); });
        return !failed_;
    }

    // The end of the input: the last frames, the output completed, the summary.
    int finish(bool had_audio) {
        // The decoder is flushed before the commit because the last frames still have to be
        // written, and one of them may be the first to open the sink. After a failure both steps
        // are skipped, and the sink's destructor discards the temporary file.
        if (!failed_) dec_.finish([this](const StreamFrame& f) { on_frame(f); });
        const StreamStats& s = dec_.stats();
        if (!failed_ && opened_ && !sink_.commit(error_)) failed_ = true;
        if (failed_) {
            say_(error_);
            return exit_failure;
        }
        // The sink was never opened, so input without a good frame creates no output file and
        // leaves an existing one alone.
        if (!opened_) {
            say_(had_audio ? "no decodable frame" : "no MPEG audio in the input");
            return exit_failure;
        }
        if (!o_.quiet) {
            const std::string changes =
                format_changes_ ? ", format changes " + std::to_string(format_changes_) : std::string();
            // snprintf cuts the summary short if a long output name would overfill the buffer.
            char msg[640];
            std::snprintf(msg, sizeof msg,
                          "%llu frames (Layer I %llu, Layer II %llu), %.2f s at %d Hz %s -> %s; CRC mismatches "
                          "concealed %llu, bytes skipped %llu, header faults %llu (id %llu, layer %llu, bitrate %llu, "
                          "sampling rate %llu, mode/bitrate %llu), bad allocation %llu, bad scale factor %llu%s%s",
                          static_cast<unsigned long long>(s.frames()), static_cast<unsigned long long>(s.frames_layer1),
                          static_cast<unsigned long long>(s.frames_layer2), seconds(), static_cast<int>(out_rate_),
                          out_channels_ == 1 ? "mono" : "stereo",
                          output_ == "-" ? "standard output" : output_.c_str(),
                          static_cast<unsigned long long>(s.crc_concealed),
                          static_cast<unsigned long long>(s.bytes_skipped),
                          static_cast<unsigned long long>(s.header_faults), static_cast<unsigned long long>(s.fault_id),
                          static_cast<unsigned long long>(s.fault_layer),
                          static_cast<unsigned long long>(s.fault_bitrate),
                          static_cast<unsigned long long>(s.fault_samplerate),
                          static_cast<unsigned long long>(s.fault_mode_bitrate),
                          static_cast<unsigned long long>(s.bad_alloc),
                          static_cast<unsigned long long>(s.bad_scalefactor), changes.c_str(),
                          s.truncated ? ", last frame truncated" : "");
            say_(msg);
        }
        return exit_ok;
    }

    // Seconds of audio written so far.
    double seconds() const {
        // The rate is 0 until the first good frame, hence the test. Samples at another rate are
        // counted as if played at the output rate, which is how the file will play them.
        return out_rate_ > 0 ? static_cast<double>(samples_per_channel_) / out_rate_ : 0.0;
    }

private:
    void on_frame(const StreamFrame& f) {
        // Once a write has failed, the decoder may still deliver more frames from the same feed
        // call; they are dropped here.
        if (f.status != STATUS_OK || failed_) return;
        if (!opened_) {
            // The first good frame fixes the output format for the whole file, since the WAV
            // header has room for just one.
            out_rate_ = last_rate_ = f.sample_rate;
            out_channels_ = last_channels_ = f.channels;
            if (!sink_.open(output_, o_.raw, out_rate_, out_channels_, error_)) {
                failed_ = true;
                return;
            }
            opened_ = true;
        }
        // The counter goes up only when the format differs, as && skips the increment otherwise.
        // The comparison is with the previous frame, not the output, so a change back to the first
        // format counts as well. Three changes are reported, the rest only counted.
        if ((f.sample_rate != last_rate_ || f.channels != last_channels_) && ++format_changes_ <= 3) {
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          "warning: format changes at byte %llu to %d Hz %s (output stays %d Hz %s)",
                          static_cast<unsigned long long>(f.offset + base_), static_cast<int>(f.sample_rate),
                          f.channels == 1 ? "mono" : "stereo", static_cast<int>(out_rate_),
                          out_channels_ == 1 ? "mono" : "stereo");
            say_(msg);
            if (format_changes_ == 3) say_("warning: further format changes are counted in the summary only");
        }
        last_rate_ = f.sample_rate;
        last_channels_ = f.channels;
        const std::int16_t* pcm = f.pcm.data();
        std::size_t n = f.pcm.size();
        if (f.channels != out_channels_) {
            const std::size_t frames = n / static_cast<std::size_t>(f.channels);
            if (f.channels == 1) {  // mono to stereo: duplicate
                // One mono frame of 1152 samples becomes 2304 values: L0 = R0 = pcm[0], and so on.
                for (std::size_t i = 0; i < frames; ++i) converted_[2 * i] = converted_[2 * i + 1] = pcm[i];
                n = 2 * frames;
            } else {  // stereo to mono: average, rounding down
                for (std::size_t i = 0; i < frames; ++i) {
                    // The sum is computed as int and cannot overflow 16 bits. The shift rounds
                    // towards minus infinity: -3 and 0 give -2, where dividing by 2 would give -1.
                    converted_[i] = static_cast<std::int16_t>((pcm[2 * i] + pcm[2 * i + 1]) >> 1);
                }
                n = frames;
            }
            pcm = converted_;
        }
        // n is counted after conversion, so it is divided by the output's channel count and not
        // the frame's.
        samples_per_channel_ += n / static_cast<std::size_t>(out_channels_);
        if (!sink_.write(pcm, n, error_)) failed_ = true;
    }

    // Besides the settings and the decoder, the run carries two pairs of formats: out_* is what
    // the file was opened with and does not change again, last_* follows the stream to detect
    // changes.
    const options& o_;
    const std::string& output_;
    const reporter& say_;
    StreamDecoder dec_;
    pcm_sink sink_;
    std::string error_;
    bool opened_ = false, failed_ = false;
    std::int32_t out_rate_ = 0, out_channels_ = 0, last_rate_ = 0, last_channels_ = 0;
    std::uint64_t samples_per_channel_ = 0;
    std::uint64_t format_changes_ = 0;
    std::uint64_t base_ = 0;
    std::int16_t converted_[max_frame_samples];
};

// Decodes one input held in memory to its output; returns the exit code.
int decode_one(const job& j, const options& o, bool progress, const reporter& say) {
    const container::payload pl = container::find_audio_payload(j.data);
    // A problem that leaves no bytes is an error as well: an ID3v2 tag longer than the file gives
    // length 0. With audio left, the same field only leads to a warning.
    if (pl.fatal() || (pl.length == 0 && pl.issue != container::problem::none)) {
        say(container::describe(pl.issue));
        return exit_failure;
    }
    if (pl.issue != container::problem::none) say(std::string("warning: ") + container::describe(pl.issue));
    const std::span<const std::uint8_t> audio = j.data.subspan(pl.offset, pl.length);

    decode_run run(o, j.output, say);
    // The decoder counts from the start of the audio; the base turns its offsets into positions in
    // the file.
    run.set_base(pl.offset);
    // in pieces, so that a progress line can follow
    const auto start = std::chrono::steady_clock::now();
    auto last_shown = start;
    bool shown = false;
    constexpr std::size_t piece = 1 << 16;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        const std::size_t n = std::min(piece, audio.size() - at);
        // The reason is already stored in the run, and finish reports it.
        if (!run.feed(audio.subspan(at, n))) break;
        if (!progress) continue;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Nothing is shown in the first half second, so short files print no progress at all;
        // after that the line is redrawn at most five times a second.
        if (elapsed < 0.5 || now - last_shown < std::chrono::milliseconds(200)) continue;
        last_shown = now;
        const double decoded = run.seconds();
        // The carriage return without a newline makes the next update overwrite this one.
        std::fprintf(stderr, "\r%5.1f%%  %8.1f s decoded  %7.1fx realtime ",
                     100.0 * static_cast<double>(at + n) / static_cast<double>(audio.size()), decoded,
                     elapsed > 0 ? decoded / elapsed : 0.0);
        shown = true;
    }
    // Clears the progress line so that the summary does not start on top of its remains.
    if (shown) std::fputs("\r\033[K", stderr);
    return run.finish(!audio.empty());
}

// Bytes held back from the decoder while standard input streams in, so that
// tags at its end (ID3v1, APEv2) can be removed when it ends.
constexpr std::size_t kTailHold = 16384;

// Decodes standard input as it arrives (a pipe stays a pipe: output follows
// input).  Input that begins with a RIFF header is read whole and takes the
// in-memory path instead.
int decode_stdin(const job& j, const options& o, const reporter& say) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Bytes read but not yet decoded or skipped. Everything below takes from its front, while
    // read_some adds at its end.
    std::vector<std::uint8_t> pending;
    std::uint8_t chunk[16384];
    bool at_eof = false;
    auto read_some = [&]() -> bool {  // false on a read error
        for (;;) {
            const auto n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            // At the end of input n is 0, so the insert below adds nothing and the call still
            // counts as a success.
            if (n == 0) at_eof = true;
            pending.insert(pending.end(), chunk, chunk + n);
            return true;
        }
    };
    auto read_error = [&] {
        say(std::string("cannot read standard input: ") + std::strerror(errno));
        return exit_failure;
    };

    // the start: ID3v2 tags are skipped as they stream by; a RIFF file is read whole
    while (!at_eof && pending.size() < 12) {
        if (!read_some()) return read_error();
    }
    if (pending.size() >= 4 && std::memcmp(pending.data(), "RIFF", 4) == 0) {
        while (!at_eof) {
            if (!read_some()) return read_error();
        }
        job whole = j;
        // The view stays valid because pending is not touched again before decode_one returns.
        whole.data = pending;
        return decode_one(whole, o, false, say);
    }
    std::uint64_t skipped = 0;
    // Goes round once per tag, since several may follow one another, and stops at the first bytes
    // that are no ID3v2 header. Those bytes remain in pending for the decoder.
    for (;;) {
        while (!at_eof && pending.size() < 10) {
            if (!read_some()) return read_error();
        }
        const std::size_t tag = pending.size() >= 10 ? container::id3v2_tag_size(pending.data()) : 0;
        if (tag == 0) break;
        std::size_t left = tag;
        // A tag is dropped in pieces as it arrives, so even a large one, such as a tag with
        // pictures, is not collected in memory.
        while (left > 0) {
            const std::size_t n = std::min(left, pending.size());
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
            left -= n;
            skipped += n;
            // This test comes before the one for the end of input: a tag that ends exactly there
            // is complete, not cut off.
            if (left == 0) break;
            if (at_eof) {
                say(container::describe(container::problem::id3v2_beyond_end));
                return exit_failure;
            }
            if (!read_some()) return read_error();
        }
    }

    decode_run run(o, j.output, say);
    run.set_base(skipped);
    bool had_audio = false;
    while (!at_eof) {
        // A read error returns without finish, so the sink is destroyed uncommitted and the
        // partial file is removed. Data already sent to standard output stays sent.
        if (!read_some()) return read_error();
        // Waiting for more than 32768 bytes avoids shifting the buffer for each small read. With
        // full reads, pending reaches 49152, 32768 bytes are decoded and the last 16384 are kept.
        if (pending.size() > kTailHold + sizeof chunk) {
            const std::size_t n = pending.size() - kTailHold;
            had_audio = true;
            if (!run.feed({pending.data(), n})) return run.finish(true);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    const std::size_t audio_end = container::trailing_tags_start(pending);  // (an APEv2 tag over 16 KiB: its footer only)
    // An earlier feed is enough to count as audio, even if what was held back is nothing but tags.
    had_audio = had_audio || audio_end != 0;
    // The result is not needed: after a failed write, finish returns the error.
    run.feed({pending.data(), audio_end});
    return run.finish(had_audio);
}

// Whether two names (not "-") refer to one existing file.
bool same_file(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return false;
    std::error_code ec;
    // equivalent compares the files themselves, so a different spelling of the path or a link to
    // the input is recognised. An output that does not exist yet cannot be the input, and the
    // exists test settles that first.
    return fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

std::string default_output(const std::string& input, const options& o) {
    const std::string ext = o.raw ? ".pcm" : ".wav";
    // Only the folder and the last extension go: music/a.b.mp2 gives a.b.wav. The result lands in
    // the current folder or in DIR, not beside the input.
    const std::string stem = fs::path(input).stem().string();
    const std::string name = (stem.empty() ? std::string("output") : stem) + ext;
    return o.directory.empty() ? name : (fs::path(o.directory) / name).string();
}

}  // namespace

int run_decode(int argc, char** argv) {
    options o;
    bool help = false;
    if (!parse(argc, argv, o, help)) return exit_usage;
    if (help) {
        decode_usage(stdout);
        return exit_ok;
    }

    // one input (or the built-in sample)
    if (o.directory.empty()) {
        // Declared ahead of the job that views it, and alive until the decoding below has
        // returned.
        std::vector<std::uint8_t> data;
        job j;
        if (o.inputs.empty()) {
            j.name = "sample";
            j.data = {sample_data, sample_size};
            j.output = o.output.empty() ? (o.raw ? "sample.pcm" : "sample.wav") : o.output;
        } else {
            j.name = o.inputs[0];
            std::string error;
            // Standard input is not read here; decode_stdin reads it piece by piece.
            if (j.name != "-" && !read_input(j.name, data, error)) {
                std::fprintf(stderr, "kavomad2: %s\n", error.c_str());
                return exit_failure;
            }
            j.data = data;
            j.output = !o.output.empty() ? o.output : j.name == "-" ? "-" : default_output(j.name, o);
            // Checked before decoding starts, because the rename at the end would put the output
            // in the input's place.
            if (same_file(j.name, j.output)) {
                std::fprintf(stderr, "kavomad2 decode: the output %s would replace the input; name another with -o\n",
                             j.output.c_str());
                return exit_usage;
            }
        }
        // Progress needs a terminal: in a log file the carriage returns would pile up as text.
        const bool progress = !o.quiet && ::isatty(STDERR_FILENO) == 1;
        const std::string prefix = "kavomad2: " + (j.name == "-" ? std::string("standard input") : j.name) + ": ";
        const reporter say = [&](const std::string& m) { std::fprintf(stderr, "%s%s\n", prefix.c_str(), m.c_str()); };
        if (j.name == "-") return decode_stdin(j, o, say);
        return decode_one(j, o, progress, say);
    }

    // a batch: each input to DIR/NAME.wav, up to -j in parallel
    if (o.inputs.empty()) {
        std::fputs("kavomad2 decode: -d needs at least one input (try kavomad2 decode --help)\n", stderr);
        return exit_usage;
    }
    std::vector<std::string> outputs;
    // All names are checked before the folder is made or anything is decoded, so a usage error
    // leaves nothing behind.
    for (const std::string& in : o.inputs) {
        if (in == "-") {
            std::fputs("kavomad2 decode: standard input cannot be part of a batch\n", stderr);
            return exit_usage;
        }
        outputs.push_back(default_output(in, o));
        if (same_file(in, outputs.back())) {
            std::fprintf(stderr, "kavomad2 decode: the output %s would replace the input\n", outputs.back().c_str());
            return exit_usage;
        }
        for (std::size_t k = 0; k + 1 < outputs.size(); ++k) {
            // Different inputs can share a stem: a/x.mp2 and b/x.mp2 both give DIR/x.wav, and the
            // later rename would replace the earlier result.
            if (outputs[k] == outputs.back()) {
                std::fprintf(stderr, "kavomad2 decode: %s and %s would both be written to %s\n",
                             o.inputs[k].c_str(), in.c_str(), outputs.back().c_str());
                return exit_usage;
            }
        }
    }
    std::error_code ec;
    fs::create_directories(o.directory, ec);
    // This test alone decides, so a folder that already existed is as good as a new one.
    if (!fs::is_directory(o.directory, ec)) {
        std::fprintf(stderr, "kavomad2: cannot create folder %s\n", o.directory.c_str());
        return exit_failure;
    }

    std::mutex print;
    // Shared by the workers: the atomic increment gives each index to exactly one of them, and a
    // worker that finishes early simply takes the next input.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> any_failed{false};
    auto worker = [&] {
        std::vector<std::uint8_t> data;
        for (std::size_t k = next++; k < o.inputs.size(); k = next++) {
            const std::string& in = o.inputs[k];
            auto say = [&](const std::string& m) {
                // One lock for all messages keeps lines from different workers apart.
                std::lock_guard<std::mutex> lock(print);
                std::fprintf(stderr, "kavomad2: %s: %s\n", in.c_str(), m.c_str());
            };
            std::string error;
            bool read = false;
            // An exception that left a thread's function would end the whole program, so it is
            // turned into a failure of this one input.
            try {
                read = read_input(in, data, error);
            } catch (const std::exception& e) {
                error = in + ": " + e.what();
                data = {};
            }
            if (!read) {
                {
                    std::lock_guard<std::mutex> lock(print);
                    std::fprintf(stderr, "kavomad2: %s\n", error.c_str());
                }
                any_failed = true;
                continue;
            }
            try {
                // The job views data, which stays unchanged until this worker reads its next
                // input.
                const job j{in, data, outputs[k]};
                if (decode_one(j, o, false, say) != exit_ok) any_failed = true;
            } catch (const std::exception& e) {  // out of memory: this file fails, the others go on
                say(e.what());
                any_failed = true;
            }
        }
    };
    // No more workers than inputs. The calling thread is one of them: -j 4 with three inputs gives
    // n = 3, that is two new threads and this one.
    const unsigned n = std::min<unsigned>(o.jobs, static_cast<unsigned>(o.inputs.size()));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; ++t) threads.emplace_back(worker);
    worker();
    // The workers use local variables of this function by reference, so they must have ended
    // before it returns; any_failed is final only then.
    for (std::thread& t : threads) t.join();
    return any_failed ? exit_failure : exit_ok;
}

}  // namespace kavomad2::cli
