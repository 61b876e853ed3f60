#include "bitstream/code_reads.hpp"

namespace kavomad2::bitstream {

void read_codes_scalar(three_parts& sample_codes, const code_plan& plan, bit_reader& br) noexcept {
    read_codes(sample_codes, plan, br);
}

void read_codes16_scalar(granule_codes& codes, const placed_reads& plan, bit_reader& br) noexcept {
    read_codes16(codes, plan, br);
}

}  // namespace kavomad2::bitstream
