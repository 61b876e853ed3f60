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

// Sets mode, channels, sblimit and joint_bound from the registered header;
// KAVOMAD2_STATUS_NO_MEMORY when the Layer II allocation table cannot be allocated.
std::int32_t set_frame_params(decoder_state& state) noexcept;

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

// How a frame is decoded.  The contract profile gives exactly the contract's
// outcomes; the extended one applies the tolerances, the true frame lengths
// (standard and free format) and the compiled-in allocation tables (no heap).
struct profile {
    bool extended;
    std::uint32_t tolerate;          // kTolerate* bits (extended only)
    bool crc_check;                  // compare the CRC word (always in the contract)
    std::int32_t free_format_bytes;  // measured length of a free-format frame, padding not counted
    // the precise path's history: requantization and synthesis in single
    // precision (precise/frame.hpp) instead of the 16-bit arithmetic; null
    // for the 16-bit path
    precise::precise_state* precise;
};
inline constexpr profile kContractProfile{false, 0, true, 0, nullptr};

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
    std::size_t sync = 0;         // offset of the sync word (no_sync: the input length)
    bool header_read = false;     // the header at `sync` was read into the registered record
    std::int32_t length = 0;      // frame bytes without padding (0: free format in the contract)
    std::int32_t padding = 0;     // bytes of the padding slot
    std::int64_t bits_used = 0;   // from the entry byte to the last bit read (consumed frames)
    std::int32_t rate_hz = 0;     // extended: sampling rate
    std::int64_t bitrate = 0;     // extended: bit/s (free format: implied by the length)
    std::uint32_t tolerated = 0;  // kTolerate* bits of the faults the frame had and was decoded with
    std::int32_t crc = kCrcNone;
};

// The extended decoder's judgement of a header: 0 or the fault flags
// (HDR_ERR_* and kHdrErrFreeFormat), with the tolerances it needs added to
// tolerated.
std::int32_t extended_header_faults(const frame_header& h, const profile& p, std::uint32_t& tolerated) noexcept;

// For a header without faults: r's rate_hz, length, padding and bitrate;
// returns the bitrate in kbit/s that chooses a Layer II table (a free-format
// frame's, implied by its length, to the nearest).
std::int32_t extended_frame_facts(const frame_header& h, const profile& p, frame_report& r) noexcept;

// The frame decoding of both interfaces.  Searches input[first .. length) for
// a sync word and decodes the frame there with the profile's rules and the
// kernel context k, writing its PCM to out (room for out_capacity samples)
// only when it is decoded.  The header goes to the record registered with the
// state.
void decode_frame(const std::uint8_t* input, std::size_t length, std::size_t first, std::int16_t* out,
                  std::size_t out_capacity, decoder_state& state, const profile& p, const dsp& k,
                  frame_report& r) noexcept;

}  // namespace kavomad2::api
