// Windowing, MMX.  For four output samples p and a tap pair s, the four ring
// values of the first run (position p + 128 s) and of the second (p + 96 + 128 s)
// are interleaved into (first, second) pairs, which meet the coefficient pairs
// of the window table in pmaddwd: each 32-bit lane collects one output sample.  One
// pass over the eight tap pairs completes a group of eight samples.  Every run
// of eight starts at a multiple of eight, so masking its start with 1023 is all
// the ring addressing needs.  The lanes wrap as the scalar sum does; packssdw
// is the final sat16.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)

#include "common/x86/mmx.hpp"
#include "synth/window_lanes.hpp"
#include "synth/x86/kernels_mmx.hpp"

namespace kavomad2::synth::x86 {
namespace {

using kavomad2::x86::mmx::load;
using kavomad2::x86::mmx::store;

// Output samples 8 g .. 8 g + 3 (first) and 8 g + 4 .. 8 g + 7 (second).
inline void window_group(const std::int16_t* window_table, const std::int16_t* ring, std::int32_t position, int g,
                         __m64& first, __m64& second) noexcept {
    const std::int16_t* w = window_table + 128 * g;
    __m64 acc[4] = {_mm_setzero_si64(), _mm_setzero_si64(), _mm_setzero_si64(), _mm_setzero_si64()};
    for (int s = 0; s < 8; ++s) {
        const std::int16_t* a = ring + ((position + 8 * g + 128 * s) & 1023);
        const std::int16_t* b = ring + ((position + 8 * g + 96 + 128 * s) & 1023);
        for (int h = 0; h < 2; ++h) {
            const __m64 va = load(a + 4 * h);
            const __m64 vb = load(b + 4 * h);
            const std::int16_t* c = w + 16 * s + 8 * h;
            acc[2 * h] = _mm_add_pi32(acc[2 * h], _mm_madd_pi16(_mm_unpacklo_pi16(va, vb), load(c)));
            acc[2 * h + 1] = _mm_add_pi32(acc[2 * h + 1], _mm_madd_pi16(_mm_unpackhi_pi16(va, vb), load(c + 4)));
        }
    }
    first = _mm_packs_pi32(_mm_srai_pi32(acc[0], 11), _mm_srai_pi32(acc[1], 11));
    second = _mm_packs_pi32(_mm_srai_pi32(acc[2], 11), _mm_srai_pi32(acc[3], 11));
}

}  // namespace

void window_set_mmx(const std::int16_t* ring, std::int16_t* dest, std::int32_t position) noexcept {
    const std::int16_t* window_table = builtin_window_table.data();
    for (int g = 0; g < 4; ++g) {
        __m64 first, second;
        window_group(window_table, ring, position, g, first, second);
        store(dest + 8 * g, first);
        store(dest + 8 * g + 4, second);
    }
    _mm_empty();
}

void window_set_pair_mmx(const std::int16_t* ring0, const std::int16_t* ring1, std::int16_t* out, std::int32_t position,
                         std::int16_t* stage) noexcept {
    const std::int16_t* window_table = builtin_window_table.data();
    for (int g = 0; g < 4; ++g) {
        __m64 left[2], right[2];
        window_group(window_table, ring0, position, g, left[0], left[1]);
        window_group(window_table, ring1, position, g, right[0], right[1]);
        for (int h = 0; h < 2; ++h) {
            store(stage + 8 * g + 4 * h, left[h]);
            store(out + 16 * g + 8 * h, _mm_unpacklo_pi16(left[h], right[h]));
            store(out + 16 * g + 8 * h + 4, _mm_unpackhi_pi16(left[h], right[h]));
        }
    }
    _mm_empty();
}

}  // namespace kavomad2::synth::x86

#endif
