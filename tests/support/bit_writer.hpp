// Builds bitstreams for tests, most significant bit first.
#pragma once

#include <cstdint>
#include <vector>

namespace kavomad2::test {

class bit_writer {
public:
    // Appends the low n bits of value (n <= 32).
    bit_writer& put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
            ++bits_;
        }
        return *this;
    }
    // Zero bits up to the next byte boundary.
    bit_writer& align() {
        bits_ = bytes_.size() * 8;
        return *this;
    }
    // Zero bytes until the stream holds n bytes.
    bit_writer& pad_to(std::size_t n) {
        align();
        while (bytes_.size() < n) bytes_.push_back(0);
        bits_ = bytes_.size() * 8;
        return *this;
    }
    std::size_t bits() const { return bits_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bits_ = 0;
};

}  // namespace kavomad2::test
