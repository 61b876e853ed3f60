// Most-significant-bit-first reader over the caller's input, in place.
//
// The reader has no end check per field: a read of n <= 25 bits at any byte
// position loads the four bytes at that position.  The frame driver therefore
// sets it over a region readable for api::kFrameReadLimit bytes from the sync
// word, which covers every position a frame can reach and the look-ahead of
// its loads (the input itself, or a zero-padded copy of the input's tail), so
// a frame that asks for more bits than it holds gets zeros and nothing outside
// the input is touched.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kavomad2::bitstream {

// Four-byte big-endian load at any byte address (a plain load on a
// big-endian host, a load and a byte swap on a little-endian one).
inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) return w;
#if defined(__GNUC__)
    return __builtin_bswap32(w);
#else
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
#endif
}

struct bit_reader {
    const std::uint8_t* start = nullptr;     // entry byte of the call
    const std::uint8_t* position = nullptr;  // byte holding the next unread bit
    const std::uint8_t* end = nullptr;       // one past the last input byte
    std::int32_t bit_offset = 0;             // bits of *position consumed, 0..7
};

inline void br_init(bit_reader& br, const std::uint8_t* start, const std::uint8_t* position, const std::uint8_t* end,
                    std::int32_t bit_offset) noexcept {
    br.start = start;
    br.position = position;
    br.end = end;
    br.bit_offset = bit_offset;
}

// Next n bits (1 <= n <= 25) without consuming them.
inline std::int32_t br_peek_bits(const bit_reader& br, std::int32_t n) noexcept {
    const std::uint32_t w = load_be32(br.position);
    return static_cast<std::int32_t>((w << br.bit_offset) >> (32 - n));
}

inline void br_skip_bits(bit_reader& br, std::int32_t n) noexcept {
    const std::int32_t b = br.bit_offset + n;
    br.position += b >> 3;
    br.bit_offset = b & 7;
}

// Next n bits as a non-negative value; n <= 0 reads nothing and gives 0.
inline std::int32_t br_get_bits(bit_reader& br, std::int32_t n) noexcept {
    if (n <= 0) return 0;
    const std::int32_t v = br_peek_bits(br, n);
    br_skip_bits(br, n);
    return v;
}

inline std::int32_t br_get_bit(bit_reader& br) noexcept {
    const std::int32_t v = (*br.position >> (7 - br.bit_offset)) & 1;
    br_skip_bits(br, 1);
    return v;
}

inline void br_align(bit_reader& br) noexcept {
    if (br.bit_offset != 0) {
        ++br.position;
        br.bit_offset = 0;
    }
}

inline bool br_at_end(const bit_reader& br) noexcept { return br.position >= br.end; }
inline std::int32_t br_bytes_left(const bit_reader& br) noexcept {
    return static_cast<std::int32_t>(br.end - br.position);
}
inline std::int32_t br_bytes_used(const bit_reader& br) noexcept {
    return static_cast<std::int32_t>(br.position - br.start);
}
inline std::int32_t br_bit_offset(const bit_reader& br) noexcept { return br.bit_offset; }
inline const std::uint8_t* br_position(const bit_reader& br) noexcept { return br.position; }

// A working copy of a reader for a loop of reads: its address is never taken
// outside the function, so its fields stay in registers across stores to
// 32-bit arrays (which could alias a reader in memory); the caller's reader
// receives the final state when the copy goes out of scope.
class local_reader {
public:
    explicit local_reader(bit_reader& caller) noexcept : caller_(caller), r(caller) {}
    ~local_reader() { caller_ = r; }
    local_reader(const local_reader&) = delete;
    local_reader& operator=(const local_reader&) = delete;

private:
    bit_reader& caller_;

public:
    bit_reader r;
};

}  // namespace kavomad2::bitstream
