/*
 * Computes the check value of a frame's protected bits by two routes. The cover functions repack
 * decoded fields in stream order through crc_packer, while crc_of_frame_bits works on the frame's
 * own bytes. Both take whole bytes through tables built at compile time and leave the last few
 * bits to crc16_feed. The stored word is read separately by read_crc_word, and comparing the two
 * is left to the caller.
 */
#include "bitstream/crc.hpp"

#include <array>

namespace kavomad2::bitstream {
namespace {

constexpr std::uint16_t kPoly = 0x8005;

// crc_after_byte[b]: the accumulator's top byte b fed eight zero-difference
// steps, the usual bytewise form of the same shift register.
constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b << 8;
        // Bits above the 16th pile up in c but are never tested, and the cast below drops them.
        // For b = 1 the bit reaches 0x8000 after seven steps and the eighth gives 0x8005.
        for (int i = 0; i < 8; ++i) c = (c & 0x8000u) ? ((c << 1) ^ kPoly) : (c << 1);
        t[b] = static_cast<std::uint16_t>(c);
    }
    return t;
}
constexpr auto kTable = make_table();

// kSliced[k][b]: kTable[b] followed by k zero bytes, so that four bytes go
// through the register in one step of four independent lookups.
constexpr std::array<std::array<std::uint16_t, 256>, 4> make_sliced() {
    std::array<std::array<std::uint16_t, 256>, 4> t{};
    t[0] = make_table();
    for (std::size_t k = 1; k < 4; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t c = t[k - 1][b];
            // Appends one more zero byte to the previous table's entry: the low byte moves up and
            // the high byte goes through the basic table.
            t[k][b] = static_cast<std::uint16_t>((c << 8) ^ t[0][c >> 8]);
        }
    }
    return t;
}
constexpr auto kSliced = make_sliced();

// Packs fields into whole bytes and runs them through the table.
class crc_packer {
public:
    explicit crc_packer(std::uint16_t start) : crc_(start) {}

    void feed(std::uint32_t value, std::int32_t n) noexcept {
        if (n <= 0) return;
        bits_ = (bits_ << n) | (value & ((1u << n) - 1u));  // n <= 16, pending < 8: fits
        pending_ += n;
        while (pending_ >= 8) {
            pending_ -= 8;
            const auto byte = static_cast<std::uint8_t>(bits_ >> pending_);
            // Both operands of the index are at most 255, so it stays inside the table.
            crc_ = static_cast<std::uint16_t>((crc_ << 8) ^ kTable[(crc_ >> 8) ^ byte]);
        }
        bits_ &= (1u << pending_) - 1u;
    }

    std::uint16_t finish() noexcept {
        // The last 0 to 7 bits go in singly; filling them up to a byte with zeros would change the
        // result.
        crc16_feed(bits_, pending_, crc_);
        pending_ = 0;
        return crc_;
    }

private:
    std::uint16_t crc_;
    std::uint32_t bits_ = 0;
    std::int32_t pending_ = 0;
};

// bitrate_index .. emphasis: the 16 header bits after the protection bit.
crc_packer header_part(const frame_header& h) noexcept {
    crc_packer c(0xFFFF);
    c.feed(static_cast<std::uint32_t>(h.bitrate_index), 4);
    c.feed(static_cast<std::uint32_t>(h.sampling_frequency), 2);
    c.feed(static_cast<std::uint32_t>(h.padding_bit), 1);
    c.feed(static_cast<std::uint32_t>(h.private_bit), 1);
    c.feed(static_cast<std::uint32_t>(h.mode), 2);
    c.feed(static_cast<std::uint32_t>(h.mode_extension), 2);
    c.feed(static_cast<std::uint32_t>(h.copyright), 1);
    c.feed(static_cast<std::uint32_t>(h.original), 1);
    c.feed(static_cast<std::uint32_t>(h.emphasis), 2);
    return c;
}

}  // namespace

void read_crc_word(std::uint16_t& dest, bit_reader& br) noexcept {
    dest = static_cast<std::uint16_t>(br_get_bits(br, 16));
}

void crc16_feed(std::uint32_t value, std::int32_t n, std::uint16_t& accumulator) noexcept {
    std::uint32_t acc = accumulator;
    for (std::int32_t i = n - 1; i >= 0; --i) {
        const std::uint32_t t = (acc >> 15) & 1u;
        acc <<= 1;
        // The polynomial is applied when the bit leaving the register differs from the next
        // message bit, so no zero bits need to be appended at the end.
        if (t != ((value >> i) & 1u)) acc ^= kPoly;
    }
    accumulator = static_cast<std::uint16_t>(acc);
}

void crc_cover_layer1(const decoder_state& state, const alloc_rows& bit_alloc, std::uint16_t& dest) noexcept {
    crc_packer c = header_part(*state.header);
    for (int sb = 0; sb < 32; ++sb) {
        // From the bound on, both channels share one field, taken from channel 0. With two
        // channels and a bound of 4 that is 8 + 28 = 36 fields, or 144 bits.
        const int coded = sb < state.joint_bound ? state.channels : 1;
        for (int ch = 0; ch < coded; ++ch) c.feed(static_cast<std::uint32_t>(bit_alloc[ch][sb]), 4);
    }
    dest = c.finish();
}

void crc_cover_layer2(const decoder_state& state, const alloc_rows& bit_alloc, const alloc_rows& scfsi,
                      std::uint16_t& dest) noexcept {
    crc_packer c = header_part(*state.header);
    const int sblimit = state.sblimit;
    for (int sb = 0; sb < sblimit; ++sb) {
        // The table has 16 entries per subband, and the first one gives the width of the subband's
        // field.
        const int width = state.alloc_table[sb * 16].code_bits;
        const int coded = sb < state.joint_bound ? state.channels : 1;
        for (int ch = 0; ch < coded; ++ch) c.feed(static_cast<std::uint32_t>(bit_alloc[ch][sb]), width);
    }
    for (int sb = 0; sb < sblimit; ++sb) {
        // Unlike the allocation, scfsi is separate for each channel even above the bound, so
        // bit_alloc must hold the shared value in both rows there.
        for (int ch = 0; ch < state.channels; ++ch) {
            if (bit_alloc[ch][sb] != 0) c.feed(static_cast<std::uint32_t>(scfsi[ch][sb]), 2);
        }
    }
    dest = c.finish();
}

std::uint16_t crc_of_frame_bits(const std::uint8_t* frame, std::int32_t covered) noexcept {
    std::uint32_t crc = 0xFFFF;
    const auto byte = [&crc](std::uint8_t b) { crc = ((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]) & 0xFFFF; };
    // Bytes 4 and 5 hold the check word itself and are left out.
    byte(frame[2]);
    byte(frame[3]);
    // For covered = 142 this is 17 whole bytes with 6 bits left: four rounds of the sliced loop,
    // one single byte, then the rest. A negative count is treated as 0.
    const std::int32_t whole = covered > 0 ? covered >> 3 : 0;
    const std::uint8_t* p = frame + 6;
    std::int32_t i = 0;
    for (; i + 4 <= whole; i += 4) {
        // The 16-bit register is used up by the first two bytes, so the last two are looked up
        // unmixed. The table number is the count of bytes that follow within the group.
        crc = kSliced[3][(crc >> 8) ^ p[i]] ^ kSliced[2][(crc & 0xFF) ^ p[i + 1]] ^ kSliced[1][p[i + 2]] ^
              kSliced[0][p[i + 3]];
    }
    for (; i < whole; ++i) byte(p[i]);
    auto acc = static_cast<std::uint16_t>(crc);
    const std::int32_t rest = covered > 0 ? covered & 7 : 0;
    // The remaining bits are the high ones of the next byte. That byte is read only if there are
    // such bits, so nothing past the covered range is touched.
    if (rest != 0) crc16_feed(static_cast<std::uint32_t>(frame[6 + whole] >> (8 - rest)), rest, acc);
    return acc;
}

}  // namespace kavomad2::bitstream
