/*
 * Turns decoded frames into one output of fixed rate and channel count, and reports the result. On
 * the streaming path, feed and finish drive the decoder, whose callback leads through on_frame and
 * on_samples to write, which cuts to the requested window and opens the sink when the first sample
 * falls inside it. On the positional path, open_positional comes first, then write_at for each
 * part, then parts_written, which supplies the counts the streaming path would have gathered. Both
 * paths end in complete, which commits the sink and gives the messages. The first failure leaves
 * its text in error_ and sets failed_, after which later samples are dropped.
 */
#include "decode_run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "cli.hpp"

namespace kavomad2::cli {

// False tells the caller to stop reading. The reason stays in error_ until complete says it, so
// finish must still be called after a failure.
bool decode_run::feed(std::span<const std::uint8_t> audio) {
    if (!failed_) dec_.feed(audio, [this](const StreamFrame& f) { on_frame(f); });
    return !failed_;
}

// The decoder is flushed first, because its last frames can still add samples and change the
// statistics that complete reads. `had_audio` affects just the wording when nothing was written.
int decode_run::finish(bool had_audio) {
    if (!failed_) dec_.finish([this](const StreamFrame& f) { on_frame(f); });
    return complete(had_audio, dec_.stats());
}

namespace {

// Calls fn with a value of the sample type of a format.
template <class Fn>
void with_sample_type(sample_format f, Fn&& fn) {
    // The value passed to fn matters for its type alone. s24 shares the 32-bit integer type with
    // s32, so code that must tell them apart needs the format itself, as the sink and the
    // resampler are given it.
    switch (f) {
        case sample_format::s16: return fn(std::int16_t{});
        case sample_format::s24:
        case sample_format::s32: return fn(std::int32_t{});
        case sample_format::f32: return fn(float{});
    }
}

// The mean of a stereo pair, as a channel-count change writes it: rounded
// down for integers (as 16-bit output always was), halved for floats.
inline std::int16_t mean(std::int16_t a, std::int16_t b) { return static_cast<std::int16_t>((a + b) >> 1); }
// The sum is formed in 64 bits because two large 32-bit samples would overflow. The shift rounds
// towards minus infinity: 3 and 4 give 3, while -3 and -4 give -4.
inline std::int32_t mean(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>((std::int64_t{a} + b) >> 1);
}
inline float mean(float a, float b) { return (a + b) * 0.5f; }

// The frame's samples as an array of Sample: in place where the library's
// buffer is aligned for it (always, in practice), else copied to `copy`.
template <class Sample>
std::span<const Sample> samples_of(const StreamFrame& f, std::vector<Sample>& copy) {
    if constexpr (std::is_same_v<Sample, std::int16_t>) {
        // 16-bit frames normally arrive typed in f.pcm; the raw bytes below serve when that is
        // empty but bytes are present.
        if (!f.pcm.empty() || f.bytes.empty()) return f.pcm;
    }
    const std::size_t n = f.bytes.size() / sizeof(Sample);
    if (reinterpret_cast<std::uintptr_t>(f.bytes.data()) % alignof(Sample) == 0) {
        return {reinterpret_cast<const Sample*>(f.bytes.data()), n};
    }
    // The span returned then points into `copy`, so it holds until that buffer is next resized.
    copy.resize(n);
    std::memcpy(copy.data(), f.bytes.data(), n * sizeof(Sample));
    return copy;
}

}  // namespace

// Fetches the samples the resampler still holds and sends them through write, so they count
// towards the position and are cut to the window like others.
template <class Sample>
void decode_run::end_segment() {
    auto& out = std::get<std::vector<Sample>>(resampled_);
    out.clear();
    resampler_.finish(out);
    write(std::span<const Sample>(out));
}

// The order matters: the resampler's tail must be written before the sink is committed, and the
// commit may itself fail, so failed_ is tested after both. Warnings and the summary follow only on
// success.
int decode_run::complete(bool had_audio, const StreamStats& stats) {
    if (!failed_ && resampler_.active()) {
        with_sample_type(o_.format, [&]<class Sample>(Sample) { end_segment<Sample>(); });
    }
    if (!failed_ && opened_ && !sink_.commit(error_)) failed_ = true;
    if (failed_) {
        say_(error_);
        return exit_failure;
    }
    if (!opened_) {
        // Samples were produced but none reached the window, so position_ holds the full length of
        // the stream; that is a different case from finding no frame.
        if (skip_ > 0 && position_ > 0) {
            say_("--start lies beyond the end of the stream (" + std::to_string(position_) +
                 " samples per channel): nothing to write");
        } else {
            say_(had_audio ? "no decodable frame" : "no MPEG audio in the input");
        }
        return exit_failure;
    }
    // The "warning: " prefix must stay at the very start of the message: the reporters compare it
    // there to drop warnings when verbosity is below 0.
    if (!sink_.note().empty()) say_("warning: " + sink_.note());
    if (stats.crc_stale != 0) {
        say_("warning: the CRCs fail from the first frame on, with sound frames: taken as stale and not checked (" +
             std::to_string(stats.crc_stale) + " frames; --crc=check conceals them)");
    }
    if (stats.frames_lost != 0) {
        say_("warning: " + std::to_string(stats.frames_lost) +
             " lost frames filled in (concealed) to keep the stream's timeline");
    }
    // most of the input not decoded (headers not confirmed, bytes skipped):
    // said once, so that a short output is not taken for the whole
    if (stats.unconfirmed > stats.frames() || stats.bytes_skipped > frame_bytes_) {
        // The percentage is of bytes, not frames: 300 decoded and 700 skipped give 30.0% of 1000.
        // The total can be zero when unconfirmed headers alone lead here, hence the guard on the
        // division.
        const std::uint64_t all = frame_bytes_ + stats.bytes_skipped;
        char msg[320];
        std::snprintf(msg, sizeof msg,
                      "warning: only %.1f%% of the input was decoded (%llu of %llu bytes, in %llu frames); %llu "
                      "headers were not confirmed by the next frame and %llu bytes were skipped",
                      all ? 100.0 * static_cast<double>(frame_bytes_) / static_cast<double>(all) : 0.0,
                      static_cast<unsigned long long>(frame_bytes_), static_cast<unsigned long long>(all),
                      static_cast<unsigned long long>(stats.frames()),
                      static_cast<unsigned long long>(stats.unconfirmed),
                      static_cast<unsigned long long>(stats.bytes_skipped));
        say_(msg);
    }
    if (o_.verbosity > verbosity_default) {
        full_summary(stats);
    } else if (o_.verbosity == verbosity_default) {
        summary(stats);
    }
    return exit_ok;
}

// Opens the output before any sample exists, so the output rate and channel count must already be
// set. `positional` tells the caller whether write_at may be used; it stays false on failure, with
// the reason in error_.
bool decode_run::open_positional(bool& positional, std::uint64_t expected_samples) {
    positional = false;
    const pcm_format format{static_cast<std::uint32_t>(out_rate_), static_cast<std::uint16_t>(out_channels_),
                            o_.format};
    if (!sink_.open(output_, o_.raw, format, error_)) {
        failed_ = true;
        return false;
    }
    opened_ = true;
    positional = sink_.positional();
    if (positional) sink_.map_data(expected_samples * format.frame_bytes());
    return true;
}

// `sample` is an index per channel, while `values` counts the samples of all channels together.
// `pcm` must hold the type that with_sample_type picks for the format. Failure is reported through
// the caller's `error`, not failed_, and no counter moves here.
bool decode_run::write_at(std::uint64_t sample, const void* pcm, std::size_t values, std::string& error) const {
    // The step from one sample index to the next across all channels: with 2-byte samples in
    // stereo it is 4, so sample 1152 starts at byte 4608.
    const std::uint64_t bytes_per_sample = sample_bytes(o_.format) * static_cast<std::uint64_t>(out_channels_);
    bool ok = false;
    with_sample_type(o_.format, [&]<class Sample>(Sample) {
        ok = sink_.write_at(sample * bytes_per_sample, std::span<const Sample>(static_cast<const Sample*>(pcm), values),
                            error);
    });
    return ok;
}

// Sets the totals that on_frame and write would have built up, so that complete reports the right
// duration and share of the input. It must run after the parts are written and before complete,
// which commits the sink.
void decode_run::parts_written(std::uint64_t samples, std::uint64_t frame_bytes) {
    samples_per_channel_ = position_ = samples;
    frame_bytes_ = frame_bytes;
    const std::uint64_t bytes_per_sample = sample_bytes(o_.format) * static_cast<std::uint64_t>(out_channels_);
    if (!sink_.set_data_bytes(samples * bytes_per_sample, error_)) failed_ = true;
}

// One line: the frames, the duration and format, the output, and the counts
// that are not zero.
void decode_run::summary(const StreamStats& s) const {
    const std::string shown_output = output_ == "-" ? std::string("standard output") : quoted_name(output_);
    // Holds just the numbers and fixed words; the output name is appended to a string instead, so
    // its length does not matter here.
    char head[160];
    std::snprintf(head, sizeof head, "%llu frames, %.2f s at %d Hz %s -> ", static_cast<unsigned long long>(s.frames()),
                  seconds(), static_cast<int>(out_rate_), out_channels_ == 1 ? "mono" : "stereo");
    std::string line = head + shown_output;
    const struct {
        std::uint64_t value;
        const char* what;
    } counts[] = {
        {s.crc_concealed, "CRC mismatches concealed"},
        {s.bad_alloc, "bad allocation concealed"},
        {s.bad_scalefactor, "bad scale factor concealed"},
        {s.header_faults, "headers rejected"},
        {s.unconfirmed, "headers not confirmed"},
        {s.bytes_skipped, "bytes skipped"},
        {s.lsf_frames, "at the lower rates"},
        {s.free_format_frames, "in free format"},
        {s.scalefactor63_frames, "with scale factor index 63"},
        {s.mode_bitrate_frames, "with a forbidden bitrate/mode pair"},
        {format_changes_, "format changes"},
    };
    // The first count shown follows a semicolon and later ones a comma, as in "; CRC mismatches
    // concealed 2, bytes skipped 417". The truncation note uses whichever is due.
    const char* separator = "; ";
    for (const auto& c : counts) {
        if (c.value == 0) continue;
        line.append(separator).append(c.what).append(" ").append(std::to_string(c.value));
        separator = ", ";
    }
    if (s.truncated) line.append(separator).append("last frame truncated");
    say_(line);
}

// Every counter, zeros included (-v).
void decode_run::full_summary(const StreamStats& s) const {
    const std::string shown_output = output_ == "-" ? std::string("standard output") : quoted_name(output_);
    // Unlike the other counters, format changes and truncation are left out when there are none.
    const std::string changes = format_changes_ ? ", format changes " + std::to_string(format_changes_) : std::string();
    char msg[8192];  // room for an output name of PATH_MAX
    std::snprintf(
        msg, sizeof msg,
        "%llu frames (Layer I %llu, Layer II %llu), %.2f s at %d Hz %s -> %s; CRC mismatches "
        "concealed %llu, bytes skipped %llu, header faults %llu (id %llu, layer %llu, bitrate %llu, "
        "sampling rate %llu, mode/bitrate %llu), headers not confirmed %llu, bad allocation %llu, bad "
        "scale factor %llu; decoded at the lower rates %llu, with scale factor index 63 %llu, with a "
        "forbidden bitrate/mode pair %llu%s%s",
        static_cast<unsigned long long>(s.frames()), static_cast<unsigned long long>(s.frames_layer1),
        static_cast<unsigned long long>(s.frames_layer2), seconds(), static_cast<int>(out_rate_),
        out_channels_ == 1 ? "mono" : "stereo", shown_output.c_str(), static_cast<unsigned long long>(s.crc_concealed),
        static_cast<unsigned long long>(s.bytes_skipped), static_cast<unsigned long long>(s.header_faults),
        static_cast<unsigned long long>(s.fault_id), static_cast<unsigned long long>(s.fault_layer),
        static_cast<unsigned long long>(s.fault_bitrate), static_cast<unsigned long long>(s.fault_samplerate),
        static_cast<unsigned long long>(s.fault_mode_bitrate), static_cast<unsigned long long>(s.unconfirmed),
        static_cast<unsigned long long>(s.bad_alloc), static_cast<unsigned long long>(s.bad_scalefactor),
        static_cast<unsigned long long>(s.lsf_frames), static_cast<unsigned long long>(s.scalefactor63_frames),
        static_cast<unsigned long long>(s.mode_bitrate_frames), changes.c_str(),
        s.truncated ? ", last frame truncated" : "");
    say_(msg);
}

void decode_run::on_frame(const StreamFrame& f) {
    // Frames with another status add neither samples nor bytes. The failed_ test is needed as well
    // because one feed can deliver further frames after a write has failed.
    if (f.status != STATUS_OK || failed_) return;
    frame_bytes_ += f.length;
    // A rate of 0 means no format is set yet. The first good frame fixes the rate and channels of
    // the whole output; later frames are converted to them.
    if (out_rate_ == 0) {
        set_format(f.sample_rate, f.pcm_channels);
        if (slice_pending_) {
            // A start or limit can be turned into a sample count only once the rate is known, and
            // this must happen before the frame's samples reach write.
            const auto rate = static_cast<std::uint32_t>(f.sample_rate);
            set_window(o_.start.given ? o_.start.samples_at(rate) : 0, o_.limit_at(rate));
        }
    }
    // Compared before on_samples updates the last rate and channels. The increment sits inside the
    // condition below so that counting goes on past the third change: with five changes, three are
    // described and the summary says 5.
    const bool changed = f.sample_rate != last_rate_ || f.pcm_channels != last_channels_;
    // (changes before a slice are not the slice's)
    if (changed && position_ >= skip_ && ++format_changes_ <= 3) {
        char msg[320];
        // A change of channels alone needs no resampler, so it counts as converted even where none
        // is available.
        const bool converted = f.sample_rate == out_rate_ || resampler::available();
        std::snprintf(msg, sizeof msg, "warning: format changes at byte %llu to %d Hz %s (output stays %d Hz %s%s%s%s)",
                      static_cast<unsigned long long>(f.offset + base_), static_cast<int>(f.sample_rate),
                      f.pcm_channels == 1 ? "mono" : "stereo", static_cast<int>(out_rate_),
                      out_channels_ == 1 ? "mono" : "stereo", converted ? "" : "; ",
                      converted ? "" : resampler::unavailable_reason(),
                      converted ? "" : ", the samples are written as they are");
        say_(msg);
        if (format_changes_ == 3) say_("warning: further format changes are counted in the summary only");
    }
    with_sample_type(o_.format, [&]<class Sample>(Sample) {
        on_samples(f, samples_of(f, std::get<std::vector<Sample>>(aligned_)));
    });
}

// Channels are converted before the rate, because the resampler is started with the output's
// channel count and must be given samples laid out that way.
template <class Sample>
void decode_run::on_samples(const StreamFrame& f, std::span<const Sample> pcm) {
    if (f.sample_rate != last_rate_) {
        // a new segment: converted to the output's rate from here
        auto& out = std::get<std::vector<Sample>>(resampled_);
        out.clear();
        // A failed start is an error only if a resampler is available. Without one the samples go
        // on unconverted, as on_frame has warned.
        if (!resampler_.start(static_cast<std::uint32_t>(f.sample_rate), static_cast<std::uint32_t>(out_rate_),
                              static_cast<unsigned>(out_channels_), o_.format, out) &&
            resampler::available()) {
            error_ = "cannot start the sampling-rate converter";
            failed_ = true;
            return;
        }
        // Anything that start put in `out` has to be written before the new segment's own samples
        // to keep them in order.
        write(std::span<const Sample>(out));
    }
    last_rate_ = f.sample_rate;
    last_channels_ = f.pcm_channels;
    if (f.pcm_channels != out_channels_) {
        auto& c = std::get<std::vector<Sample>>(converted_);
        // Samples per channel: 2304 stereo values make 1152.
        const std::size_t frames = pcm.size() / static_cast<std::size_t>(f.pcm_channels);
        if (f.pcm_channels == 1) {  // mono to stereo: duplicate
            c.resize(2 * frames);
            for (std::size_t i = 0; i < frames; ++i) c[2 * i] = c[2 * i + 1] = pcm[i];
        } else {  // stereo to mono: average
            c.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) c[i] = mean(pcm[2 * i], pcm[2 * i + 1]);
        }
        pcm = c;
    }
    if (resampler_.active()) {
        // A separate buffer from converted_, since `pcm` may point into that one while this is
        // filled.
        auto& out = std::get<std::vector<Sample>>(resampled_);
        out.clear();
        resampler_.process(pcm, out);
        write(std::span<const Sample>(out));
    } else {
        write(pcm);
    }
}

// Takes samples already in the output's rate and channels, and keeps those in [skip_, end_), both
// counted per channel.
template <class Sample>
void decode_run::write(std::span<const Sample> pcm) {
    if (failed_ || pcm.empty()) return;
    const auto ch = static_cast<std::size_t>(out_channels_);
    const std::uint64_t from = position_, to = from + pcm.size() / ch;
    // Advanced before the window is applied, so that skipped samples count too; later positions
    // and the message for a start beyond the end depend on it.
    position_ = to;
    const std::uint64_t lo = std::max(from, skip_), hi = std::min(to, end_);
    if (lo >= hi) return;  // outside the window
    // For stereo samples 1000 to 2152 and a window of 1500 to 2000, this skips 500 * 2 values and
    // keeps 500 * 2.
    pcm = pcm.subspan(static_cast<std::size_t>(lo - from) * ch, static_cast<std::size_t>(hi - lo) * ch);
    // Opening waits until there is something to write, so a run with nothing in the window does
    // not open its output, and complete reads opened_ as "something was found".
    if (!opened_) {
        const pcm_format format{static_cast<std::uint32_t>(out_rate_), static_cast<std::uint16_t>(out_channels_),
                                o_.format};
        if (!sink_.open(output_, o_.raw, format, error_)) {
            failed_ = true;
            return;
        }
        opened_ = true;
    }
    // Counts what lies inside the window, unlike position_.
    samples_per_channel_ += hi - lo;
    if (!sink_.write(pcm, error_)) failed_ = true;
}

}  // namespace kavomad2::cli
