#include "resample.hpp"

#if defined(KAVOMAD2_HAVE_SOXR)
#include <dlfcn.h>
#include <soxr.h>
#endif

namespace kavomad2::cli {

#if defined(KAVOMAD2_HAVE_SOXR)

namespace {

// libsoxr is loaded on the first rate change only: it and the threading
// runtime it links would cost every decode their loading time.
struct soxr_functions {
    decltype(&::soxr_create) create = nullptr;
    decltype(&::soxr_process) process = nullptr;
    decltype(&::soxr_delete) remove = nullptr;
    decltype(&::soxr_io_spec) io_spec = nullptr;
    decltype(&::soxr_quality_spec) quality_spec = nullptr;
    decltype(&::soxr_runtime_spec) runtime_spec = nullptr;
    bool loaded = false;
};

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
        g.loaded = g.create && g.process && g.remove && g.io_spec && g.quality_spec && g.runtime_spec;
        return g;
    }();
    return f;
}

}  // namespace

struct resampler::impl {
    soxr_t soxr = nullptr;
    unsigned channels = 0;
    double ratio = 1.0;
};

resampler::resampler() = default;
resampler::~resampler() {
    std::vector<std::int16_t> drop;
    finish(drop);
}

bool resampler::available() noexcept { return soxr().loaded; }
const char* resampler::unavailable_reason() noexcept {
    return "the rate converter libsoxr.so.0 (package libsoxr0) could not be loaded";
}

bool resampler::start(std::uint32_t in_rate, std::uint32_t out_rate, unsigned channels,
                      std::vector<std::int16_t>& out) {
    finish(out);
    if (in_rate == out_rate) return true;
    const soxr_functions& x = soxr();
    if (!x.loaded) return false;
    // no dither (it is random): the same samples on every run
    soxr_io_spec_t io = x.io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t q = x.quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t run = x.runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t s = x.create(in_rate, out_rate, channels, &error, &io, &q, &run);
    if (error != nullptr || s == nullptr) return false;
    impl_ = new impl{s, channels, static_cast<double>(out_rate) / in_rate};
    return true;
}

void resampler::process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out) {
    if (impl_ == nullptr) return;
    const std::size_t frames = in.size() / impl_->channels;
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(frames) * impl_->ratio) + 64;
    const std::size_t at = out.size();
    out.resize(at + room * impl_->channels);
    std::size_t used = 0, made = 0;
    soxr().process(impl_->soxr, in.data(), frames, &used, out.data() + at, room, &made);
    out.resize(at + made * impl_->channels);
}

void resampler::finish(std::vector<std::int16_t>& out) {
    if (impl_ == nullptr) return;
    // the samples still inside the filter
    for (;;) {
        constexpr std::size_t room = 4096;
        const std::size_t at = out.size();
        out.resize(at + room * impl_->channels);
        std::size_t made = 0;
        soxr().process(impl_->soxr, nullptr, 0, nullptr, out.data() + at, room, &made);
        out.resize(at + made * impl_->channels);
        if (made == 0) break;
    }
    soxr().remove(impl_->soxr);
    delete impl_;
    impl_ = nullptr;
}

#else

struct resampler::impl {};
resampler::resampler() = default;
resampler::~resampler() = default;
bool resampler::available() noexcept { return false; }
const char* resampler::unavailable_reason() noexcept { return "this build does not convert rates"; }
bool resampler::start(std::uint32_t, std::uint32_t, unsigned, std::vector<std::int16_t>&) { return false; }
void resampler::process(std::span<const std::int16_t>, std::vector<std::int16_t>&) {}
void resampler::finish(std::vector<std::int16_t>&) {}

#endif

}  // namespace kavomad2::cli
