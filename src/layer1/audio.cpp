#include "layer1/audio.hpp"

#include "layer1/set_lanes.hpp"
#include "precise/fp_scope.hpp"
#include "precise/requantize.hpp"
#include "precise/synthesize.hpp"
#include "precise/wide_tables.hpp"
#include "synth/synthesize.hpp"

namespace kavomad2::layer1 {
namespace {

// The back ends.  Each holds two sets (slot 0 and 1) and gives: begin (the
// frame's constants, once its lanes are planned), set (the next set read
// with the lanes into a slot) and synthesize (the first `sets` slots into
// PCM).

// 16-bit: the level's lane kernel into sets of 16-bit samples, units of 2^-14.
struct fixed_arithmetic {
    const kernels& k;
    const synth::kernels& synth;
    decoder_state& state;
    alignas(32) sample_sets sets;  // slot j at 64 j (written before read)

    fixed_arithmetic(const kernels& l1, const synth::kernels& s, decoder_state& st) noexcept
        : k(l1), synth(s), state(st) {}

    void begin(const channel_rows&, const three_parts&) noexcept {}
    void set(const set_lanes& lanes, bitstream::bit_reader& br, int slot) noexcept {
        k.decode_set(lanes, br, sets + 64 * slot);
    }
    void synthesize(int count, std::int16_t* out) noexcept {
        if (state.channels == 1) {
            // both sets matrixed in one pass (count is 2)
            synth::synthesize_mono_pair(synth, sets, sets + 64, out, state.sblimit, state);
        } else {
            synth::synthesize_pairs(synth, sets, count, out, state.sblimit, state);
        }
    }
};

// Precise: the codes read with the same lanes, each times its factor in
// single precision, under the precise rounding.  For the formats beyond 16
// bits (and a channel selection) the factors are 2^-15 and the sets are
// scaled in double precision as they are synthesized (precise/synthesize.hpp),
// the PCM going to `bytes`.
struct precise_arithmetic {
    const precise::kernels& pk;
    precise::precise_state& history;
    const decoder_state& state;
    const precise::precise_fp_scope scope;
    const bool plain;     // 16-bit output of every channel: synthesize_set into the 16-bit PCM
    std::uint8_t* bytes;  // otherwise the PCM's next byte
    float factors[64];
    double scale[2][32];   // the wide factors (wide formats)
    float sets[2][2][32];  // [slot][channel][subband] (written before read)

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

    void begin(const channel_rows& bit_alloc, const three_parts& scale_index) noexcept {
        if (history.wide != 0) {
            precise::plan_factors_l1(factors, bit_alloc, scale_index, state.channels, precise::wide::unit_factor_table);
            precise::wide_scales_l1(scale, bit_alloc, scale_index, state.channels);
        } else {
            precise::plan_factors_l1(factors, bit_alloc, scale_index, state.channels);
        }
    }
    void set(const set_lanes& lanes, bitstream::bit_reader& br, int slot) noexcept {
        precise::requantize_l1_set(lanes, factors, br, sets[slot]);
    }
    void synthesize(int count, std::int16_t* out) noexcept {
        for (int j = 0; j < count; ++j, out += 32 * state.channels) {
            if (plain) {
                precise::synthesize_set(pk, history, sets[j], state.channels, out);
            } else {
                bytes = precise::synthesize_set_to(pk, history, sets[j], scale, state.channels, bytes);
            }
        }
    }
};

template <class Arithmetic>
void decode_sets(Arithmetic& a, const kernels& k, const channel_rows& bit_alloc, const three_parts& scale_index,
                 const decoder_state& state, bitstream::bit_reader& br, std::int16_t* out) noexcept {
    // the code positions and the requantization constants are the same for
    // all twelve sets, so they are planned once as lanes, and each set is read
    // and requantized in one pass (read_l1_samples and requantize_l1 are the
    // per-set reference forms)
    set_lanes lanes;
    k.plan_lanes(lanes, bit_alloc, scale_index, state);
    a.begin(bit_alloc, scale_index);
    if (state.channels == 1) {
        // one channel: two sets at a time, synthesized together
        for (int s = 0; s < 12; s += 2, out += 64) {
            a.set(lanes, br, 0);
            a.set(lanes, br, 1);
            a.synthesize(2, out);
        }
    } else {
        for (int s = 0; s < 12; ++s, out += 64) {
            a.set(lanes, br, 0);
            a.synthesize(1, out);
        }
    }
}

}  // namespace

void decode_audio(const kernels& k, const synth::kernels& synth, const precise::kernels& precise,
                  precise::precise_state* history, const channel_rows& bit_alloc, const three_parts& scale_index,
                  decoder_state& state, bitstream::bit_reader& br, void* out) noexcept {
    // (the 16-bit pointer is stepped, never used, where the PCM is of another format)
    auto* const pcm = static_cast<std::int16_t*>(out);
    if (history != nullptr) {
        precise_arithmetic a(precise, *history, state, out);
        decode_sets(a, k, bit_alloc, scale_index, state, br, pcm);
    } else {
        fixed_arithmetic a(k, synth, state);
        decode_sets(a, k, bit_alloc, scale_index, state, br, pcm);
    }
}

}  // namespace kavomad2::layer1
