/*
 * Turns sample codes into 16-bit subband samples with a plan's per-subband constants, in integer
 * arithmetic only. Subbands from zero_to up keep their old contents.
 */
#include "common/requant_plan.hpp"

namespace kavomad2 {

void requantize_planned(const three_parts& sample_codes, const requant_plan& plan,
                        sample_sets& subband_samples) noexcept {
    for (int ch = 0; ch < plan.channels; ++ch) {
        const requant_lanes& L = plan.lanes[ch];
        for (int s = 0; s < plan.sets; ++s) {
            std::int16_t* out = subband_samples + 64 * s + 32 * ch;
            for (int sb = 0; sb < plan.width; ++sb) {
                const auto q = static_cast<std::uint32_t>(sample_codes[s][ch][sb]);
                const auto u = static_cast<std::uint16_t>(q * static_cast<std::uint16_t>(L.mult[sb]));
                const auto sv = static_cast<std::int16_t>(u ^ 0x8000u);                 // u - 32768
                // Halving before adding keeps the sum within 16 bits; the last term restores the
                // carry when both are odd: sv = 3, D = 1 gives 1 + 0 + 1 = 2.
                const std::int32_t v = (sv >> 1) + L.d_half[sb] + (sv & L.d_odd[sb]);  // s''' + D, 2^-14
                // T can exceed 32767, so it comes as two halves.
                const std::int32_t p = v * L.factor[2 * sb] + v * L.factor[2 * sb + 1];
                out[sb] = static_cast<std::int16_t>(L.wide[sb] != 0 ? p >> 21 : p >> 14);  // wraps
            }
            for (int sb = plan.width; sb < plan.zero_to; ++sb) out[sb] = 0;
        }
    }
}

}  // namespace kavomad2
