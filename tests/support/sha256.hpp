// SHA-256 for comparing PCM with the expected hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavomad2::test {

// Lower-case hex digest of n bytes.
std::string sha256_hex(const void* data, std::size_t n);

}  // namespace kavomad2::test
