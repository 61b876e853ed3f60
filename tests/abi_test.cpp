// The public records are a binary contract: field order, element types, array
// extents and the absence of unexpected padding are pinned here, and a C
// translation unit (abi_c_probe.c) proves that C sees the same layout and can
// drive the three functions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "abi_c_probe.h"
#include "kavomad2.h"
#include "support/bit_writer.hpp"
#include "support/frame_builder.hpp"

namespace kavomad2::test {
namespace {

// Pins the binary layout of the public records from the C++ side, then compares it with what the C
// probe reports and decodes one frame through C. Each record test fixes member types at compile
// time and passes a list of field entries, built by KAVOMAD2_FIELD, to expect_packed_in_order,
// which recomputes the offsets from sizes and alignments at run time. The cross-language test
// relies on its own list having the same order as the PUT calls in the probe. A new or moved field
// therefore has to be changed in the record's test, in that list and in the probe together.
struct field {
    const char* name;
    std::size_t offset;
    std::size_t size;
    std::size_t align;
};

// Takes the name from the member itself, so a failure message can't drift from the field it
// checks. For an array, size covers the whole array while align is that of one element:
// requant_desc gives size 2048 and align 4.
#define KAVOMAD2_FIELD(T, f) \
    field { #f, offsetof(T, f), sizeof(T::f), alignof(std::remove_all_extents_t <decltype(T::f)>) }

// Every field starts where the previous one ends, rounded up to the field's
// alignment: increasing order and nothing hidden between fields.
void expect_packed_in_order(const char* record, const std::vector<field>& fields, std::size_t record_size,
                            std::size_t record_align) {
    // First byte not yet covered by a field; the first field is therefore expected at offset 0.
    std::size_t next = 0;
    for (const field& f : fields) {
        // Rounds up to a multiple of the alignment. With 8-byte pointers, decoder_state::mode ends
        // at 12 and alloc_table needs 8, so (12 + 7) / 8 * 8 = 16.
        const std::size_t expected = (next + f.align - 1) / f.align * f.align;
        EXPECT_EQ(f.offset, expected) << record << "." << f.name;
        // Continues from the actual offset, not the expected one, so a single gap is reported at
        // one field instead of at all that follow.
        next = f.offset + f.size;
    }
    // The tail may hold only the padding that the record's own alignment requires. A field missing
    // from the end of the list shows up here, unless it fits inside that padding.
    EXPECT_EQ(record_size, (next + record_align - 1) / record_align * record_align) << record << " tail";
}

// The types are checked apart from the offsets because a swap such as int32_t for uint32_t leaves
// size and alignment unchanged.
TEST(AbiLayout, DecodeIo) {
    static_assert(std::is_same_v<decltype(decode_io::input), const std::uint8_t*>);
    static_assert(std::is_same_v<decltype(decode_io::output), std::int16_t*>);
    static_assert(std::is_same_v<decltype(decode_io::output_bytes), std::int32_t>);
    static_assert(std::is_same_v<decltype(decode_io::status), std::int32_t>);
    static_assert(std::is_same_v<decltype(decode_io::input_bit_offset), std::int32_t>);
    static_assert(std::is_same_v<decltype(decode_io::bits_used), std::int32_t>);
    static_assert(std::is_same_v<decltype(decode_io::input_bits), std::int32_t>);
    // Standard layout is what makes offsetof well defined here; being trivial lets the C caller
    // declare the record and clear it with memset, with no constructor involved.
    static_assert(std::is_standard_layout_v<decode_io> && std::is_trivial_v<decode_io>);
    // With 8-byte pointers the offsets are 0, 8, 16, 20, 24, 28 and 32; the fields end at 36 and
    // the tail rounds the size to 40. With 4-byte pointers the size is 28.
    expect_packed_in_order(
        "decode_io",
        {KAVOMAD2_FIELD(decode_io, input), KAVOMAD2_FIELD(decode_io, output), KAVOMAD2_FIELD(decode_io, output_bytes),
         KAVOMAD2_FIELD(decode_io, status), KAVOMAD2_FIELD(decode_io, input_bit_offset),
         KAVOMAD2_FIELD(decode_io, bits_used), KAVOMAD2_FIELD(decode_io, input_bits)},
        sizeof(decode_io), alignof(decode_io));
}

// All members have the same type, so exchanging two of them changes neither the size nor a type
// assertion; only the named offsets below reveal it.
TEST(AbiLayout, FrameHeaderIsTwelveInt32InOrder) {
    static_assert(std::is_same_v<decltype(frame_header::id), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::layer), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::crc_present), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::bitrate_index), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::sampling_frequency), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::padding_bit), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::private_bit), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::mode), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::mode_extension), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::copyright), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::original), std::int32_t>);
    static_assert(std::is_same_v<decltype(frame_header::emphasis), std::int32_t>);
    static_assert(sizeof(frame_header) == 12 * 4);
    // Kept in a variable because it is walked twice, once for packing and once for absolute
    // offsets.
    const std::vector<field> fields{KAVOMAD2_FIELD(frame_header, id),
                                    KAVOMAD2_FIELD(frame_header, layer),
                                    KAVOMAD2_FIELD(frame_header, crc_present),
                                    KAVOMAD2_FIELD(frame_header, bitrate_index),
                                    KAVOMAD2_FIELD(frame_header, sampling_frequency),
                                    KAVOMAD2_FIELD(frame_header, padding_bit),
                                    KAVOMAD2_FIELD(frame_header, private_bit),
                                    KAVOMAD2_FIELD(frame_header, mode),
                                    KAVOMAD2_FIELD(frame_header, mode_extension),
                                    KAVOMAD2_FIELD(frame_header, copyright),
                                    KAVOMAD2_FIELD(frame_header, original),
                                    KAVOMAD2_FIELD(frame_header, emphasis)};
    expect_packed_in_order("frame_header", fields, sizeof(frame_header), alignof(frame_header));
    // The position in the list fixes the offset independently of the running sum: id is at 0,
    // layer at 4, and emphasis, with index 11, at 44.
    for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].offset, 4 * i) << fields[i].name;
}

TEST(AbiLayout, AllocEntry) {
    static_assert(std::is_same_v<decltype(alloc_entry::levels), std::uint32_t>);
    static_assert(std::is_same_v<decltype(alloc_entry::code_bits), std::uint16_t>);
    static_assert(std::is_same_v<decltype(alloc_entry::code_words), std::uint16_t>);
    // 4 + 2 + 2 bytes fill the record exactly, so consecutive entries of an array lie 8 bytes
    // apart with no padding.
    static_assert(sizeof(alloc_entry) == 8);
    expect_packed_in_order("alloc_entry",
                           {KAVOMAD2_FIELD(alloc_entry, levels), KAVOMAD2_FIELD(alloc_entry, code_bits),
                            KAVOMAD2_FIELD(alloc_entry, code_words)},
                           sizeof(alloc_entry), alignof(alloc_entry));
}

// The pointers make this layout depend on the platform, so no absolute size is asserted; the
// packing rule is evaluated with the pointer size of the build.
TEST(AbiLayout, DecoderState) {
    using S = decoder_state;
    static_assert(std::is_same_v<decltype(S::header), frame_header*>);
    static_assert(std::is_same_v<decltype(S::mode), std::int32_t>);
    static_assert(std::is_same_v<decltype(S::alloc_table), alloc_entry*>);
    static_assert(std::is_same_v<decltype(S::alloc_table_number), std::int32_t>);
    static_assert(std::is_same_v<decltype(S::channels), std::int32_t>);
    static_assert(std::is_same_v<decltype(S::joint_bound), std::int32_t>);
    static_assert(std::is_same_v<decltype(S::sblimit), std::int32_t>);
    // The type of a member array includes its extents, so [16][32] would fail here although it
    // occupies the same 2048 bytes.
    static_assert(std::is_same_v<decltype(S::requant_desc), std::uint32_t[32][16]>);
    static_assert(std::is_same_v<decltype(S::synth_buffer), std::int16_t[2][1024]>);
    static_assert(std::is_same_v<decltype(S::matrix_table), std::int32_t[32][16]>);
    // Same shape as matrix_table with half the element size, so it takes 1024 bytes instead of
    // 2048.
    static_assert(std::is_same_v<decltype(S::matrix_table16), std::int16_t[32][16]>);
    static_assert(std::is_same_v<decltype(S::synth_offset), std::int32_t>);
    static_assert(std::is_same_v<decltype(S::window_table), std::int16_t[512]>);
    static_assert(std::is_same_v<decltype(S::pcm_stage), std::int16_t[32]>);
    // the extents, spelled out once more as the std::extent the layout rests on
    static_assert(std::extent_v<decltype(S::requant_desc), 0> == 32 &&
                  std::extent_v<decltype(S::requant_desc), 1> == 16);
    // The first extent of synth_buffer is 2 and the second 1024, which makes 4096 bytes in all.
    static_assert(std::extent_v<decltype(S::synth_buffer), 0> == 2 &&
                  std::extent_v<decltype(S::synth_buffer), 1> == 1024);
    static_assert(std::extent_v<decltype(S::window_table)> == 512 && std::extent_v<decltype(S::pcm_stage)> == 32);
    // The C probe obtains this record from malloc and passes it straight to the init function,
    // which requires that no constructor has to run.
    static_assert(std::is_standard_layout_v<S> && std::is_trivial_v<S>);
    // With 8-byte pointers, requant_desc starts at 40, synth_buffer at 2088, matrix_table at 6184
    // and synth_offset at 9256. The last field ends at 10348, and the tail rounds the size to
    // 10352.
    expect_packed_in_order(
        "decoder_state",
        {KAVOMAD2_FIELD(S, header), KAVOMAD2_FIELD(S, mode), KAVOMAD2_FIELD(S, alloc_table),
         KAVOMAD2_FIELD(S, alloc_table_number), KAVOMAD2_FIELD(S, channels), KAVOMAD2_FIELD(S, joint_bound),
         KAVOMAD2_FIELD(S, sblimit), KAVOMAD2_FIELD(S, requant_desc), KAVOMAD2_FIELD(S, synth_buffer),
         KAVOMAD2_FIELD(S, matrix_table), KAVOMAD2_FIELD(S, matrix_table16), KAVOMAD2_FIELD(S, synth_offset),
         KAVOMAD2_FIELD(S, window_table), KAVOMAD2_FIELD(S, pcm_stage)},
        sizeof(S), alignof(S));
}

TEST(AbiLayout, StatusCodes) {
    // These three are plain small values, while the constants below are single bits starting at
    // 0x04, so no bit is shared between the two groups.
    static_assert(STATUS_OK == 0 && STATUS_NEED_DATA == 1 && STATUS_NO_SYNC == 2);
    static_assert(HDR_ERR_ID == 0x04 && HDR_ERR_LAYER == 0x08 && HDR_ERR_BITRATE == 0x10);
    // The asserted bits are not contiguous: 0x40 lies between these two and is not among them.
    static_assert(HDR_ERR_SAMPLERATE == 0x20 && HDR_ERR_MODE_BITRATE == 0x80);
    static_assert(STATUS_BAD_ALLOC == 0x100 && STATUS_BAD_SCALEFACTOR == 0x200);
    // Samples are 16 bits wide, hence the factor 2; 4608 bytes correspond to 2304 samples.
    static_assert(KAVOMAD2_MAX_FRAME_BYTES == 2 * KAVOMAD2_MAX_FRAME_SAMPLES && KAVOMAD2_MAX_FRAME_BYTES == 4608);
    // the exported functions keep their signatures (standard call on 32-bit Windows)
    static_assert(std::is_same_v<decltype(&KavoMPEGAudioDecode2Init),
                                 std::int32_t(KAVOMAD2_CALL*)(decoder_state*, frame_header*)>);
    // Function types compare whole, including the return type, and since C++17 noexcept as well,
    // so adding it to a declaration would fail this assertion.
    static_assert(std::is_same_v<decltype(&KavoMPEGAudioDecode2),
                                 std::int32_t(KAVOMAD2_CALL*)(decode_io*, decoder_state*, frame_header*)>);
    static_assert(std::is_same_v<decltype(&KavoMPEGAudioDecode2Exit), void(KAVOMAD2_CALL*)(decoder_state*)>);
}

// The two lists are written out separately so that each compiler evaluates sizeof and offsetof for
// itself; the comparison then shows where they disagree.
TEST(AbiLayout, CSeesTheSameLayout) {
    // 64 is the smallest capacity the probe accepts; the entries beyond 42 stay 0 and are not
    // compared.
    std::vector<std::size_t> c(64);
    // Stops the test on a wrong count, since the comparison below would otherwise read entries
    // that were not written or belong to another field.
    ASSERT_EQ(kavomad2_c_layout(c.data(), c.size()), 42u);
    // The order must match the probe's PUT calls one for one. Records start at entries 0, 8, 21
    // and 25, and the two combined constants are entries 40 and 41.
    const std::vector<std::size_t> cxx{sizeof(decode_io),
                                       offsetof(decode_io, input),
                                       offsetof(decode_io, output),
                                       offsetof(decode_io, output_bytes),
                                       offsetof(decode_io, status),
                                       offsetof(decode_io, input_bit_offset),
                                       offsetof(decode_io, bits_used),
                                       offsetof(decode_io, input_bits),
                                       sizeof(frame_header),
                                       offsetof(frame_header, id),
                                       offsetof(frame_header, layer),
                                       offsetof(frame_header, crc_present),
                                       offsetof(frame_header, bitrate_index),
                                       offsetof(frame_header, sampling_frequency),
                                       offsetof(frame_header, padding_bit),
                                       offsetof(frame_header, private_bit),
                                       offsetof(frame_header, mode),
                                       offsetof(frame_header, mode_extension),
                                       offsetof(frame_header, copyright),
                                       offsetof(frame_header, original),
                                       offsetof(frame_header, emphasis),
                                       sizeof(alloc_entry),
                                       offsetof(alloc_entry, levels),
                                       offsetof(alloc_entry, code_bits),
                                       offsetof(alloc_entry, code_words),
                                       sizeof(decoder_state),
                                       offsetof(decoder_state, header),
                                       offsetof(decoder_state, mode),
                                       offsetof(decoder_state, alloc_table),
                                       offsetof(decoder_state, alloc_table_number),
                                       offsetof(decoder_state, channels),
                                       offsetof(decoder_state, joint_bound),
                                       offsetof(decoder_state, sblimit),
                                       offsetof(decoder_state, requant_desc),
                                       offsetof(decoder_state, synth_buffer),
                                       offsetof(decoder_state, matrix_table),
                                       offsetof(decoder_state, matrix_table16),
                                       offsetof(decoder_state, synth_offset),
                                       offsetof(decoder_state, window_table),
                                       offsetof(decoder_state, pcm_stage),
                                       STATUS_OK | STATUS_NEED_DATA << 4 | STATUS_NO_SYNC << 8,
                                       HDR_ERR_ID | HDR_ERR_LAYER | HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE |
                                           HDR_ERR_MODE_BITRATE | STATUS_BAD_ALLOC | STATUS_BAD_SCALEFACTOR};
    // Guards this list against a field added on one side only, and keeps the loop within the
    // entries the probe wrote.
    ASSERT_EQ(cxx.size(), 42u);
    // Failures give only the index: entry 22, for example, is the offset of alloc_entry::levels,
    // one past that record's size at 21.
    for (std::size_t i = 0; i < cxx.size(); ++i) EXPECT_EQ(c[i], cxx[i]) << "entry " << i;
}

TEST(AbiLayout, CCallerDecodesAFrame) {
    bit_writer w;
    header_fields h;  // Layer II, 128 kbit/s, 44.1 kHz, stereo: 417 bytes, nominal 418
    // Layer II frame length is 144 * 128000 / 44100 = 417.96, cut to 417 without padding. The
    // buffer is one byte longer than the frame, so consuming the whole input would be noticed.
    put_header(w, h).pad_to(418);
    // Set to -1, which none of the expectations accept, so a value the probe failed to write can't
    // pass as a result.
    std::int32_t status = -1, output_bytes = -1, advance = -1;
    const std::int32_t result = kavomad2_c_decode(w.bytes().data(), 418, &status, &output_bytes, &advance);
    EXPECT_EQ(status, STATUS_OK);
    // 1152 samples for each of two channels at 2 bytes each: 1152 * 2 * 2 = 4608.
    EXPECT_EQ(output_bytes, 4608);
    EXPECT_EQ(advance, 417);
    // The return value and the distance the input pointer moved are separate outputs and must
    // agree; a failed allocation in the probe would give -1 here.
    EXPECT_EQ(result, 417);
}

}  // namespace
}  // namespace kavomad2::test
