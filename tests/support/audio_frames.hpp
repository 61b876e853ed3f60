// Hand-built Layer I and Layer II frames with chosen side information and
// sample codes, a bit-by-bit CRC-16 of the error check, and a decoder wrapper
// for the tests of the audio path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bitstream/header.hpp"
#include "kavomad2.h"
#include "layer2/alloc_tables.hpp"
#include "support/bit_writer.hpp"
#include "support/frame_builder.hpp"

namespace kavomad2::test {

// CRC-16 with polynomial 0x8005, start 0xFFFF, most significant bit first, no
// reflection, no final inversion: one bit at a time, counting what it is fed.
struct bitwise_crc {
    std::uint16_t acc = 0xFFFF;
    int fed = 0;
    void feed(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            const bool top = (acc & 0x8000u) != 0;
            acc = static_cast<std::uint16_t>(acc << 1);
            if (top != (((value >> i) & 1u) != 0)) acc ^= 0x8005u;
            ++fed;
        }
    }
};

inline int bit_at(const std::vector<std::uint8_t>& bytes, std::size_t bit) {
    return (bytes[bit / 8] >> (7 - bit % 8)) & 1;
}
inline void flip_bit(std::vector<std::uint8_t>& bytes, std::size_t bit) {
    bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] ^ (0x80u >> (bit % 8)));
}

inline frame_header to_frame_header(const header_fields& f) {
    frame_header h{};
    h.id = f.id;
    h.layer = f.layer;
    h.crc_present = f.crc_present;
    h.bitrate_index = f.bitrate_index;
    h.sampling_frequency = f.sampling_frequency;
    h.padding_bit = f.padding_bit;
    h.private_bit = f.private_bit;
    h.mode = f.mode;
    h.mode_extension = f.mode_extension;
    h.copyright = f.copyright;
    h.original = f.original;
    h.emphasis = f.emphasis;
    return h;
}

inline int channels_of(const header_fields& h) { return h.mode == 3 ? 1 : 2; }

// First jointly coded subband as the stream syntax has it (both layers: 4, 8,
// 12, 16 by mode extension), or `otherwise` outside joint stereo.
inline int bound_of(const header_fields& h, int otherwise) {
    return h.mode == 1 ? 4 * (h.mode_extension + 1) : otherwise;
}

struct built_frame {
    std::vector<std::uint8_t> bytes;  // frame_length + padding bytes
    std::size_t side_info_end = 0;    // bits from the sync word to the end of the side information
    std::size_t audio_end = 0;        // bits from the sync word to the end of the audio data
    std::size_t protected_end = 0;    // bits from the sync word to the end of the CRC-protected fields
    int crc_bits = 0;                 // bits the CRC covers
};

// Finishes a frame written up to its audio data: pads it to its length, and
// for a protected frame fills in the CRC word (bits 32..47) over bits 16..31
// and 48..protected_end, spoilt by `crc_xor` when that is not 0.
inline built_frame finish_frame(bit_writer& w, const header_fields& h, std::size_t side_end, std::size_t prot_end,
                                std::uint16_t crc_xor) {
    built_frame f;
    f.side_info_end = side_end;
    f.audio_end = w.bits();
    f.protected_end = prot_end;
    const frame_header fh = to_frame_header(h);
    const std::size_t length = static_cast<std::size_t>(bitstream::frame_length(fh) + bitstream::padding_length(fh));
    EXPECT_LE((w.bits() + 7) / 8, length) << "test frame longer than its header allows";
    w.pad_to(length);
    f.bytes = w.bytes();
    if (h.crc_present) {
        bitwise_crc crc;
        for (std::size_t b = 16; b < 32; ++b) crc.feed(static_cast<std::uint32_t>(bit_at(f.bytes, b)), 1);
        for (std::size_t b = 48; b < prot_end; ++b) crc.feed(static_cast<std::uint32_t>(bit_at(f.bytes, b)), 1);
        const auto word = static_cast<std::uint16_t>(crc.acc ^ crc_xor);
        f.bytes[4] = static_cast<std::uint8_t>(word >> 8);
        f.bytes[5] = static_cast<std::uint8_t>(word & 0xFF);
        f.crc_bits = crc.fed;
    }
    return f;
}

// The audio data of a Layer I frame: allocation, scale factor index and the
// code of each of the 12 sets, [channel][subband].  Above the joint-stereo
// bound channel 0's allocation and codes are the ones written.
struct layer1_content {
    int alloc[2][32] = {};
    int scale[2][32] = {};
    int codes[12][2][32] = {};
};

inline built_frame build_layer1(const header_fields& h, const layer1_content& c, std::uint16_t crc_xor = 0) {
    bit_writer w;
    put_header(w, h);
    if (h.crc_present) w.put(0, 16);
    const int channels = channels_of(h);
    const int bound = bound_of(h, 32);
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) w.put(static_cast<std::uint32_t>(c.alloc[ch][sb]), 4);
    }
    const std::size_t prot_end = w.bits();
    auto alloc = [&](int ch, int sb) { return sb < bound ? c.alloc[ch][sb] : c.alloc[0][sb]; };
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (alloc(ch, sb) != 0) w.put(static_cast<std::uint32_t>(c.scale[ch][sb]), 6);
        }
    }
    const std::size_t side_end = w.bits();
    for (int s = 0; s < 12; ++s) {
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
                const int a = alloc(ch, sb);
                if (a != 0) w.put(static_cast<std::uint32_t>(c.codes[s][ch][sb]), a + 1);
            }
        }
    }
    return finish_frame(w, h, side_end, prot_end, crc_xor);
}

// The audio data of a Layer II frame: allocation index, scfsi, the scale
// factor index of each part (only those that scfsi selects are written) and
// the level index of every sample, [granule][sample][channel][subband].
struct layer2_content {
    int alloc[2][32] = {};
    int scfsi[2][32] = {};
    int scale[3][2][32] = {};
    int codes[12][3][2][32] = {};
};

// Table number and sblimit that the decoder chooses for the header.
inline int layer2_table(const header_fields& h) {
    return layer2::choose_alloc_table(h.bitrate_index, h.sampling_frequency, channels_of(h));
}
inline int layer2_sblimit(const header_fields& h) {
    return layer2::kAllocTableDescs[static_cast<std::size_t>(layer2_table(h))].sblimit;
}

// The row of a table for subband sb and allocation index a.
inline const layer2::alloc_row& layer2_row(int table, int sb, int a) {
    for (const auto& r : layer2::alloc_rows(table)) {
        if (r.subband == sb && r.index == a) return r;
    }
    ADD_FAILURE() << "no row for subband " << sb << " index " << a;
    return layer2::alloc_rows(table)[0];
}

inline built_frame build_layer2(const header_fields& h, const layer2_content& c, std::uint16_t crc_xor = 0) {
    bit_writer w;
    put_header(w, h);
    if (h.crc_present) w.put(0, 16);
    const int table = layer2_table(h);
    const int sblimit = layer2_sblimit(h);
    const int channels = channels_of(h);
    const int bound = bound_of(h, sblimit);
    auto alloc = [&](int ch, int sb) { return sb < bound ? c.alloc[ch][sb] : c.alloc[0][sb]; };
    for (int sb = 0; sb < sblimit; ++sb) {
        const int nbal = layer2_row(table, sb, 0).code_bits;
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
            w.put(static_cast<std::uint32_t>(c.alloc[ch][sb]), nbal);
    }
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (alloc(ch, sb) != 0) w.put(static_cast<std::uint32_t>(c.scfsi[ch][sb]), 2);
        }
    }
    const std::size_t prot_end = w.bits();
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (alloc(ch, sb) == 0) continue;
            auto put6 = [&](int part) { w.put(static_cast<std::uint32_t>(c.scale[part][ch][sb]), 6); };
            switch (c.scfsi[ch][sb]) {
                case 0: put6(0), put6(1), put6(2); break;
                case 1: put6(0), put6(2); break;
                case 2: put6(0); break;
                default: put6(0), put6(1); break;
            }
        }
    }
    const std::size_t side_end = w.bits();
    for (int g = 0; g < 12; ++g) {
        for (int sb = 0; sb < sblimit; ++sb) {
            for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
                const int a = alloc(ch, sb);
                if (a == 0) continue;
                const auto& row = layer2_row(table, sb, a);
                const auto* q = c.codes[g];
                if (row.code_words == 1) {
                    const int n = row.levels;
                    w.put(static_cast<std::uint32_t>(q[0][ch][sb] + n * q[1][ch][sb] + n * n * q[2][ch][sb]),
                          row.code_bits);
                } else {
                    for (int s = 0; s < 3; ++s) w.put(static_cast<std::uint32_t>(q[s][ch][sb]), row.code_bits);
                }
            }
        }
    }
    return finish_frame(w, h, side_end, prot_end, crc_xor);
}

// Frames back to back, then `tail` zero bytes (so that a last frame whose
// rounded length exceeds its truncated one still counts as present).
inline std::vector<std::uint8_t> stream_of(const std::vector<built_frame>& frames, std::size_t tail = 8) {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    out.insert(out.end(), tail, 0);
    return out;
}

// A decoder state with its header, initialised and released.
struct test_decoder {
    std::unique_ptr<decoder_state> state = std::make_unique<decoder_state>();
    frame_header header{};
    test_decoder() { KavoMPEGAudioDecode2Init(state.get(), &header); }
    ~test_decoder() { KavoMPEGAudioDecode2Exit(state.get()); }
    test_decoder(const test_decoder&) = delete;
    test_decoder& operator=(const test_decoder&) = delete;

    // One call on data[offset..], output into out.
    decode_io call(const std::vector<std::uint8_t>& data, std::size_t offset, std::int16_t* out) {
        decode_io io{};
        io.input = data.data() + offset;
        io.output = out;
        io.input_bits = static_cast<std::int32_t>((data.size() - offset) * 8);
        io.output_bytes = -7;
        io.bits_used = -7;
        KavoMPEGAudioDecode2(&io, state.get(), &header);
        return io;
    }
};

// Output buffer with a recognisable poison value.
inline constexpr std::int16_t kPoison = 0x5A5A;
inline std::vector<std::int16_t> poisoned_output(std::size_t n = KAVOMAD2_MAX_FRAME_SAMPLES) {
    return std::vector<std::int16_t>(n, kPoison);
}
inline bool all_poison(const std::vector<std::int16_t>& v) {
    for (const auto s : v) {
        if (s != kPoison) return false;
    }
    return true;
}

// The PCM of each frame of a stream decoded from its start by a fresh state,
// stopping at the first status other than 0.
inline std::vector<std::vector<std::int16_t>> decode_all(const std::vector<std::uint8_t>& data) {
    test_decoder d;
    std::vector<std::vector<std::int16_t>> frames;
    std::vector<std::int16_t> pcm(KAVOMAD2_MAX_FRAME_SAMPLES);
    std::size_t offset = 0;
    while (offset < data.size()) {
        const decode_io io = d.call(data, offset, pcm.data());
        if (io.status != STATUS_OK) break;
        frames.emplace_back(pcm.begin(), pcm.begin() + io.output_bytes / 2);
        offset = static_cast<std::size_t>(io.input - data.data());
    }
    return frames;
}

// The synthesis history of a state: rings and ring position.
inline bool same_history(const decoder_state& a, const decoder_state& b) {
    return a.synth_offset == b.synth_offset && std::memcmp(a.synth_buffer, b.synth_buffer, sizeof a.synth_buffer) == 0;
}

}  // namespace kavomad2::test
