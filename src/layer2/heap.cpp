/*
 * Takes zeroed blocks from the C heap and returns them, passing on calloc's null.
 */
#include "layer2/heap.hpp"

#include <cstdlib>

namespace kavomad2::layer2 {

#if defined(__ELF__)
[[gnu::weak]]
#endif
void* heap_allocate(std::size_t size) noexcept {
    return std::calloc(1, size);
}

void heap_release(void* block) noexcept { std::free(block); }

}  // namespace kavomad2::layer2
