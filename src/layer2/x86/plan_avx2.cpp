// The frame plan (layer2/granule.hpp), AVX2: the same plan and reads as
// plan_l2_frame, byte for byte in every field the reader and the kernels use.
// The lane constants of a half of eight subbands come from gathers (the
// quantization class from requant_desc, the factor pairs of each part) and
// from class tables held in registers, all eight lanes at once; the reads are
// then placed in stream order without a branch per subband, from 16 bits of
// read information per lane.  A few hundred bytes of stack.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_SSE)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "layer2/granule.hpp"
#include "layer2/granule_tables.hpp"
#include "layer2/x86/kernels_x86.hpp"

namespace kavomad2::layer2::x86 {
namespace {

static_assert(sizeof(granule_block) == 608 && offsetof(granule_block, dest) == 576,
              "the tail of a block (dest, grouped and padding) is one 32-byte store");
static_assert(sizeof(alloc_entry) == 8 && offsetof(alloc_entry, code_bits) == 4 &&
              offsetof(alloc_entry, code_words) == 6);
static_assert(sizeof(bitstream::placed_read) == 8);

// Word `row` of class q (0..16) for eight lanes.
KAVOMAD2_AVX2 inline __m256i class_word(std::size_t row, __m256i q) noexcept {
    const std::uint32_t* t = kClassWords[row].data();
    const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)), q);
    const __m256i hi = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 8)), q);
    const __m256i r = _mm256_blendv_epi8(lo, hi, _mm256_cmpgt_epi32(q, _mm256_set1_epi32(7)));
    return _mm256_blendv_epi8(r, _mm256_set1_epi32(static_cast<int>(t[16])),
                              _mm256_cmpeq_epi32(q, _mm256_set1_epi32(16)));
}

// Loads eight subbands of a row in lane order.
KAVOMAD2_AVX2 inline __m256i lanes_of(const std::int32_t* row) noexcept {
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)),
                                       _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// A half of eight lanes: which are allocated, and their class (0..16).
struct half_class {
    __m256i alloc, q;
};

// Half hh (subbands 8 hh .. 8 hh + 7) of channel ch: the class of each lane
// (from requant_desc) and its table entry, checked (the lanes that break the
// plan's assumptions to bad); the read information of its lanes to meta (n |
// three << 5 | allocated << 6).
KAVOMAD2_AVX2 inline half_class start_half(int ch, int hh, const channel_rows& bit_alloc, const decoder_state& state,
                                           std::uint16_t* meta, __m256i& bad) noexcept {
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
        desc =
            _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(&state.requant_desc[0][0]), entry, alloc, 4);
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
    wrong = _mm256_or_si256(
        wrong, _mm256_xor_si256(_mm256_srli_epi32(desc, 16), _mm256_and_si256(check, _mm256_set1_epi32(255))));
    wrong = _mm256_or_si256(wrong, _mm256_xor_si256(e_levels, levels));
    wrong = _mm256_or_si256(wrong, _mm256_xor_si256(_mm256_srli_epi32(e_code, 16), _mm256_srli_epi32(check, 8)));
    wrong = _mm256_or_si256(wrong,
                            _mm256_andnot_si256(_mm256_set1_epi32(15), _mm256_sub_epi32(bits, _mm256_set1_epi32(1))));
    bad = _mm256_or_si256(bad, _mm256_and_si256(alloc, wrong));
    const __m256i three = _mm256_cmpeq_epi32(_mm256_srli_epi32(check, 8), _mm256_set1_epi32(3));
    const __m256i info = _mm256_and_si256(
        alloc, _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(31)),
                               _mm256_or_si256(_mm256_and_si256(three, _mm256_set1_epi32(32)), _mm256_set1_epi32(64))));
    const __m256i packed = _mm256_packus_epi32(info, info);  // lanes 0..3 | 4..7, twice
    const __m128i eight = _mm_unpacklo_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(meta), eight);
    return {alloc, q};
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

// The n-dependent fields of a placed read: right = 64 - n, left1 = n, left2 = 2 n.
constexpr std::array<std::uint64_t, 32> make_read_fields() {
    std::array<std::uint64_t, 32> t{};
    for (std::size_t i = 0; i < 32; ++i) {
        const std::uint64_t n = i;
        t[i] = ((64 - n) << 32) | (n << 40) | ((2 * n) << 48);
    }
    return t;
}
constexpr std::array<std::uint64_t, 32> kReadFields = make_read_fields();

// Places the read of lane L, with its copy to lane C, from its information;
// its start and information go to both lanes of by_lane (at | meta << 16).
inline void place(bitstream::placed_read* list, std::int32_t& threes, std::int32_t& ones, std::int32_t& at,
                  const std::uint16_t* meta, std::uint32_t* by_lane, int L, int C) noexcept {
    const std::uint32_t m = meta[L];
    by_lane[L] = by_lane[C] = static_cast<std::uint32_t>(at) | (m << 16);
    const std::uint32_t n = m & 31;
    const std::int32_t three = static_cast<std::int32_t>((m >> 5) & 1);
    const std::int32_t allocated = static_cast<std::int32_t>(m >> 6);
    const std::uint64_t word = kReadFields[n] | (static_cast<std::uint64_t>(L) << 16) |
                               (static_cast<std::uint64_t>(C) << 24) | static_cast<std::uint16_t>(at);
    // an unallocated lane writes a free entry (the lists never fill) that a later read takes
    const std::int32_t slot = three != 0 ? threes : ones - 1;
    std::memcpy(&list[slot], &word, 8);
    threes += three;
    ones -= allocated - three;
    at += static_cast<std::int32_t>(n) * (1 + 2 * three);
}

// The lane lists of the reads (code_reads.hpp) from the start and the read
// information of every lane (by_lane: at | meta << 16, 0 for a lane without
// a read).
KAVOMAD2_AVX2 inline __m256i pack16(__m256i a, __m256i b) noexcept {
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
}
KAVOMAD2_AVX2 inline void store_bytes(std::uint8_t* dst, __m256i a, __m256i b) noexcept {
    const __m256i v = pack16(a, b);
    _mm_store_si128(reinterpret_cast<__m128i*>(dst),
                    _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
KAVOMAD2_AVX2 inline void place_lanes(bitstream::placed_reads& reads, const std::uint32_t* by_lane) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i sixty_four = _mm256_set1_epi32(64);
    for (int L = 0; L < 64; L += 16) {
        __m256i byte[2], left[3][2], right[3][2];
        for (int j = 0; j < 2; ++j) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(by_lane + L + 8 * j));
            const __m256i m = _mm256_srli_epi32(v, 16);
            const __m256i n = _mm256_and_si256(m, _mm256_set1_epi32(31));
            const __m256i three = _mm256_cmpgt_epi32(_mm256_and_si256(m, _mm256_set1_epi32(32)), zero);
            const __m256i allocated = _mm256_cmpgt_epi32(m, _mm256_set1_epi32(63));
            const __m256i at = _mm256_and_si256(v, allocated);
            const __m256i bit = _mm256_and_si256(at, _mm256_set1_epi32(7));
            byte[j] = _mm256_srli_epi32(_mm256_and_si256(at, _mm256_set1_epi32(0xFFFF)), 3);
            left[0][j] = bit;
            left[1][j] = _mm256_and_si256(_mm256_add_epi32(bit, n), three);
            left[2][j] = _mm256_and_si256(_mm256_add_epi32(bit, _mm256_add_epi32(n, n)), three);
            right[0][j] = _mm256_sub_epi32(sixty_four, n);
            right[1][j] = right[2][j] = _mm256_sub_epi32(sixty_four, _mm256_and_si256(n, three));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(&reads.lane_byte[L]), pack16(byte[0], byte[1]));
        for (int s = 0; s < 3; ++s) {
            store_bytes(&reads.lane_left[s][L], left[s][0], left[s][1]);
            store_bytes(&reads.lane_right[s][L], right[s][0], right[s][1]);
        }
    }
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

    const __m256i zero = _mm256_setzero_si256();
    std::uint16_t meta[64];
    __m256i bad = zero;
    const int* const pairs = reinterpret_cast<const int*>(kFactorPairs.data());
    for (int b = 0; b < blocks; ++b) {
        granule_block& B = plan.blocks[b];
        // the two halves (the second of zeros past the last listed one)
        half_class h[2];
        int ch[2], hh[2];
        for (int j = 0; j < 2; ++j) {
            const int k = 2 * b + j;
            ch[j] = k / halves;
            hh[j] = k % halves;
            h[j] = k < listed ? start_half(ch[j], hh[j], bit_alloc, state, meta + 8 * k, bad) : half_class{zero, zero};
        }
        // the class constants
        __m256i w[2];
        for (int j = 0; j < 2; ++j) w[j] = _mm256_and_si256(h[j].alloc, class_word(0, h[j].q));
        store_low(B.mult, w[0], w[1]);
        store_high(B.d_minus1, w[0], w[1]);
        for (int j = 0; j < 2; ++j) w[j] = _mm256_and_si256(h[j].alloc, class_word(1, h[j].q));
        store_low(B.recip_n2, w[0], w[1]);
        store_high(B.n2, w[0], w[1]);
        for (int j = 0; j < 2; ++j) w[j] = _mm256_and_si256(h[j].alloc, class_word(2, h[j].q));
        store_low(B.recip_n, w[0], w[1]);
        store_high(B.n, w[0], w[1]);
        // grouped: the OR of the lanes' n (as the scalar planner forms it)
        const __m256i g = _mm256_or_si256(_mm256_srai_epi32(w[0], 16), _mm256_srai_epi32(w[1], 16));
        __m128i g4 = _mm_or_si128(_mm256_castsi256_si128(g), _mm256_extracti128_si256(g, 1));
        g4 = _mm_or_si128(g4, _mm_shuffle_epi32(g4, 0x4E));
        g4 = _mm_or_si128(g4, _mm_shuffle_epi32(g4, 0xB1));
        // the factor pairs and shifts of each part (no gathers for a half
        // without an allocation)
        for (int p = 0; p < 3; ++p) {
            __m256i f[2], sh[2];
            for (int j = 0; j < 2; ++j) {
                f[j] = sh[j] = zero;
                if (2 * b + j >= listed || _mm256_testz_si256(h[j].alloc, h[j].alloc) != 0) continue;
                const __m256i i = _mm256_and_si256(lanes_of(&scale_index[p][ch[j]][8 * hh[j]]), _mm256_set1_epi32(63));
                f[j] = _mm256_mask_i32gather_epi32(zero, pairs, _mm256_add_epi32(_mm256_slli_epi32(h[j].q, 6), i),
                                                   h[j].alloc, 4);
                const __m256i wide = _mm256_cmpgt_epi32(i, _mm256_set1_epi32(kL2SplitIndex - 1));
                sh[j] = _mm256_and_si256(h[j].alloc,
                                         _mm256_blendv_epi8(_mm256_set1_epi32(14), _mm256_set1_epi32(21), wide));
            }
            store_pairs(B.factor[p], f[0], f[1]);
            store_pairs(B.shift[p], sh[0], sh[1]);
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(B.dest), zero);
        for (int j = 0; j < 2; ++j) {
            const int k = 2 * b + j;
            B.dest[j] = static_cast<std::int16_t>(k < listed ? 32 * ch[j] + 8 * hh[j] : 8 * halves);
        }
        B.grouped = _mm_cvtsi128_si32(g4);
    }

    // the reads in stream order: below the bound every channel, from it one
    // read (with a copy for two channels)
    const int bound = state.joint_bound < 0 ? 0 : state.joint_bound > sblimit ? sblimit : state.joint_bound;
    constexpr std::uint8_t kLaneInHalf[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    std::int32_t threes = 0, ones = 64, shared_threes = 0, shared_ones = 32, at = 0;
    const int ch1 = 8 * halves;  // lane offset of channel 1
    alignas(32) std::uint32_t by_lane[64] = {};
    for (int sb = 0; sb < bound; ++sb) {
        const int L = 8 * (sb >> 3) + kLaneInHalf[sb & 7];
        place(reads.at, threes, ones, at, meta, by_lane, L, L);
        if (channels == 2) place(reads.at, threes, ones, at, meta, by_lane, L + ch1, L + ch1);
    }
    for (int sb = bound; sb < sblimit; ++sb) {
        const int L = 8 * (sb >> 3) + kLaneInHalf[sb & 7];
        if (channels == 2) {
            place(reads.shared, shared_threes, shared_ones, at, meta, by_lane, L, L + ch1);
        } else {
            place(reads.at, threes, ones, at, meta, by_lane, L, L);
        }
    }
    place_lanes(reads, by_lane);
    reads.lanes = 16 * blocks;
    reads.three_end = threes;
    reads.one_begin = ones;
    reads.shared_three_end = shared_threes;
    reads.shared_one_begin = shared_ones;
    reads.total_bits = at;
    if (_mm256_testz_si256(bad, bad) == 0) return false;

    const int zero_halves = zero_to < 0 ? 0 : zero_to > 32 ? 4 : (zero_to + 7) >> 3;
    int z = 0;
    for (int c = 0; c < channels; ++c) {
        const int covered = halves + (listed & 1);
        for (int x = covered; x < zero_halves; ++x) plan.zero_dest[z++] = static_cast<std::int16_t>(32 * c + 8 * x);
    }
    plan.zero_count = z;
    return true;
}

}  // namespace kavomad2::layer2::x86

#endif
