#include "resample.hpp"

#if defined(KAVOMAD2_HAVE_SOXR)
#include <soxr.h>
#endif

namespace kavomad2::cli {

#if defined(KAVOMAD2_HAVE_SOXR)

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

bool resampler::available() noexcept { return true; }

bool resampler::start(std::uint32_t in_rate, std::uint32_t out_rate, unsigned channels,
                      std::vector<std::int16_t>& out) {
    finish(out);
    if (in_rate == out_rate) return true;
    // no dither (it is random): the same samples on every run
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t run = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(in_rate, out_rate, channels, &error, &io, &q, &run);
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
    soxr_process(impl_->soxr, in.data(), frames, &used, out.data() + at, room, &made);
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
        soxr_process(impl_->soxr, nullptr, 0, nullptr, out.data() + at, room, &made);
        out.resize(at + made * impl_->channels);
        if (made == 0) break;
    }
    soxr_delete(impl_->soxr);
    delete impl_;
    impl_ = nullptr;
}

#else

struct resampler::impl {};
resampler::resampler() = default;
resampler::~resampler() = default;
bool resampler::available() noexcept { return false; }
bool resampler::start(std::uint32_t, std::uint32_t, unsigned, std::vector<std::int16_t>&) { return false; }
void resampler::process(std::span<const std::int16_t>, std::vector<std::int16_t>&) {}
void resampler::finish(std::vector<std::int16_t>&) {}

#endif

}  // namespace kavomad2::cli
