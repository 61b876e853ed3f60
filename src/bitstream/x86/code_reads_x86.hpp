/*
 * Declares the BMI2 build of read_codes16, for processors with BMI2.
 */
#pragma once

#include "bitstream/code_reads.hpp"

namespace kavomad2::bitstream::x86 {

void read_codes16_bmi2(granule_codes& codes, const placed_reads& plan, bit_reader& br) noexcept;

}  // namespace kavomad2::bitstream::x86
