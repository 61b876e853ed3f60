// The decoder's only heap use: the Layer II allocation table block.
#pragma once

#include <cstddef>

namespace kavomad2::layer2 {

// size zero-filled bytes, or null when the heap is exhausted.  On ELF builds a
// test binary may replace this function to force the failure path.
void* heap_allocate(std::size_t size) noexcept;
void heap_release(void* block) noexcept;

}  // namespace kavomad2::layer2
