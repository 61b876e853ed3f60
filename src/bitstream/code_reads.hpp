// The sample code words of a Layer II granule, read from a list planned once
// per frame.
//
// The allocation of a frame is fixed for all its granules, so the order, the
// widths and the bit positions of the code words within a granule are too:
// the frame plan (layer2/granule.hpp) lists them once, in stream order, and
// each granule is then read without table lookups, every
// word at its known distance from the first bit, so that no read waits for the
// one before it.  Three code words of one subband (Layer II,
// ungrouped, at most 3 x 16 bits) are taken from one 8-byte big-endian load:
// from bit offset b < 8 they end by bit 55, so each is the same n bits that
// br_get_bits would give from its own 4-byte load.  The reader's region must
// stay readable 8 bytes past any position a frame reaches (the frame driver's
// read limit provides it).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "bitstream/bit_reader.hpp"
#include "common/frame_arrays.hpp"

namespace kavomad2::bitstream {

// A read as read_codes16 performs it: at a known bit, with the shift counts
// that take its one or three words out of a left-justified 64-bit load
// (word k is (w << k n) >> (64 - n)).  Its words go to element `index` of the
// codes and to element `copy` (the same element for a read without a copy);
// the second and third words 64 and 128 elements further on.
struct placed_read {
    std::uint16_t start;
    std::uint8_t index;
    std::uint8_t copy;
    std::uint8_t right;  // 64 - n
    std::uint8_t left1;  // n
    std::uint8_t left2;  // 2 n
    std::uint8_t unused;
};

// The reads of three words at [0, three_end) and of one word at [one_begin,
// 64) of `at`, and the same for the reads with a copy (joint stereo above the
// bound, at most 32) in `shared`, so that the loops of read_codes16 have no
// branch.
//
// The same reads by lane, for a reader that forms many words at once: the
// reads of lane L (< lanes) begin in byte lane_byte[L] of the granule (at bit
// offset 0), and the word of element [s][L] of the codes is
//   (load_be64(granule + lane_byte[L]) << offset << lane_left[s][L]) >> lane_right[s][L]
// for the granule's bit offset `offset` (0..7), with lane_left the word's bit
// in that byte (start & 7, plus n for each word before it) and lane_right
// 64 - n.  An element that no read writes (not allocated, not in the plan,
// the second and third word of a grouped code) has left 0 and right 64: a
// shift by 64 gives 0.  A copy has its original's bytes and counts.  The word
// ends by bit 7 + 7 + 3 x 16 = 62 of the load.
struct placed_reads {
    placed_read at[64];
    placed_read shared[32];
    std::int32_t three_end;
    std::int32_t one_begin;
    std::int32_t shared_three_end;
    std::int32_t shared_one_begin;
    std::int32_t total_bits;  // of one granule
    std::int32_t lanes;       // 16 per block of the granule plan
    alignas(32) std::uint16_t lane_byte[64];
    alignas(32) std::uint8_t lane_left[3][64];
    alignas(32) std::uint8_t lane_right[3][64];
};

inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) return w;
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

// The words of the placed reads [r, end), left-justified at bit first + start of base.
template <bool Three, bool Copy, class T>
KAVOMAD2_ALWAYS_INLINE void read_placed(T* c, const placed_read* r, const placed_read* end, const std::uint8_t* base,
                                        std::uint32_t first) noexcept {
    for (; r != end; ++r) {
        const placed_read p = *r;
        const std::uint32_t bit = first + p.start;
        T a, b{}, d{};
        if constexpr (sizeof(void*) >= 8) {
            // one 8-byte window holds all three words (3 x 16 bits from offset 7)
            const std::uint64_t w = load_be64(base + (bit >> 3)) << (bit & 7);
            a = static_cast<T>(w >> p.right);
            if constexpr (Three) {
                b = static_cast<T>((w << p.left1) >> p.right);
                d = static_cast<T>((w << p.left2) >> p.right);
            }
        } else {
            // 32-bit registers: a 4-byte window per word (16 bits from offset
            // 7), the same bytes as the 8-byte one reads
            const auto word = [&](std::uint32_t at) {
                return static_cast<T>((load_be32(base + (at >> 3)) << (at & 7)) >> (p.right - 32));
            };
            a = word(bit);
            if constexpr (Three) {
                b = word(bit + p.left1);
                d = word(bit + p.left2);
            }
        }
        c[p.index] = a;
        if constexpr (Copy) c[p.copy] = a;
        if constexpr (Three) {
            c[64 + p.index] = b;
            c[128 + p.index] = d;
            if constexpr (Copy) {
                c[64 + p.copy] = b;
                c[128 + p.copy] = d;
            }
        }
    }
}

inline int clamp_to(int v, int lo, int hi) noexcept { return v < lo ? lo : v > hi ? hi : v; }

// Every placed read into codes c (rows of 64 elements), then the reader past
// the set's or granule's last bit.
template <class T>
KAVOMAD2_ALWAYS_INLINE void read_all(T* c, const placed_reads& plan, bit_reader& br) noexcept {
    const std::uint8_t* const base = br.position;
    const auto first = static_cast<std::uint32_t>(br.bit_offset);
    const int three_end = clamp_to(plan.three_end, 0, 64);
    const int one_begin = clamp_to(plan.one_begin, three_end, 64);
    const int shared_three_end = clamp_to(plan.shared_three_end, 0, 32);
    const int shared_one_begin = clamp_to(plan.shared_one_begin, shared_three_end, 32);
    read_placed<true, false>(c, plan.at, plan.at + three_end, base, first);
    read_placed<false, false>(c, plan.at + one_begin, plan.at + 64, base, first);
    read_placed<true, true>(c, plan.shared, plan.shared + shared_three_end, base, first);
    read_placed<false, true>(c, plan.shared + shared_one_begin, plan.shared + 32, base, first);
    const std::uint32_t end = first + static_cast<std::uint32_t>(plan.total_bits);
    br.position = base + (end >> 3);
    br.bit_offset = static_cast<std::int32_t>(end & 7);
}

}  // namespace detail

// Reads the planned code words into 16-bit codes [sample][64 lanes]: one word
// to sample 0, three to samples 0, 1, 2.  Elements not in the plan are not
// written.  The reader ends after the granule's last bit.  (The 8-byte load
// serves the single words too: n <= 16 bits from offset 7.)
using granule_codes = std::uint16_t[3][64];
KAVOMAD2_ALWAYS_INLINE void read_codes16(granule_codes& codes, const placed_reads& plan, bit_reader& br) noexcept {
    detail::read_all(&codes[0][0], plan, br);
}

// read_codes16 as a kernel of its own (at the AVX2 level, by lanes: one
// 8-byte load per lane, every element of the plan's lanes written, so the
// same codes where the rows start as zeros).
using read_codes16_fn = void (*)(granule_codes& codes, const placed_reads& plan, bit_reader& br) noexcept;
void read_codes16_scalar(granule_codes& codes, const placed_reads& plan, bit_reader& br) noexcept;

}  // namespace kavomad2::bitstream
