/*
 * Gives the inline read_codes16 an address, for calls through read_codes16_fn.
 */
#include "bitstream/code_reads.hpp"

namespace kavomad2::bitstream {

void read_codes16_scalar(granule_codes& codes, const placed_reads& plan, bit_reader& br) noexcept {
    read_codes16(codes, plan, br);
}

}  // namespace kavomad2::bitstream
