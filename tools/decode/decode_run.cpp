#include "decode_run.hpp"

#include <algorithm>
#include <cstdio>

#include "cli.hpp"

namespace kavomad2::cli {

bool decode_run::feed(std::span<const std::uint8_t> audio) {
    if (!failed_) dec_.feed(audio, [this](const StreamFrame& f) { on_frame(f); });
    return !failed_;
}

int decode_run::finish(bool had_audio) {
    if (!failed_) dec_.finish([this](const StreamFrame& f) { on_frame(f); });
    return complete(had_audio, dec_.stats());
}

int decode_run::complete(bool had_audio, const StreamStats& stats) {
    if (!failed_ && resampler_.active()) {
        resampled_.clear();
        resampler_.finish(resampled_);
        write(resampled_);
    }
    if (!failed_ && opened_ && !sink_.commit(error_)) failed_ = true;
    if (failed_) {
        say_(error_);
        return exit_failure;
    }
    if (!opened_) {
        if (skip_ > 0 && position_ > 0) {
            say_("--start lies beyond the end of the stream (" + std::to_string(position_) +
                 " samples per channel): nothing to write");
        } else {
            say_(had_audio ? "no decodable frame" : "no MPEG audio in the input");
        }
        return exit_failure;
    }
    if (!sink_.note().empty()) say_("warning: " + sink_.note());
    // most of the input not decoded (headers not confirmed, bytes skipped):
    // said once, so that a short output is not taken for the whole
    if (stats.unconfirmed > stats.frames() || stats.bytes_skipped > frame_bytes_) {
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

bool decode_run::open_positional(bool& positional, std::uint64_t expected_samples) {
    positional = false;
    const pcm_format format{static_cast<std::uint32_t>(out_rate_), static_cast<std::uint16_t>(out_channels_)};
    if (!sink_.open(output_, o_.raw, format, error_)) {
        failed_ = true;
        return false;
    }
    opened_ = true;
    positional = sink_.positional();
    if (positional) sink_.map_data(2 * expected_samples * static_cast<std::uint64_t>(out_channels_));
    return true;
}

void decode_run::parts_written(std::uint64_t samples, std::uint64_t frame_bytes) {
    samples_per_channel_ = position_ = samples;
    frame_bytes_ = frame_bytes;
    if (!sink_.set_data_bytes(2 * samples * static_cast<std::uint64_t>(out_channels_), error_)) failed_ = true;
}

// One line: the frames, the duration and format, the output, and the counts
// that are not zero.
void decode_run::summary(const StreamStats& s) const {
    const std::string shown_output = output_ == "-" ? std::string("standard output") : quoted_name(output_);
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
    if (f.status != STATUS_OK || failed_) return;
    frame_bytes_ += f.length;
    if (out_rate_ == 0) {
        set_format(f.sample_rate, f.channels);
        if (slice_pending_) {
            const auto rate = static_cast<std::uint32_t>(f.sample_rate);
            set_window(o_.start.given ? o_.start.samples_at(rate) : 0, o_.limit_at(rate));
        }
    }
    const bool changed = f.sample_rate != last_rate_ || f.channels != last_channels_;
    // (changes before a slice are not the slice's)
    if (changed && position_ >= skip_ && ++format_changes_ <= 3) {
        char msg[320];
        const bool converted = f.sample_rate == out_rate_ || resampler::available();
        std::snprintf(msg, sizeof msg, "warning: format changes at byte %llu to %d Hz %s (output stays %d Hz %s%s%s%s)",
                      static_cast<unsigned long long>(f.offset + base_), static_cast<int>(f.sample_rate),
                      f.channels == 1 ? "mono" : "stereo", static_cast<int>(out_rate_),
                      out_channels_ == 1 ? "mono" : "stereo", converted ? "" : "; ",
                      converted ? "" : resampler::unavailable_reason(),
                      converted ? "" : ", the samples are written as they are");
        say_(msg);
        if (format_changes_ == 3) say_("warning: further format changes are counted in the summary only");
    }
    if (f.sample_rate != last_rate_) {
        // a new segment: converted to the output's rate from here
        resampled_.clear();
        if (!resampler_.start(static_cast<std::uint32_t>(f.sample_rate), static_cast<std::uint32_t>(out_rate_),
                              static_cast<unsigned>(out_channels_), resampled_) &&
            resampler::available()) {
            error_ = "cannot start the sampling-rate converter";
            failed_ = true;
            return;
        }
        write(resampled_);
    }
    last_rate_ = f.sample_rate;
    last_channels_ = f.channels;
    const std::int16_t* pcm = f.pcm.data();
    std::size_t n = f.pcm.size();
    if (f.channels != out_channels_) {
        const std::size_t frames = n / static_cast<std::size_t>(f.channels);
        if (f.channels == 1) {  // mono to stereo: duplicate
            for (std::size_t i = 0; i < frames; ++i) converted_[2 * i] = converted_[2 * i + 1] = pcm[i];
            n = 2 * frames;
        } else {  // stereo to mono: average, rounding down
            for (std::size_t i = 0; i < frames; ++i) {
                converted_[i] = static_cast<std::int16_t>((pcm[2 * i] + pcm[2 * i + 1]) >> 1);
            }
            n = frames;
        }
        pcm = converted_;
    }
    if (resampler_.active()) {
        resampled_.clear();
        resampler_.process({pcm, n}, resampled_);
        write(resampled_);
    } else {
        write({pcm, n});
    }
}

void decode_run::write(std::span<const std::int16_t> pcm) {
    if (failed_ || pcm.empty()) return;
    const auto ch = static_cast<std::size_t>(out_channels_);
    const std::uint64_t from = position_, to = from + pcm.size() / ch;
    position_ = to;
    const std::uint64_t lo = std::max(from, skip_), hi = std::min(to, end_);
    if (lo >= hi) return;  // outside the window
    pcm = pcm.subspan(static_cast<std::size_t>(lo - from) * ch, static_cast<std::size_t>(hi - lo) * ch);
    if (!opened_) {
        const pcm_format format{static_cast<std::uint32_t>(out_rate_), static_cast<std::uint16_t>(out_channels_)};
        if (!sink_.open(output_, o_.raw, format, error_)) {
            failed_ = true;
            return;
        }
        opened_ = true;
    }
    samples_per_channel_ += hi - lo;
    if (!sink_.write(pcm, error_)) failed_ = true;
}

}  // namespace kavomad2::cli
