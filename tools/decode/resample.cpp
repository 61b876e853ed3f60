/*
 * Converts interleaved PCM between sample rates with libsoxr, appending the result to the caller's
 * vector. start() sets up a converter in impl_, process() feeds it block by block, and finish()
 * draws out what the filter still holds and frees it. A null impl_ means no conversion is running:
 * process() and finish() then append nothing, also after a start() with equal rates. Builds
 * without KAVOMAD2_HAVE_SOXR accept equal rates only.
 */
#include "resample.hpp"

#include <algorithm>
#include <type_traits>

#if defined(KAVOMAD2_HAVE_SOXR)
#include <dlfcn.h>
#include <soxr.h>
#endif

namespace kavomad2::cli {

namespace {

// s24 goes through the converter as 32-bit integers scaled by 256.
constexpr std::int32_t s24_max = (1 << 23) - 1;
// The sum is taken in 64 bits because adding 128 near the top of the 32-bit range would overflow.
// 384 (1.5 scaled) gives 512 >> 8 = 2, and -384 gives -1. The largest 32-bit value rounds to
// 8388608, one past s24_max, hence the clamp.
inline std::int32_t from_scaled_s24(std::int32_t v) {
    const std::int64_t r = (static_cast<std::int64_t>(v) + 128) >> 8;  // to nearest, halves up
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, -s24_max - 1, s24_max));
}

}  // namespace

#if defined(KAVOMAD2_HAVE_SOXR)

namespace {

// libsoxr is loaded on the first rate change only: it and the threading
// runtime it links would cost every decode their loading time.
struct soxr_functions {
    // decltype takes the signatures from soxr.h without calling the functions, so the program
    // needs no link to the library.
    decltype(&::soxr_create) create = nullptr;
    decltype(&::soxr_process) process = nullptr;
    decltype(&::soxr_delete) remove = nullptr;
    decltype(&::soxr_io_spec) io_spec = nullptr;
    decltype(&::soxr_quality_spec) quality_spec = nullptr;
    decltype(&::soxr_runtime_spec) runtime_spec = nullptr;
    bool loaded = false;
};

// The static is initialised once, even with several threads calling, and a failed load is
// remembered too. The library is not closed again, so the pointers stay valid.
const soxr_functions& soxr() {
    static const soxr_functions f = [] {
        soxr_functions g;
        void* lib = ::dlopen("libsoxr.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return g;
        g.create = reinterpret_cast<decltype(g.create)>(::dlsym(lib, "soxr_create"));
        g.process = reinterpret_cast<decltype(g.process)>(::dlsym(lib, "soxr_process"));
        g.remove = reinterpret_cast<decltype(g.remove)>(::dlsym(lib, "soxr_delete"));
        g.io_spec = reinterpret_cast<decltype(g.io_spec)>(::dlsym(lib, "soxr_io_spec"));
        g.quality_spec = reinterpret_cast<decltype(g.quality_spec)>(::dlsym(lib, "soxr_quality_spec"));
        g.runtime_spec = reinterpret_cast<decltype(g.runtime_spec)>(::dlsym(lib, "soxr_runtime_spec"));
        // One missing symbol makes the whole table count as not loaded.
        g.loaded = g.create && g.process && g.remove && g.io_spec && g.quality_spec && g.runtime_spec;
        return g;
    }();
    return f;
}

}  // namespace

struct resampler::impl {
    soxr_t soxr = nullptr;
    unsigned channels = 0;
    // Output frames per input frame, from which process() sizes its output.
    double ratio = 1.0;
    sample_format format = sample_format::s16;
    std::vector<std::int32_t> scaled;  // s24 input scaled to 32 bits
};

// Asking this loads the library if nothing has done so yet.
bool resampler::available() noexcept { return soxr().loaded; }
const char* resampler::unavailable_reason() noexcept {
    return "the rate converter libsoxr.so.0 (package libsoxr0) could not be loaded";
}

template <class Sample>
bool resampler::start(std::uint32_t in_rate, std::uint32_t out_rate, unsigned channels, sample_format format,
                      std::vector<Sample>& out) {
    // The tail of a previous conversion goes to `out` first, so `out` must have the sample type of
    // that conversion too. impl_ is null from here until the new converter exists, also when false
    // is returned.
    finish(out);
    if (in_rate == out_rate) return true;
    const soxr_functions& x = soxr();
    if (!x.loaded) return false;
    // no dither (it is random): the same samples on every run
    const soxr_datatype_t type = format == sample_format::s16   ? SOXR_INT16_I
                                 : format == sample_format::f32 ? SOXR_FLOAT32_I
                                                                : SOXR_INT32_I;
    soxr_io_spec_t io = x.io_spec(type, type);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t q = x.quality_spec(format == sample_format::s16 ? SOXR_HQ : SOXR_VHQ, 0);
    const soxr_runtime_spec_t run = x.runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t s = x.create(in_rate, out_rate, channels, &error, &io, &q, &run);
    if (error != nullptr || s == nullptr) return false;
    impl_ = new impl{s, channels, static_cast<double>(out_rate) / in_rate, format, {}};
    return true;
}

// Counts are in frames, not samples. A null `in` tells libsoxr that the input has ended. The
// buffers are untyped here, so Sample must fit the format given to start().
std::size_t resampler::run(const void* in, std::size_t frames, void* out, std::size_t room) {
    std::size_t used = 0, made = 0;
    soxr().process(impl_->soxr, in, frames, in != nullptr ? &used : nullptr, out, room, &made);
    return made;
}

// Needs a non-null impl_; clearing it keeps the destructor from freeing the converter again.
void resampler::stop() {
    soxr().remove(impl_->soxr);
    delete impl_;
    impl_ = nullptr;
}

#else

struct resampler::impl {
    unsigned channels = 0;
    double ratio = 1.0;
    sample_format format = sample_format::s16;
    std::vector<std::int32_t> scaled;
};
bool resampler::available() noexcept { return false; }
const char* resampler::unavailable_reason() noexcept { return "this build does not convert rates"; }
template <class Sample>
bool resampler::start(std::uint32_t in_rate, std::uint32_t out_rate, unsigned, sample_format, std::vector<Sample>&) {
    return in_rate == out_rate;
}
std::size_t resampler::run(const void*, std::size_t, void*, std::size_t) { return 0; }
void resampler::stop() {}

#endif

resampler::resampler() = default;
// Frees without draining: the tail is lost unless finish() ran before.
resampler::~resampler() {
    if (impl_ != nullptr) stop();
}

template <class Sample>
void resampler::process(std::span<const Sample> in, std::vector<Sample>& out) {
    if (impl_ == nullptr) return;
    const std::size_t frames = in.size() / impl_->channels;
    // For 1152 frames from 44100 to 48000 Hz the product is 1253.9, cut to 1253, plus 64 spare
    // frames: room for 1317.
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(frames) * impl_->ratio) + 64;
    const std::size_t at = out.size();
    // Grown first because the converter writes straight into the vector, then cut to what was
    // made. This may reallocate, so `in` must not point into `out`.
    out.resize(at + room * impl_->channels);
    const void* from = in.data();
    if constexpr (std::is_same_v<Sample, std::int32_t>) {
        if (impl_->format == sample_format::s24) {
            impl_->scaled.resize(in.size());
            // Values within 24 bits fit: -8388608 * 256 is exactly the lowest 32-bit integer.
            for (std::size_t i = 0; i < in.size(); ++i) impl_->scaled[i] = in[i] * 256;
            from = impl_->scaled.data();
        }
    }
    const std::size_t made = run(from, frames, out.data() + at, room);
    out.resize(at + made * impl_->channels);
    if constexpr (std::is_same_v<Sample, std::int32_t>) {
        if (impl_->format == sample_format::s24) {
            // Starts at `at`, since earlier samples in `out` are already back in 24-bit scale.
            for (std::size_t i = at; i < out.size(); ++i) out[i] = from_scaled_s24(out[i]);
        }
    }
}

template <class Sample>
void resampler::finish(std::vector<Sample>& out) {
    if (impl_ == nullptr) return;
    // the samples still inside the filter
    for (;;) {
        constexpr std::size_t room = 4096;
        const std::size_t at = out.size();
        out.resize(at + room * impl_->channels);
        const std::size_t made = run(nullptr, 0, out.data() + at, room);
        out.resize(at + made * impl_->channels);
        if constexpr (std::is_same_v<Sample, std::int32_t>) {
            if (impl_->format == sample_format::s24) {
                for (std::size_t i = at; i < out.size(); ++i) out[i] = from_scaled_s24(out[i]);
            }
        }
        // Only an empty pass ends the loop, as the tail may exceed one block.
        if (made == 0) break;
    }
    stop();
}

// The templates are defined in this source file, so other files can link only to the sample types
// instantiated here.
#define KAVOMAD2_RESAMPLER_FOR(Sample)                                                                           \
    template bool resampler::start(std::uint32_t, std::uint32_t, unsigned, sample_format, std::vector<Sample>&); \
    template void resampler::process(std::span<const Sample>, std::vector<Sample>&);                             \
    template void resampler::finish(std::vector<Sample>&);
KAVOMAD2_RESAMPLER_FOR(std::int16_t)
KAVOMAD2_RESAMPLER_FOR(std::int32_t)
KAVOMAD2_RESAMPLER_FOR(float)
#undef KAVOMAD2_RESAMPLER_FOR

}  // namespace kavomad2::cli
