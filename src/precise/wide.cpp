// The reference kernels of the wide arithmetic (the formats beyond 16 bits).
#include <cstdint>
#include <cstring>

#include "precise/kernels.hpp"
#include "precise/wide_tables.hpp"

namespace kavomad2::precise {

// Writes just the 32 distinct values of a set, not the 64 that matrix_set lays out; the signs and
// mirrored order are left to the coefficients that wide_window reads. With the folding below, a
// set takes 16 x 16 + 8 x 16 = 384 products.
void wide_matrix(const double* samples, double* block) noexcept {
    // the mirrored sums and differences, then each value as its first product
    // and the others added one by one, k ascending (as matrix_set, in double)
    double sums[16];
    double diffs[16];
    for (int k = 0; k < 16; ++k) {
        sums[k] = samples[k] + samples[31 - k];
        diffs[k] = samples[k] - samples[31 - k];
    }
    double even_terms[8];
    double odd_terms[8];
    for (int k = 0; k < 8; ++k) {
        even_terms[k] = sums[k] + sums[15 - k];
        odd_terms[k] = sums[k] - sums[15 - k];
    }
    for (int j = 0; j < 16; ++j) {
        double acc = wide::odd_cosines[0][static_cast<std::size_t>(j)] * diffs[0];
        for (int k = 1; k < 16; ++k) {
            acc = acc + wide::odd_cosines[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] * diffs[k];
        }
        block[2 * j + 1] = acc;
    }
    for (int m = 0; m < 16; ++m) {
        // Replacing k by 15 - k flips the cosine's sign for odd m, so odd m takes the differences
        // and even m the sums.
        const double* y = (m & 1) != 0 ? odd_terms : even_terms;
        double acc = wide::even_cosines[0][static_cast<std::size_t>(m)] * y[0];
        for (int k = 1; k < 8; ++k) {
            acc = acc + wide::even_cosines[static_cast<std::size_t>(k)][static_cast<std::size_t>(m)] * y[k];
        }
        block[2 * m] = acc;
    }
}

void wide_matrix_pair(const double* samples0, const double* samples1, double* block0, double* block1) noexcept {
    wide_matrix(samples0, block0);
    wide_matrix(samples1, block1);
}

// Forms 32 outputs from the 16 blocks of one ring, where block is the newest and must already be
// matrixed. Each output adds two groups of eight products, one from the even-aged blocks and one
// from the odd-aged.
void wide_window(const double* ring, std::int32_t block, double* sums) noexcept {
    // the four groups of wide::window_lanes, 16 lanes each
    double acc[4][16];
    for (int g = 0; g < 4; ++g) {
        for (int n = 0; n < 8; ++n) {
            // Groups 0 and 3 read blocks of even age, groups 1 and 2 those of odd age.
            const int i = 2 * n + (g == 1 || g == 2 ? 1 : 0);
            // Ages wrap around the ring: with block 15 and i = 2 the values come from block 1.
            // Group 3 starts at 17, so its lane 15 reads one value past the block, for block 15
            // the ring's double 512. That lane's coefficient is 0, but the ring still needs the
            // spare values at its end to keep the read in bounds.
            const double* values = ring + 32 * ((block + i) & 15) + wide::kGroupStart[g];
            const auto& d = wide::window_lanes[static_cast<std::size_t>(g)][static_cast<std::size_t>(n)];
            for (int j = 0; j < 16; ++j) {
                const double product = d[static_cast<std::size_t>(j)] * values[j];
                // The first product is assigned, not added, so acc needs no clearing.
                acc[g][j] = n == 0 ? product : acc[g][j] + product;
            }
        }
    }
    // Groups 1 and 3 hold their lanes in reverse output order: output 0 is acc[0][0] + acc[1][15],
    // and output 31 is acc[2][15] + acc[3][0].
    for (int j = 0; j < 16; ++j) {
        sums[j] = acc[0][j] + acc[1][15 - j];
        sums[16 + j] = acc[2][j] + acc[3][15 - j];
    }
}

void store_s24(const double* sums, std::int32_t count, void* out) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::int32_t p = 0; p < count; ++p, bytes += 3) {
        // Unsigned, so that the shifts below just pick out bytes, negative values included.
        const auto v = static_cast<std::uint32_t>(to_s24(sums[p]));
        // host byte order of the 24 bits
        const std::uint16_t probe = 1;
        // The first byte of a 16-bit 1 is 1 on a little-endian host and 0 on a big-endian one. The
        // value 0x012345 is then stored as 45 23 01 or as 01 23 45.
        std::uint8_t little = 0;
        std::memcpy(&little, &probe, 1);
        if (little != 0) {
            bytes[0] = static_cast<std::uint8_t>(v);
            bytes[1] = static_cast<std::uint8_t>(v >> 8);
            bytes[2] = static_cast<std::uint8_t>(v >> 16);
        } else {
            bytes[0] = static_cast<std::uint8_t>(v >> 16);
            bytes[1] = static_cast<std::uint8_t>(v >> 8);
            bytes[2] = static_cast<std::uint8_t>(v);
        }
    }
}

// Keeps the 24-bit value unshifted in a 32-bit integer, so its scale is that of store_s24 and only
// the width differs.
void store_s24_32(const double* sums, std::int32_t count, void* out) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::int32_t p = 0; p < count; ++p) {
        const std::int32_t v = to_s24(sums[p]);
        std::memcpy(bytes + 4 * p, &v, 4);
    }
}

void store_s32(const double* sums, std::int32_t count, void* out) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::int32_t p = 0; p < count; ++p) {
        const std::int32_t v = to_s32(sums[p]);
        // Copied bytewise because out need not be aligned for 4-byte values.
        std::memcpy(bytes + 4 * p, &v, 4);
    }
}

void store_f32(const double* sums, std::int32_t count, void* out) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::int32_t p = 0; p < count; ++p) {
        const float v = to_f32(sums[p]);
        std::memcpy(bytes + 4 * p, &v, 4);
    }
}

}  // namespace kavomad2::precise
