/*
 * Reads container files through a libavformat that is loaded at run time, and hands the packets of
 * one chosen stream to a callback. The libraries are bound once into a table shared by the whole
 * process, and every libav call goes through it. Opening a reader wraps the ByteSource in custom
 * I/O, lists the streams, then reads packets ahead to settle the layer of MPEG audio; reading
 * hands out those queued packets before asking for new ones. A reader must be opened successfully
 * first, and its source has to outlive it. Built without libavformat, the same interface only
 * reports that it is unavailable.
 */
#include "avformat_reader.hpp"

#include <algorithm>
#include <utility>

#if defined(KAVOMAD2_HAVE_AVFORMAT)
#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "sniff.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}
#endif

namespace kavomad2::demux {

#if defined(KAVOMAD2_HAVE_AVFORMAT)

namespace {

// The sonames of the versions whose headers this was built with: their
// structures are the ones this file reads.
#define KAVOMAD2_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)
// The literals join at compile time: built against major version 60, this asks for
// libavformat.so.60 and no other version.
constexpr const char* kFormatLib = KAVOMAD2_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kCodecLib = KAVOMAD2_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kUtilLib = KAVOMAD2_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);
#undef KAVOMAD2_SONAME

// The libav entry points, typed by decltype from the headers so that a pointer cannot disagree
// with the declared signature. They may be called only when loaded is true; before that some can
// be null.
struct av_functions {
    decltype(&::avformat_alloc_context) alloc_context = nullptr;
    decltype(&::avformat_open_input) open_input = nullptr;
    decltype(&::avformat_find_stream_info) find_stream_info = nullptr;
    decltype(&::avformat_close_input) close_input = nullptr;
    decltype(&::av_read_frame) read_frame = nullptr;
    decltype(&::avio_alloc_context) avio_alloc = nullptr;
    decltype(&::avio_context_free) avio_free = nullptr;
    decltype(&::av_probe_input_format3) probe = nullptr;
    decltype(&::av_packet_alloc) packet_alloc = nullptr;
    decltype(&::av_packet_free) packet_free = nullptr;
    decltype(&::av_packet_unref) packet_unref = nullptr;
    decltype(&::av_packet_move_ref) packet_move = nullptr;
    decltype(&::avcodec_get_name) codec_name = nullptr;
    decltype(&::av_malloc) malloc = nullptr;
    decltype(&::av_freep) freep = nullptr;
    decltype(&::av_strerror) strerror = nullptr;
    decltype(&::av_get_media_type_string) media_type = nullptr;
    decltype(&::av_log_set_level) log_level = nullptr;
    decltype(&::av_dict_get) dict_get = nullptr;
    bool loaded = false;
    std::string missing;  // what could not be loaded
};

// Looks up one symbol, leaving f null when it is not found. Only the first name that fails is kept
// in missing, so one message names one symbol.
template <class F>
void bind(void* lib, const char* name, F& f, std::string& missing) {
    f = lib ? reinterpret_cast<F>(::dlsym(lib, name)) : nullptr;
    if (f == nullptr && missing.empty()) missing = name;
}

const av_functions& av() {
    // Initialised once, even with several threads calling. A failure is remembered as well, so the
    // load is not tried again, and the libraries are not closed, which keeps the pointers valid
    // until the process ends.
    static const av_functions f = [] {
        av_functions g;
        // Loaded in order of dependency: avcodec needs avutil, and avformat needs both. Each step
        // is skipped once an earlier one has failed, so a null format handle covers all three
        // cases and the message can name the first library that did not load.
        void* util = ::dlopen(kUtilLib, RTLD_NOW | RTLD_LOCAL);
        void* codec = util ? ::dlopen(kCodecLib, RTLD_NOW | RTLD_LOCAL) : nullptr;
        void* format = codec ? ::dlopen(kFormatLib, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (format == nullptr) {
            g.missing = std::string(!util ? kUtilLib : !codec ? kCodecLib : kFormatLib) + " is not installed";
            g.missing += " (Debian: libavformat" AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR) ")";
            return g;
        }
        // An alias of g.missing: still empty after the last bind, it means that every symbol was
        // found.
        std::string& m = g.missing;
        bind(format, "avformat_alloc_context", g.alloc_context, m);
        bind(format, "avformat_open_input", g.open_input, m);
        bind(format, "avformat_find_stream_info", g.find_stream_info, m);
        bind(format, "avformat_close_input", g.close_input, m);
        bind(format, "av_read_frame", g.read_frame, m);
        bind(format, "avio_alloc_context", g.avio_alloc, m);
        bind(format, "avio_context_free", g.avio_free, m);
        bind(format, "av_probe_input_format3", g.probe, m);
        bind(codec, "av_packet_alloc", g.packet_alloc, m);
        bind(codec, "av_packet_free", g.packet_free, m);
        bind(codec, "av_packet_unref", g.packet_unref, m);
        bind(codec, "av_packet_move_ref", g.packet_move, m);
        bind(codec, "avcodec_get_name", g.codec_name, m);
        bind(util, "av_malloc", g.malloc, m);
        bind(util, "av_freep", g.freep, m);
        bind(util, "av_strerror", g.strerror, m);
        bind(util, "av_get_media_type_string", g.media_type, m);
        bind(util, "av_log_set_level", g.log_level, m);
        bind(util, "av_dict_get", g.dict_get, m);
        if (!m.empty()) {
            m = kFormatLib + (" lacks " + m);
            return g;
        }
        // its own messages would interleave with the tool's; errors are reported by return codes
        g.log_level(AV_LOG_QUIET);
        // Set last, after each pointer is bound and the log is silenced, so callers need to test
        // only this flag.
        g.loaded = true;
        return g;
    }();
    return f;
}

// av_strerror returns a negative value for a code it has no text for; the number is shown then.
std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av().strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
    return text;
}

// The source as libavformat's I/O: reads and seeks on a position of our own.
struct source_io {
    ByteSource* source = nullptr;
    std::uint64_t position = 0;

    // A short read is passed on as it is. Zero bytes must become an error code, and failed()
    // decides which: EIO for a source that broke, AVERROR_EOF for a plain end.
    static int read(void* opaque, std::uint8_t* buf, int size) {
        auto& io = *static_cast<source_io*>(opaque);
        if (size <= 0) return 0;
        const std::size_t n = io.source->read_at(io.position, {buf, static_cast<std::size_t>(size)});
        io.position += n;
        if (n == 0) return io.source->failed() ? AVERROR(EIO) : AVERROR_EOF;
        return static_cast<int>(n);
    }
    // Only moves our position; no data is touched until the next read. AVSEEK_SIZE is a question
    // about the size and leaves the position alone, and AVSEEK_FORCE is masked off. With a size of
    // 1000, offset -128 from SEEK_END gives 872; offset -1001 gives -1 and is refused.
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto& io = *static_cast<source_io*>(opaque);
        const auto size = static_cast<std::int64_t>(io.source->size());
        if (whence & AVSEEK_SIZE) return size;
        std::int64_t to = offset;
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET: break;
            case SEEK_CUR: to += static_cast<std::int64_t>(io.position); break;
            case SEEK_END: to += size; break;
            default: return AVERROR(EINVAL);
        }
        if (to < 0) return AVERROR(EINVAL);
        io.position = static_cast<std::uint64_t>(to);
        return to;
    }
};

constexpr int kIoBuffer = 1 << 16;
// Packets read ahead to find the layer of each MPEG audio stream, at most.
constexpr std::size_t kPeekPackets = 4096;
// 16 MiB, counted over the packets of all streams, not just the MPEG audio ones.
constexpr std::size_t kPeekBytes = std::size_t{16} << 20;

}  // namespace

// Everything a reader owns from libav. It may be only partly filled when open() fails midway, so
// the destructor tests each pointer.
struct avformat_reader::state {
    source_io io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    std::deque<AVPacket*> ahead;  // read while finding the layers, handed out first
    int ahead_end = 0;            // what av_read_frame returned after them (0: go on reading)

    // The format is closed before the I/O context that its pb points to. The buffer is freed
    // through avio->buffer, not through the pointer first allocated, because libavformat may have
    // replaced it.
    ~state() {
        const av_functions& f = av();
        for (AVPacket* p : ahead) f.packet_free(&p);
        if (packet) f.packet_free(&packet);
        if (format) f.close_input(&format);  // (a custom AVIOContext stays ours)
        if (avio) {
            f.freep(&avio->buffer);
            f.avio_free(&avio);
        }
    }
};

bool avformat_built() noexcept { return true; }

// The first call may load the libraries. When the result is true, why is left empty.
bool avformat_available(std::string& why) {
    why = av().missing;
    return av().loaded;
}

// Returns libavformat's name for the format, or an empty string when nothing matches or the
// library is not loaded.
std::string avformat_probe(std::span<const std::uint8_t> head, int& score) {
    score = 0;
    if (!av().loaded || head.empty()) return {};
    // the probe reads up to AVPROBE_PADDING_SIZE bytes past the end, which must be zero
    std::vector<std::uint8_t> padded(head.begin(), head.end());
    padded.resize(head.size() + AVPROBE_PADDING_SIZE, 0);
    AVProbeData pd{};
    pd.filename = "";
    pd.buf = padded.data();
    // The length without the padding, so that the zeros are not taken for content.
    pd.buf_size = static_cast<int>(head.size());
    // The 1 says that the input is open, which leaves out formats that do not read from a file.
    const AVInputFormat* fmt = av().probe(&pd, 1, &score);
    return fmt && fmt->name ? fmt->name : "";
}

// Defined here, after state, because destroying s_ needs the complete type.
avformat_reader::avformat_reader() = default;
avformat_reader::~avformat_reader() = default;

bool avformat_reader::open(ByteSource& source, std::string& error) {
    const av_functions& f = av();
    if (!f.loaded) {
        error = f.missing;
        return false;
    }
    s_ = std::make_unique<state>();
    // The source is kept by pointer, not owned. The address of io goes to libavformat as its
    // opaque pointer, which stays valid because state lives on the heap.
    s_->io.source = &source;
    auto* buffer = static_cast<unsigned char*>(f.malloc(kIoBuffer));
    if (buffer) s_->avio = f.avio_alloc(buffer, kIoBuffer, 0, &s_->io, &source_io::read, nullptr, &source_io::seek);
    // Once avio_alloc succeeds the buffer belongs to the context; only when it fails is it still
    // ours to free.
    if (!s_->avio) f.freep(&buffer);
    s_->format = s_->avio ? f.alloc_context() : nullptr;
    s_->packet = f.packet_alloc();
    if (!s_->format || !s_->packet) {
        error = "out of memory";
        return false;
    }
    // Must be set before open_input, which would otherwise try to open the input by itself.
    s_->format->pb = s_->avio;
    s_->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    int rc = f.open_input(&s_->format, nullptr, nullptr, nullptr);  // frees the context on failure
    if (rc >= 0) rc = f.find_stream_info(s_->format, nullptr);
    if (rc < 0) {
        error = error_text(rc);
        return false;
    }
    streams_.clear();
    for (unsigned k = 0; k < s_->format->nb_streams; ++k) {
        const AVCodecParameters* par = s_->format->streams[k]->codecpar;
        stream_entry e;
        // The entry's place in streams_ equals libavformat's stream index; find_layers() relies on
        // this.
        e.index = static_cast<int>(k);
        const char* type = f.media_type(par->codec_type);
        e.type = type ? type : "unknown";
        const char* codec = f.codec_name(par->codec_id);
        e.codec = codec ? codec : "unknown";
        // Provisional: the layer the container declares, which find_layers() replaces when a frame
        // header tells otherwise. 0 marks a stream that is not MPEG audio.
        e.mpeg_layer = par->codec_id == AV_CODEC_ID_MP1   ? 1
                       : par->codec_id == AV_CODEC_ID_MP2 ? 2
                       : par->codec_id == AV_CODEC_ID_MP3 ? 3
                                                          : 0;
        streams_.push_back(e);
    }
    find_layers();
    return true;
}

// The codec a container declares for MPEG audio does not always tell the
// layer (MP4 has one object type for all three, TS and PS one stream type for
// two): the first frame header of each such stream does.  The packets read to
// find it are kept and handed out first by read().
void avformat_reader::find_layers() {
    const av_functions& f = av();
    // True for each stream still waiting for a frame header; unknown counts these, so the
    // read-ahead stops as soon as it reaches 0.
    std::vector<bool> open(streams_.size());
    std::size_t unknown = 0;
    for (const stream_entry& e : streams_) {
        if (e.mpeg_layer != 0) open[static_cast<std::size_t>(e.index)] = true, ++unknown;
    }
    std::size_t bytes = 0;
    // The limits are tested before each packet, so the last one may exceed the byte limit. A
    // stream without a header by then keeps its declared layer.
    while (unknown > 0 && s_->ahead.size() < kPeekPackets && bytes < kPeekBytes) {
        const int rc = f.read_frame(s_->format, s_->packet);
        if (rc < 0) {
            // Kept for read(), which reports it after the queued packets, at the point where it
            // occurred.
            s_->ahead_end = rc;
            break;
        }
        const auto k = static_cast<std::size_t>(s_->packet->stream_index);
        // Packets may belong to a stream that appeared after the list was made, hence the bounds
        // check.
        if (k < open.size() && open[k] && s_->packet->size > 0) {
            const int layer = first_frame_run({s_->packet->data, static_cast<std::size_t>(s_->packet->size)}, 1).layer;
            if (layer != 0) {
                streams_[k].mpeg_layer = layer;
                streams_[k].codec = layer == 1 ? "mp1" : layer == 2 ? "mp2" : "mp3";
                open[k] = false;
                --unknown;
            }
        }
        AVPacket* kept = f.packet_alloc();
        if (kept == nullptr) {
            f.packet_unref(s_->packet);
            // The packet just read is lost here, so the error is stored and read() fails at this
            // point instead of passing over a gap.
            s_->ahead_end = AVERROR(ENOMEM);
            break;
        }
        // Taken before the move, which resets s_->packet and its size.
        bytes += static_cast<std::size_t>(std::max(s_->packet->size, 0));
        f.packet_move(kept, s_->packet);
        s_->ahead.push_back(kept);
    }
}

std::string avformat_reader::format_name() const {
    return s_ && s_->format && s_->format->iformat && s_->format->iformat->name ? s_->format->iformat->name : "";
}

// Tags of the whole file come first, then those of the stream; a key present in both appears
// twice. A negative index gives only the file's tags.
std::vector<std::pair<std::string, std::string>> avformat_reader::metadata(int index) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (!s_ || !s_->format) return out;
    auto add = [&](const AVDictionary* d) {
        // Passing the previous entry back makes dict_get continue after it, so the loop visits
        // each entry once.
        for (const AVDictionaryEntry* e = nullptr; (e = av().dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr;) {
            if (e->key && e->value) out.emplace_back(e->key, e->value);
        }
    };
    add(s_->format->metadata);
    if (index >= 0 && static_cast<unsigned>(index) < s_->format->nb_streams) add(s_->format->streams[index]->metadata);
    return out;
}

// Continues from where an earlier call stopped; it does not rewind, and packets of other streams
// passed on the way are dropped. The span given to on_bytes is valid only during that call.
// Returns true both at the end of the stream and when on_bytes asks to stop.
bool avformat_reader::read(int index, const std::function<bool(std::span<const std::uint8_t>)>& on_bytes,
                           std::string& error) {
    if (!s_ || !s_->format || index < 0 || static_cast<unsigned>(index) >= s_->format->nb_streams) {
        error = "no such stream";
        return false;
    }
    const av_functions& f = av();
    for (unsigned k = 0; k < s_->format->nb_streams; ++k) {
        // Lets the demuxer skip the other streams. Packets already queued were read before this
        // was set, so the stream index is still checked below.
        s_->format->streams[k]->discard = static_cast<int>(k) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    for (;;) {
        int rc = 0;
        if (!s_->ahead.empty()) {
            AVPacket* next = s_->ahead.front();
            s_->ahead.pop_front();
            f.packet_move(s_->packet, next);
            f.packet_free(&next);
        } else {
            // A stored result is handed out once and then replaced by AVERROR_EOF, so read_frame
            // is not called again after the read-ahead has ended.
            rc = s_->ahead_end != 0 ? std::exchange(s_->ahead_end, AVERROR_EOF) : f.read_frame(s_->format, s_->packet);
        }
        if (rc == AVERROR_EOF) return true;
        if (rc < 0) {
            // The source's own error says more than the general EIO that source_io::read had to
            // return.
            error =
                s_->io.source->failed() ? std::string(std::strerror(s_->io.source->error_number())) : error_text(rc);
            return false;
        }
        bool go_on = true;
        if (s_->packet->stream_index == index && s_->packet->size > 0) {
            go_on = on_bytes({s_->packet->data, static_cast<std::size_t>(s_->packet->size)});
        }
        // Leaves the packet blank, as the next move or read_frame expects.
        f.packet_unref(s_->packet);
        if (!go_on) return true;
    }
}

#else  // built without libavformat

// Empty, but still needed as a complete type by the destructor.
struct avformat_reader::state {};

bool avformat_built() noexcept { return false; }

bool avformat_available(std::string& why) {
    why = "built without libavformat";
    return false;
}

std::string avformat_probe(std::span<const std::uint8_t>, int& score) {
    score = 0;
    return {};
}

avformat_reader::avformat_reader() = default;
avformat_reader::~avformat_reader() = default;

bool avformat_reader::open(ByteSource&, std::string& error) {
    // Called for the reason it writes into error; its result is known to be false.
    avformat_available(error);
    return false;
}

std::string avformat_reader::format_name() const { return {}; }

std::vector<std::pair<std::string, std::string>> avformat_reader::metadata(int) const { return {}; }

bool avformat_reader::read(int, const std::function<bool(std::span<const std::uint8_t>)>&, std::string& error) {
    avformat_available(error);
    return false;
}

#endif

}  // namespace kavomad2::demux
