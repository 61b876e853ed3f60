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

// A read as read_codes performs it: at a known bit, into index and index2
// (index + 32 for a copy to channel 1, else index again), so that the loops
// have no branch.
struct placed_read {
    std::uint16_t start;
    std::uint8_t bits;
    std::uint8_t index;
    std::uint8_t index2;
};

struct code_plan {
    code_read reads[64];  // in stream order
    std::int32_t count;
    // filled by finish_plan
    std::int32_t total_bits;  // of one set or granule
    placed_read triples[64];
    std::int32_t triple_count;
    placed_read singles[64];
    std::int32_t single_count;
};

// Fills the bit positions and the placed reads once the reads are listed.
inline void finish_plan(code_plan& plan) noexcept {
    std::int32_t at = 0;
    plan.triple_count = 0;
    plan.single_count = 0;
    for (std::int32_t i = 0; i < plan.count; ++i) {
        code_read& r = plan.reads[i];
        r.start = static_cast<std::uint16_t>(at);
        const placed_read p{r.start, r.bits, r.index, static_cast<std::uint8_t>(r.copy != 0 ? r.index + 32 : r.index)};
        if (r.words == 3) {
            plan.triples[plan.triple_count++] = p;
        } else {
            plan.singles[plan.single_count++] = p;
        }
        at += r.bits * r.words;  // at most 64 x 48 bits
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

// Reads the planned code words into sample_codes [sample][channel][subband]:
// one word to sample 0, three to samples 0, 1, 2.  Elements not in the plan are
// not written.  The reader ends after the set's or granule's last bit.
inline void read_codes(three_parts& sample_codes, const code_plan& plan, bit_reader& br) noexcept {
    const std::uint8_t* const base = br.position;
    const auto first = static_cast<std::uint32_t>(br.bit_offset);
    std::int32_t* c0 = &sample_codes[0][0][0];
    std::int32_t* c1 = &sample_codes[1][0][0];
    std::int32_t* c2 = &sample_codes[2][0][0];
    for (std::int32_t i = 0; i < plan.triple_count; ++i) {
        const placed_read r = plan.triples[i];
        const std::uint32_t bit = first + r.start;
        const std::uint64_t w = load_be64(base + (bit >> 3)) << (bit & 7);
        const std::uint32_t n = r.bits;
        const auto a = static_cast<std::int32_t>(w >> (64 - n));
        const auto b = static_cast<std::int32_t>((w << n) >> (64 - n));
        const auto c = static_cast<std::int32_t>((w << (2 * n)) >> (64 - n));
        c0[r.index] = a;
        c1[r.index] = b;
        c2[r.index] = c;
        c0[r.index2] = a;
        c1[r.index2] = b;
        c2[r.index2] = c;
    }
    for (std::int32_t i = 0; i < plan.single_count; ++i) {
        const placed_read r = plan.singles[i];
        const std::uint32_t bit = first + r.start;
        const auto v = static_cast<std::int32_t>((load_be32(base + (bit >> 3)) << (bit & 7)) >> (32 - r.bits));
        c0[r.index] = v;
        c0[r.index2] = v;
    }
    const std::uint32_t end = first + static_cast<std::uint32_t>(plan.total_bits);
    br.position = base + (end >> 3);
    br.bit_offset = static_cast<std::int32_t>(end & 7);
}

}  // namespace kavomad2::bitstream
