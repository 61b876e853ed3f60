// Windowing, NEON.  The scalar kernel's runs (synth/window.cpp): for a group
// of eight output samples and each of the sixteen runs, eight ring values
// times eight coefficients of the run, widened and added into two vectors of
// four 32-bit sums (multiply-accumulate long: exact products, sums wrapping
// modulo 2^32 as the scalar's do).  Every run of a group starts at a multiple
// of eight, so masking the start with 1023 is all the ring addressing needs.
// The saturating narrowing shift by 11 is the scalar's sat16(sum >> 11).
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_NEON)

#include <arm_neon.h>

#include <array>
#include <cstddef>

#include "synth/arm/kernels_neon.hpp"
#include "synth/kernels.hpp"
#include "synth/window_lanes.hpp"

namespace kavomad2::synth::arm {
namespace {

// The window table by run: entry 32 t + p is the coefficient of output p for
// run t = 2 s + h (h = 0 the run at 128 s, h = 1 the one at 96 + 128 s).
constexpr std::array<std::int16_t, 512> make_runs() noexcept {
    std::array<std::int16_t, 512> t{};
    for (int run = 0; run < 16; ++run) {
        for (int p = 0; p < 32; ++p) {
            t[static_cast<std::size_t>(32 * run + p)] = builtin_window_table[static_cast<std::size_t>(
                128 * (p >> 3) + 16 * (run >> 1) + 2 * (p & 7) + (run & 1))];
        }
    }
    return t;
}

alignas(64) constexpr std::array<std::int16_t, 512> runs = make_runs();

// The sums of outputs 8 g .. 8 g + 7 of one ring, saturated to 16 bits.
inline int16x8_t window_group(const std::int16_t* ring, std::int32_t position, int g) noexcept {
    int32x4_t lo = vdupq_n_s32(0);
    int32x4_t hi = vdupq_n_s32(0);
    for (int s = 0; s < 8; ++s) {
        const int16x8_t a = vld1q_s16(ring + ((position + 8 * g + 128 * s) & 1023));
        const int16x8_t b = vld1q_s16(ring + ((position + 8 * g + 96 + 128 * s) & 1023));
        const int16x8_t wa = vld1q_s16(runs.data() + 64 * s + 8 * g);
        const int16x8_t wb = vld1q_s16(runs.data() + 64 * s + 32 + 8 * g);
        lo = vmlal_s16(lo, vget_low_s16(a), vget_low_s16(wa));
        hi = vmlal_s16(hi, vget_high_s16(a), vget_high_s16(wa));
        lo = vmlal_s16(lo, vget_low_s16(b), vget_low_s16(wb));
        hi = vmlal_s16(hi, vget_high_s16(b), vget_high_s16(wb));
    }
    return vcombine_s16(vqshrn_n_s32(lo, 11), vqshrn_n_s32(hi, 11));
}

// Outputs 8 g .. 8 g + 7 of two rings, each coefficient vector loaded once.
inline void window_group_pair(const std::int16_t* ring0, const std::int16_t* ring1, std::int32_t position, int g,
                              int16x8_t& out0, int16x8_t& out1) noexcept {
    int32x4_t lo0 = vdupq_n_s32(0), hi0 = vdupq_n_s32(0);
    int32x4_t lo1 = vdupq_n_s32(0), hi1 = vdupq_n_s32(0);
    for (int s = 0; s < 8; ++s) {
        const std::int32_t pa = (position + 8 * g + 128 * s) & 1023;
        const std::int32_t pb = (position + 8 * g + 96 + 128 * s) & 1023;
        const int16x8_t wa = vld1q_s16(runs.data() + 64 * s + 8 * g);
        const int16x8_t wb = vld1q_s16(runs.data() + 64 * s + 32 + 8 * g);
        const int16x8_t a0 = vld1q_s16(ring0 + pa), b0 = vld1q_s16(ring0 + pb);
        const int16x8_t a1 = vld1q_s16(ring1 + pa), b1 = vld1q_s16(ring1 + pb);
        lo0 = vmlal_s16(lo0, vget_low_s16(a0), vget_low_s16(wa));
        hi0 = vmlal_s16(hi0, vget_high_s16(a0), vget_high_s16(wa));
        lo1 = vmlal_s16(lo1, vget_low_s16(a1), vget_low_s16(wa));
        hi1 = vmlal_s16(hi1, vget_high_s16(a1), vget_high_s16(wa));
        lo0 = vmlal_s16(lo0, vget_low_s16(b0), vget_low_s16(wb));
        hi0 = vmlal_s16(hi0, vget_high_s16(b0), vget_high_s16(wb));
        lo1 = vmlal_s16(lo1, vget_low_s16(b1), vget_low_s16(wb));
        hi1 = vmlal_s16(hi1, vget_high_s16(b1), vget_high_s16(wb));
    }
    out0 = vcombine_s16(vqshrn_n_s32(lo0, 11), vqshrn_n_s32(hi0, 11));
    out1 = vcombine_s16(vqshrn_n_s32(lo1, 11), vqshrn_n_s32(hi1, 11));
}

}  // namespace

void window_set_neon(const std::int16_t* ring, std::int16_t* dest, std::int32_t position) noexcept {
    for (int g = 0; g < 4; ++g) vst1q_s16(dest + 8 * g, window_group(ring, position, g));
}

void window_set_pair_neon(const std::int16_t* ring0, const std::int16_t* ring1, std::int16_t* out,
                          std::int32_t position, std::int16_t* stage) noexcept {
    for (int g = 0; g < 4; ++g) {
        int16x8x2_t lr;
        window_group_pair(ring0, ring1, position, g, lr.val[0], lr.val[1]);
        vst1q_s16(stage + 8 * g, lr.val[0]);
        vst2q_s16(out + 16 * g, lr);  // out[2p] left, out[2p + 1] right
    }
}

}  // namespace kavomad2::synth::arm

#endif
