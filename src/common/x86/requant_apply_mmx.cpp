// The planned requantization, MMX: four subbands per pass, their four 16-bit
// results packed into one 64-bit word and stored with one write per set.
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)

#include "common/x86/requant_apply_mmx.hpp"
#include "common/x86/requant_mmx.hpp"

namespace kavomad2::x86 {

void requantize_planned_mmx(const three_parts& sample_codes, const requant_plan& plan,
                            sample_sets& subband_samples) noexcept {
    const int width = plan.width < 0 ? 0 : plan.width > 32 ? 32 : plan.width;
    const int zero_to = plan.zero_to > 32 ? 32 : plan.zero_to;
    const int channels = plan.channels > 2 ? 2 : plan.channels;
    const int sets = plan.sets > 3 ? 3 : plan.sets;
    for (int ch = 0; ch < channels; ++ch) {
        const requant_lanes& L = plan.lanes[ch];
        for (int s = 0; s < sets; ++s) {
            const std::int32_t* codes = sample_codes[s][ch];
            std::int16_t* out = subband_samples + 64 * s + 32 * ch;
            int sb = 0;
            for (; sb + 4 <= width; sb += 4) mmx::store(out + sb, requant4(codes, L, sb));
            if (sb < width) {  // a width that is not a multiple of four: only its lanes are written
                std::int16_t four[4];
                mmx::store(four, requant4(codes, L, sb));
                for (int j = 0; sb < width; ++sb, ++j) out[sb] = four[j];
            }
            for (; sb + 4 <= zero_to; sb += 4) mmx::store(out + sb, _mm_setzero_si64());
            for (; sb < zero_to; ++sb) out[sb] = 0;
        }
    }
    _mm_empty();
}

}  // namespace kavomad2::x86

#endif
