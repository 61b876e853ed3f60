#include "layer2/side_info.hpp"

#include <cstdint>

namespace kavomad2::layer2 {

namespace {

// The reader as a byte base and a bit count from it, for a run of fields: a
// field's load depends on the count through one addition only, so successive
// fields do not wait for each other's position update.  The loads are those of
// br_peek_bits; the caller's reader gets the final position when the cursor
// goes out of scope.
class bit_cursor {
public:
    explicit bit_cursor(bitstream::bit_reader& caller) noexcept
        : caller_(caller), base_(caller.position), pos_(static_cast<std::uint32_t>(caller.bit_offset)) {}
    ~bit_cursor() {
        caller_.position = base_ + (pos_ >> 3);
        caller_.bit_offset = static_cast<std::int32_t>(pos_ & 7);
    }
    bit_cursor(const bit_cursor&) = delete;
    bit_cursor& operator=(const bit_cursor&) = delete;

    // Next n bits (1 <= n <= 25; up to 32 defined), not consumed.
    std::uint32_t peek(std::uint32_t n) const noexcept {
        return (bitstream::load_be32(base_ + (pos_ >> 3)) << (pos_ & 7)) >> ((32 - n) & 31);
    }
    void skip(std::uint32_t n) noexcept { pos_ += n; }
    // Next n bits as a value; n = 0 reads nothing and gives 0.
    std::uint32_t get(std::uint32_t n) noexcept {
        const std::uint32_t v = n == 0 ? 0 : peek(n);
        pos_ += n;
        return v;
    }

private:
    bitstream::bit_reader& caller_;
    const std::uint8_t* base_;
    std::uint32_t pos_;
};

}  // namespace

void read_l2_allocation(channel_rows& bit_alloc, const decoder_state& state, bitstream::bit_reader& caller) noexcept {
    bit_cursor br(caller);
    const alloc_entry* table = state.alloc_table;
    const int sblimit = state.sblimit;
    const int channels = state.channels;
    // allocation: below the bound a field per channel, from the bound one shared field
    for (int sb = 0; sb < sblimit; ++sb) {
        const std::uint32_t nbal = table[sb * 16].code_bits;
        if (sb < state.joint_bound) {
            for (int ch = 0; ch < channels; ++ch) bit_alloc[ch][sb] = static_cast<std::int32_t>(br.get(nbal));
        } else {
            const auto a = static_cast<std::int32_t>(br.get(nbal));
            bit_alloc[0][sb] = a;
            bit_alloc[1][sb] = a;
        }
    }
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) bit_alloc[ch][sb] = 0;
    }
}

std::int32_t read_l2_scale_factors(channel_rows& scfsi, const channel_rows& bit_alloc, three_parts& scale_index,
                                   const decoder_state& state, bitstream::bit_reader& caller, bool* index63) noexcept {
    bit_cursor br(caller);
    const int sblimit = state.sblimit;
    const int channels = state.channels;
    // scale factor selection information
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (bit_alloc[ch][sb] != 0) scfsi[ch][sb] = static_cast<std::int32_t>(br.get(2));
        }
    }
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) scfsi[ch][sb] = 0;
    }
    // scale factors, by scfsi: 0 = three, 1 = (x x y), 2 = (x x x), 3 = (x y y).
    // The up to three 6-bit fields are taken from one 18-bit peek, so that the
    // choice is a table lookup and not a branch: the second and third index are
    // the fields at these shifts, and the fields read are these bits.
    constexpr std::uint8_t kShift1[4] = {6, 12, 12, 6};
    constexpr std::uint8_t kShift2[4] = {0, 6, 12, 6};
    constexpr std::uint8_t kBits[4] = {18, 12, 6, 12};
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            std::int32_t p0 = 63, p1 = 63, p2 = 63;
            const bool allocated = bit_alloc[ch][sb] != 0;
            if (allocated) {
                const std::int32_t sel = scfsi[ch][sb] & 3;
                const auto w = static_cast<std::int32_t>(br.peek(18));
                p0 = w >> 12;
                p1 = (w >> kShift1[sel]) & 63;
                p2 = (w >> kShift2[sel]) & 63;
                br.skip(kBits[sel]);
            }
            scale_index[0][ch][sb] = p0;
            scale_index[1][ch][sb] = p1;
            scale_index[2][ch][sb] = p2;
            // index 63 is the only one whose successor has bit 6
            if (allocated && (((p0 + 1) | (p1 + 1) | (p2 + 1)) & 64) != 0) {
                if (index63 == nullptr) return STATUS_BAD_SCALEFACTOR;
                *index63 = true;
            }
        }
    }
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            scale_index[0][ch][sb] = scale_index[1][ch][sb] = scale_index[2][ch][sb] = 63;
        }
    }
    return 0;
}

}  // namespace kavomad2::layer2
