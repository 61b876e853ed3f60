// The bit reader: most significant bit first, in place, with the position and
// offset bookkeeping the driver reports from.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "bitstream/bit_reader.hpp"

namespace kavomad2::bitstream {
namespace {

// Builds readers over small byte arrays and compares the returned values, the byte position and
// the bit offset after each step with figures worked out by hand or read one bit at a time. The
// helper starts a reader with its start and position on the same byte, so bytes used counts from
// the front of the array. Within a test the calls share one reader, so an expectation depends on
// all the reads, skips and aligns before it.
bit_reader over(const std::uint8_t* p, std::size_t n, std::int32_t offset = 0) {
    bit_reader br;
    br_init(br, p, p, p + n, offset);
    return br;
}

TEST(BitReader, InitSetsTheFourFieldsAsPassed) {
    const std::array<std::uint8_t, 8> b{};
    bit_reader br;
    // Start, position and end differ here, so swapped arguments would show: the position is 2
    // bytes after start (2 used) and 5 before end (5 left).
    br_init(br, b.data(), b.data() + 2, b.data() + 7, 5);
    EXPECT_EQ(br.start, b.data());
    EXPECT_EQ(br_position(br), b.data() + 2);
    EXPECT_EQ(br.end, b.data() + 7);
    EXPECT_EQ(br_bit_offset(br), 5);
    EXPECT_EQ(br_bytes_used(br), 2);
    EXPECT_EQ(br_bytes_left(br), 5);
}

TEST(BitReader, ZeroAndNegativeWidthsReadNothing) {
    const std::array<std::uint8_t, 8> b{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const std::int32_t n : {0, -1, -16}) {
        // All bits are ones and the offset starts at 3, so reading even one bit, or resetting the
        // offset to 0, would show.
        bit_reader br = over(b.data(), b.size(), 3);
        EXPECT_EQ(br_get_bits(br, n), 0) << n;
        EXPECT_EQ(br_position(br), b.data()) << n;
        EXPECT_EQ(br_bit_offset(br), 3) << n;
    }
}

TEST(BitReader, HeaderWalkThrough) {
    const std::array<std::uint8_t, 8> b{0xFF, 0xFD, 0x90, 0x64, 0x00};
    bit_reader br = over(b.data(), 5);
    // The peek must leave position and offset alone, because the read below has to return the same
    // 12 bits.
    EXPECT_EQ(br_peek_bits(br, 12), 0xFFF);
    EXPECT_EQ(br_position(br), b.data());
    EXPECT_EQ(br_bit_offset(br), 0);
    EXPECT_EQ(br_get_bits(br, 12), 0xFFF);
    EXPECT_EQ(br_position(br), b.data() + 1);
    EXPECT_EQ(br_bit_offset(br), 4);
    // The low half of 0xFD is 1101, read as 1, then 10 (2), then 1; the 9 is the high half of
    // 0x90. That makes 12 + 1 + 2 + 1 + 4 = 20 bits, so the reader ends at byte 2, offset 4.
    EXPECT_EQ(br_get_bit(br), 1);
    EXPECT_EQ(br_get_bits(br, 2), 2);
    EXPECT_EQ(br_get_bit(br), 1);
    EXPECT_EQ(br_get_bits(br, 4), 9);
    EXPECT_EQ(br_position(br), b.data() + 2);
    EXPECT_EQ(br_bit_offset(br), 4);
    EXPECT_EQ(br_bytes_used(br), 2);
}

TEST(BitReader, SixteenBitsAtOffsetSevenSpanThreeBytes) {
    const std::array<std::uint8_t, 8> b{0x01, 0xAB, 0xCD};
    bit_reader br = over(b.data(), 3, 7);
    // The value joins the last bit of 0x01, all of 0xAB and the top seven bits of 0xCD: 1 10101011
    // 1100110 is 0xD5E6.
    EXPECT_EQ(br_get_bits(br, 16), 0xD5E6);
    EXPECT_EQ(br_position(br), b.data() + 2);
    EXPECT_EQ(br_bit_offset(br), 7);
}

TEST(BitReader, SingleBitsCrossBytes) {
    const std::array<std::uint8_t, 8> b{0x01, 0x80};
    bit_reader br = over(b.data(), 2, 7);
    // This is the last bit of byte 0, so the offset must wrap from 7 to 0 and the position must
    // advance; 0x80 then gives 1 and 0.
    EXPECT_EQ(br_get_bit(br), 1);
    EXPECT_EQ(br_position(br), b.data() + 1);
    EXPECT_EQ(br_bit_offset(br), 0);
    EXPECT_EQ(br_get_bit(br), 1);
    EXPECT_EQ(br_get_bit(br), 0);
    EXPECT_EQ(br_bit_offset(br), 2);
}

TEST(BitReader, SkipAndAlign) {
    const std::array<std::uint8_t, 8> b{};
    bit_reader br = over(b.data(), 8);
    br_skip_bits(br, 8);
    EXPECT_EQ(br_position(br), b.data() + 1);
    EXPECT_EQ(br_bit_offset(br), 0);
    br_align(br);  // at offset 0: nothing
    EXPECT_EQ(br_position(br), b.data() + 1);
    EXPECT_EQ(br_bit_offset(br), 0);
    // 13 bits from the start of byte 1 are one byte and five bits; the align below then drops the
    // three bits left in byte 2.
    br_skip_bits(br, 13);
    EXPECT_EQ(br_position(br), b.data() + 2);
    EXPECT_EQ(br_bit_offset(br), 5);
    br_align(br);
    EXPECT_EQ(br_position(br), b.data() + 3);
    EXPECT_EQ(br_bit_offset(br), 0);
    br_skip_bits(br, 0);
    EXPECT_EQ(br_position(br), b.data() + 3);
}

TEST(BitReader, StartingOffsetThenAlignMovesToTheNextByte) {
    const std::array<std::uint8_t, 8> b{};
    bit_reader br = over(b.data(), 8, 3);
    br_align(br);
    EXPECT_EQ(br_position(br), b.data() + 1);
    EXPECT_EQ(br_bit_offset(br), 0);
    EXPECT_EQ(br_bytes_used(br), 1);
}

TEST(BitReader, BytesLeftGoesNegativePastTheEnd) {
    const std::array<std::uint8_t, 16> b{};
    bit_reader br = over(b.data(), 4);
    EXPECT_FALSE(br_at_end(br));
    EXPECT_EQ(br_bytes_left(br), 4);
    br_skip_bits(br, 32);
    EXPECT_TRUE(br_at_end(br));
    EXPECT_EQ(br_bytes_left(br), 0);
    // 32 + 20 = 52 bits are six whole bytes and four bits, two bytes past the 4-byte end. The
    // array has 16 bytes, so the position still points into it.
    br_skip_bits(br, 20);
    EXPECT_TRUE(br_at_end(br));
    EXPECT_EQ(br_bytes_left(br), -2);
    EXPECT_EQ(br_bytes_used(br), 6);
}

// Every width the decoder uses (1..16) and a few more up to the 25-bit limit, at
// every offset, against a bit-by-bit reference on random bytes.
TEST(BitReader, EveryWidthAtEveryOffsetMatchesABitByBitReference) {
    std::mt19937 rng(2024);
    std::vector<std::uint8_t> bytes(64);
    for (auto& v : bytes) v = static_cast<std::uint8_t>(rng());
    // Bit 0 is the top bit of byte 0, bit 7 its lowest and bit 8 the top of byte 1.
    auto bit = [&](std::size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; };
    for (std::int32_t n = 1; n <= 25; ++n) {
        for (std::int32_t b = 0; b < 8; ++b) {
            // Moving the first byte through eight neighbours varies the address as well as the
            // data.
            for (std::size_t first = 0; first < 8; ++first) {
                bit_reader br = over(bytes.data() + first, bytes.size() - first, b);
                std::int32_t want = 0;
                for (std::int32_t k = 0; k < n; ++k) want = want << 1 | bit(first * 8 + b + k);
                const std::int32_t peek = br_peek_bits(br, n);
                EXPECT_EQ(br_position(br), bytes.data() + first);
                // Width 1 goes through the single-bit call, so both ways of reading are held to
                // the same reference.
                const std::int32_t got = n == 1 ? br_get_bit(br) : br_get_bits(br, n);
                ASSERT_EQ(got, want) << "n " << n << " offset " << b;
                ASSERT_EQ(peek, want);
                // 25 bits fit in a signed 32-bit value with room to spare, so a negative result
                // would mean a sign error.
                ASSERT_GE(got, 0);
                ASSERT_EQ(br_position(br), bytes.data() + first + (b + n) / 8);
                ASSERT_EQ(br_bit_offset(br), (b + n) % 8);
            }
        }
    }
}

// A long run of mixed reads equals reading the same bits one at a time.
TEST(BitReader, MixedReadsConsumeExactlyTheirWidths) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> bytes(600);
    for (auto& v : bytes) v = static_cast<std::uint8_t>(rng());
    bit_reader a = over(bytes.data(), bytes.size());
    bit_reader ones = over(bytes.data(), bytes.size());
    std::size_t total = 0;
    // The last read starts below bit 4000 and takes at most 16, so both readers stay inside the
    // 4800 bits of the array.
    while (total < 4000) {
        const std::int32_t n = static_cast<std::int32_t>(rng() % 18) - 1;  // -1..16
        const std::int32_t v = br_get_bits(a, n);
        std::int32_t want = 0;
        // For -1 and 0 this loop does not run, so the expected value is 0 and neither reader may
        // move.
        for (std::int32_t k = 0; k < n; ++k) want = want << 1 | br_get_bit(ones);
        ASSERT_EQ(v, want);
        total += n > 0 ? static_cast<std::size_t>(n) : 0;
        ASSERT_EQ(br_position(a), br_position(ones));
        ASSERT_EQ(br_bit_offset(a), br_bit_offset(ones));
    }
    // Whole bytes times eight plus the offset must give back the sum of the positive widths, with
    // nothing lost in the mixed reads.
    EXPECT_EQ(br_bytes_used(a) * 8 + br_bit_offset(a), static_cast<std::int32_t>(total));
}

// The reader cannot write the bytes: it holds them through pointers to const.
static_assert(std::is_same_v<decltype(bit_reader::start), const std::uint8_t*> &&
              std::is_same_v<decltype(bit_reader::position), const std::uint8_t*> &&
              std::is_same_v<decltype(bit_reader::end), const std::uint8_t*>);

}  // namespace
}  // namespace kavomad2::bitstream
