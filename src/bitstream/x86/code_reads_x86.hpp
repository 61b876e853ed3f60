/*
 * Declares the AVX2 form of read_codes16, usable only in x86 SIMD builds.
 */
#pragma once

#include "bitstream/code_reads.hpp"
#include "common/simd.hpp"

namespace kavomad2::bitstream::x86 {

// Call only after checking that the processor has AVX2.
KAVOMAD2_AVX2 void read_codes16_avx2(granule_codes& codes, const placed_reads& plan, bit_reader& br) noexcept;

}  // namespace kavomad2::bitstream::x86
