// The frame plan (layer2/granule.hpp), AVX2: the same plan and reads as
// plan_l2_frame, byte for byte in every field the reader and the kernels use.
// The lane constants of a half of eight subbands come from gathers (the
// quantization class from requant_desc, the factor pairs of each part) and
// from class tables held in registers, all eight lanes at once; the reads are
// then placed in stream order without a branch per subband, from one word of
// read information per lane.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "layer2/granule.hpp"
#include "layer2/granule_tables.hpp"
#include "layer2/x86/kernels_x86.hpp"

namespace kavomad2::layer2::x86 {
namespace {

static_assert(sizeof(granule_block) == 608 && offsetof(granule_block, dest) == 576,
              "the tail of a block (dest, grouped and padding) is one 32-byte store");
static_assert(sizeof(alloc_entry) == 8 && offsetof(alloc_entry, code_bits) == 4 && offsetof(alloc_entry, code_words) == 6);
static_assert(sizeof(bitstream::placed_read) == 8);

// The constants of one half in lane order (lane_in_half), 32 bits per lane.
struct half_lanes {
    __m256i w0, w1, w2;  // (mult, D - 1), (recip_n2, n2), (recip_n, n); 0 where unallocated
    __m256i factor[3];   // factor pair of each part; 0 where unallocated
    __m256i shift[3];    // 14 or 21; 0 where unallocated
};

// Word `row` of class q (0..16) for eight lanes.
KAVOMAD2_AVX2 inline __m256i class_word(std::size_t row, __m256i q) noexcept {
    const std::uint32_t* t = kClassWords[row].data();
    const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)), q);
    const __m256i hi = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 8)), q);
    const __m256i r = _mm256_blendv_epi8(lo, hi, _mm256_cmpgt_epi32(q, _mm256_set1_epi32(7)));
    return _mm256_blendv_epi8(r, _mm256_set1_epi32(static_cast<int>(t[16])), _mm256_cmpeq_epi32(q, _mm256_set1_epi32(16)));
}

// Loads eight subbands of a row in lane order.
KAVOMAD2_AVX2 inline __m256i lanes_of(const std::int32_t* row) noexcept {
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)),
                                       _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// The gathers of a half, first step: which lanes are allocated, their class
// (from requant_desc) and their table entries, checked; the reads of its lanes
// to info, well before they are placed from it; the lanes that break the
// plan's assumptions to bad.
struct half_start {
    __m256i alloc, q;
};

// The read information of eight lanes.
struct lane_reads {
    std::uint64_t* read;
    std::int32_t* meta;
};

KAVOMAD2_AVX2 inline half_start start_half(int k, int ch, int hh, const channel_rows& bit_alloc,
                                           const decoder_state& state, int bound, int copy_offset, lane_reads info,
                                           __m256i& bad) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i sb = _mm256_add_epi32(_mm256_set1_epi32(8 * hh), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    const __m256i a = _mm256_and_si256(lanes_of(&bit_alloc[ch][8 * hh]), _mm256_set1_epi32(15));
    const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(state.sblimit), sb);
    const __m256i alloc = _mm256_andnot_si256(_mm256_cmpeq_epi32(a, zero), valid);
    const __m256i entry = _mm256_add_epi32(_mm256_slli_epi32(sb, 4), a);
    // (a gather costs about as much as its eight loads: none for a half without
    // an allocation)
    __m256i desc = zero, e_levels = zero, e_code = zero;  // e_code: bits | words << 16
    if (_mm256_testz_si256(alloc, alloc) == 0) {
        desc = _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(&state.requant_desc[0][0]), entry, alloc, 4);
        const __m256i e_index = _mm256_slli_epi32(entry, 1);
        const int* const table = reinterpret_cast<const int*>(state.alloc_table);
        e_levels = _mm256_mask_i32gather_epi32(zero, table, e_index, alloc, 4);
        e_code = _mm256_mask_i32gather_epi32(zero, table + 1, e_index, alloc, 4);
    }
    const __m256i q_raw = _mm256_and_si256(desc, _mm256_set1_epi32(0xFFFF));
    const __m256i q = _mm256_min_epu32(q_raw, _mm256_set1_epi32(16));
    const __m256i levels = class_word(3, q);
    const __m256i check = class_word(4, q);
    const __m256i bits = _mm256_and_si256(e_code, _mm256_set1_epi32(0xFFFF));
    __m256i wrong = _mm256_cmpgt_epi32(q_raw, _mm256_set1_epi32(16));
    wrong = _mm256_or_si256(wrong, _mm256_xor_si256(_mm256_srli_epi32(desc, 16),
                                                    _mm256_and_si256(check, _mm256_set1_epi32(255))));
    wrong = _mm256_or_si256(wrong, _mm256_xor_si256(e_levels, levels));
    wrong = _mm256_or_si256(wrong, _mm256_xor_si256(_mm256_srli_epi32(e_code, 16), _mm256_srli_epi32(check, 8)));
    wrong = _mm256_or_si256(wrong, _mm256_andnot_si256(_mm256_set1_epi32(15), _mm256_sub_epi32(bits, _mm256_set1_epi32(1))));
    bad = _mm256_or_si256(bad, _mm256_and_si256(alloc, wrong));
    // the read of each lane: its placed_read with start 0, and its bits, three
    // << 8 and allocated << 9
    const __m256i three = _mm256_and_si256(alloc, _mm256_cmpeq_epi32(_mm256_srli_epi32(check, 8), _mm256_set1_epi32(3)));
    const __m256i n = _mm256_and_si256(alloc, _mm256_and_si256(bits, _mm256_set1_epi32(31)));
    const __m256i advance = _mm256_add_epi32(n, _mm256_and_si256(three, _mm256_add_epi32(n, n)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(info.meta),
                       _mm256_or_si256(_mm256_or_si256(advance, _mm256_and_si256(three, _mm256_set1_epi32(256))),
                                       _mm256_and_si256(alloc, _mm256_set1_epi32(512))));
    const __m256i lane = _mm256_add_epi32(_mm256_set1_epi32(8 * k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i copy = _mm256_add_epi32(lane, _mm256_and_si256(_mm256_cmpgt_epi32(sb, _mm256_set1_epi32(bound - 1)),
                                                                 _mm256_set1_epi32(copy_offset)));
    const __m256i lo = _mm256_or_si256(_mm256_slli_epi32(lane, 16), _mm256_slli_epi32(copy, 24));
    const __m256i hi = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(64), n),
                                       _mm256_or_si256(_mm256_slli_epi32(n, 8), _mm256_slli_epi32(n, 17)));
    const __m256i x = _mm256_unpacklo_epi32(lo, hi);  // lanes 0, 1 | 4, 5
    const __m256i y = _mm256_unpackhi_epi32(lo, hi);  // lanes 2, 3 | 6, 7
    _mm256_store_si256(reinterpret_cast<__m256i*>(info.read), _mm256_permute2x128_si256(x, y, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i*>(info.read + 4), _mm256_permute2x128_si256(x, y, 0x31));
    return {alloc, q};
}

// Second step: the factor pairs of the three parts and the class constants.
KAVOMAD2_AVX2 inline half_lanes finish_half(const half_start& s, int ch, int hh,
                                            const three_parts& scale_index) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alloc = s.alloc;
    half_lanes h;
    const __m256i row = _mm256_slli_epi32(s.q, 6);
    const int* const pairs = reinterpret_cast<const int*>(kFactorPairs.data());
    // (no gathers for a half without an allocation)
    const bool any = _mm256_testz_si256(alloc, alloc) == 0;
    for (int p = 0; p < 3; ++p) {
        const __m256i i = _mm256_and_si256(lanes_of(&scale_index[p][ch][8 * hh]), _mm256_set1_epi32(63));
        h.factor[p] = any ? _mm256_mask_i32gather_epi32(zero, pairs, _mm256_add_epi32(row, i), alloc, 4) : zero;
        const __m256i wide = _mm256_cmpgt_epi32(i, _mm256_set1_epi32(kL2SplitIndex - 1));
        h.shift[p] = _mm256_and_si256(alloc, _mm256_blendv_epi8(_mm256_set1_epi32(14), _mm256_set1_epi32(21), wide));
    }
    h.w0 = _mm256_and_si256(alloc, class_word(0, s.q));
    h.w1 = _mm256_and_si256(alloc, class_word(1, s.q));
    h.w2 = _mm256_and_si256(alloc, class_word(2, s.q));
    return h;
}

// The low (or high) 16-bit halves of two halves' words as sixteen lanes.
KAVOMAD2_AVX2 inline void store_low(std::int16_t* dst, __m256i x, __m256i y) noexcept {
    const __m256i m = _mm256_set1_epi32(0xFFFF);
    const __m256i v = _mm256_packus_epi32(_mm256_and_si256(x, m), _mm256_and_si256(y, m));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute4x64_epi64(v, 0xD8));
}
KAVOMAD2_AVX2 inline void store_high(std::int16_t* dst, __m256i x, __m256i y) noexcept {
    const __m256i v = _mm256_packus_epi32(_mm256_srli_epi32(x, 16), _mm256_srli_epi32(y, 16));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute4x64_epi64(v, 0xD8));
}
// Pairs of lanes 0..3 of both halves, then lanes 4..7 (pair_of_lane).
KAVOMAD2_AVX2 inline void store_pairs(void* dst, __m256i x, __m256i y) noexcept {
    auto* const d = static_cast<__m256i*>(dst);
    _mm256_store_si256(d, _mm256_permute2x128_si256(x, y, 0x20));
    _mm256_store_si256(d + 1, _mm256_permute2x128_si256(x, y, 0x31));
}

// Places the read of lane L from its information.
inline void place(bitstream::placed_read* list, std::int32_t& threes, std::int32_t& ones, std::int32_t& at,
                  const std::uint64_t* read, const std::int32_t* meta, int L) noexcept {
    const std::int32_t m = meta[L];
    const std::uint64_t word = read[L] | static_cast<std::uint16_t>(at);
    const std::int32_t three = (m >> 8) & 1;
    const std::int32_t allocated = m >> 9;
    // an unallocated lane writes a free entry (the lists never fill) that a later read takes
    const std::int32_t slot = three != 0 ? threes : ones - 1;
    std::memcpy(&list[slot], &word, 8);
    threes += three;
    ones -= allocated - three;
    at += m & 255;
}

}  // namespace

KAVOMAD2_AVX2 bool plan_l2_frame_avx2(bitstream::placed_reads& reads, granule_plan& plan, const channel_rows& bit_alloc,
                                      const three_parts& scale_index, const decoder_state& state,
                                      std::int32_t zero_to) noexcept {
    const int sblimit = state.sblimit;
    const int channels = state.channels;
    if (channels < 1 || channels > 2 || sblimit < 0 || sblimit > 32 || state.alloc_table == nullptr) return false;
    const int width = (sblimit + 3) & ~3;
    const int halves = (width + 7) >> 3;  // per channel
    const int listed = channels * halves;
    const int blocks = (listed + 1) >> 1;
    plan.block_count = blocks;

    const int bound = state.joint_bound < 0 ? 0 : state.joint_bound > sblimit ? sblimit : state.joint_bound;
    alignas(32) std::uint64_t read[64];
    alignas(32) std::int32_t meta[64];
    __m256i bad = _mm256_setzero_si256();
    // the class gathers and checks of every half first, so that their
    // latencies overlap and the read information is stored long before it is read
    half_start starts[8];
    for (int k = 0; k < listed; ++k) {
        starts[k] = start_half(k, k / halves, k % halves, bit_alloc, state, bound, channels == 2 ? 8 * halves : 0,
                                {read + 8 * k, meta + 8 * k}, bad);
    }
    for (int b = 0; b < blocks; ++b) {
        granule_block& B = plan.blocks[b];
        half_lanes h[2];
        for (int j = 0; j < 2; ++j) {
            const int k = 2 * b + j;
            if (k < listed) {
                h[j] = finish_half(starts[k], k / halves, k % halves, scale_index);
            } else {
                h[j].w0 = h[j].w1 = h[j].w2 = _mm256_setzero_si256();
                for (int p = 0; p < 3; ++p) h[j].factor[p] = h[j].shift[p] = _mm256_setzero_si256();
            }
        }
        store_low(B.mult, h[0].w0, h[1].w0);
        store_high(B.d_minus1, h[0].w0, h[1].w0);
        store_low(B.recip_n2, h[0].w1, h[1].w1);
        store_high(B.n2, h[0].w1, h[1].w1);
        store_low(B.recip_n, h[0].w2, h[1].w2);
        store_high(B.n, h[0].w2, h[1].w2);
        for (int p = 0; p < 3; ++p) {
            store_pairs(B.factor[p], h[0].factor[p], h[1].factor[p]);
            store_pairs(B.shift[p], h[0].shift[p], h[1].shift[p]);
        }
        // grouped: the OR of the lanes' n (as the scalar planner forms it)
        __m256i g = _mm256_or_si256(_mm256_srai_epi32(h[0].w2, 16), _mm256_srai_epi32(h[1].w2, 16));
        __m128i g4 = _mm_or_si128(_mm256_castsi256_si128(g), _mm256_extracti128_si256(g, 1));
        g4 = _mm_or_si128(g4, _mm_shuffle_epi32(g4, 0x4E));
        g4 = _mm_or_si128(g4, _mm_shuffle_epi32(g4, 0xB1));
        _mm256_store_si256(reinterpret_cast<__m256i*>(B.dest), _mm256_setzero_si256());
        for (int j = 0; j < 2; ++j) {
            const int k = 2 * b + j;
            B.dest[j] = static_cast<std::int16_t>(k < listed ? 32 * (k / halves) + 8 * (k % halves) : 8 * halves);
        }
        B.grouped = _mm_cvtsi128_si32(g4);
    }

    // the reads in stream order: below the bound every channel, from it one
    // read (with a copy for two channels)
    constexpr std::uint8_t kLaneInHalf[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    std::int32_t threes = 0, ones = 64, shared_threes = 0, shared_ones = 32, at = 0;
    const int ch1 = 8 * halves;  // lane offset of channel 1
    for (int sb = 0; sb < bound; ++sb) {
        const int L = 8 * (sb >> 3) + kLaneInHalf[sb & 7];
        place(reads.at, threes, ones, at, read, meta, L);
        if (channels == 2) place(reads.at, threes, ones, at, read, meta, L + ch1);
    }
    for (int sb = bound; sb < sblimit; ++sb) {
        const int L = 8 * (sb >> 3) + kLaneInHalf[sb & 7];
        if (channels == 2) {
            place(reads.shared, shared_threes, shared_ones, at, read, meta, L);
        } else {
            place(reads.at, threes, ones, at, read, meta, L);
        }
    }
    reads.three_end = threes;
    reads.one_begin = ones;
    reads.shared_three_end = shared_threes;
    reads.shared_one_begin = shared_ones;
    reads.total_bits = at;
    if (_mm256_testz_si256(bad, bad) == 0) return false;

    const int zero_halves = zero_to < 0 ? 0 : zero_to > 32 ? 4 : (zero_to + 7) >> 3;
    int z = 0;
    for (int ch = 0; ch < channels; ++ch) {
        const int covered = halves + (listed & 1);
        for (int hh = covered; hh < zero_halves; ++hh) plan.zero_dest[z++] = static_cast<std::int16_t>(32 * ch + 8 * hh);
    }
    plan.zero_count = z;
    return true;
}

}  // namespace kavomad2::layer2::x86

#endif
