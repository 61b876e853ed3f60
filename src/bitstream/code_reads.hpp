// The sample code words of a set or granule, read from a list planned once
// per frame.
//
// The allocation of a frame is fixed for all its sets (Layer I) or granules
// (Layer II), so the order, the widths and the bit positions of the code words
// within a set or granule are too: the layer code lists them once, in stream
// order, and each set or granule is then read without table lookups, every
// word at its known distance from the first bit, so that no read waits for the
// one before it.  Three code words of one subband (Layer II,
// ungrouped, at most 3 x 16 bits) are taken from one 8-byte big-endian load:
// from bit offset b < 8 they end by bit 55, so each is the same n bits that
// br_get_bits would give from its own 4-byte load.  The reader's region must
// stay readable 8 bytes past any position a frame reaches (the frame driver's
// read limit provides it).
#pragma once

#include <cstdint>
#include <cstring>

#include "bitstream/bit_reader.hpp"
#include "common/frame_arrays.hpp"

namespace kavomad2::bitstream {

// One coded subband and channel.
struct code_read {
    std::uint8_t bits;    // width of each code word, 2..16
    std::uint8_t words;   // 1, or 3 (three samples of an ungrouped Layer II subband)
    std::uint8_t index;   // 32 x channel + subband
    std::uint8_t copy;    // 1: the codes serve channel 1 too (joint stereo above the bound)
    std::uint16_t start;  // bits from the first bit of the set or granule; filled by finish_plan
};

// A read as read_codes performs it: at a known bit, with the shift counts
// that take its one or three words out of a left-justified 64-bit load.
struct placed_read {
    std::uint16_t start;
    std::uint8_t index;      // 32 x channel + subband
    std::uint8_t shift1;     // 64 - n: the first word
    std::uint8_t shift2;     // 64 - 2 n: the second, masked
    std::uint8_t shift3;     // 64 - 3 n: the third, masked
    std::uint16_t mask;      // 2^n - 1
};

// The reads by kind: three words or one, each with or without a copy to
// channel 1, so that the loops of read_codes have no branch.
struct code_plan {
    code_read reads[64];  // in stream order
    std::int32_t count;
    // filled by finish_plan
    std::int32_t total_bits;  // of one set or granule
    placed_read placed[4][64];  // [three words, three with copy, one word, one with copy]
    std::int32_t placed_count[4];
};

// Fills the bit positions and the placed reads once the reads are listed.
inline void finish_plan(code_plan& plan) noexcept {
    std::int32_t at = 0;
    for (auto& c : plan.placed_count) c = 0;
    for (std::int32_t i = 0; i < plan.count; ++i) {
        code_read& r = plan.reads[i];
        r.start = static_cast<std::uint16_t>(at);
        const int n = r.bits;
        const placed_read p{r.start, r.index, static_cast<std::uint8_t>(64 - n),
                            static_cast<std::uint8_t>(r.words == 3 ? 64 - 2 * n : 0),
                            static_cast<std::uint8_t>(r.words == 3 ? 64 - 3 * n : 0),
                            static_cast<std::uint16_t>((1u << n) - 1u)};
        const int kind = (r.words == 3 ? 0 : 2) + (r.copy != 0 ? 1 : 0);
        plan.placed[kind][plan.placed_count[kind]++] = p;
        at += n * r.words;  // at most 64 x 48 bits
    }
    plan.total_bits = at;
}

inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
#if defined(__GNUC__)
    return __builtin_bswap64(w);
#else
    w = ((w & 0x00000000FFFFFFFFull) << 32) | (w >> 32);
    w = ((w & 0x0000FFFF0000FFFFull) << 16) | ((w & 0xFFFF0000FFFF0000ull) >> 16);
    return ((w & 0x00FF00FF00FF00FFull) << 8) | ((w & 0xFF00FF00FF00FF00ull) >> 8);
#endif
}

#if defined(__GNUC__)
#define KAVOMAD2_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define KAVOMAD2_ALWAYS_INLINE inline
#endif

namespace detail {

// The words of one placed read, left-justified at bit `bit` of base.
template <bool Three, bool Copy>
KAVOMAD2_ALWAYS_INLINE void read_placed(std::int32_t* c, const placed_read* reads, std::int32_t count,
                                        const std::uint8_t* base, std::uint32_t first) noexcept {
    for (std::int32_t i = 0; i < count; ++i) {
        const placed_read r = reads[i];
        const std::uint32_t bit = first + r.start;
        const std::uint64_t w = load_be64(base + (bit >> 3)) << (bit & 7);
        const auto a = static_cast<std::int32_t>(w >> r.shift1);
        c[r.index] = a;
        if constexpr (Copy) c[r.index + 32] = a;
        if constexpr (Three) {
            const auto b = static_cast<std::int32_t>(static_cast<std::uint32_t>(w >> r.shift2) & r.mask);
            const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(w >> r.shift3) & r.mask);
            c[64 + r.index] = b;
            c[128 + r.index] = d;
            if constexpr (Copy) {
                c[64 + 32 + r.index] = b;
                c[128 + 32 + r.index] = d;
            }
        }
    }
}

}  // namespace detail

// Reads the planned code words into sample_codes [sample][channel][subband]:
// one word to sample 0, three to samples 0, 1, 2.  Elements not in the plan are
// not written.  The reader ends after the set's or granule's last bit.  (The
// 8-byte load serves the single words too: n <= 16 bits from offset 7.)
KAVOMAD2_ALWAYS_INLINE void read_codes(three_parts& sample_codes, const code_plan& plan, bit_reader& br) noexcept {
    const std::uint8_t* const base = br.position;
    const auto first = static_cast<std::uint32_t>(br.bit_offset);
    std::int32_t* c = &sample_codes[0][0][0];
    detail::read_placed<true, false>(c, plan.placed[0], plan.placed_count[0], base, first);
    detail::read_placed<true, true>(c, plan.placed[1], plan.placed_count[1], base, first);
    detail::read_placed<false, false>(c, plan.placed[2], plan.placed_count[2], base, first);
    detail::read_placed<false, true>(c, plan.placed[3], plan.placed_count[3], base, first);
    const std::uint32_t end = first + static_cast<std::uint32_t>(plan.total_bits);
    br.position = base + (end >> 3);
    br.bit_offset = static_cast<std::int32_t>(end & 7);
}

// read_codes as a kernel of its own (compiled for BMI2 at the AVX2 level).
using read_codes_fn = void (*)(three_parts& sample_codes, const code_plan& plan, bit_reader& br) noexcept;
void read_codes_scalar(three_parts& sample_codes, const code_plan& plan, bit_reader& br) noexcept;

}  // namespace kavomad2::bitstream
