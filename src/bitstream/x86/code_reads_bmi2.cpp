// read_codes16 compiled for BMI2, whose shifts take their count from any
// register (the plain x86-64 shifts need it in CL).  The same source, so the
// same results; called only when the processor has BMI2 (the AVX2 level).
#include "common/simd.hpp"

#if defined(KAVOMAD2_SIMD_X86_64)

#include "bitstream/code_reads.hpp"
#include "bitstream/x86/code_reads_x86.hpp"

namespace kavomad2::bitstream::x86 {

[[gnu::target("bmi2")]] void read_codes16_bmi2(granule_codes& codes, const placed_reads& plan,
                                               bit_reader& br) noexcept {
    read_codes16(codes, plan, br);
}

}  // namespace kavomad2::bitstream::x86

#endif
