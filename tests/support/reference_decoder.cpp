#include "support/reference_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace kavomad2::reference {

namespace {

// ---------------------------------------------------------------- table files

[[noreturn]] void bad_line(const std::filesystem::path& file, int line, const std::string& what) {
    throw std::runtime_error(file.string() + ":" + std::to_string(line) + ": " + what);
}

// "table N subbands A-B nbal X levels L0 L1 ..." lines into t.layer2[N].
void load_allocation(const std::filesystem::path& file, tables& t) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream words(text);
        std::string w_table, w_subbands, range, w_nbal, w_levels;
        int number = -1, nbal = -1;
        // A row that lacks a keyword or number leaves the stream failed, which the test below
        // catches. A row with no levels passes that test and is caught by the count check instead.
        words >> w_table >> number >> w_subbands >> range >> w_nbal >> nbal >> w_levels;
        const auto dash = range.find('-');
        if (!words || w_table != "table" || w_subbands != "subbands" || w_nbal != "nbal" || w_levels != "levels" ||
            number < 0 || number > 4 || nbal < 2 || nbal > 4 || dash == std::string::npos)
            bad_line(file, line, "not a table row");
        const int first = std::stoi(range.substr(0, dash));
        const int last = std::stoi(range.substr(dash + 1));
        std::vector<std::uint32_t> levels;
        for (std::uint32_t l; words >> l;) levels.push_back(l);
        // A field of nbal bits selects one entry, so nbal 2 needs exactly 4 levels. Entry 0 must
        // be 0 because the parser takes allocation 0 as no samples.
        if (first < 0 || last > 31 || first > last || levels.size() != (1u << nbal) || levels[0] != 0)
            bad_line(file, line, "bad subband range or level count");
        allocation_table& a = t.layer2[static_cast<std::size_t>(number)];
        for (int sb = first; sb <= last; ++sb) {
            a.nbal[static_cast<std::size_t>(sb)] = nbal;
            std::copy(levels.begin(), levels.end(), a.levels[static_cast<std::size_t>(sb)].begin());
        }
        // Rows may come in any order; sblimit ends one past the highest subband named, so rows up
        // to subband 26 give 27.
        a.sblimit = std::max(a.sblimit, last + 1);
    }
}

void load_window(const std::filesystem::path& file, tables& t) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::string text;
    std::size_t n = 0;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        // Tested before the store, so an extra line is reported and does not write past the array.
        if (n == 512) bad_line(file, line, "more than 512 coefficients");
        t.window[n++] = std::stod(text);
    }
    if (n != 512) throw std::runtime_error(file.string() + ": " + std::to_string(n) + " coefficients, not 512");
}

// ---------------------------------------------------------------- bit reader

// Most significant bit first; reads past the end give zeros.
class bit_reader {
public:
    bit_reader(std::span<const std::uint8_t> data, std::size_t byte) : data_(data), bit_(8 * byte) {}
    // Reads bit by bit, so fields may cross byte boundaries: three bits from 0xB0 (1011 0000) give
    // 5. The position keeps advancing past the end, which lets a truncated frame parse to its last
    // field. At most 32 bits fit the result.
    std::uint32_t get(int bits) {
        std::uint32_t v = 0;
        for (int i = 0; i < bits; ++i, ++bit_) {
            const std::size_t byte = bit_ >> 3;
            const std::uint32_t b = byte < data_.size() ? (data_[byte] >> (7 - (bit_ & 7))) & 1u : 0u;
            v = (v << 1) | b;
        }
        return v;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t bit_;
};

// ---------------------------------------------------------------- header

// ISO/IEC 11172-3 2.4.2.3 bitrate_index, ISO/IEC 13818-3 for id 0; kbit/s.
constexpr int kBitrates[2][2][15] = {
    // id 0 (lower sampling rates): Layer I, Layer II
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    // id 1: Layer I, Layer II
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
};
constexpr int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

struct header {
    int id, layer, protection_bit, bitrate_index, sampling_frequency, padding_bit, mode, mode_extension;
};

// Must hold before the rate tables are indexed: they have 15 bitrate columns and 3 sampling rates,
// so index 15 or frequency 3 would read outside them. The layer test rejects the codes that
// read_header turns into 3 and 4.
bool usable(const header& h) {
    return (h.layer == 1 || h.layer == 2) && h.bitrate_index != 15 && h.sampling_frequency != 3;
}

header read_header(std::span<const std::uint8_t> s, std::size_t at) {
    bit_reader br(s, at);
    br.get(12);  // syncword
    header h{};
    h.id = static_cast<int>(br.get(1));
    // The field counts down: code 3 is Layer I, code 2 is Layer II.
    h.layer = 4 - static_cast<int>(br.get(2));
    h.protection_bit = static_cast<int>(br.get(1));
    h.bitrate_index = static_cast<int>(br.get(4));
    h.sampling_frequency = static_cast<int>(br.get(2));
    h.padding_bit = static_cast<int>(br.get(1));
    br.get(1);  // private_bit
    h.mode = static_cast<int>(br.get(2));
    h.mode_extension = static_cast<int>(br.get(2));
    return h;  // copyright, original/copy, emphasis: not needed
}

// The number of bits of a level index: the smallest w with 2^w >= levels.
std::uint8_t index_width(std::uint32_t levels) {
    // 3 levels need 2 bits, 9 need 4 and 65535 need 16; an exact power such as 16 needs 4.
    std::uint8_t w = 0;
    while ((1u << w) < levels) ++w;
    return w;
}

coded make_coded(std::uint32_t levels, std::uint32_t code, int scale) {
    coded c;
    c.levels = levels;
    c.width = index_width(levels);
    // The mask bounds the index to its width. Codes from the two parsers already fit, including
    // the excess of an illegal group: 1023 with 9 levels gives a third code of 12, below 16.
    c.index = code & ((1u << c.width) - 1u);
    c.scale = static_cast<std::uint8_t>(scale);
    return c;
}

// ---------------------------------------------------------------- Layer I audio data

// ISO/IEC 11172-3 2.4.1.5; false for a frame with allocation 15.
bool parse_layer1(bit_reader& br, const frame_info& f, std::vector<coded_set>& sets) {
    const int nch = f.channels;
    // From the bound upwards both channels share one allocation and one sample code. Extension 0
    // puts it at subband 4 and extension 3 at 16; without joint stereo it is 32, so nothing is
    // shared.
    const int bound = f.mode == 1 ? 4 * (f.mode_extension + 1) : 32;
    int allocation[2][32] = {};  // [channel][subband]
    int scale[2][32] = {};
    // allocation
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) allocation[ch][sb] = static_cast<int>(br.get(4));
        // The copy makes the scalefactor loop read a value for channel 1 too, since a shared
        // subband still has a scale per channel.
        if (sb >= bound) allocation[1][sb] = allocation[0][sb];
    }
    for (int ch = 0; ch < nch; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            // Rejected before any set is appended, so a false return leaves sets as it was.
            if (allocation[ch][sb] == 15) return false;
        }
    }
    // scalefactor
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            if (allocation[ch][sb] != 0) scale[ch][sb] = static_cast<int>(br.get(6));
        }
    }
    // samples: 12 sets; a code of nb = allocation + 1 bits, 2^nb - 1 levels
    for (int s = 0; s < 12; ++s) {
        coded_set set{};
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
                const int a = allocation[ch][sb];
                if (a == 0) continue;
                const std::uint32_t code = br.get(a + 1);
                // Allocation 1 gives 3 levels in 2 bits, and allocation 14 gives 32767 levels in
                // 15 bits.
                const std::uint32_t levels = (2u << a) - 1u;
                set[ch][sb] = make_coded(levels, code, scale[ch][sb]);
                // Same code, but with the second channel's own scale: the channels differ in level
                // and not in waveform.
                if (sb >= bound && nch == 2) set[1][sb] = make_coded(levels, code, scale[1][sb]);
            }
        }
        sets.push_back(set);
    }
    return true;
}

// ---------------------------------------------------------------- Layer II audio data

// ISO/IEC 11172-3 2.4.3.3.1 (table choice by sampling rate and bitrate per
// channel); the lower sampling rates have one table.
int layer2_table(const frame_info& f) {
    if (f.version == 2) return 4;
    // The choice depends on the rate per channel: 192 kbit/s stereo is 96, which selects table 1
    // at 44100 Hz but table 0 at 48000 Hz. The division truncates, which matters for free-format
    // rates that are not in the bitrate table.
    const int per_channel = f.bitrate_kbps / f.channels;
    const bool rate48 = f.sample_rate == 48000;
    if ((rate48 && per_channel >= 56) || (!rate48 && per_channel >= 56 && per_channel <= 80)) return 0;
    if (!rate48 && per_channel >= 96) return 1;
    if (f.sample_rate != 32000 && per_channel <= 48) return 2;
    // Takes what the tests above leave, such as 48 kbit/s or less at 32000 Hz, or 90 per channel
    // at 44100 Hz.
    return 3;
}

// ISO/IEC 11172-3 2.4.1.6
void parse_layer2(bit_reader& br, const frame_info& f, const tables& t, std::vector<coded_set>& sets) {
    const allocation_table& table = t.layer2[static_cast<std::size_t>(layer2_table(f))];
    const int nch = f.channels;
    const int sblimit = table.sblimit;
    // The bound is capped because a table may stop below it: with extension 3 and a sblimit of 8
    // it becomes 8, and no subband is shared.
    const int bound = f.mode == 1 ? std::min(4 * (f.mode_extension + 1), sblimit) : sblimit;
    int allocation[2][32] = {};  // [channel][subband]
    int scfsi[2][32] = {};
    int scale[3][2][32] = {};  // [part][channel][subband]
    // allocation
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
            allocation[ch][sb] = static_cast<int>(br.get(table.nbal[static_cast<std::size_t>(sb)]));
        if (sb >= bound) allocation[1][sb] = allocation[0][sb];
    }
    // scfsi
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            if (allocation[ch][sb] != 0) scfsi[ch][sb] = static_cast<int>(br.get(2));
        }
    }
    // scalefactor: the parts that scfsi says are transmitted, the others repeated
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            if (allocation[ch][sb] == 0) continue;
            // One scale for each third of the frame, that is, for four granules or 12 sets.
            int* p[3] = {&scale[0][ch][sb], &scale[1][ch][sb], &scale[2][ch][sb]};
            const auto next = [&] { return static_cast<int>(br.get(6)); };
            // The comma operator fixes the order of the reads, so the values come off the stream
            // in part order. Cases 0 to 3 consume 18, 12, 6 and 12 bits.
            switch (scfsi[ch][sb]) {
                case 0: *p[0] = next(), *p[1] = next(), *p[2] = next(); break;
                case 1: *p[0] = *p[1] = next(), *p[2] = next(); break;
                case 2: *p[0] = *p[1] = *p[2] = next(); break;
                default: *p[0] = next(), *p[1] = *p[2] = next(); break;
            }
        }
    }
    // samples: 12 granules of three sets; 3, 5 and 9 levels grouped in one code word
    for (int g = 0; g < 12; ++g) {
        coded_set granule[3]{};
        for (int sb = 0; sb < sblimit; ++sb) {
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
                const int a = allocation[ch][sb];
                if (a == 0) continue;
                const std::uint32_t levels = table.levels[static_cast<std::size_t>(sb)][static_cast<std::size_t>(a)];
                std::uint32_t codes[3];
                if (levels == 3 || levels == 5 || levels == 9) {
                    // The widths hold levels^3 combinations: 27 in 5 bits, 125 in 7 and 729 in 10.
                    const int bits = levels == 3 ? 5 : levels == 5 ? 7 : 10;
                    std::uint32_t v = br.get(bits);
                    for (auto& c : codes) {  // least significant digit first
                        // With 3 levels, code 5 splits into 2, 1, 0.
                        c = v % levels;
                        v /= levels;
                    }
                    // After three divisions v is 0 for a legal code. With 3 levels, code 27 leaves
                    // v = 1 and digits 0, 0, 0, so the third becomes 3.
                    codes[2] += v * levels;  // an illegal code (v >= levels^3) keeps its excess
                } else {
                    const int bits = index_width(levels);
                    for (auto& c : codes) c = br.get(bits);
                }
                for (int s = 0; s < 3; ++s) {
                    // g / 4 maps granules 0-3, 4-7 and 8-11 to the three scale parts.
                    granule[s][ch][sb] = make_coded(levels, codes[s], scale[g / 4][ch][sb]);
                    if (sb >= bound && nch == 2) granule[s][1][sb] = make_coded(levels, codes[s], scale[g / 4][1][sb]);
                }
            }
        }
        for (const auto& set : granule) sets.push_back(set);
    }
}

}  // namespace

// ---------------------------------------------------------------- public

tables load_tables(const std::filesystem::path& dir) {
    tables t;
    load_allocation(dir / "layer2_allocation.txt", t);
    load_allocation(dir / "layer2_allocation_lsf.txt", t);
    load_window(dir / "synthesis_window.txt", t);
    for (std::size_t n = 0; n < 5; ++n) {
        // layer2_table can return any of 0 to 4, so each must have been filled by one of the two
        // files; parse indexes them without a check.
        if (t.layer2[n].sblimit == 0) throw std::runtime_error("allocation table " + std::to_string(n) + " missing");
    }
    return t;
}

// Scans for a 12-bit sync word and a usable header, moving one byte at a time until both are
// found, then steps by whole frame lengths. free_format_bytes is the unpadded length used for
// bitrate index 0; when it is 0, such headers are passed over like unusable ones.
parsed_stream parse(std::span<const std::uint8_t> s, const tables& t, std::size_t free_format_bytes) {
    parsed_stream out;
    for (std::size_t at = 0; at + 4 <= s.size();) {
        if (s[at] != 0xFF || (s[at + 1] & 0xF0) != 0xF0) {
            ++at;
            continue;
        }
        const header h = read_header(s, at);
        if (!usable(h) || (h.bitrate_index == 0 && free_format_bytes == 0)) {
            ++at;
            continue;
        }
        frame_info f;
        f.offset = at;
        f.version = h.id == 1 ? 1 : 2;
        f.layer = h.layer;
        f.sample_rate = kRates[h.id][h.sampling_frequency];
        f.channels = h.mode == 3 ? 1 : 2;
        f.mode = h.mode;
        f.mode_extension = h.mode_extension;
        // frame length in bytes: slots of 4 bytes (Layer I) or 1 byte (Layer II)
        const long long slot = h.layer == 1 ? 4 : 1;
        const long long per_slot = h.layer == 1 ? 12 : 144;
        if (h.bitrate_index != 0) {
            f.bitrate_kbps = kBitrates[h.id][h.layer - 1][h.bitrate_index];
            f.length = static_cast<std::size_t>(slot * (per_slot * 1000 * f.bitrate_kbps / f.sample_rate));
        } else {
            f.length = free_format_bytes;  // the bitrate it implies chooses the allocation table
            // Inverts the length formula, rounding down: 417 bytes of Layer II at 44100 Hz imply
            // 127 kbit/s.
            f.bitrate_kbps =
                static_cast<int>(static_cast<long long>(free_format_bytes / slot) * f.sample_rate / (per_slot * 1000));
        }
        f.length += h.padding_bit != 0 ? static_cast<std::size_t>(slot) : 0;
        // A truncated frame is still parsed and recorded, with zeros read for the missing bits.
        f.truncated = at + f.length > s.size();
        f.first_set = out.sets.size();
        bit_reader br(s, at + 4);
        // The 16 bits must still be consumed, or the allocation would be read from the wrong
        // place.
        if (h.protection_bit == 0) br.get(16);  // crc_check: not checked
        if (h.layer == 1) {
            if (!parse_layer1(br, f, out.sets)) out.sets.resize(f.first_set);
        } else {
            parse_layer2(br, f, t, out.sets);
        }
        f.sets = out.sets.size() - f.first_set;
        out.frames.push_back(f);
        // Advances by the computed length, not by where the bit reader stopped, so the next header
        // is found even when audio data ends early.
        at += f.length;
    }
    return out;
}

double requantize(const coded& c) {
    if (c.levels == 0 || c.scale >= 63) return 0.0;
    // ISO/IEC 11172-3 2.4.3.2 (Layer I) and 2.4.3.3.4 (Layer II): s''' is the
    // level index with its most significant bit inverted, read as a two's
    // complement fraction, s'' = C (s''' + D) with C = 2^w / levels (Table
    // 3-B.4, and 2^nb / (2^nb - 1) for Layer I) and D = 1/2 for the grouped
    // 5 and 9 levels, 2^(1 - w) otherwise (so the levels lie symmetrically
    // about 0); then times the scale factor 2^(1 - i/3) (Table 3-B.1).
    const double half = std::ldexp(1.0, c.width - 1);
    const double s3 = static_cast<double>(c.index) / half - 1.0;
    const double C = std::ldexp(1.0, c.width) / static_cast<double>(c.levels);
    const double D = (c.levels == 5 || c.levels == 9) ? 0.5 : std::ldexp(1.0, 1 - c.width);
    const double scale_factor = std::exp2(1.0 - static_cast<double>(c.scale) / 3.0);
    // With 3 levels, index 2 and scale 3: s3 = 0, C = 4/3, D = 0.5 and the scale factor is 1,
    // giving 2/3. Index 0 gives -2/3 and index 1 gives 0.
    return C * (s3 + D) * scale_factor;
}

// Turns one set of 32 subbands into 32 samples. v_ keeps the vectors of the last 16 sets, newest
// first, so each channel needs its own object and one call per set in stream order.
void synthesis::run(const std::array<double, 32>& subband, std::span<double, 32> out) {
    // N[i][k] = cos((16 + i)(2k + 1) pi / 64), ISO/IEC 11172-3 Figure 3-A.2
    static const auto N = [] {
        std::array<std::array<double, 32>, 64> n{};
        for (int i = 0; i < 64; ++i) {
            for (int k = 0; k < 32; ++k) {
                n[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] =
                    std::cos(static_cast<double>((16 + i) * (2 * k + 1)) * std::numbers::pi / 64.0);
            }
        }
        return n;
    }();
    // shifting
    std::copy_backward(v_.begin(), v_.end() - 64, v_.end());
    // matrixing
    for (std::size_t i = 0; i < 64; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < 32; ++k) sum += N[i][k] * subband[k];
        v_[i] = sum;
    }
    // build the 512 values U, window them by D, and sum the 16 terms of each sample
    std::array<double, 512> w{};
    // Each step takes the lower half of one stored vector and the upper half of the next older
    // one, reaching index 128 x 7 + 96 + 31 = 1023 at most.
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 32; ++j) {
            w[64 * i + j] = v_[128 * i + j] * (*window_)[64 * i + j];
            w[64 * i + 32 + j] = v_[128 * i + 96 + j] * (*window_)[64 * i + 32 + j];
        }
    }
    for (std::size_t j = 0; j < 32; ++j) {
        double sum = 0.0;
        for (std::size_t i = 0; i < 16; ++i) sum += w[j + 32 * i];
        out[j] = sum;
    }
}

pcm decode(const parsed_stream& s, const tables& t) {
    pcm out;
    // An empty stream leaves the format fields at their defaults. Otherwise the first frame sets
    // them, while each frame's own channel count governs the interleaving below.
    if (!s.frames.empty()) {
        out.sample_rate = s.frames.front().sample_rate;
        out.channels = s.frames.front().channels;
    }
    // Created once for the whole stream: the history has to survive from frame to frame, since
    // each sample draws on 16 sets.
    synthesis filter[2] = {synthesis(t.window), synthesis(t.window)};
    std::array<double, 32> subband{};
    std::array<double, 32> samples[2]{};
    for (const frame_info& f : s.frames) {
        for (std::size_t n = f.first_set; n < f.first_set + f.sets; ++n) {
            for (int ch = 0; ch < f.channels; ++ch) {
                for (std::size_t sb = 0; sb < 32; ++sb)
                    subband[sb] = requantize(s.sets[n][static_cast<std::size_t>(ch)][sb]);
                filter[ch].run(subband, samples[ch]);
            }
            for (std::size_t j = 0; j < 32; ++j) {
                for (int ch = 0; ch < f.channels; ++ch) out.samples.push_back(samples[ch][j]);
            }
        }
    }
    return out;
}

}  // namespace kavomad2::reference
