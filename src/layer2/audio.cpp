#include "layer2/audio.hpp"

#include <cstring>

#include "bitstream/code_reads.hpp"
#include "common/requant_tables.hpp"
#include "layer2/granule.hpp"
#include "layer2/requantize.hpp"
#include "layer2/samples.hpp"
#include "precise/fp_scope.hpp"
#include "precise/requantize.hpp"
#include "precise/synthesize.hpp"
#include "precise/wide_tables.hpp"
#include "synth/synthesize.hpp"

namespace kavomad2::layer2 {
namespace {

// The back ends.  Each holds the sets of two granules (slot 0 and 1) and
// gives: begin (the frame's constants, once its granule plan is made),
// granule (the planned codes of a granule into a slot), granule_reference
// (the codes read_l2_samples reads, through the reference requantization),
// and synthesize (the sets of the first `granules` slots into PCM).

// 16-bit: the level's granule kernel (requantize_l2 for the reference) into
// sets of 16-bit samples, units of 2^-14.
struct fixed_arithmetic {
    const kernels& k;
    const synth::kernels& synth;
    decoder_state& state;
    alignas(32) sample_sets sets[2];  // set s of slot j at sets[j] + 64 s (written before read)

    fixed_arithmetic(const kernels& l2, const synth::kernels& s, decoder_state& st) noexcept
        : k(l2), synth(s), state(st) {}

    void begin(const granule_plan&, const channel_rows&, const three_parts&) noexcept {}
    void granule(const granule_codes& codes, const granule_plan& plan, int part, int slot) noexcept {
        k.requantize_granule(codes, plan, part, sets[slot]);
    }
    void granule_reference(const three_parts& codes, const channel_rows& bit_alloc, const channel_rows& scale_slice,
                           int slot) noexcept {
        requantize_l2(codes, bit_alloc, sets[slot], state.requant_desc, scale_slice, state.channels, state.sblimit,
                      l2_d_table, l2_requant_table);
    }
    void synthesize(int granules, std::int16_t* out) noexcept {
        const std::int32_t sblimit = state.sblimit;
        if (state.channels == 1) {
            // six sets matrixed two at a time and windowed with one load of
            // each coefficient (granules is 2)
            const std::int16_t* a = sets[0];
            const std::int16_t* b = sets[1];
            synth::synthesize_mono_pair(synth, a, a + 64, out, sblimit, state);
            synth::synthesize_mono_pair(synth, a + 128, b, out + 64, sblimit, state);
            synth::synthesize_mono_pair(synth, b + 64, b + 128, out + 128, sblimit, state);
        } else {
            synth::synthesize_pairs(synth, sets[0], 3 * granules, out, sblimit, state);
        }
    }
};

// Precise: the level's precise granule kernel (precise::requantize_l2 for the
// reference) into sets in single precision, under the precise rounding.  For
// the formats beyond 16 bits (and a channel selection) the factors are 2^-15
// and the sets are scaled in double precision as they are synthesized
// (precise/synthesize.hpp), the PCM going to `bytes`.
struct precise_arithmetic {
    const precise::kernels& pk;
    precise::precise_state& history;
    const decoder_state& state;
    const precise::precise_fp_scope scope;
    const bool plain;     // 16-bit output of every channel: synthesize_set into the 16-bit PCM
    std::uint8_t* bytes;  // otherwise the PCM's next byte
    const channel_rows* bit_alloc = nullptr;
    const three_parts* scale_index = nullptr;
    precise::lane_factors factors;
    double scale[2][2][32];  // the wide factors of each slot's part (wide formats)
    // zeros where the plan's blocks write nothing
    alignas(32) precise::float_sets sets[2]{};

    precise_arithmetic(const precise::kernels& p, precise::precise_state& h, const decoder_state& s, void* out) noexcept
        : pk(p),
          history(h),
          state(s),
          scope(p.uses_sse, h.format != precise::kFormatS16),
          plain(h.format == precise::kFormatS16 && (h.mono == precise::kMonoNone || s.channels == 1)),
          bytes(static_cast<std::uint8_t*>(out)) {
        const std::int32_t wide = h.format != precise::kFormatS16 ? 1 : 0;
        if (h.wide != wide) precise::clear_rings(h, wide);
    }

    void begin(const granule_plan& plan, const channel_rows& alloc, const three_parts& scales) noexcept {
        bit_alloc = &alloc;
        scale_index = &scales;
        if (history.wide != 0) {
            precise::plan_factors(factors, plan, alloc, scales, state.requant_desc, state.sblimit,
                                  precise::wide::unit_factor_table);
        } else {
            precise::plan_factors(factors, plan, alloc, scales, state.requant_desc, state.sblimit);
        }
    }
    void wide_scales(const channel_rows& alloc, const channel_rows& scale_slice, int slot) noexcept {
        if (history.wide != 0) {
            precise::wide_scales_l2(scale[slot], alloc, state.requant_desc, scale_slice, state.channels, state.sblimit);
        }
    }
    void granule(const granule_codes& codes, const granule_plan& plan, int part, int slot) noexcept {
        pk.requantize_granule(codes, plan, factors[part], &sets[slot][0][0][0]);
        wide_scales(*bit_alloc, (*scale_index)[part], slot);
    }
    void granule_reference(const three_parts& codes, const channel_rows& alloc, const channel_rows& scale_slice,
                           int slot) noexcept {
        if (history.wide != 0) {
            precise::requantize_l2(codes, alloc, state.requant_desc, scale_slice, state.channels, state.sblimit,
                                   sets[slot], precise::wide::unit_factor_table);
        } else {
            precise::requantize_l2(codes, alloc, state.requant_desc, scale_slice, state.channels, state.sblimit,
                                   sets[slot]);
        }
        wide_scales(alloc, scale_slice, slot);
    }
    void synthesize(int granules, std::int16_t* out) noexcept {
        for (int j = 0; j < granules; ++j) {
            for (const auto& set : sets[j]) {
                if (plain) {
                    precise::synthesize_set(pk, history, set, state.channels, out);
                } else {
                    bytes = precise::synthesize_set_to(pk, history, set, scale[j], state.channels, bytes);
                }
                out += 32 * state.channels;
            }
        }
    }
};

// The twelve granules, granule(g, slot) making granule g into a slot of the
// back end.
template <class Arithmetic, class Granule>
inline void walk_granules(Arithmetic& a, std::int32_t channels, std::int16_t* out, Granule&& granule) noexcept {
    if (channels == 1) {
        // one channel: granules in pairs, synthesized together
        for (int g = 0; g < 12; g += 2, out += 192) {
            granule(g, 0);
            granule(g + 1, 1);
            a.synthesize(2, out);
        }
    } else {
        for (int g = 0; g < 12; ++g, out += 192) {
            granule(g, 0);
            a.synthesize(1, out);
        }
    }
}

// Through the reference forms, granule by granule: for a frame whose
// allocation the granule plan does not take (none of the tables has one).
template <class Arithmetic>
[[gnu::noinline]] void decode_reference(Arithmetic& a, const channel_rows& bit_alloc, const three_parts& scale_index,
                                        const decoder_state& state, bitstream::bit_reader& br,
                                        std::int16_t* out) noexcept {
    walk_granules(a, state.channels, out, [&](int g, int slot) {
        three_parts sample_codes;
        read_l2_samples(sample_codes, bit_alloc, state, br);
        a.granule_reference(sample_codes, bit_alloc, scale_index[g >> 2], slot);
    });
}

template <class Arithmetic>
void decode_granules(Arithmetic& a, const kernels& k, const channel_rows& bit_alloc, const three_parts& scale_index,
                     const decoder_state& state, bitstream::bit_reader& br, std::int16_t* out) noexcept {
    // the code words and the requantization constants of all twelve granules
    // are planned once per frame (read_l2_samples and requantize_l2 are the
    // per-granule reference forms).  Subbands at or above the matrix width
    // (16 for sblimit 8 and 12) are never matrixed: zeros up to it or to 32
    // let every store of the 16-bit kernels be whole.
    bitstream::placed_reads reads;
    granule_plan plan;
    if (!k.plan_frame(reads, plan, bit_alloc, scale_index, state, state.sblimit <= 16 ? 16 : 32)) {
        decode_reference(a, bit_alloc, scale_index, state, br, out);
        return;
    }
    a.begin(plan, bit_alloc, scale_index);
    // two, for reading one granule ahead; the rows of the blocks in use start
    // as zeros, since only the coded elements are read into them
    alignas(32) granule_codes codes[2];
    for (auto& c : codes) {
        for (auto& row : c) std::memset(row, 0, 32 * static_cast<std::size_t>(plan.block_count));
    }
    // Granule g (of scale-factor part g / 4) into its slot; then the codes of
    // the next one are read, before the granule's synthesis, so that the
    // reader's stores have long reached the cache when the kernel loads them.
    k.read_codes16(codes[0], reads, br);
    walk_granules(a, state.channels, out, [&](int g, int slot) {
        a.granule(codes[g & 1], plan, g >> 2, slot);
        if (g < 11) k.read_codes16(codes[(g + 1) & 1], reads, br);
    });
}

}  // namespace

void decode_audio(const kernels& k, const synth::kernels& synth, const precise::kernels& precise,
                  precise::precise_state* history, const channel_rows& bit_alloc, const three_parts& scale_index,
                  decoder_state& state, bitstream::bit_reader& br, void* out) noexcept {
    // (the 16-bit pointer is stepped, never used, where the PCM is of another format)
    auto* const pcm = static_cast<std::int16_t*>(out);
    if (history != nullptr) {
        precise_arithmetic a(precise, *history, state, out);
        decode_granules(a, k, bit_alloc, scale_index, state, br, pcm);
    } else {
        fixed_arithmetic a(k, synth, state);
        decode_granules(a, k, bit_alloc, scale_index, state, br, pcm);
    }
}

}  // namespace kavomad2::layer2
