/*
 * Turns what was learned about an MPEG audio stream into a readable listing and into JSON, and
 * gathers that output so listing text and messages keep their sequence. frame_facts::add folds one
 * decoded frame after another into running totals. Once all frames are in, report_text and
 * report_json_fields read those totals together with the stream statistics, the container and the
 * tags. Single frames go through frame_line or frame_json instead, which share the same notes and
 * the same test for a frame without a header. Both reports walk one table of counters, so a
 * counter added there shows up in each.
 */
#include "info_report.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace kavomad2::cli {

// Text joins the last piece if that one is also bound for stdout; after a message a new piece is
// opened, so the vector keeps the sequence in which text and messages arrived. In direct mode the
// text still gathers until the piece holds 65536 bytes, which saves a write for each short line,
// so the last part needs a flush() of its own.
void info_output::out(std::string_view text) {
    if (pieces_.empty() || pieces_.back().first) pieces_.emplace_back(false, std::string());
    pieces_.back().second.append(text);
    if (direct_ && pieces_.back().second.size() >= (1u << 16)) flush();
}

// In direct mode the gathered text is handed over first and the message is then written at once,
// without being stored. Otherwise each message becomes a piece of its own, marked true, and waits
// for flush(). No newline is added here, so the line must bring its own.
void info_output::err(std::string_view line) {
    if (direct_) {
        flush();
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    pieces_.emplace_back(true, std::string(line));
}

void info_output::flush() {
    for (const auto& [to_err, text] : pieces_) {
        if (to_err) std::fflush(stdout);  // (the listing before the message)
        std::fwrite(text.data(), 1, text.size(), to_err ? stderr : stdout);
    }
    // Without this a second flush() would print the same pieces again.
    pieces_.clear();
}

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
    // The range test comes before the index, so a mode outside 0 to 3 gives "?" rather than a read
    // past the table.
    return mode >= 0 && mode < 4 ? names[mode] : "?";
}

const char* mode_long_name(std::int32_t mode) {
    constexpr const char* names[4] = {"stereo", "joint stereo", "dual channel", "mono"};
    return mode >= 0 && mode < 4 ? names[mode] : "?";
}

// The fault names of a frame, as the table shows them (each after a space).
std::vector<const char*> frame_notes(const StreamFrame& f) {
    // The strings are literals, so the pointers stay valid after the return. The order of the
    // tests is the order in the output: what was tolerated, then the cause of a concealment, then
    // the padding.
    std::vector<const char*> notes;
    if (f.tolerated & KAVOMAD2X_TOLERATE_SCALEFACTOR_63) notes.push_back("SCALEFACTOR-63");
    if (f.tolerated & KAVOMAD2X_TOLERATE_MODE_BITRATE) notes.push_back("MODE-BITRATE");
    if (f.tolerated & KAVOMAD2X_TOLERATE_FREE_FORMAT) notes.push_back("FREE-FORMAT");
    if (f.crc == KAVOMAD2X_CRC_IGNORED) notes.push_back("CRC-IGNORED");
    // A concealed frame gets two notes, its cause and then CONCEALED, for example "CRC-MISMATCH"
    // "CONCEALED". A cause that is not one of the three tested ends up as BAD-SCALEFACTOR, so a
    // new failure code needs its own branch here.
    if (f.concealed) {
        notes.push_back(f.failure == KAVOMAD2X_FAILURE_LOST     ? "LOST"
                        : f.failure == KAVOMAD2X_BAD_CRC        ? "CRC-MISMATCH"
                        : f.failure == KAVOMAD2X_BAD_ALLOCATION ? "BAD-ALLOCATION"
                                                                : "BAD-SCALEFACTOR");
        notes.push_back("CONCEALED");
    }
    if (f.zero_padded) notes.push_back("NO-PADDING-SLOT");
    return notes;
}

// Layer 0 means that no header fields were filled in. A truncated frame whose header was read has
// a layer and is shown with its fields like other frames.
bool no_header(const StreamFrame& f) { return f.status == status_truncated && f.header.layer == 0; }

std::string u64(std::uint64_t v) { return std::to_string(v); }

// Seconds as H:MM:SS.mmm.
std::string duration_text(double seconds) {
    // Rounding happens once, on whole milliseconds, so a carry reaches the seconds and minutes:
    // 59.9996 becomes 60000 ms and prints as 0:01:00.000, not as 0:00:60.000. A negative length
    // counts as 0. Hours have no upper limit and no leading zero.
    const auto ms = static_cast<std::uint64_t>(std::max(seconds, 0.0) * 1000 + 0.5);
    char t[48];
    std::snprintf(t, sizeof t, "%" PRIu64 ":%02u:%02u.%03u", ms / 3600000, static_cast<unsigned>(ms / 60000 % 60),
                  static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000));
    return t;
}

// A tag's text on one line: control characters as spaces.
std::string one_line(std::string s) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be blanked,
    // which would destroy UTF-8 text.
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return s;
}

// Pairs a JSON key with a pointer to a member of StreamStats, so that a loop can read each count
// with s.*c.member.
struct counter {
    const char* json;  // the field of "counts"
    std::uint64_t StreamStats::*member;
};
// The order here is the order of output in both reports, and the strings are the keys that readers
// of the JSON see.
constexpr counter counters[] = {
    {"frames_layer1", &StreamStats::frames_layer1},
    {"frames_layer2", &StreamStats::frames_layer2},
    {"free_format_frames", &StreamStats::free_format_frames},
    {"lsf_frames", &StreamStats::lsf_frames},
    {"scalefactor63_frames", &StreamStats::scalefactor63_frames},
    {"mode_bitrate_frames", &StreamStats::mode_bitrate_frames},
    {"crc_concealed", &StreamStats::crc_concealed},
    {"bytes_skipped", &StreamStats::bytes_skipped},
    {"header_faults", &StreamStats::header_faults},
    {"fault_id", &StreamStats::fault_id},
    {"fault_layer", &StreamStats::fault_layer},
    {"fault_bitrate", &StreamStats::fault_bitrate},
    {"fault_samplerate", &StreamStats::fault_samplerate},
    {"fault_mode_bitrate", &StreamStats::fault_mode_bitrate},
    {"unconfirmed", &StreamStats::unconfirmed},
    {"bad_alloc", &StreamStats::bad_alloc},
    {"bad_scalefactor", &StreamStats::bad_scalefactor},
    {"free_format_unbounded", &StreamStats::free_format_unbounded},
    {"truncated", &StreamStats::truncated},
    {"zero_padded", &StreamStats::zero_padded},
    {"crc_stale", &StreamStats::crc_stale},
    {"frames_lost", &StreamStats::frames_lost},
};

// With neither flag set this says MPEG-1; the callers ask only when frames is above 0, and then
// add() has set at least one of the two.
std::string version_text(const frame_facts& f) { return f.mpeg1 && f.mpeg2 ? "mixed" : f.mpeg2 ? "MPEG-2" : "MPEG-1"; }

}  // namespace

// Takes the frames of a stream one at a time, in stream order, since the first one accepted sets
// first_rate, first_channels and first_mode. Frames with another status or without a positive rate
// leave all totals untouched, which also keeps the division below from dividing by zero. The
// concealed flag is not looked at.
void frame_facts::add(const StreamFrame& f) {
    if (f.status != STATUS_OK || f.sample_rate <= 0) return;
    const std::int32_t n = frame_samples_per_channel(f.header);
    ++frames;
    samples += static_cast<std::uint64_t>(n);
    // Time is summed per frame with that frame's own rate, so it stays right when the rate changes
    // within the stream: 1152 samples at 48000 Hz add 0.024 s.
    seconds += static_cast<double>(n) / f.sample_rate;
    bytes += f.length;
    if (f.header.crc_present) ++crc_protected;
    // A rate of 0 can stand for "no frame yet" because frames without a positive rate were turned
    // away above.
    if (first_rate == 0) {
        first_rate = f.sample_rate;
        first_channels = f.channels;
        first_mode = f.header.mode;
    } else if (f.header.mode != first_mode) {
        modes_differ = true;
    }
    // One bit per mode seen: modes 1 and 3 give binary 1010. The range test keeps the shift within
    // the four bits that report_text reads back.
    if (f.header.mode >= 0 && f.header.mode < 4) modes |= 1u << f.header.mode;
    // Distinct rates in the order first met, at most 16, which bounds both the search per frame
    // and the length of the report. Further rates still count in the totals.
    if (std::find(rates.begin(), rates.end(), f.sample_rate) == rates.end() && rates.size() < 16) {
        rates.push_back(f.sample_rate);
    }
    (f.header.id == 0 ? mpeg2 : mpeg1) = true;
    (f.header.layer == 1 ? layer1 : layer2) = true;
    // A free format frame carries no bitrate from the table, so it is only counted and leaves the
    // range alone.
    if (f.free_format) {
        ++free_format;
    } else {
        const std::int32_t kbps = bitrate_kbps(f.header);
        // A maximum of 0 marks that no bitrate has been taken yet. Without this start the minimum
        // would stay at 0; with it, frames of 192 and then 128 give 128 to 192.
        if (kbps_max == 0) kbps_min = kbps_max = kbps;
        kbps_min = std::min(kbps_min, kbps);
        kbps_max = std::max(kbps_max, kbps);
    }
}

// The column widths must match those in frame_line, or headings and values drift apart.
std::string frame_table_head() {
    char line[160];
    std::snprintf(line, sizeof line, "%10s %-3s %-5s %6s %5s %-6s %3s %3s %3s %6s %s\n", "offset", "ver", "layer",
                  "kbit/s", "Hz", "mode", "ext", "crc", "pad", "length", "status");
    return line;
}

// The result is one table row with its newline. base is added to the frame's own offset, so a
// frame at 400 with a base of 1000 is listed at 1400.
std::string frame_line(const StreamFrame& f, std::uint64_t base) {
    char status[96];
    status_name(f.status, status, sizeof status);
    // snprintf cuts what does not fit, and the newline at the end would go first. All notes
    // together with a full status still fit; longer notes or more columns need a check of this
    // size.
    char line[320];
    const auto offset = static_cast<std::size_t>(f.offset + base);
    // Without a header there is nothing to show in the middle columns, so they get dashes, while
    // offset, length and status stay in place.
    if (no_header(f)) {
        std::snprintf(line, sizeof line, "%10zu %-3s %-5s %6s %5s %-6s %3s %3s %3s %6zu %s\n", offset, "-", "-", "-",
                      "-", "-", "-", "-", "-", f.length, status);
        return line;
    }
    std::string notes;
    for (const char* n : frame_notes(f)) notes.append(" ").append(n);
    const frame_header& h = f.header;
    char kbps[16];
    if (h.bitrate_index == 0 && (h.layer == 1 || h.layer == 2)) {
        std::snprintf(kbps, sizeof kbps, "free");
    } else {
        std::snprintf(kbps, sizeof kbps, "%d", static_cast<int>(bitrate_kbps(h)));
    }
    std::snprintf(line, sizeof line, "%10zu %-3s %-5s %6s %5d %-6s %3d %3d %3d %6zu %s%s\n", offset,
                  h.id == 0 ? "2" : "1", layer_name(h.layer), kbps, static_cast<int>(sample_rate_hz(h)),
                  mode_name(h.mode), static_cast<int>(h.mode_extension), static_cast<int>(h.crc_present),
                  static_cast<int>(h.padding_bit), f.length, status, notes.c_str());
    return line;
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // a valid UTF-8 sequence as it is; any other byte (a file name in
            // another encoding) as U+FFFD, so that the document stays JSON
            const std::size_t n = (u >> 5) == 6 ? 2 : (u >> 4) == 14 ? 3 : (u >> 3) == 30 ? 4 : 0;
            // The length is checked first, so a sequence cut off at the end of the text is not
            // read past its end.
            bool ok = n != 0 && i + n <= s.size();
            for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (ok) {
                out.append(s.substr(i, n));
                // The loop's own ++i takes the last byte. For C3 A9 both bytes are copied and i
                // moves on by 1 here. A failed sequence skips only its lead byte, so what follows
                // is looked at again.
                i += n - 1;
            } else {
                out += "\ufffd";
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The result is one complete object without a newline or comma. A frame without a header has only
// offset, length and status, so readers must not count on the other keys.
std::string frame_json(const StreamFrame& f, std::uint64_t base) {
    char status[96];
    status_name(f.status, status, sizeof status);
    std::string j = "{\"offset\":" + u64(f.offset + base);
    if (no_header(f)) {
        return j + ",\"length\":" + u64(f.length) + ",\"status\":" + json_string(status) + "}";
    }
    const frame_header& h = f.header;
    // The same test as in frame_line; here free format becomes null, so that the field is either a
    // number or null and not a word.
    const bool free = h.bitrate_index == 0 && (h.layer == 1 || h.layer == 2);
    j += ",\"version\":" + std::string(h.id == 0 ? "2" : "1") + ",\"layer\":" + std::to_string(h.layer) +
         ",\"bitrate\":" + (free ? std::string("null") : std::to_string(bitrate_kbps(h))) +
         ",\"sample_rate\":" + std::to_string(sample_rate_hz(h)) + ",\"mode\":" + json_string(mode_long_name(h.mode)) +
         ",\"mode_extension\":" + std::to_string(h.mode_extension) + ",\"crc\":" + std::to_string(h.crc_present) +
         ",\"padding\":" + std::to_string(h.padding_bit) + ",\"length\":" + u64(f.length) +
         ",\"status\":" + json_string(status) + ",\"notes\":[";
    bool first = true;
    for (const char* n : frame_notes(f)) {
        j += std::string(first ? "" : ",") + json_string(n);
        first = false;
    }
    return j + "]}";
}

// The first line sums up the audio; indented lines for container, tags and faults follow only when
// there is something to say. Without a decodable frame the first line holds the error instead, and
// the other lines can still appear.
std::string report_text(const file_report& r, int verbosity) {
    const frame_facts& f = r.facts;
    const StreamStats& s = r.stats;
    std::string t = r.shown + ": ";
    if (f.frames == 0) {
        t += r.error.empty() ? std::string("no decodable frame") : r.error;
    } else {
        t += duration_text(f.seconds) + " (" + u64(f.samples) + " samples), " + u64(f.frames) + " frames, ";
        t += version_text(f) + " Layer " + (f.layer1 && f.layer2 ? "I and II" : f.layer1 ? "I" : "II") + ", ";
        for (std::size_t k = 0; k < f.rates.size(); ++k) t += std::string(k ? "/" : "") + std::to_string(f.rates[k]);
        t += " Hz, ";
        std::string modes;
        for (std::int32_t m = 0; m < 4; ++m) {
            // The shift binds before the &, so this tests bit m. Modes 0 and 1 give "stereo and
            // joint stereo".
            if (f.modes >> m & 1) modes += (modes.empty() ? "" : " and ") + std::string(mode_long_name(m));
        }
        t += modes;
        // two programmes (languages) rather than a stereo pair
        if (f.modes >> 2 & 1) t += " (bilingual: decode --mono=left or --mono=right takes one language)";
        t += ", ";
        // Taken from frame lengths and time rather than from headers, so it also holds for free
        // format: 576 bytes in 0.024 s are 192 kbit/s.
        const double average = f.seconds > 0 ? static_cast<double>(f.bytes) * 8 / f.seconds / 1000 : 0;
        char avg[32];
        std::snprintf(avg, sizeof avg, "%.0f", average);
        // With free format frames only, kbps_min and kbps_max are both still 0, so this case has
        // to come before the test for a constant bitrate.
        if (f.free_format == f.frames) {
            t += std::string("free format (") + avg + " kbit/s)";
        } else if (f.kbps_min == f.kbps_max && f.free_format == 0) {
            t += std::to_string(f.kbps_min) + " kbit/s";
        } else {
            // The range covers just the frames that carry a bitrate, while the average takes in
            // free format frames too.
            t += std::to_string(f.kbps_min) + "-" + std::to_string(f.kbps_max) + " kbit/s (average " + avg + ")";
            if (f.free_format) t += ", free format " + u64(f.free_format);
        }
        t += ", ";
        if (f.crc_protected == 0) {
            t += "no CRC";
        } else {
            t += f.crc_protected == f.frames ? "CRC" : "CRC on " + u64(f.crc_protected) + " frames";
            t += s.crc_concealed ? ", " + u64(s.crc_concealed) + " mismatched" : std::string(", all match");
        }
    }
    t += "\n";
    if (r.container.present) {
        t += "  container: " + r.container.what + " (";
        for (std::size_t k = 0; k < r.container.streams.size(); ++k) {
            const auto& e = r.container.streams[k];
            t += std::string(k ? ", #" : "#") + std::to_string(e.index) + " " + e.type + " " + e.codec;
            if (e.index == r.container.chosen) t += " (described)";
        }
        t += ")\n";
    }
    if (!r.kinds.empty() || !r.tags.title.empty()) {
        std::string line;
        for (const std::string& k : r.kinds) line += (line.empty() ? "" : ", ") + k;
        const std::pair<const char*, const std::string*> words[] = {
            {"title", &r.tags.title}, {"artist", &r.tags.artist}, {"album", &r.tags.album},
            {"year", &r.tags.year},   {"track", &r.tags.track},   {"comment", &r.tags.comment}};
        // The semicolon parts the kinds from the first word, and commas part the words after it.
        // With no kinds the line is still empty, so the first word gets no separator.
        const char* sep = "; ";
        for (const auto& [what, value] : words) {
            if (value->empty()) continue;
            line += std::string(line.empty() ? "" : sep) + what + " \"" + one_line(*value) + "\"";
            sep = ", ";
        }
        t += "  tags: " + line + "\n";
    }
    // the faults: what is not zero
    const std::pair<const char*, std::uint64_t> faults[] = {
        {"rejected headers", s.header_faults},
        {"headers not confirmed", s.unconfirmed},
        {"bytes skipped", s.bytes_skipped},
        {"bad allocation (concealed)", s.bad_alloc},
        {"bad scale factor (concealed)", s.bad_scalefactor},
        {"lost frames (concealed)", s.frames_lost},
        {"stale CRCs (not checked)", s.crc_stale},
        {"decoded with scale factor index 63", s.scalefactor63_frames},
        {"decoded with a forbidden bitrate/mode pair", s.mode_bitrate_frames},
        {"free format without a bound", s.free_format_unbounded},
        {"last frame truncated", s.truncated},
        {"last frame without its padding slot", s.zero_padded},
    };
    std::string line;
    for (const auto& [what, n] : faults) {
        if (n == 0) continue;
        line += (line.empty() ? "" : ", ") + std::string(what) + " " + u64(n);
        // This compares pointers, not text: it is true only for the first row. The breakdown by
        // header field belongs to the rejected headers, so that row has to stay first.
        if (what == faults[0].first) {
            line += " (id " + u64(s.fault_id) + ", layer " + u64(s.fault_layer) + ", bitrate " + u64(s.fault_bitrate) +
                    ", sampling rate " + u64(s.fault_samplerate) + ", mode/bitrate " + u64(s.fault_mode_bitrate) + ")";
        }
    }
    if (!line.empty()) t += "  faults: " + line + "\n";
    if (verbosity > verbosity_default) {
        t += "  counts:";
        // Unlike the faults, zeros are printed here too, so each report lists the same keys.
        for (const counter& c : counters) t += std::string(" ") + c.json + " " + u64(s.*c.member);
        t += "\n  audio: at byte " + u64(r.audio_offset);
        if (r.audio_length_known) t += ", " + u64(r.audio_length) + " bytes";
        t += "\n";
    }
    return t;
}

// Returns the fields without the braces of the outer object, so the caller must add them and can
// put fields of its own beside these. The brace at the end closes "tags".
std::string report_json_fields(const file_report& r) {
    const frame_facts& f = r.facts;
    std::string j = "\"name\":" + json_string(r.name) + ",\"ok\":" + (r.ok ? "true" : "false");
    if (!r.ok) j += ",\"error\":" + json_string(r.error.empty() ? "no decodable frame" : r.error);
    j += ",\"container\":";
    if (!r.container.present) {
        j += "null";
    } else {
        j += "{\"format\":" + json_string(r.container.format) + ",\"name\":" + json_string(r.container.what) +
             ",\"stream\":" + std::to_string(r.container.chosen) + ",\"streams\":[";
        for (std::size_t k = 0; k < r.container.streams.size(); ++k) {
            const auto& e = r.container.streams[k];
            j += std::string(k ? ",{" : "{") + std::string("\"index\":") + std::to_string(e.index) +
                 ",\"type\":" + json_string(e.type) + ",\"codec\":" + json_string(e.codec) +
                 ",\"layer\":" + std::to_string(e.layer) + "}";
        }
        j += "]}";
    }
    char seconds[40];
    std::snprintf(seconds, sizeof seconds, "%.6f", f.seconds);
    // Present even with no decodable frame, as zeros; the keys from "version" to "free_format"
    // exist only when there are frames.
    j += std::string(",\"duration\":") + seconds + ",\"samples\":" + u64(f.samples) + ",\"frames\":" + u64(f.frames);
    if (f.frames > 0) {
        j += ",\"version\":" + json_string(version_text(f)) + ",\"layer\":" +
             std::to_string(f.layer1 && f.layer2 ? 0
                            : f.layer1           ? 1
                                                 : 2) +
             ",\"sample_rate\":" + std::to_string(f.first_rate) + ",\"sample_rates\":[";
        for (std::size_t k = 0; k < f.rates.size(); ++k) j += std::string(k ? "," : "") + std::to_string(f.rates[k]);
        j += "],\"channels\":" + std::to_string(f.first_channels) +
             ",\"mode\":" + json_string(f.modes_differ ? "mixed" : mode_long_name(f.first_mode));
        // One value is given only if every counted frame has the same bitrate and none is free
        // format. With some free format frames "bitrate" is null, while the minimum and maximum
        // still describe the others.
        const bool constant = f.free_format == 0 && f.kbps_min == f.kbps_max;
        j += ",\"bitrate\":" + (constant ? std::to_string(f.kbps_min) : std::string("null"));
        // A maximum of 0 means that no frame carried a bitrate, so the limits are null rather than
        // 0.
        j += ",\"bitrate_min\":" + (f.kbps_max ? std::to_string(f.kbps_min) : std::string("null"));
        j += ",\"bitrate_max\":" + (f.kbps_max ? std::to_string(f.kbps_max) : std::string("null"));
        char avg[40];
        std::snprintf(avg, sizeof avg, "%.3f",
                      f.seconds > 0 ? static_cast<double>(f.bytes) * 8 / f.seconds / 1000 : 0.0);
        j += std::string(",\"average_bitrate\":") + avg + ",\"free_format\":" + u64(f.free_format);
    }
    // In this case the keys are left out altogether instead of being given as zeros, which would
    // read as counts that were taken.
    if (!r.duration_only) {
        j += ",\"crc\":{\"protected\":" + u64(f.crc_protected) + ",\"mismatches\":" + u64(r.stats.crc_concealed) + "}";
        j += ",\"counts\":{";
        bool first = true;
        for (const counter& c : counters) {
            j += (first ? "\"" : ",\"") + std::string(c.json) + "\":" + u64(r.stats.*c.member);
            first = false;
        }
        j += "}";
    }
    j += ",\"tags\":{\"kinds\":[";
    for (std::size_t k = 0; k < r.kinds.size(); ++k) j += std::string(k ? "," : "") + json_string(r.kinds[k]);
    j += "]";
    const std::pair<const char*, const std::string*> words[] = {
        {"title", &r.tags.title}, {"artist", &r.tags.artist},   {"album", &r.tags.album},
        {"year", &r.tags.year},   {"comment", &r.tags.comment}, {"track", &r.tags.track}};
    for (const auto& [what, value] : words) {
        // An empty tag has no key, whereas "kinds" is always there, if need be as an empty array.
        // The text keeps its line breaks in escaped form, without one_line.
        if (!value->empty()) j += ",\"" + std::string(what) + "\":" + json_string(*value);
    }
    return j + "}";
}

}  // namespace kavomad2::cli
