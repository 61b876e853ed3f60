// SHA-256 for comparing PCM with the expected hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kavomad2::test {

// Lower-case hex digest of n bytes.
std::string sha256_hex(const void* data, std::size_t n);

// Digest of 16-bit PCM as little-endian bytes (the byte order of the expected
// hashes and of the tool's output), whatever the host's byte order.
std::string pcm_sha256_hex(std::span<const std::int16_t> pcm);

}  // namespace kavomad2::test
