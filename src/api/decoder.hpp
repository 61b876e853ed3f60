// Initialisation, release and the frame driver, as namespaced C++ behind the
// exported C functions of both interfaces: the contract (kavomad2.h) and the
// extended decoder (kavomad2x.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/dsp.hpp"
#include "kavomad2.h"
#include "precise/state.hpp"

namespace kavomad2::api {

std::int32_t init(decoder_state& state, frame_header* header) noexcept;
void exit(decoder_state& state) noexcept;

// One decode call of the contract: finds the next frame in io's input,
// decodes it into io.output and reports the outcome in io.
std::int32_t decode_frame(decode_io& io, decoder_state& state) noexcept;

// decode_frame with the precise path: the same header, CRC, allocation and
// scale-factor stages and the same outcomes (status, input, output_bytes,
// bits_used, the return value), but the samples requantized and synthesized
// in single precision into the history of `precise` (precise/state.hpp; reset
// it before the first frame of a stream).  The state's own 16-bit synthesis
// history (synth_buffer, synth_offset, pcm_stage) is neither read nor written.
std::int32_t decode_frame_precise(decode_io& io, decoder_state& state, precise::precise_state& precise) noexcept;

// Bytes from a sync word that a frame may read, at most: the largest Layer II
// frame's syntax (35996 bits) plus the look-ahead of a 4-byte load.
inline constexpr std::int32_t kFrameReadLimit = 4608;

// What a frame may be and still decode, as bits of profile::tolerate: scale
// factor index 63 (silence in that part), a Layer II bitrate the standard
// forbids with the frame's mode, free format with a measured length, the
// lower sampling rates (id 0).
inline constexpr std::uint32_t kTolerateScale63 = 0x1;
inline constexpr std::uint32_t kTolerateModeBitrate = 0x2;
inline constexpr std::uint32_t kTolerateFreeFormat = 0x4;
inline constexpr std::uint32_t kTolerateLsf = 0x8;

// The header fault of a free-format frame that the profile cannot decode
// (no tolerance, or a length out of range); beside the HDR_ERR_* flags.
inline constexpr std::int32_t kHdrErrFreeFormat = 0x40;

// Free-format frame lengths the extended decoder takes, in bytes without
// padding: at least the header and a CRC word, at most what the read window
// holds.
inline constexpr std::int32_t kFreeFormatMinBytes = 6;
inline constexpr std::int32_t kFreeFormatMaxBytes = kFrameReadLimit;

// A Layer II allocation table as the extended decoder holds it: the
// compile-time expansion of the frame's table copied into the host's state,
// which the layers read through the state's table pointer.
using table_block = alloc_entry[32 * 16];

struct profile;
struct frame_report;

// The rules that make a profile: how a header is judged, how long a frame is
// and which Layer II table it decodes with.
struct frame_rules {
    // 0 when the profile decodes the header, else its faults (HDR_ERR_* and
    // kHdrErrFreeFormat); the tolerances the header needs are added to tolerated.
    std::int32_t (*judge_header)(const frame_header& h, const profile& p, std::uint32_t& tolerated) noexcept;
    // For a header without faults: r's length, padding, kbps, rate_hz and
    // bitrate; returns the bytes from the sync word that must be in the input.
    std::int32_t (*measure_frame)(const frame_header& h, const profile& p, frame_report& r) noexcept;
    // For a Layer II frame: the table of the frame, held by the state
    // (alloc_table, alloc_table_number, requant_desc); returns its sblimit,
    // or -1 when the table cannot be had (KAVOMAD2_STATUS_NO_MEMORY).
    std::int32_t (*choose_table)(decoder_state& state, const profile& p, const frame_report& r) noexcept;
};

// The contract's rules: its header faults, the rounded length for the
// presence check and the truncated one for the advance, the table built in
// the state's heap block.
extern const frame_rules kContractRules;
// The extended decoder's: the contract's faults less the tolerated ones, the
// true lengths (standard, lower sampling rates, free format as measured), the
// table copied from the compile-time expansions into the profile's block.
extern const frame_rules kExtendedRules;

// How a frame is decoded: the rules, their options, and the arithmetic.
struct profile {
    const frame_rules* rules;
    std::uint32_t tolerate;          // kTolerate* bits (extended only)
    bool crc_check;                  // compare the CRC word (always in the contract)
    std::int32_t free_format_bytes;  // measured length of a free-format frame, padding not counted
    // the precise path's history: requantization and synthesis in single
    // precision instead of the 16-bit arithmetic; null for the 16-bit path
    precise::precise_state* precise;
    alloc_entry* table;  // the extended rules' table_block (null in the contract)
};
inline constexpr profile kContractProfile{&kContractRules, 0, true, 0, nullptr, nullptr};

// The extended profile with its options, decoding Layer II frames with the
// tables copied into `table`, a table_block (null only where no frame is
// decoded).
inline profile extended_profile(std::uint32_t tolerate, bool crc_check, std::int32_t free_format_bytes,
                                precise::precise_state* precise, alloc_entry* table) noexcept {
    return {&kExtendedRules, tolerate, crc_check, free_format_bytes, precise, table};
}

enum class frame_outcome : std::int32_t {
    no_sync,       // no sync word from the first searched byte to the end
    need_data,     // sync at `sync`; fewer than 4 bytes, or the frame is not wholly in the input
    header_fault,  // status: the fault flags
    side_info,     // status: STATUS_BAD_ALLOC, STATUS_BAD_SCALEFACTOR or KAVOMAD2_STATUS_NO_MEMORY
    no_room,       // the frame's PCM would not fit the output (extended only)
    crc_mismatch,  // the frame consumed, nothing written
    decoded,       // the frame's PCM written
};

// CRC outcome of a frame.
inline constexpr std::int32_t kCrcNone = 0, kCrcOk = 1, kCrcMismatch = 2, kCrcIgnored = 3;

struct frame_report {
    frame_outcome outcome = frame_outcome::no_sync;
    std::int32_t status = 0;
    std::size_t sync = 0;      // offset of the sync word (no_sync: the input length)
    bool header_read = false;  // the header at `sync` was read into the registered record
    // length .. bitrate: set for a header read without faults
    std::int32_t length = 0;      // frame bytes without padding (0: free format in the contract)
    std::int32_t padding = 0;     // bytes of the padding slot
    std::int32_t kbps = 0;        // the bitrate that chooses a Layer II table (free format: implied)
    std::int32_t rate_hz = 0;     // extended: sampling rate
    std::int64_t bitrate = 0;     // extended: bit/s (free format: implied by the length)
    std::int64_t bits_used = 0;   // from the entry byte to the last bit read (consumed frames)
    std::uint32_t tolerated = 0;  // kTolerate* bits of the faults the frame had and was decoded with
    std::int32_t crc = kCrcNone;
};

// The extended rules' judgement and measure, for a header read on its own.
std::int32_t extended_header_faults(const frame_header& h, const profile& p, std::uint32_t& tolerated) noexcept;
std::int32_t extended_frame_facts(const frame_header& h, const profile& p, frame_report& r) noexcept;

// Bytes of a frame's PCM with the profile's output: 16-bit samples of every
// channel, or the precise path's format and channel selection
// (precise_state::format and mono, set by the interface before the frame).
inline std::size_t output_bytes(const frame_header& h, const profile& p) noexcept {
    const std::size_t samples = h.layer == 1 ? 384 : 1152;
    if (p.precise == nullptr) return samples * (h.mode == 3 ? 2 : 4);
    const std::size_t channels = h.mode == 3 || p.precise->mono != precise::kMonoNone ? 1 : 2;
    return samples * channels * static_cast<std::size_t>(precise::format_bytes(p.precise->format));
}

// The frame decoding of both interfaces.  Searches input[first .. length) for
// a sync word and decodes the frame there with the profile's rules and the
// kernel context k, writing its PCM (output_bytes) to out (room for out_bytes
// bytes, aligned for the samples' type where it is int16_t) only when it is
// decoded.  The header goes to the record registered with the state.
void decode_frame(const std::uint8_t* input, std::size_t length, std::size_t first, void* out, std::size_t out_bytes,
                  decoder_state& state, const profile& p, const dsp& k, frame_report& r) noexcept;

}  // namespace kavomad2::api
