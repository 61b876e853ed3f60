// kavomad2._kavomad2: the compiled half of the Python package.
//
// Three objects over the C++ stream layer:
//   - Reader: a source (a file by name, a buffer, a Python file object)
//     whose tags and RIFF chunks are skipped as the tool skips them, decoded
//     through a SeekableDecoder; read_into() fills caller memory (a numpy
//     array allocated once) with the GIL released, seek() is exact;
//   - PushDecoder: a StreamDecoder fed with chunks as they arrive, handing out
//     one block per frame;
//   - info(): the facts of a stream and what decoding it met.
// The Python half (kavomad2/__init__.py) checks the arguments, turns the
// names of options into the numbers used here and owns the error and warning
// classes, which this file looks up by name in kavomad2._errors.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "container.hpp"
#include "header_walk.hpp"
#include "kavomad2.hpp"
#include "kavomad2/seek.hpp"

namespace py = pybind11;

namespace kavomad2::python {
namespace {

// ---------------------------------------------------------------------------
// Errors: C++ exceptions here, translated to kavomad2._errors' classes.

enum class error_kind { no_audio, argument, io };

struct failure : std::runtime_error {
    failure(error_kind k, const std::string& message, int err = 0, std::string file = {})
        : std::runtime_error(message), kind(k), error_number(err), filename(std::move(file)) {}
    error_kind kind;
    int error_number;
    std::string filename;
};

py::object errors_attr(const char* name) { return py::module_::import("kavomad2._errors").attr(name); }

// Warnings gathered while the GIL is released, given to Python's warnings
// module afterwards.
struct warning {
    const char* category;  // a class name in kavomad2._errors
    std::string message;
};

void emit(std::vector<warning>& pending) {
    std::vector<warning> list;
    list.swap(pending);
    for (const warning& w : list) {
        const py::object category = errors_attr(w.category);
        if (PyErr_WarnEx(category.ptr(), w.message.c_str(), 2) != 0) throw py::error_already_set();
    }
}

// ---------------------------------------------------------------------------
// Sources.

// A buffer exported by a Python object (bytes, bytearray, memoryview, an
// array), held for the life of the source: the exporter cannot resize it.
class BufferSource final : public ByteSource {
public:
    explicit BufferSource(const py::object& obj) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
        held_ = true;
        memory_ = MemorySource({static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)});
    }
    BufferSource(const BufferSource&) = delete;
    BufferSource& operator=(const BufferSource&) = delete;
    ~BufferSource() override {
        if (held_) {
            py::gil_scoped_acquire gil;
            PyBuffer_Release(&view_);
        }
    }
    std::uint64_t size() const noexcept override { return memory_.size(); }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) noexcept override {
        return memory_.read_at(offset, out);
    }

private:
    Py_buffer view_{};
    bool held_ = false;
    MemorySource memory_{{}};
};

// A seekable Python binary file object, read through its seek() and
// readinto() (or read()) with the GIL taken for each piece.  Offsets count
// from the position the file stood at when it was handed over.
class PyFileSource final : public ByteSource {
public:
    explicit PyFileSource(py::object file) : file_(std::move(file)) {
        base_ = file_.attr("tell")().cast<std::uint64_t>();
        const auto end = file_.attr("seek")(0, 2).cast<std::uint64_t>();
        size_ = end > base_ ? end - base_ : 0;
        file_.attr("seek")(base_);
        has_readinto_ = py::hasattr(file_, "readinto");
    }
    ~PyFileSource() override {
        py::gil_scoped_acquire gil;
        file_ = py::object();
        exception_ = py::object();
    }
    std::uint64_t size() const noexcept override { return size_; }
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) noexcept override {
        if (offset >= size_ || out.empty() || error_ != 0) return 0;
        py::gil_scoped_acquire gil;
        try {
            file_.attr("seek")(base_ + offset);
            std::size_t got = 0;
            while (got < out.size()) {
                std::size_t n = 0;
                if (has_readinto_) {
                    py::memoryview view = py::memoryview::from_memory(out.data() + got, out.size() - got);
                    const py::object r = file_.attr("readinto")(view);
                    n = r.is_none() ? 0 : r.cast<std::size_t>();
                } else {
                    const py::bytes b = file_.attr("read")(out.size() - got);
                    const std::string s = b;
                    n = std::min(s.size(), out.size() - got);
                    std::memcpy(out.data() + got, s.data(), n);
                }
                if (n == 0) break;
                got += n;
            }
            return got;
        } catch (py::error_already_set& e) {
            exception_ = e.value();
            error_ = EIO;
            return 0;
        }
    }
    // The exception the file object raised, if any (needs the GIL).
    py::object exception() const { return exception_; }

private:
    py::object file_;
    py::object exception_;
    std::uint64_t base_ = 0, size_ = 0;
    bool has_readinto_ = false;
};

// What a source argument names; kind 0: a path (bytes, file system encoding),
// 1: a buffer, 2: a seekable file object.
struct opened_source {
    std::unique_ptr<ByteSource> source;
    std::string name;  // for messages
    PyFileSource* file = nullptr;
};

opened_source open_source(int kind, const py::object& obj) {
    opened_source o;
    if (kind == 0) {
        const std::string path = obj.cast<py::bytes>();
        auto f = std::make_unique<FileSource>();
        bool ok;
        int err;
        {
            py::gil_scoped_release nogil;
            ok = f->open(path.c_str());
            err = errno;
        }
        if (!ok) throw failure(error_kind::io, std::strerror(err), err, path);
        o.source = std::move(f);
        o.name = path;
    } else if (kind == 1) {
        o.source = std::make_unique<BufferSource>(obj);
    } else {
        auto f = std::make_unique<PyFileSource>(obj);
        o.file = f.get();
        o.source = std::move(f);
    }
    return o;
}

[[noreturn]] void read_failed(const opened_source& s) {
    if (s.file != nullptr && s.file->exception()) {
        const py::object e = s.file->exception();
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
        throw py::error_already_set();
    }
    const int err = s.source->error_number();
    throw failure(error_kind::io, std::string("cannot read: ") + std::strerror(err), err, s.name);
}

// The MPEG audio of a source (container::find_audio_payload), or the reason
// there is none.
container::payload find_payload(const opened_source& s, std::vector<warning>& warnings) {
    container::payload pl;
    {
        py::gil_scoped_release nogil;
        pl = container::find_audio_payload(*s.source);
    }
    if (s.source->failed()) read_failed(s);
    if (pl.fatal() || (pl.length == 0 && pl.issue != container::problem::none)) {
        throw failure(error_kind::no_audio, container::describe(pl.issue));
    }
    if (pl.issue != container::problem::none) warnings.push_back({"ContainerWarning", container::describe(pl.issue)});
    return pl;
}

// format: 0 s16, 1 s24 (in int32), 2 s32, 3 f32; mono: KAVOMAD2X_MONO_*.
StreamOptions stream_options(int arithmetic, bool check_crc, int conceal, int format = 0, int mono = 0) {
    StreamOptions o;
    o.arithmetic = arithmetic == 1 ? Arithmetic::contract : Arithmetic::precise;
    o.check_crc = check_crc;
    o.concealment = conceal == 1 ? Concealment::silence : Concealment::repeat;
    // s24 as the library's 24-bit values in 32-bit words, numpy's int32
    o.format = format == 1   ? SampleFormat::s24_32
               : format == 2 ? SampleFormat::s32
               : format == 3 ? SampleFormat::f32
                             : SampleFormat::s16;
    o.mono = mono == 1 ? Mono::left : mono == 2 ? Mono::right : mono == 3 ? Mono::mix : Mono::none;
    return o;
}

// Bytes of one sample of a decoder's output, and its numpy dtype.
std::size_t sample_bytes(const StreamOptions& o) { return o.format == SampleFormat::s16 ? 2 : 4; }
py::dtype sample_dtype(const StreamOptions& o) {
    return o.format == SampleFormat::s16   ? py::dtype::of<std::int16_t>()
           : o.format == SampleFormat::f32 ? py::dtype::of<float>()
                                           : py::dtype::of<std::int32_t>();
}

// A new array of n x channels samples of the decoder's type.
py::array new_pcm_array(const StreamOptions& o, std::uint64_t n, std::int32_t channels) {
    return py::array(sample_dtype(o), {static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(channels)});
}

const char* mode_name(std::int32_t mode) {
    constexpr const char* names[4] = {"stereo", "joint", "dual", "mono"};
    return mode >= 0 && mode < 4 ? names[mode] : "?";
}

// The sample count of a time in nanoseconds at `rate` Hz, as the tool counts
// --start and --duration: whole seconds exactly, the fraction rounded.
std::uint64_t samples_at(std::uint64_t nanoseconds, std::uint32_t rate) {
    const std::uint64_t seconds = nanoseconds / 1000000000u, fraction = nanoseconds % 1000000000u;
    return seconds * rate + (fraction * rate + 500000000u) / 1000000000u;
}

py::dict stats_dict(const StreamStats& s) {
    py::dict d;
    d["frames_layer1"] = s.frames_layer1;
    d["frames_layer2"] = s.frames_layer2;
    d["free_format_frames"] = s.free_format_frames;
    d["lsf_frames"] = s.lsf_frames;
    d["scalefactor63_frames"] = s.scalefactor63_frames;
    d["mode_bitrate_frames"] = s.mode_bitrate_frames;
    d["crc_concealed"] = s.crc_concealed;
    d["bad_allocation"] = s.bad_alloc;
    d["bad_scalefactor"] = s.bad_scalefactor;
    d["concealed"] = s.concealed();
    d["bytes_skipped"] = s.bytes_skipped;
    d["header_faults"] = s.header_faults;
    d["fault_id"] = s.fault_id;
    d["fault_layer"] = s.fault_layer;
    d["fault_bitrate"] = s.fault_bitrate;
    d["fault_samplerate"] = s.fault_samplerate;
    d["fault_mode_bitrate"] = s.fault_mode_bitrate;
    d["unconfirmed"] = s.unconfirmed;
    d["free_format_unbounded"] = s.free_format_unbounded;
    d["truncated"] = s.truncated;
    d["zero_padded"] = s.zero_padded;
    return d;
}

// ---------------------------------------------------------------------------
// The output: every frame in the first frame's channel count (the other
// count converted as the tool converts it), with format changes noted.

class Output {
public:
    void start(std::int32_t rate, std::int32_t channels, SampleFormat format) {
        rate_ = last_rate_ = rate;
        channels_ = last_channels_ = channels;
        format_ = format;
    }
    std::int32_t rate() const noexcept { return rate_; }
    std::int32_t channels() const noexcept { return channels_; }

    // The frame's PCM in the output's channels, as bytes of the output's
    // samples (valid until the next call).
    std::span<const std::byte> convert(const StreamFrame& f, std::uint64_t base, std::vector<warning>& warnings) {
        if ((f.sample_rate != last_rate_ || f.pcm_channels != last_channels_) && ++changes_ <= 3) {
            char msg[240];
            std::snprintf(msg, sizeof msg, "format changes at byte %llu to %d Hz %s (output stays %d Hz %s%s)",
                          static_cast<unsigned long long>(f.offset + base), static_cast<int>(f.sample_rate),
                          f.pcm_channels == 1 ? "mono" : "stereo", static_cast<int>(rate_),
                          channels_ == 1 ? "mono" : "stereo",
                          f.sample_rate == rate_ ? "" : "; the samples of other rates are given as they are");
            warnings.push_back({"FormatChangeWarning", msg});
            if (changes_ == 3) {
                warnings.push_back({"FormatChangeWarning", "further format changes are counted in the stats only"});
            }
        }
        last_rate_ = f.sample_rate;
        last_channels_ = f.pcm_channels;
        if (f.pcm_channels == channels_) return f.bytes;
        switch (format_) {
            case SampleFormat::s16: return change_channels<std::int16_t>(f);
            case SampleFormat::f32: return change_channels<float>(f);
            default: return change_channels<std::int32_t>(f);
        }
    }
    std::uint64_t changes() const noexcept { return changes_; }

private:
    // mono duplicated; stereo averaged (integers rounded down, as the tool does)
    template <class Sample>
    std::span<const std::byte> change_channels(const StreamFrame& f) {
        const std::size_t n = f.bytes.size() / sizeof(Sample);
        Sample in[max_frame_samples], out[max_frame_samples];
        std::memcpy(in, f.bytes.data(), n * sizeof(Sample));
        std::size_t made = 0;
        if (f.pcm_channels == 1) {
            for (std::size_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = in[i];
            made = 2 * n;
        } else {
            for (std::size_t i = 0; i < n / 2; ++i) {
                if constexpr (std::is_floating_point_v<Sample>) {
                    out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;
                } else {
                    out[i] = static_cast<Sample>((std::int64_t{in[2 * i]} + in[2 * i + 1]) >> 1);
                }
            }
            made = n / 2;
        }
        std::memcpy(converted_, out, made * sizeof(Sample));
        return {converted_, made * sizeof(Sample)};
    }

    std::int32_t rate_ = 0, channels_ = 0, last_rate_ = 0, last_channels_ = 0;
    SampleFormat format_ = SampleFormat::s16;
    std::uint64_t changes_ = 0;
    alignas(4) std::byte converted_[4 * max_frame_samples];
};

// Concealed frames met by one call, as one warning.
void note_concealed(const StreamStats& before, const StreamStats& after, std::vector<warning>& warnings) {
    const std::uint64_t crc = after.crc_concealed - before.crc_concealed;
    const std::uint64_t alloc = after.bad_alloc - before.bad_alloc;
    const std::uint64_t scf = after.bad_scalefactor - before.bad_scalefactor;
    if (crc + alloc + scf == 0) return;
    warnings.push_back({"ConcealedFrameWarning", std::to_string(crc + alloc + scf) +
                                                     " frame(s) concealed (CRC mismatch " + std::to_string(crc) +
                                                     ", bad allocation " + std::to_string(alloc) +
                                                     ", bad scale factor " + std::to_string(scf) + ")"});
}

// ---------------------------------------------------------------------------
// Reader: a seekable decode of a source.

class Reader {
public:
    Reader(int kind, const py::object& obj, int arithmetic, bool check_crc, int conceal, int format, int mono,
           bool quiet = false)
        : src_(open_source(kind, obj)),
          options_(stream_options(arithmetic, check_crc, conceal, format, mono)),
          unit_(sample_bytes(options_)) {
        payload_ = find_payload(src_, warnings_);
        begin_ = payload_.offset;
        end_ = payload_.offset + payload_.length;
        dec_.emplace(*src_.source, begin_, end_, options_);
        // the output's format: the first frame's, as the decode hands it out
        bool found;
        StreamFrame first;
        {
            py::gil_scoped_release nogil;
            cli::header_walk scan(*src_.source, begin_, end_, options_);
            found = scan.next(first);
        }
        if (src_.source->failed()) read_failed(src_);
        if (!found) {
            throw failure(error_kind::no_audio,
                          payload_.length != 0 ? "no decodable frame" : "no MPEG audio in the input");
        }
        out_.start(sample_rate_hz(first.header), options_.mono != Mono::none ? 1 : channel_count(first.header),
                   options_.format);
        if (quiet) warnings_.clear();
        emit(warnings_);
    }

    std::int32_t sample_rate() const noexcept { return out_.rate(); }
    std::int32_t channels() const noexcept { return out_.channels(); }
    const StreamOptions& options() const noexcept { return options_; }

    // Samples per channel of the whole stream (the frame index: headers only).
    std::uint64_t length() {
        std::lock_guard lock(mutex_);
        return length_locked();
    }

    std::uint64_t tell() const noexcept { return position_; }

    void seek(std::uint64_t sample) {
        std::uint64_t total;
        {
            py::gil_scoped_release nogil;
            total = seek_nogil(sample);
        }
        if (src_.source->failed()) read_failed(src_);
        if (sample > total) {
            throw failure(error_kind::argument, "position " + std::to_string(sample) + " lies beyond the end (" +
                                                    std::to_string(total) + " samples per channel)");
        }
    }

    // seek() without the GIL and without the range check; returns the length.
    std::uint64_t seek_nogil(std::uint64_t sample) {
        std::lock_guard lock(mutex_);
        const std::uint64_t total = length_locked();
        // beyond the last sample the decoder stands at the end
        dec_->seek(std::min(sample, total));
        pending_.clear();
        pending_at_ = 0;
        finished_ = false;
        position_ = std::min(sample, total);
        return total;
    }

    // Whether what was read so far met concealed frames or format changes
    // (a part of a parallel decode must not: see decode_parallel).
    bool met_damage() {
        std::lock_guard lock(mutex_);
        return dec_->stats().concealed() != 0 || out_.changes() != 0;
    }
    std::size_t warnings_pending() const noexcept { return warnings_.size(); }
    void drop_warnings() noexcept { warnings_.clear(); }

    // Decodes up to n samples per channel into out (n x channels samples of
    // the format); returns how many were written.  Called with the GIL released.
    std::uint64_t read_into(void* into, std::uint64_t n) {
        std::lock_guard lock(mutex_);
        auto* out = static_cast<std::byte*>(into);
        const auto ch = static_cast<std::uint64_t>(out_.channels()) * unit_;  // bytes per sample frame
        std::uint64_t written = 0;
        const StreamStats before = dec_->stats();
        auto take_pending = [&] {
            const std::uint64_t have = (pending_.size() - pending_at_) / ch;
            const std::uint64_t k = std::min(have, n - written);
            std::memcpy(out + written * ch, pending_.data() + pending_at_, k * ch);
            pending_at_ += k * ch;
            written += k;
            if (pending_at_ == pending_.size()) {
                pending_.clear();
                pending_at_ = 0;
            }
        };
        auto on_frame = [&](const StreamFrame& f) {
            if (f.status != STATUS_OK) return;
            const std::span<const std::byte> pcm = out_.convert(f, begin_, warnings_);
            std::size_t from = 0;
            if (pending_.empty() && written < n) {
                const std::uint64_t k = std::min<std::uint64_t>(pcm.size() / ch, n - written);
                std::memcpy(out + written * ch, pcm.data(), k * ch);
                written += k;
                from = static_cast<std::size_t>(k * ch);
            }
            pending_.insert(pending_.end(), pcm.begin() + static_cast<std::ptrdiff_t>(from), pcm.end());
        };
        while (written < n) {
            if (pending_at_ < pending_.size()) {
                take_pending();
                continue;
            }
            if (finished_) break;
            if (!dec_->step(on_frame)) finished_ = true;
            if (dec_->read_failed()) break;
        }
        note_concealed(before, dec_->stats(), warnings_);
        position_ += written;
        return written;
    }

    // After a call without the GIL: the warnings and a read failure.
    void after_read() {
        if (src_.source->failed()) read_failed(src_);
        emit(warnings_);
    }

    bool at_end() const noexcept { return finished_ && pending_at_ == pending_.size(); }

    py::dict stats() {
        std::lock_guard lock(mutex_);
        py::dict d = stats_dict(dec_->stats());
        d["format_changes"] = out_.changes();
        return d;
    }

    py::dict container() const {
        py::dict d;
        d["offset"] = payload_.offset;
        d["length"] = payload_.length;
        d["id3v2"] = payload_.id3v2_tags;
        d["id3v1"] = payload_.id3v1;
        d["apev2"] = payload_.apev2;
        d["riff"] = payload_.riff;
        return d;
    }

private:
    std::uint64_t length_locked() {
        if (!length_) length_ = dec_->length();
        return *length_;
    }

    opened_source src_;
    StreamOptions options_;
    container::payload payload_;
    std::uint64_t begin_ = 0, end_ = 0;
    std::optional<SeekableDecoder> dec_;
    Output out_;
    std::vector<warning> warnings_;
    std::size_t unit_;                // bytes of a sample
    std::vector<std::byte> pending_;  // decoded, not yet read
    std::size_t pending_at_ = 0;
    bool finished_ = false;
    std::uint64_t position_ = 0;
    std::optional<std::uint64_t> length_;
    std::mutex mutex_;
};

// Fills a new (n, channels) array of the format's dtype from the reader's
// position: the array is allocated once, at its final size, and filled
// without the GIL.
py::array read_array(Reader& r, std::uint64_t n) {
    py::array a = new_pcm_array(r.options(), n, r.channels());
    std::uint64_t got;
    {
        py::gil_scoped_release nogil;
        got = r.read_into(a.mutable_data(), n);
    }
    r.after_read();
    if (got == n) return a;
    const py::object part = a[py::slice(0, static_cast<py::ssize_t>(got), 1)];
    return part.cast<py::array>();
}

// Samples per channel a part of a parallel decode gets at least.
constexpr std::uint64_t min_part_samples = 1152 * 256;

// Fills a[0 .. n) from `from` with `threads` readers at once, each its own
// part: exact, since a seek gives the PCM of the whole decode from there.
// The exceptions are the seek's limits (a concealed frame where a part
// starts; and the channel conversion and its warnings, which follow the
// order of the frames): false when a part met concealment or a format
// change, and the caller decodes serially instead.
bool decode_parallel(Reader& first, int kind, const py::object& obj, int arithmetic, bool check_crc, int conceal,
                     int format, int mono, std::uint64_t from, std::uint64_t n, unsigned threads, void* into) {
    std::vector<std::unique_ptr<Reader>> others;
    for (unsigned i = 1; i < threads; ++i) {
        others.push_back(std::make_unique<Reader>(kind, obj, arithmetic, check_crc, conceal, format, mono, true));
    }
    auto* out = static_cast<std::byte*>(into);
    const auto ch = static_cast<std::uint64_t>(first.channels()) * sample_bytes(first.options());
    std::vector<std::uint64_t> got(threads, 0), want(threads, 0);
    bool fine = true;
    {
        py::gil_scoped_release nogil;
        std::vector<std::thread> pool;
        std::vector<char> failed(threads, 0);
        for (unsigned i = 0; i < threads; ++i) {
            const std::uint64_t a = from + n * i / threads, b = from + n * (i + 1) / threads;
            want[i] = b - a;
            Reader& r = i == 0 ? first : *others[i - 1];
            pool.emplace_back([&, i, a, b] {
                try {
                    r.seek_nogil(a);
                    got[i] = r.read_into(out + (a - from) * ch, b - a);
                } catch (...) {
                    failed[i] = 1;
                }
            });
        }
        for (std::thread& t : pool) t.join();
        for (unsigned i = 0; i < threads; ++i) {
            Reader& r = i == 0 ? first : *others[i - 1];
            if (failed[i] || got[i] != want[i] || r.met_damage()) fine = false;
        }
    }
    for (auto& r : others) r->after_read();  // a read error raises
    first.after_read();
    return fine;
}

// The whole stream, or the slice from start_ns for duration_ns (in
// nanoseconds; negative: not given), at the first frame's rate.
py::tuple decode_source(int kind, const py::object& obj, int arithmetic, bool check_crc, int conceal, int format,
                        int mono, std::int64_t start_ns, std::int64_t duration_ns, unsigned threads) {
    Reader r(kind, obj, arithmetic, check_crc, conceal, format, mono);
    const auto rate = static_cast<std::uint32_t>(r.sample_rate());
    const std::uint64_t total = r.length();
    std::uint64_t from = 0;
    if (start_ns >= 0) {
        from = samples_at(static_cast<std::uint64_t>(start_ns), rate);
        if (from >= total) {
            throw failure(error_kind::argument, "start lies beyond the end of the stream (" + std::to_string(total) +
                                                    " samples per channel)");
        }
        r.seek(from);
    }
    std::uint64_t n = total - from;
    if (duration_ns >= 0) n = std::min(n, samples_at(static_cast<std::uint64_t>(duration_ns), rate));
    // a file object has one position: read by one thread only
    threads = kind == 2 ? 1 : static_cast<unsigned>(std::min<std::uint64_t>(threads, n / min_part_samples));
    if (threads > 1) {
        py::array whole = new_pcm_array(r.options(), n, r.channels());
        if (decode_parallel(r, kind, obj, arithmetic, check_crc, conceal, format, mono, from, n, threads,
                            whole.mutable_data())) {
            return py::make_tuple(whole, r.sample_rate());
        }
        r.drop_warnings();
        r.seek(from);  // serially after all, into the same array
        std::uint64_t got;
        {
            py::gil_scoped_release nogil;
            got = r.read_into(whole.mutable_data(), n);
        }
        r.after_read();
        if (got == n && (duration_ns >= 0 || r.at_end())) return py::make_tuple(whole, r.sample_rate());
        r.seek(from);
    }
    py::array a = read_array(r, n);
    if (duration_ns < 0 && !r.at_end()) {
        // more samples than the frame index counted (not expected): the rest appended
        py::list parts;
        parts.append(a);
        for (;;) {
            py::array more = read_array(r, 1 << 20);
            if (more.shape(0) == 0) break;
            parts.append(more);
        }
        a = py::module_::import("numpy").attr("concatenate")(parts);
    }
    return py::make_tuple(a, r.sample_rate());
}

// ---------------------------------------------------------------------------
// info: the stream's facts.

py::dict header_facts(const frame_header& h, std::size_t length) {
    py::dict d;
    d["sample_rate"] = sample_rate_hz(h);
    d["channels"] = channel_count(h);
    d["version"] = h.id == 0 ? 2 : 1;
    d["layer"] = h.layer;
    d["mode"] = mode_name(h.mode);
    const bool free = h.bitrate_index == 0;
    d["free_format"] = free;
    if (free) {
        // the bitrate the frame length implies
        const double bits = static_cast<double>(length) * 8.0;
        d["bitrate"] = static_cast<std::int64_t>(bits * sample_rate_hz(h) / frame_samples_per_channel(h) + 0.5);
    } else {
        d["bitrate"] = bitrate_kbps(h) * 1000;
    }
    d["crc"] = h.crc_present != 0;
    d["emphasis"] = h.emphasis;
    return d;
}

py::dict info_source(int kind, const py::object& obj, int arithmetic, bool check_crc, bool headers_only) {
    opened_source src = open_source(kind, obj);
    std::vector<warning> warnings;
    const container::payload pl = find_payload(src, warnings);
    const StreamOptions options = stream_options(arithmetic, check_crc, 0);
    const std::uint64_t end = pl.offset + pl.length;

    std::optional<StreamFrame> first;
    std::size_t first_length = 0;
    std::uint64_t frames = 0, samples = 0, crc_frames = 0;
    double seconds = 0;
    bool bitrate_varies = false, mode_varies = false, format_varies = false;
    StreamStats stats;
    auto count = [&](const frame_header& h, std::size_t length) {
        if (!first) {
            first.emplace();
            first->header = h;
            first_length = length;
        } else {
            const frame_header& a = first->header;
            if (h.bitrate_index != a.bitrate_index) bitrate_varies = true;
            if (h.mode != a.mode) mode_varies = true;
            if (sample_rate_hz(h) != sample_rate_hz(a) || channel_count(h) != channel_count(a)) format_varies = true;
        }
        const std::int32_t n = frame_samples_per_channel(h);
        ++frames;
        samples += static_cast<std::uint64_t>(n);
        seconds += static_cast<double>(n) / sample_rate_hz(h);
        if (h.crc_present) ++crc_frames;
    };
    {
        py::gil_scoped_release nogil;
        if (headers_only) {
            cli::header_walk scan(*src.source, pl.offset, end, options);
            StreamFrame f;
            while (scan.next(f)) count(f.header, f.length);
        } else {
            SeekableDecoder dec(*src.source, pl.offset, end, options);
            auto on_frame = [&](const StreamFrame& f) {
                if (f.status == STATUS_OK) count(f.header, f.length);
            };
            while (dec.step(on_frame)) {
            }
            stats = dec.stats();
        }
    }
    if (src.source->failed()) read_failed(src);
    if (!first) {
        throw failure(error_kind::no_audio, pl.length != 0 ? "no decodable frame" : "no MPEG audio in the input");
    }
    py::dict d = header_facts(first->header, first_length);
    d["duration"] = seconds;
    d["frames"] = frames;
    d["samples"] = samples;
    d["crc_frames"] = crc_frames;
    d["bitrate_varies"] = bitrate_varies;
    d["mode_varies"] = mode_varies;
    d["format_varies"] = format_varies;
    py::dict tags;
    tags["id3v2"] = pl.id3v2_tags;
    tags["id3v1"] = pl.id3v1;
    tags["apev2"] = pl.apev2;
    tags["riff"] = pl.riff;
    d["tags"] = tags;
    d["audio_offset"] = pl.offset;
    d["audio_bytes"] = pl.length;
    d["faults"] = headers_only ? py::object(py::none()) : py::object(stats_dict(stats));
    emit(warnings);
    return d;
}

// ---------------------------------------------------------------------------
// PushDecoder: chunks in, one block per frame out.

struct Block {
    std::uint64_t offset = 0;  // stream offset of the frame's sync word
    std::int32_t sample_rate = 0;
    std::int32_t channels = 0;
    bool concealed = false;
    std::string failure;  // concealed: "crc", "allocation" or "scalefactor"
    std::string crc;      // "none", "ok", "mismatch", "ignored"
    std::vector<std::string> tolerated;
    py::object pcm;
};

struct pending_block {
    std::uint64_t offset;
    std::int32_t sample_rate, channels;
    bool concealed;
    std::int32_t failure, crc;
    std::uint32_t tolerated;
    std::vector<std::byte> pcm;  // samples of the decoder's format
};

class PushDecoder {
public:
    PushDecoder(int arithmetic, bool check_crc, int conceal, int format, int mono)
        : options_(stream_options(arithmetic, check_crc, conceal, format, mono)), dec_(options_) {}

    void feed(std::span<const std::uint8_t> data, bool at_end) {
        {
            py::gil_scoped_release nogil;
            std::lock_guard lock(mutex_);
            const StreamStats before = dec_.stats();
            auto on_frame = [&](const StreamFrame& f) {
                if (f.status != STATUS_OK) return;
                out_.push_back({f.offset + skipped_, f.sample_rate, f.pcm_channels, f.concealed, f.failure, f.crc,
                                f.tolerated, std::vector<std::byte>(f.bytes.begin(), f.bytes.end())});
            };
            feed_tags(data, on_frame);
            if (at_end) {
                if (!head_.empty()) {  // fewer bytes than a tag header: audio after all
                    dec_.feed(head_, on_frame);
                    head_.clear();
                }
                dec_.finish(on_frame);
                in_tag_ = 0;
                at_start_ = true;
            }
            note_concealed(before, dec_.stats(), warnings_);
        }
        emit(warnings_);
    }

    // The blocks decoded so far, handed over once.
    std::vector<Block> take() {
        std::vector<pending_block> list;
        {
            std::lock_guard lock(mutex_);
            list.swap(out_);
        }
        std::vector<Block> blocks;
        blocks.reserve(list.size());
        for (pending_block& p : list) {
            Block b;
            b.offset = p.offset;
            b.sample_rate = p.sample_rate;
            b.channels = p.channels;
            b.concealed = p.concealed;
            if (p.concealed) {
                b.failure = p.failure == KAVOMAD2X_BAD_CRC          ? "crc"
                            : p.failure == KAVOMAD2X_BAD_ALLOCATION ? "allocation"
                                                                    : "scalefactor";
            }
            constexpr const char* crc_names[4] = {"none", "ok", "mismatch", "ignored"};
            b.crc = p.crc >= 0 && p.crc < 4 ? crc_names[p.crc] : "none";
            if (p.tolerated & KAVOMAD2X_TOLERATE_SCALEFACTOR_63) b.tolerated.emplace_back("scalefactor63");
            if (p.tolerated & KAVOMAD2X_TOLERATE_MODE_BITRATE) b.tolerated.emplace_back("mode_bitrate");
            if (p.tolerated & KAVOMAD2X_TOLERATE_FREE_FORMAT) b.tolerated.emplace_back("free_format");
            if (p.tolerated & KAVOMAD2X_TOLERATE_LSF) b.tolerated.emplace_back("lsf");
            const std::size_t frame = static_cast<std::size_t>(p.channels) * sample_bytes(options_);
            py::array a = new_pcm_array(options_, p.pcm.size() / frame, p.channels);
            std::memcpy(a.mutable_data(), p.pcm.data(), p.pcm.size());
            b.pcm = std::move(a);
            blocks.push_back(std::move(b));
        }
        return blocks;
    }

    py::dict stats() {
        std::lock_guard lock(mutex_);
        py::dict d = stats_dict(dec_.stats());
        d["tag_bytes"] = tag_bytes_;
        return d;
    }

    std::uint64_t bytes_fed() {
        std::lock_guard lock(mutex_);
        return dec_.bytes_fed() + skipped_;
    }

    void reset() {
        std::lock_guard lock(mutex_);
        dec_.reset();
        out_.clear();
        head_.clear();
        in_tag_ = 0;
        at_start_ = true;
        skipped_ = tag_bytes_ = 0;
    }

private:
    // ID3v2 tags at the start of a stream are skipped as they stream by (as
    // the tool does on standard input); the rest goes to the stream decoder.
    template <class OnFrame>
    void feed_tags(std::span<const std::uint8_t> data, OnFrame& on_frame) {
        while (!data.empty()) {
            if (in_tag_ > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in_tag_, data.size()));
                in_tag_ -= n;
                skipped_ += n;
                tag_bytes_ += n;
                data = data.subspan(n);
                continue;
            }
            if (!at_start_) {
                dec_.feed(data, on_frame);
                return;
            }
            // the first 10 bytes of a stream (or after a tag) decide
            const std::size_t n = std::min<std::size_t>(10 - head_.size(), data.size());
            head_.insert(head_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
            data = data.subspan(n);
            if (head_.size() < 10) return;
            const std::size_t tag = container::id3v2_tag_size(head_.data());
            if (tag != 0) {
                in_tag_ = tag - 10;
                skipped_ += 10;
                tag_bytes_ += 10;
            } else {
                at_start_ = false;
                dec_.feed(head_, on_frame);
            }
            head_.clear();
        }
    }

    StreamOptions options_;
    StreamDecoder dec_;
    std::vector<pending_block> out_;
    std::vector<warning> warnings_;
    std::vector<std::uint8_t> head_;
    std::uint64_t in_tag_ = 0;
    bool at_start_ = true;
    std::uint64_t skipped_ = 0;  // tag bytes before the stream decoder's offset 0
    std::uint64_t tag_bytes_ = 0;
    std::mutex mutex_;
};

}  // namespace
}  // namespace kavomad2::python

PYBIND11_MODULE(_kavomad2, m) {
    using namespace kavomad2::python;
    m.doc() = "The compiled half of kavomad2 (use the kavomad2 package, not this module).";

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const failure& e) {
            py::object cls;
            py::object value;
            switch (e.kind) {
                case error_kind::no_audio:
                    cls = errors_attr("NoAudioError");
                    value = cls(e.what());
                    break;
                case error_kind::argument:
                    cls = errors_attr("ArgumentError");
                    value = cls(e.what());
                    break;
                case error_kind::io:
                    cls = errors_attr("ReadError");
                    value = e.filename.empty() ? cls(e.error_number, e.what())
                                               : cls(e.error_number, e.what(), py::bytes(e.filename));
                    break;
            }
            PyErr_SetObject(cls.ptr(), value.ptr());
        }
    });

    py::class_<Reader>(m, "Reader")
        .def(py::init<int, const py::object&, int, bool, int, int, int>())
        .def_property_readonly("sample_rate", &Reader::sample_rate)
        .def_property_readonly("channels", &Reader::channels)
        .def("length",
             [](Reader& r) {
                 std::uint64_t n;
                 {
                     py::gil_scoped_release nogil;
                     n = r.length();
                 }
                 r.after_read();
                 return n;
             })
        .def("tell", &Reader::tell)
        .def("seek", &Reader::seek)
        .def("read", &read_array)
        .def("at_end", &Reader::at_end)
        .def("stats", &Reader::stats)
        .def("container", &Reader::container);

    py::class_<Block>(m, "Block")
        .def_readonly("offset", &Block::offset)
        .def_readonly("sample_rate", &Block::sample_rate)
        .def_readonly("channels", &Block::channels)
        .def_readonly("concealed", &Block::concealed)
        .def_property_readonly(
            "failure", [](const Block& b) { return b.failure.empty() ? py::object(py::none()) : py::str(b.failure); })
        .def_readonly("crc", &Block::crc)
        .def_readonly("tolerated", &Block::tolerated)
        .def_readonly("pcm", &Block::pcm)
        .def("__repr__", [](const Block& b) {
            return "<kavomad2.Block offset=" + std::to_string(b.offset) + " " + std::to_string(b.sample_rate) + " Hz " +
                   std::to_string(b.channels) + " ch" + (b.concealed ? " concealed" : "") + ">";
        });

    py::class_<PushDecoder>(m, "PushDecoder")
        .def(py::init<int, bool, int, int, int>())
        .def("feed",
             [](PushDecoder& d, const py::buffer& data, bool at_end) {
                 Py_buffer view;
                 if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
                 try {
                     d.feed({static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len)}, at_end);
                 } catch (...) {
                     PyBuffer_Release(&view);
                     throw;
                 }
                 PyBuffer_Release(&view);
             })
        .def("take", &PushDecoder::take)
        .def("stats", &PushDecoder::stats)
        .def("bytes_fed", &PushDecoder::bytes_fed)
        .def("reset", &PushDecoder::reset);

    m.def("decode", &decode_source);
    m.def("info", &info_source);
    m.attr("formats") = py::make_tuple("s16", "s24", "s32", "f32");
    m.attr("max_frame_samples") = static_cast<int>(kavomad2::max_frame_samples);
}
