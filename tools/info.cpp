// kavomad2 info: a paragraph per input (its frames, tags and container), the
// frame table with --frames, one JSON document with --json; several inputs
// read up to -j at a time, their reports printed in order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "container.hpp"
#include "demux/demux_input.hpp"
#include "info_report.hpp"
#include "header_walk.hpp"
#include "kavomad2.hpp"
#include "kavomad2/seek.hpp"
#include "options.hpp"
#include "streamed_input.hpp"
#include "tags.hpp"

namespace kavomad2::cli {
namespace {

// One input being described: where its text goes, and what was found.
struct info_run {
    const info_options& o;
    info_output& out;
    file_report r;
    bool head_written = false;  // the frame table's column names
    bool first_frame = true;    // (JSON: the commas of the frame list)

    // A message about the input; the first that is not a warning is its error.
    void say(const std::string& m) {
        out.err("kavomad2: " + r.shown + ": " + m + "\n");
        if (r.error.empty() && m.rfind("warning: ", 0) != 0) r.error = m;
    }
    void plain_error(const std::string& m) {
        out.err("kavomad2: " + m + "\n");
        if (r.error.empty()) r.error = m;
    }
    // A frame (or rejected header) of the walk.
    void frame(const StreamFrame& f, std::uint64_t base) {
        r.facts.add(f);
        if (!o.frames) return;
        if (o.json) {
            out.out(std::string(first_frame ? "" : ",") + frame_json(f, base));
        } else {
            table_head();
            out.out(frame_line(f, base));
        }
        first_frame = false;
    }
    void table_head() {
        if (o.frames && !o.json && !head_written) out.out(frame_table_head());
        head_written = true;
    }
};

void add_kinds(file_report& r, const container::payload& pl) {
    if (pl.id3v2_tags) r.kinds.emplace_back("ID3v2");
    if (pl.apev2) r.kinds.emplace_back("APEv2");
    if (pl.id3v1) r.kinds.emplace_back("ID3v1");
    if (pl.riff) r.kinds.emplace_back("RIFF/WAVE");
}

// A container's title, artist, ... where its tags had none.
void add_metadata(file_report& r, const std::vector<std::pair<std::string, std::string>>& metadata) {
    bool any = false;
    for (const auto& [key, value] : metadata) {
        std::string k = key;
        std::transform(k.begin(), k.end(), k.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        std::string* field = k == "title"                 ? &r.tags.title
                             : k == "artist"              ? &r.tags.artist
                             : k == "album"               ? &r.tags.album
                             : k == "date" || k == "year" ? &r.tags.year
                             : k == "comment"             ? &r.tags.comment
                             : k == "track"               ? &r.tags.track
                                                          : nullptr;
        if (field == nullptr || !field->empty() || value.empty()) continue;
        *field = value.substr(0, tags::kMaxField);
        any = true;
    }
    if (any) r.kinds.emplace_back("container");
}

// The frames by their headers, none decoded (--duration).
bool scan_duration(info_run& run, ByteSource& src, std::uint64_t from, std::uint64_t to) {
    header_walk scan(src, from, to, run.o.stream);
    StreamFrame f;
    frame_facts& facts = run.r.facts;
    while (scan.next(f)) {
        const std::int32_t n = frame_samples_per_channel(f.header);
        if (facts.first_rate == 0) facts.first_rate = sample_rate_hz(f.header);
        facts.seconds += static_cast<double>(n) / sample_rate_hz(f.header);
        facts.samples += static_cast<std::uint64_t>(n);
        ++facts.frames;
    }
    if (src.failed()) {
        run.plain_error("cannot read " + run.r.shown + ": " + std::strerror(src.error_number()));
        return false;
    }
    return true;
}

// A container: its streams listed, the chosen one's frames walked.
std::optional<int> info_container(info_run& run, ByteSource& src, const container::payload& pl) {
    container_listing listing;
    StreamDecoder dec(run.o.stream);
    auto on_frame = [&](const StreamFrame& f) { run.frame(f, 0); };
    const std::optional<int> rc = read_if_container(
        src, pl.offset, pl.length, run.o.container_stream, listing,
        [&](std::span<const std::uint8_t> bytes) {
            dec.feed(bytes, on_frame);
            return !std::ferror(stdout);
        },
        [&](const std::string& m) { run.say(m); });
    if (!rc) return rc;
    file_report& r = run.r;
    if (!listing.streams.empty()) {
        r.container.present = true;
        r.container.what = listing.what;
        r.container.format = listing.format;
        r.container.chosen = listing.chosen;
        for (const demux::stream_entry& e : listing.streams) {
            r.container.streams.push_back({e.index, e.type, e.codec, e.mpeg_layer});
        }
        add_metadata(r, listing.metadata);
    }
    if (*rc != exit_ok) return rc;
    dec.finish(on_frame);
    r.stats = dec.stats();
    r.audio_length_known = false;
    return exit_ok;
}

// A seekable input (a file, or standard input read whole): its audio found
// through the container's headers, its frames read in pieces.
int info_source(info_run& run, ByteSource& src) {
    file_report& r = run.r;
    const container::payload pl = container::find_audio_payload(src);
    if (pl.issue != container::problem::none) run.say(container::describe(pl.issue));
    if (pl.fatal() || (pl.length == 0 && pl.issue != container::problem::none)) return exit_failure;
    const std::uint64_t audio_end = pl.offset + pl.length;
    r.audio_offset = pl.offset;
    r.audio_length = pl.length;
    add_kinds(r, pl);
    r.tags =
        tags::read_tags([&](std::uint64_t at, std::span<std::uint8_t> b) { return src.read_at(at, b); }, src.size());

    if (run.o.duration_only) return scan_duration(run, src, pl.offset, audio_end) ? exit_ok : exit_failure;
    if (const std::optional<int> rc = info_container(run, src, pl)) return *rc;

    SeekableDecoder dec(src, pl.offset, audio_end, run.o.stream);
    auto on_frame = [&](const StreamFrame& f) { run.frame(f, pl.offset); };
    while (dec.step(on_frame)) {
        if (std::ferror(stdout)) break;  // reported at the end
    }
    if (dec.read_failed()) {
        run.plain_error("cannot read " + r.shown + ": " + std::strerror(src.error_number()));
        return exit_failure;
    }
    r.stats = dec.stats();
    if (!std::ferror(stdout) && dec.read_position() < dec.end()) {
        run.say(ended_early(dec.read_position(), src.size()));
        return exit_failure;
    }
    return exit_ok;
}

// An input that cannot be seeked, read as it arrives (streamed_input): the
// same report as for a file, the frame table written as the frames arrive.
// --duration decodes the frames here (there are no headers to read ahead of
// them): the same figures.
int info_stream(info_run& run, int fd) {
#if defined(_WIN32)
    if (fd == STDIN_FILENO) _setmode(fd, _O_BINARY);
#endif
    file_report& r = run.r;
    streamed_input in(fd);
    auto read_error = [&] {
        run.plain_error("cannot read " + r.shown + ": " + std::strerror(in.error_number()));
        return exit_failure;
    };
    switch (in.open(streamed_input_is_container)) {
        case streamed_input::opening::read_error: return read_error();
        case streamed_input::opening::id3v2_beyond_end:
            run.say(container::describe(container::problem::id3v2_beyond_end));
            return exit_failure;
        case streamed_input::opening::whole: {
            MemorySource whole(in.whole());
            return info_source(run, whole);
        }
        case streamed_input::opening::audio: break;
    }
    if (refuse_streamed_layer3(in.head(), [&](const std::string& m) { run.say(m); })) return exit_failure;
    StreamDecoder dec(run.o.stream);
    const std::uint64_t base = in.skipped();
    auto on_frame = [&](const StreamFrame& f) { run.frame(f, base); };
    for (std::span<const std::uint8_t> audio; in.next(audio);) {
        dec.feed(audio, on_frame);
        if (std::ferror(stdout)) return exit_failure;  // reported at the end
    }
    if (in.read_failed()) return read_error();
    const streamed_input::ending end = in.finish();
    if (end.issue != container::problem::none) run.say(container::describe(end.issue));
    if (!end.warning.empty()) run.say("warning: " + end.warning);
    // nothing but a tag that was not what it said (as for a file: no listing)
    if (in.audio_bytes() == 0 && end.issue != container::problem::none) return exit_failure;
    dec.feed(end.audio, on_frame);
    dec.finish(on_frame);
    r.stats = dec.stats();
    r.audio_offset = base;
    r.audio_length_known = false;
    container::payload pl;
    pl.id3v2_tags = in.id3v2_tags();
    pl.id3v1 = end.id3v1;
    pl.apev2 = end.apev2;
    add_kinds(r, pl);
    // the tags from the first tag's bytes and the end's, where they were in the input
    const std::span<const std::uint8_t> head = in.first_tag(), tail = end.tail;
    const std::uint64_t size = in.skipped() + in.audio_bytes() + tail.size();
    r.tags = tags::read_tags(
        [&](std::uint64_t at, std::span<std::uint8_t> b) -> std::size_t {
            const std::span<const std::uint8_t> from =
                at < head.size()           ? head.subspan(static_cast<std::size_t>(at))
                : at >= size - tail.size() ? tail.subspan(static_cast<std::size_t>(at - (size - tail.size())))
                                           : std::span<const std::uint8_t>();
            const std::size_t n = std::min(from.size(), b.size());
            std::copy_n(from.begin(), n, b.begin());
            return n;
        },
        size);
    return exit_ok;
}

// One input, from its name to its report.
int describe(info_run& run) {
    file_report& r = run.r;
    const std::string& name = r.name;
    // a file is read in pieces through its headers; standard input, a pipe
    // or a device as it arrives
    struct stat st {};
    int rc = exit_ok;
    if (name == "-" || (::stat(name.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))) {
        const int fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY);
        if (fd < 0) {
            run.plain_error("cannot open " + r.shown + ": " + std::strerror(errno));
            return exit_failure;
        }
        rc = info_stream(run, fd);
        if (fd != STDIN_FILENO) ::close(fd);
    } else {
        FileSource file;
        if (!file.open(name.c_str())) {
            run.plain_error("cannot open " + r.shown + ": " + std::strerror(errno));
            return exit_failure;
        }
        rc = info_source(run, file);
    }
    if (rc == exit_ok && r.facts.frames == 0 && !std::ferror(stdout)) {
        run.say(run.o.duration_only ? "no MPEG audio frame" : "no decodable frame");
        rc = exit_failure;
    }
    r.ok = rc == exit_ok;
    return rc;
}

// The report of one input after its walk (the frame table, or the JSON
// frame list, has been written during it).
void write_report(info_run& run, bool first_file, std::size_t files) {
    const file_report& r = run.r;
    const info_options& o = run.o;
    if (o.json) {
        run.out.out(std::string(o.frames ? "]," : "") + report_json_fields(r) + "}");
        return;
    }
    if (o.duration_only) {
        if (r.facts.frames == 0) return;
        char line[256];
        std::snprintf(line, sizeof line,
                      "duration %.3f s (%llu frames, %llu samples per channel, from the %s; first frame %d Hz)\n",
                      r.facts.seconds, static_cast<unsigned long long>(r.facts.frames),
                      static_cast<unsigned long long>(r.facts.samples),
                      r.name == "-" || !r.audio_length_known ? "frames" : "headers",
                      static_cast<int>(r.facts.first_rate));
        run.out.out(files > 1 ? r.shown + ": " + line : std::string(line));
        return;
    }
    run.table_head();
    if (!first_file || o.frames) run.out.out("\n");
    run.out.out(report_text(r, o.verbosity));
    (void)first_file;
}

// The head of a file's JSON object, before its frames.
void begin_json(info_run& run, bool first_file) {
    run.out.out(std::string(first_file ? "" : ",") + "{" + (run.o.frames ? "\"frame_list\":[" : ""));
}

int describe_all(const info_options& o) {
    const std::size_t n = o.inputs.size();
    if (o.json) std::fputs("{\"files\":[", stdout);
    std::atomic<bool> any_failed{false};
    auto shown_of = [](const std::string& name) {
        return name == "-" ? std::string("standard input") : printable(name);
    };
    if (o.jobs <= 1 || n <= 1) {
        // one at a time, written as it is made (the frame table of endless
        // input in constant memory)
        for (std::size_t k = 0; k < n; ++k) {
            info_output out(true);
            info_run run{o, out, {}};
            run.r.name = o.inputs[k];
            run.r.shown = shown_of(o.inputs[k]);
            run.r.duration_only = o.duration_only;
            if (o.json) begin_json(run, k == 0);
            if (describe(run) != exit_ok) any_failed = true;
            if (!std::ferror(stdout)) write_report(run, k == 0, n);
            out.flush();
            if (std::ferror(stdout)) break;
        }
    } else {
        // up to -j at a time, each report held until those before it are printed
        std::vector<std::unique_ptr<info_output>> outs(n);
        std::vector<bool> done(n, false);
        std::size_t printed = 0;
        std::mutex m;
        std::atomic<std::size_t> next{0};
        auto worker = [&] {
            for (std::size_t k = next++; k < n; k = next++) {
                auto out = std::make_unique<info_output>(false);
                info_run run{o, *out, {}};
                run.r.name = o.inputs[k];
                run.r.shown = shown_of(o.inputs[k]);
                run.r.duration_only = o.duration_only;
                try {
                    if (o.json) begin_json(run, k == 0);
                    if (describe(run) != exit_ok) any_failed = true;
                } catch (const std::exception& e) {  // out of memory: this file fails, the others go on
                    run.plain_error(run.r.shown + ": " + e.what());
                    any_failed = true;
                }
                write_report(run, k == 0, n);
                std::lock_guard<std::mutex> lock(m);
                outs[k] = std::move(out);
                done[k] = true;
                while (printed < n && done[printed]) {
                    outs[printed]->flush();
                    outs[printed].reset();
                    ++printed;
                }
            }
        };
        const unsigned threads = std::min<unsigned>(o.jobs, static_cast<unsigned>(n));
        std::vector<std::thread> started;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                started.emplace_back(worker);
            } catch (const std::system_error& e) {
                std::fprintf(stderr, "kavomad2: warning: %u of the %u threads asked for could be started (%s)\n", t,
                             threads, e.code().message().c_str());
                break;
            }
        }
        worker();
        for (std::thread& t : started) t.join();
    }
    if (o.json) std::fputs("]}\n", stdout);
    return finish_standard_output(any_failed ? exit_failure : exit_ok);
}

}  // namespace

int run_info(int argc, char** argv) {
    info_options o;
    switch (parse_info_options(argc, argv, o, stdin_is_terminal())) {
        case parsed::usage_error: return exit_usage;
        case parsed::help: print_info_usage(stdout); return finish_standard_output(exit_ok);
        case parsed::version: print_version(stdout); return finish_standard_output(exit_ok);
        case parsed::run: break;
    }
    return describe_all(o);
}

}  // namespace kavomad2::cli
