/*
 * Decides from an input's first bytes whether it is elementary Layer I/II, a container or
 * something to refuse, and carries out the last two. Decoding and listing follow the same path:
 * classify names the input, libavformat opens what was called a container, choose_stream picks one
 * stream, and its packets go to the stream decoder or to the caller's callback. An empty optional
 * sends the caller on to the elementary path; a value is the exit code of work already finished.
 * Input that streams in gets two smaller tests, which do not load libavformat.
 */
#include "demux_input.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "avformat_reader.hpp"
#include "cli.hpp"
#include "sniff.hpp"

namespace kavomad2::cli {
namespace {

// Bytes of the audio looked at for the layer of its first frames: enough for
// three frames of any bitrate after some junk.
constexpr std::size_t kAudioLook = 1 << 16;

// Formats libavformat's probe may name that are containers worth opening (its
// own signature-less finds; the common ones are recognised by sniff first).
constexpr std::array<std::string_view, 15> kProbedContainers = {
    "mpeg", "mpegts", "mpegtsraw", "matroska,webm", "avi", "mov,mp4,m4a,3gp,3g2,mj2", "ogg", "flv", "asf", "nut",
    "mxf",  "rm",     "wtv",       "caf",           "gxf"};
// ... and elementary streams of other codecs, named when no MPEG audio frames
// follow each other in the input.
constexpr std::array<std::string_view, 9> kOtherCodecs = {"aac",    "ac3", "eac3", "dts", "flac",
                                                          "truehd", "amr", "wv",   "ape"};
constexpr int kProbeScore = 50;  // of 100: libavformat is sure enough

// The whole name has to match: "matroska,webm" is one entry, comma included, so "webm" alone is
// not found.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The buffer is allocated at full length before the read, so callers cap `length` (here at
// kAudioLook). It is then cut to what read_at delivered: a 300-byte input asked for 65536 bytes
// gives a vector of 300.
std::vector<std::uint8_t> read_bytes(ByteSource& src, std::uint64_t offset, std::uint64_t length) {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(length));
    b.resize(src.read_at(offset, b));
    return b;
}

const char* layer3_message() {
    return "Layer III (MP3) is not decoded by kavomad2: it decodes MPEG audio Layer I and II";
}

std::string extract_hint() { return "extract the audio first, e.g. ffmpeg -i IN -map 0:a:0 -c:a copy OUT.mp2"; }

std::string stream_list(const std::vector<demux::stream_entry>& streams) {
    std::string s;
    for (const demux::stream_entry& e : streams) {
        if (!s.empty()) s.append(", ");
        s.append("#").append(std::to_string(e.index)).append(" ").append(e.type).append(" ").append(e.codec);
    }
    return s.empty() ? "none" : s;
}

// The stream of a container to read: `wanted` (-1: the first Layer I/II
// one, said when there are several and `tell`); nullptr when there is none
// to read, with the reason said.
const demux::stream_entry* choose_stream(const std::vector<demux::stream_entry>& streams, int wanted,
                                         const std::string& what, bool tell, const reporter& say) {
    // Points into `streams`, so the result is good only while the caller keeps that vector alive
    // and unchanged.
    const demux::stream_entry* chosen = nullptr;
    if (wanted >= 0) {
        // The sign was tested first, so a negative number cannot turn into a huge position here.
        // With three streams, 2 is the last one accepted.
        const auto at = static_cast<std::size_t>(wanted);
        if (at >= streams.size()) {
            say("--stream " + std::to_string(wanted) + ": the " + what + " container has no such stream (" +
                stream_list(streams) + ")");
            return nullptr;
        }
        chosen = &streams[at];
        // A stream asked for by number is never replaced by another: a Layer III or non-MPEG
        // choice is refused even when the container also holds a Layer II stream.
        if (chosen->mpeg_layer == 3) {
            say(std::string(layer3_message()) + " (stream #" + std::to_string(chosen->index) + ")");
            return nullptr;
        }
        if (chosen->mpeg_layer == 0) {
            say("stream #" + std::to_string(chosen->index) + " is " + chosen->type + " " + chosen->codec +
                ", not MPEG audio Layer I/II (streams: " + stream_list(streams) + ")");
            return nullptr;
        }
        return chosen;
    }
    for (const demux::stream_entry& e : streams) {
        if (e.mpeg_layer == 1 || e.mpeg_layer == 2) {
            chosen = &e;
            break;
        }
    }
    if (chosen == nullptr) {
        // Nothing can be chosen any more; this pass only picks the reason to give, Layer III being
        // more telling than a plain list of streams.
        for (const demux::stream_entry& e : streams) {
            if (e.mpeg_layer == 3) {
                say(std::string(layer3_message()) + " (stream #" + std::to_string(e.index) + " of this " + what +
                    " container)");
                return nullptr;
            }
        }
        say("no MPEG audio Layer I/II stream in this " + what + " container (streams: " + stream_list(streams) + ")");
        return nullptr;
    }
    // The count includes the chosen stream, so the choice is worth announcing only from two
    // upwards.
    const auto others = std::count_if(streams.begin(), streams.end(), [](const demux::stream_entry& e) {
        return e.mpeg_layer == 1 || e.mpeg_layer == 2;
    });
    if (others > 1 && tell) {
        say("decoding stream #" + std::to_string(chosen->index) + ", the first of " + std::to_string(others) +
            " MPEG audio Layer I/II streams (streams: " + stream_list(streams) + "; --stream N chooses)");
    }
    return chosen;
}

// The frames of the container's stream decoded as one elementary stream; a
// --start/--duration slice is cut from the decode from the start.
int decode_packets(demux::avformat_reader& reader, int index, const std::string& what, const job& j,
                   const decode_options& o, const reporter& say) {
    StreamDecoder dec(o.stream);
    decode_run run(o, j.output, say);
    const std::uint64_t none = ~std::uint64_t{0};
    // All four count samples per channel. `limit` is all ones when there is none, which keeps
    // written < limit true throughout an unlimited decode.
    std::uint64_t skip = 0, limit = none, seen = 0, written = 0;
    bool first = true;
    auto on_frame = [&](const StreamFrame& f) {
        // Rejected frames go straight to the run: they neither fix the rate for the slice nor
        // count in `seen`.
        if (f.status != STATUS_OK) return run.frame(f);
        if (first) {  // the slice at the first frame's rate
            first = false;
            const auto rate = static_cast<std::uint32_t>(f.sample_rate);
            if (o.start.given) skip = o.start.samples_at(rate);
            if (o.limited()) limit = o.limit_at(rate);
        }
        const auto ch = static_cast<std::size_t>(f.pcm_channels);
        const std::size_t unit = ch * static_cast<std::size_t>(KAVOMAD2X_FORMAT_BYTES(static_cast<int>(f.format)));
        const std::uint64_t n = f.bytes.size() / unit;
        // Samples of this frame that still lie before the start. With skip = 48000 and frames of
        // 1152, the first 41 frames (47232 samples) are dropped whole; the 42nd has from = 768 and
        // keeps its last 384.
        const std::uint64_t from = seen < skip ? std::min(n, skip - seen) : 0;
        seen += n;
        // `written` never passes `limit`, so the subtraction cannot wrap; the frame that reaches
        // the limit is cut short and later ones give 0.
        const std::uint64_t take = std::min(n - from, limit - written);
        if (take == 0) return;
        StreamFrame g = f;
        g.bytes = f.bytes.subspan(static_cast<std::size_t>(from) * unit, static_cast<std::size_t>(take) * unit);
        // The same cut in other units: `bytes` is measured in bytes per sample of all channels,
        // `pcm` in single samples. An empty pcm is left alone, since a subspan starting past its
        // end would be invalid.
        if (!f.pcm.empty())
            g.pcm = f.pcm.subspan(static_cast<std::size_t>(from) * ch, static_cast<std::size_t>(take) * ch);
        written += take;
        run.frame(g);
    };
    bool had_audio = false;
    std::string error;
    const bool read_ok = reader.read(
        index,
        [&](std::span<const std::uint8_t> bytes) {
            had_audio = true;
            dec.feed(bytes, on_frame);
            // Returning false stops the reader, so the rest of a long container is not read once
            // the slice is full or the output has failed.
            return !run.failed() && written < limit;
        },
        error);
    if (!read_ok) say("warning: the " + what + " cannot be read on (" + error + "): the audio up to there is written");
    // Flushes what the decoder still holds after the last packet, also when reading broke off;
    // pointless once the limit is reached.
    if (!run.failed() && written < limit) dec.finish(on_frame);
    // `seen` includes the samples cut off, so seen equal to skip also means that nothing was left
    // to write.
    if (o.start.given && seen <= skip && !run.failed()) {
        say("--start lies beyond the end of the stream (" + std::to_string(seen) +
            " samples per channel): nothing to write");
        return exit_failure;
    }
    return run.complete(had_audio, dec.stats());
}

// Nothing when libavformat, asked to open what its signature called a
// container, takes it for something else (an MPEG audio stream that looked
// like one): that goes on the elementary path.
std::optional<int> decode_container(const std::string& what, const job& j, const decode_options& o,
                                    const reporter& say) {
    std::string why;
    if (!demux::avformat_available(why)) {
        say(what + " container: this build of kavomad2 cannot open it (" + why + "); " + extract_hint());
        return exit_failure;
    }
    demux::avformat_reader reader;
    std::string error;
    if (!reader.open(*j.source, error)) {
        say("cannot open this " + what + " container: " + error);
        return exit_failure;
    }
    // Tested before anything is decoded or said, so the elementary path can still start on the
    // same source as if nothing had happened.
    if (!listed(kProbedContainers, reader.format_name())) return std::nullopt;
    // The pointer refers to the reader's own table, which lives until decode_packets returns.
    const demux::stream_entry* chosen = choose_stream(reader.streams(), o.container_stream, what, !o.quiet, say);
    if (chosen == nullptr) return exit_failure;
    return decode_packets(reader, chosen->index, what + " container", j, o, say);
}

}  // namespace

namespace {

// What the input is when it is not an elementary Layer I/II stream: a
// container (`what`: its name, to be opened), or something refused (`what`:
// the message); nothing for the elementary path.
struct not_elementary {
    bool container = false;
    std::string what;
};

// The tests run from the surest to the vaguest, and the order decides. Layer I/II frames from the
// very first audio byte win at once; a container signature comes before Layer III or AAC, because
// frames of either may simply be lying inside the container; libavformat's probe is asked last, so
// the common cases do not load it.
std::optional<not_elementary> classify(ByteSource& src, std::uint64_t audio_offset, std::uint64_t audio_length) {
    const std::vector<std::uint8_t> audio =
        read_bytes(src, audio_offset, std::min<std::uint64_t>(audio_length, kAudioLook));
    const demux::frame_run run = demux::first_frame_run(audio);
    // A run that starts later is not proof: it may be the audio packets of a container, so the
    // signatures are still tried.
    if ((run.layer == 1 || run.layer == 2) && run.offset == 0) return std::nullopt;

    // Signatures stand at the start of the input, while the audio may begin after a tag; the bytes
    // are read again only when the two differ.
    const std::vector<std::uint8_t> head = audio_offset == 0 ? audio : read_bytes(src, 0, kAudioLook);
    const demux::container c = demux::sniff_container(head);
    if (c != demux::container::none) return not_elementary{true, demux::container_name(c)};
    if (run.layer == 3) return not_elementary{false, layer3_message()};
    if (run.layer == 0 && demux::adts_run(audio)) {
        return not_elementary{
            false, "this is AAC audio (ADTS), not MPEG audio Layer I/II: kavomad2 decodes Layer I and II only"};
    }
    int score = 0;
    const std::string probed = demux::avformat_probe(head, score);
    if (score >= kProbeScore && listed(kProbedContainers, probed)) return not_elementary{true, probed};
    // Needs layer 0: when frames of Layer I/II were found further in, a codec name from the probe
    // does not overrule them.
    if (score >= kProbeScore && run.layer == 0 && listed(kOtherCodecs, probed)) {
        std::string codec = probed;
        // Changes ASCII letters only, whatever the locale: "eac3" becomes "EAC3".
        std::transform(codec.begin(), codec.end(), codec.begin(),
                       [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; });
        return not_elementary{
            false, "this is " + codec + " audio, not MPEG audio Layer I/II: kavomad2 decodes Layer I and II only"};
    }
    // Also reached by input too short for three frames in a row, which the decoder then judges for
    // itself.
    return std::nullopt;
}

}  // namespace

std::optional<int> decode_if_not_elementary(const job& j, std::uint64_t audio_offset, std::uint64_t audio_length,
                                            const decode_options& o, const reporter& say) {
    const std::optional<not_elementary> what = classify(*j.source, audio_offset, audio_length);
    if (!what) return std::nullopt;
    if (what->container) return decode_container(what->what, j, o, say);
    say(what->what);
    return exit_failure;
}

// `listing` stays untouched when nothing is returned. Once the container is accepted it is filled
// before a stream is chosen, so a refusal for want of Layer I/II audio still leaves the caller the
// table of streams to report.
std::optional<int> read_if_container(ByteSource& src, std::uint64_t audio_offset, std::uint64_t audio_length,
                                     int wanted, container_listing& listing,
                                     const std::function<bool(std::span<const std::uint8_t>)>& on_bytes,
                                     const reporter& say) {
    const std::optional<not_elementary> what = classify(src, audio_offset, audio_length);
    if (!what) return std::nullopt;
    if (!what->container) {
        say(what->what);
        return exit_failure;
    }
    std::string why;
    if (!demux::avformat_available(why)) {
        say(what->what + " container: this build of kavomad2 cannot open it (" + why + "); " + extract_hint());
        return exit_failure;
    }
    demux::avformat_reader reader;
    std::string error;
    if (!reader.open(src, error)) {
        say("cannot open this " + what->what + " container: " + error);
        return exit_failure;
    }
    if (!listed(kProbedContainers, reader.format_name())) return std::nullopt;
    listing.what = what->what;
    listing.format = reader.format_name();
    listing.streams = reader.streams();
    // Chosen from the copy in `listing`, with `tell` false: the listing itself shows the streams
    // and which one was taken.
    const demux::stream_entry* chosen = choose_stream(listing.streams, wanted, what->what, false, say);
    listing.metadata = reader.metadata(chosen ? chosen->index : -1);
    if (chosen == nullptr) return exit_failure;
    listing.chosen = chosen->index;
    // A broken container still counts as success, since on_bytes already has the packets up to
    // there. The "warning: " prefix matters: info takes a message without it for the input's
    // error.
    if (!reader.read(chosen->index, on_bytes, error)) {
        say("warning: the " + what->what + " container cannot be read on (" + error + ")");
    }
    return exit_ok;
}

// Makes the first two tests of classify in the same order, without the probe: a container only
// libavformat would recognise gives false here.
bool streamed_input_is_container(std::span<const std::uint8_t> head) noexcept {
    const demux::frame_run run = demux::first_frame_run(head);
    if ((run.layer == 1 || run.layer == 2) && run.offset == 0) return false;
    return demux::sniff_container(head) != demux::container::none;
}

// Other layers, or no run at all, give false and nothing is said.
bool refuse_streamed_layer3(std::span<const std::uint8_t> audio, const reporter& say) {
    if (demux::first_frame_run(audio).layer != 3) return false;
    say(layer3_message());
    return true;
}

}  // namespace kavomad2::cli
