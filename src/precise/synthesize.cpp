/*
 * Turns one set of subband samples into 32 PCM frames by way of the history in precise_state. Each
 * call steps the ring position down, lets the kernels matrix the new samples into the rings there,
 * then windows the rings into output. The 16-bit format runs on the float rings and the other
 * formats on the double rings, which share storage, so the format must agree with what the rings
 * hold. Matrixing has to come before windowing, because the window sums start with the newest
 * block.
 */
#include "precise/synthesize.hpp"

#include <cstring>

#include "precise/wide_tables.hpp"

namespace kavomad2::precise {

void synthesize_set(const kernels& k, precise_state& ps, const float (&set)[2][32], std::int32_t channels,
                    std::int16_t* out) noexcept {
    // The mask wraps the step within 1024 values: a fresh 64 becomes 0, and 0 becomes 960.
    const std::int32_t position = (ps.position - 64) & 1023;
    ps.position = position;
    if (channels == 2) {
        // matrixing of one ring neither reads nor writes the other, so both go at once
        k.matrix_set_pair(set[0], set[1], ps.ring[0] + position, ps.ring[1] + position);
        k.window_set_pair(ps.ring[0], ps.ring[1], position, out);
    } else {
        k.matrix_set(set[0], ps.ring[0] + position);
        k.window_set(ps.ring[0], position, out);
    }
}

namespace {

// 16-bit output with a channel selection (two channels).
std::uint8_t* selected_s16(const kernels& k, precise_state& ps, const float (&set)[2][32], std::uint8_t* out) noexcept {
    const std::int32_t position = (ps.position - 64) & 1023;
    ps.position = position;
    k.matrix_set_pair(set[0], set[1], ps.ring[0] + position, ps.ring[1] + position);
    std::int16_t pcm[32];
    // Only the windowing depends on the selection; a single side costs one window pass, the mix
    // two.
    if (ps.mono == kMonoMix) {
        k.window_set_mix(ps.ring[0], ps.ring[1], position, pcm);
    } else {
        k.window_set(ps.ring[ps.mono == kMonoRight ? 1 : 0], position, pcm);
    }
    // The kernels write int16_t values, while out is a byte pointer with no promised alignment,
    // hence the local buffer and the copy.
    std::memcpy(out, pcm, sizeof pcm);
    return out + sizeof pcm;
}

}  // namespace

std::uint8_t* synthesize_set_to(const kernels& k, precise_state& ps, const float (&set)[2][32],
                                const double (&scale)[2][32], std::int32_t channels, std::uint8_t* out) noexcept {
    if (ps.format == kFormatS16) {
        if (channels == 2 && ps.mono != kMonoNone) return selected_s16(k, ps, set, out);
        std::int16_t pcm[64];
        synthesize_set(k, ps, set, channels, pcm);
        // 32 samples of 2 bytes per channel: 64 bytes for one channel, 128 for two.
        std::memcpy(out, pcm, 64 * static_cast<std::size_t>(channels));
        return out + 64 * channels;
    }
    const std::int32_t position = (ps.position - 64) & 1023;
    ps.position = position;
    // The shared position counts 64 values per set, but a wide block holds 32, so position 960 is
    // block 15 and starts at double 480.
    const std::int32_t block = position >> 6;
    // the samples: (t x 2^-15) x factor, one rounding in double
    double x[2][32];
    for (int ch = 0; ch < channels; ++ch) {
        for (int sb = 0; sb < 32; ++sb) x[ch][sb] = static_cast<double>(set[ch][sb]) * scale[ch][sb];
    }
    double sums[2][32];
    double values[64];
    // These defaults serve one channel or a single selected side, whose sums are stored straight
    // from sums[0]; the mix and the interleaved pair redirect v to values.
    const double* v = sums[0];
    std::int32_t count = 32;
    if (channels == 2) {
        k.wide_matrix_pair(x[0], x[1], ps.wide_ring[0] + 32 * block, ps.wide_ring[1] + 32 * block);
        if (ps.mono == kMonoLeft || ps.mono == kMonoRight) {
            k.wide_window(ps.wide_ring[ps.mono == kMonoRight ? 1 : 0], block, sums[0]);
        } else {
            k.wide_window(ps.wide_ring[0], block, sums[0]);
            k.wide_window(ps.wide_ring[1], block, sums[1]);
            if (ps.mono == kMonoMix) {
                // the mean of the two sums, rounded once into the format
                for (int p = 0; p < 32; ++p) values[p] = (sums[0][p] + sums[1][p]) * 0.5;
            } else {
                for (int p = 0; p < 32; ++p) {
                    values[2 * p] = sums[0][p];
                    values[2 * p + 1] = sums[1][p];
                }
                count = 64;
            }
            v = values;
        }
    } else {
        k.wide_matrix(x[0], ps.wide_ring[0] + 32 * block);
        k.wide_window(ps.wide_ring[0], block, sums[0]);
    }
    switch (ps.format) {
        case kFormatS24: k.store_s24(v, count, out); break;
        case kFormatS32: k.store_s32(v, count, out); break;
        case kFormatF32: k.store_f32(v, count, out); break;
        // Any format not named above is stored as 24 bits in 4 bytes, which agrees with the 4 that
        // format_bytes returns for it.
        default: k.store_s24_32(v, count, out); break;
    }
    return out + count * format_bytes(ps.format);
}

}  // namespace kavomad2::precise
