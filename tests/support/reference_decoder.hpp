// A double-precision reference decoder for Layer I and Layer II, test code
// only: straight from the standard's formulas (ISO/IEC 11172-3, and the lower
// sampling rates of ISO/IEC 13818-3), sharing nothing with src/, so that it
// checks the library instead of repeating it.
//
// Two steps: parse() walks the bitstream syntax (header, error check, audio
// data) into coded samples, one record per set, channel and subband (level
// index, levels, scale-factor index), and decode() requantizes them in double
// precision and runs the synthesis filterbank in its direct form (matrixing
// with cos((16 + i)(2k + 1) pi / 64), the 1024-value shift buffer, the
// 512-tap window).  The output is double samples with full scale 1.0: no
// rounding, no clipping.  The parsed form is also what the model of the
// library's single-precision arithmetic (precise_model.hpp) consumes, so both
// see the same codes.
//
// The tables (allocation tables and the synthesis window) are read at run time
// from the text files of the shared tables folder.  The CRC word is skipped,
// never checked; a free-format stream needs its frame length (padding not
// counted) from the caller; scale factor index 63 decodes as silence in its
// part; a Layer I frame with allocation 15 gives no samples (it is dropped).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kavomad2::reference {

// ---------------------------------------------------------------- tables

struct allocation_table {
    int sblimit = 0;
    std::array<int, 32> nbal{};                              // allocation field bits per subband
    std::array<std::array<std::uint32_t, 16>, 32> levels{};  // [subband][allocation index]; 0 = no samples
};

struct tables {
    // 0..3: ISO/IEC 11172-3 Tables 3-B.2a..d; 4: ISO/IEC 13818-3 Table B.1
    std::array<allocation_table, 5> layer2;
    // D[0..511], ISO/IEC 11172-3 Table 3-B.3
    std::array<double, 512> window{};
};

// Reads layer2_allocation.txt, layer2_allocation_lsf.txt and
// synthesis_window.txt from dir; throws std::runtime_error naming the file
// and line on anything malformed.
tables load_tables(const std::filesystem::path& dir);

// ---------------------------------------------------------------- parsed stream

// One sample as the bitstream codes it.
struct coded {
    std::uint32_t levels = 0;  // quantization levels; 0: no sample (value 0)
    std::uint32_t index = 0;   // level index, `width` bits (illegal codes kept as their low bits)
    std::uint8_t width = 0;    // bits of a level index: the smallest w with 2^w >= levels
    std::uint8_t scale = 63;   // scale factor index 0..62; 63: silent
};
using coded_set = std::array<std::array<coded, 32>, 2>;  // [channel][subband]

struct frame_info {
    std::size_t offset = 0;
    int version = 1;  // 1: MPEG-1 (header id 1), 2: the lower sampling rates (id 0)
    int layer = 0;
    int sample_rate = 0;
    int channels = 0;
    int mode = 0;
    int mode_extension = 0;
    int bitrate_kbps = 0;       // 0: free format
    std::size_t length = 0;     // bytes with padding
    bool truncated = false;     // the input ended inside the frame (the rest read as zeros)
    std::size_t first_set = 0;  // index of its first set in parsed_stream::sets
    std::size_t sets = 0;       // 12 (Layer I), 36 (Layer II), 0 (dropped)
};

struct parsed_stream {
    std::vector<frame_info> frames;
    std::vector<coded_set> sets;
};

// Walks the stream from its first byte: a usable header (Layer I or II, a
// bitrate index below 15, a sampling frequency below 3) starts a frame, which
// is decoded and stepped over by its length; anything else moves one byte
// on.  free_format_bytes: the frame length of a free-format stream, padding
// not counted (0: free-format frames are skipped).
parsed_stream parse(std::span<const std::uint8_t> stream, const tables& t, std::size_t free_format_bytes = 0);

// ---------------------------------------------------------------- decoding

// Requantized subband sample: C (s''' + D) 2^(1 - i/3), full scale 1.0.
double requantize(const coded& c);

struct pcm {
    int sample_rate = 0;
    int channels = 0;             // of the first frame
    std::vector<double> samples;  // interleaved (L, R), full scale 1.0, every frame's channels in turn
};

// Requantization and synthesis in double precision.
pcm decode(const parsed_stream& s, const tables& t);

// The synthesis filterbank of one channel in its direct form.
class synthesis {
public:
    explicit synthesis(const std::array<double, 512>& window) : window_(&window) {}
    // One set of 32 subband samples into 32 PCM samples (full scale 1.0).
    void run(const std::array<double, 32>& subband, std::span<double, 32> out);

private:
    const std::array<double, 512>* window_;
    std::array<double, 1024> v_{};  // V[0] the newest
};

}  // namespace kavomad2::reference
