// What an input is, told from its first bytes: a container by its signature,
// or the layer of the first MPEG audio frames that follow each other.
//
// Both functions are pure and bounded: they read only the bytes they are
// given, in a number of steps linear in their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kavomad2::demux {

enum class container : std::uint8_t {
    none,
    mpeg_ps,   // 00 00 01 BA: a pack header (VOB, MPG, VCD/SVCD .dat)
    mpeg_ts,   // 0x47 every 188 or 204 bytes (TS)
    m2ts,      // 0x47 at 4 and every 192 bytes (M2TS, MTS: a time code before each packet)
    vcd_cdxa,  // RIFF....CDXA: a VCD track copied sector by sector (MPEG-PS in 2352-byte sectors)
    matroska,  // 1A 45 DF A3: Matroska, WebM
    avi,       // RIFF....AVI
    mp4,       // an ftyp, moov or mdat box first: MP4, MOV, M4A, 3GP
    ogg,       // OggS
    flv,       // FLV 01
    asf,       // the ASF header object's GUID: WMA, WMV
};

// The number of bytes `sniff_container` needs to see every signature (five
// TS packets of the largest size); fewer are fine for short inputs.
inline constexpr std::size_t sniff_bytes = 5 * 204;

// The container whose signature `head` (the input's first bytes) starts with.
container sniff_container(std::span<const std::uint8_t> head) noexcept;

// A short name of the container, e.g. "MPEG-TS".
const char* container_name(container c) noexcept;

struct frame_run {
    int layer = 0;           // 1, 2 or 3; 0: no run found
    std::size_t offset = 0;  // where its first header starts in the bytes given
};

// The first place where `run_length` frame headers follow each other (each
// frame ending where the next header begins, all of one version, layer and
// sampling rate): its layer and offset.  Free-format headers (bitrate index
// 0) have no length to follow and start no run.
frame_run first_frame_run(std::span<const std::uint8_t> bytes, int run_length = 3) noexcept;

// Whether `run_length` AAC frames in ADTS headers follow each other
// somewhere in the bytes (the sync word of MPEG audio with the layer bits 00,
// each frame as long as its header says).
bool adts_run(std::span<const std::uint8_t> bytes, int run_length = 3) noexcept;

}  // namespace kavomad2::demux
