// The four Layer II bit-allocation tables (ISO/IEC 11172-3, Tables 3-B.2a to
// 3-B.2d) and the one of the lower sampling rates (ISO/IEC 13818-3, Table B.1)
// as constant row lists, the choice of table per frame, and its expansion
// into the state's alloc_table block and requant_desc (or, for a decoder that
// holds no heap block, the expansions made at compile time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kavomad2.h"

namespace kavomad2::layer2 {

struct alloc_row {
    std::int32_t subband;
    std::int32_t index;
    std::int32_t levels;       // 0 for index 0
    std::int32_t code_bits;    // bits per code word; for index 0 the allocation field width (nbal)
    std::int32_t code_words;   // 1 grouped, 3 ungrouped, 0 for index 0
    std::int32_t quant_class;  // row of Table 3-B.4; 0 for index 0
};

struct alloc_table_desc {
    std::int32_t rows;
    std::int32_t sblimit;
};

// By table number: 0..3 the MPEG-1 tables, 4 the table of the lower sampling
// rates (id 0), which serves every bitrate and mode there.
inline constexpr std::array<alloc_table_desc, 5> kAllocTableDescs{
    {{288, 27}, {300, 30}, {80, 8}, {112, 12}, {196, 30}}};
inline constexpr std::int32_t kLsfAllocTable = 4;

// A table expanded as build_alloc_table expands it: entries [subband][index]
// (zero where the table has no row), requant_desc words (likewise) and sblimit.
struct expanded_table {
    alloc_entry entries[32 * 16];
    std::uint32_t requant_desc[32][16];
    std::int32_t sblimit;
};

// The compile-time expansion of table 0..4 (another number gives table 3).
const expanded_table& expanded_alloc_table(std::int32_t table_number) noexcept;

// Rows of table 0..4, by subband then index.
std::span<const alloc_row> alloc_rows(std::int32_t table_number) noexcept;

// MPEG-1 table number (0..3) for the frame's bitrate per channel and sampling rate.
std::int32_t choose_alloc_table(std::int32_t bitrate_index, std::int32_t sampling_frequency,
                                std::int32_t channels) noexcept;

// The same choice from a bitrate per channel in kbit/s (a free-format
// frame's, implied by its length) and the MPEG-1 sampling_frequency 0..2.
std::int32_t alloc_table_for(std::int32_t per_channel_kbps, std::int32_t sampling_frequency) noexcept;

// Chooses the table for the state's header and channel count and expands it
// when it differs from the one held.  Returns the table's sblimit, or -1 when
// the block cannot be allocated (the state then holds no table, number -1).
std::int32_t select_alloc_table(decoder_state& state) noexcept;

// Fills a zero-filled [32][16] block and requant_desc from a table's rows;
// returns its sblimit.
std::int32_t build_alloc_table(std::int32_t table_number, alloc_entry* block,
                               std::uint32_t (&requant_desc)[32][16]) noexcept;

// A zero-filled block of size bytes from the heap, or null when the heap is
// exhausted (the caller then reports KAVOMAD2_STATUS_NO_MEMORY; nothing is printed).
void* alloc_block(std::size_t size) noexcept;

// Frees a block from alloc_block and nulls the pointer; null is fine.
void release_block(alloc_entry** block) noexcept;

}  // namespace kavomad2::layer2
