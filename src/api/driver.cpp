// The frame driver: one frame per call, from sync search to PCM.
#include <cstdint>
#include <cstring>

#include "api/decoder.hpp"
#include "bitstream/bit_reader.hpp"
#include "bitstream/crc.hpp"
#include "bitstream/header.hpp"
#include "bitstream/header_facts.hpp"
#include "common/frame_arrays.hpp"
#include "common/requant_tables.hpp"
#include "dsp/dsp.hpp"
#include "layer1/layer1.hpp"
#include "layer1/set_lanes.hpp"
#include "layer2/alloc_tables.hpp"
#include "layer2/granule.hpp"
#include "layer2/requantize.hpp"
#include "layer2/samples.hpp"
#include "layer2/side_info.hpp"
#include "precise/frame.hpp"
#include "synth/synthesize.hpp"

namespace kavomad2::api {
namespace {

namespace bs = bitstream;

// The largest frame syntax: Layer II, two channels, sblimit 30 (table 1).
constexpr std::int32_t kMaxLayer2Bits = 32 + 16        // header, crc_check
                                        + 2 * 94       // allocation (4 x 11 + 3 x 12 + 2 x 7 bits per channel)
                                        + 2 * 30 * 2   // scfsi
                                        + 2 * 30 * 18  // scale factors
                                        + 12 * 2 * 30 * 3 * 16;  // samples
constexpr std::int32_t kMaxLayer1Bits = 32 + 16 + 2 * 32 * 4 + 2 * 32 * 6 + 12 * 2 * 32 * 15;
static_assert(kMaxLayer1Bits < kMaxLayer2Bits);
static_assert((kMaxLayer2Bits + 7) / 8 + 3 <= kFrameReadLimit, "a frame's reads stay within the limit");
static_assert((kMaxLayer2Bits + 7) / 8 + 7 <= kFrameReadLimit, "and so do the 8-byte loads of bitstream::read_codes16");

// Per-frame storage of one call (about 2 KB; each layer adds its code arrays).
// Every array is written before it is read (the allocation, scfsi and
// scale-factor readers fill every element the later stages read, and
// requantization every subband below the matrix width).
struct frame_arrays {
    channel_rows bit_alloc;
    channel_rows scfsi;
    three_parts scale_index;
    alignas(32) sample_sets subband_samples;
    // one channel: the set after the one in subband_samples (Layer I), the
    // granule after it (Layer II)
    alignas(32) sample_sets second_set;
};

// Bits read from the frame's first bit (the reader starts at the sync word).
inline std::int32_t bit_position(const bs::bit_reader& br) noexcept {
    return static_cast<std::int32_t>(8 * (br.position - br.start)) + br.bit_offset;
}

// The result of a layer's decoding for a frame skipped on a CRC mismatch.
constexpr std::int32_t kSkippedOnCrc = -1;

// Layer I audio data.  Returns a side-information status, 0 when the frame was
// decoded into out, or kSkippedOnCrc (out untouched).  Given index63, scale
// factor index 63 decodes (as silence) and is reported there.
std::int32_t decode_layer1(const dsp& k, frame_arrays& f, decoder_state& state, precise::precise_state* precise,
                           bs::bit_reader& br, const std::uint16_t* crc_word, bool* index63,
                           std::int16_t* out) noexcept {
    if (const std::int32_t s = layer1::read_l1_allocation(f.bit_alloc, state, br)) return s;
    const std::int32_t allocation_end = bit_position(br);
    if (const std::int32_t s = layer1::read_l1_scale_factors(f.bit_alloc, f.scale_index, state, br, index63)) return s;
    // the check covers the allocation fields as they stand in the frame
    // (crc_cover_layer1 is the field-by-field form)
    if (crc_word != nullptr && bs::crc_of_frame_bits(br.start, allocation_end - 48) != *crc_word) return kSkippedOnCrc;
    if (precise != nullptr) {
        precise::decode_layer1(k, *precise, f.bit_alloc, f.scale_index, state, br, out);
        return 0;
    }
    // audio data: the code positions and the requantization constants are the
    // same for all twelve sets, so they are planned once as lanes, and each set
    // is read and requantized in one pass (read_l1_samples and requantize_l1
    // are the per-set reference forms)
    layer1::set_lanes lanes;
    k.layer1.plan_lanes(lanes, f.bit_alloc, f.scale_index, state);
    if (state.channels == 1) {
        // one channel: two sets at a time, matrixed in one pass
        for (int set = 0; set < 12; set += 2, out += 64) {
            k.layer1.decode_set(lanes, br, f.subband_samples);
            k.layer1.decode_set(lanes, br, f.second_set);
            synth::synthesize_mono_pair(k.synth, f.subband_samples, f.second_set, out, state.sblimit, state);
        }
    } else {
        for (int set = 0; set < 12; ++set, out += 64) {
            k.layer1.decode_set(lanes, br, f.subband_samples);
            synth::synthesize_pairs(k.synth, f.subband_samples, 1, out, state.sblimit, state);
        }
    }
    return 0;
}

// The synthesis of a Layer II frame's twelve granules, each made into three
// sets by granule(g, sets).
template <class Granule>
inline void synthesize_layer2(const synth::kernels& k, frame_arrays& f, decoder_state& state, std::int16_t* out,
                              Granule&& granule) noexcept {
    if (state.channels == 1) {
        // one channel: granules in pairs, six sets matrixed two at a time
        // and windowed with one load of each coefficient
        for (int g = 0; g < 12; g += 2, out += 192) {
            granule(g, f.subband_samples);
            granule(g + 1, f.second_set);
            const std::int16_t* a = f.subband_samples;  // set s at 64 s
            const std::int16_t* b = f.second_set;
            synth::synthesize_mono_pair(k, a, a + 64, out, state.sblimit, state);
            synth::synthesize_mono_pair(k, a + 128, b, out + 64, state.sblimit, state);
            synth::synthesize_mono_pair(k, b + 64, b + 128, out + 128, state.sblimit, state);
        }
    } else {
        for (int g = 0; g < 12; ++g, out += 192) {
            granule(g, f.subband_samples);
            synth::synthesize_pairs(k, f.subband_samples, 3, out, state.sblimit, state);
        }
    }
}

// Layer II audio data through the reference forms, granule by granule: for a
// frame whose allocation the granule plan does not take (none of the tables
// has one).
[[gnu::noinline]] void decode_layer2_reference(const dsp& k, frame_arrays& f, decoder_state& state, bs::bit_reader& br,
                                               std::int16_t* out) noexcept {
    synthesize_layer2(k.synth, f, state, out, [&](int g, sample_sets& sets) {
        three_parts sample_codes;
        layer2::read_l2_samples(sample_codes, f.bit_alloc, state, br);
        layer2::requantize_l2(sample_codes, f.bit_alloc, sets, state.requant_desc, f.scale_index[g >> 2],
                              state.channels, state.sblimit, l2_d_table, l2_requant_table);
    });
}

// Layer II audio data, with the same outcomes.
std::int32_t decode_layer2(const dsp& k, frame_arrays& f, decoder_state& state, precise::precise_state* precise,
                           bs::bit_reader& br, const std::uint16_t* crc_word, bool* index63,
                           std::int16_t* out) noexcept {
    layer2::read_l2_allocation(f.bit_alloc, state, br);
    const std::int32_t allocation_end = bit_position(br);
    if (const std::int32_t s = layer2::read_l2_scale_factors(f.scfsi, f.bit_alloc, f.scale_index, state, br, index63)) {
        return s;
    }
    // the check covers the allocation fields and the scfsi fields that follow
    // them in the frame, two bits per allocated subband and channel
    // (crc_cover_layer2 is the field-by-field form)
    if (crc_word != nullptr) {
        std::int32_t allocated = 0;
        for (int ch = 0; ch < state.channels; ++ch) {
            for (int sb = 0; sb < state.sblimit; ++sb) allocated += f.bit_alloc[ch][sb] != 0 ? 1 : 0;
        }
        if (bs::crc_of_frame_bits(br.start, allocation_end - 48 + 2 * allocated) != *crc_word) return kSkippedOnCrc;
    }
    if (precise != nullptr) {
        precise::decode_layer2(k, *precise, f.bit_alloc, f.scale_index, state, br, out);
        return 0;
    }
    // audio data: the code words and the requantization constants of all
    // twelve granules are planned once per frame (read_l2_samples and
    // requantize_l2 are the per-granule reference forms).  Subbands at or above
    // the matrix width (16 for sblimit 8 and 12) are never matrixed: zeros up to
    // it or to 32 let every store be whole.
    const layer2::kernels& l2 = k.layer2;
    bs::placed_reads reads;
    layer2::granule_plan plan;
    if (!l2.plan_frame(reads, plan, f.bit_alloc, f.scale_index, state, state.sblimit <= 16 ? 16 : 32)) {
        decode_layer2_reference(k, f, state, br, out);
        return 0;
    }
    // two, for reading one granule ahead; the rows of the blocks in use start
    // as zeros, since only the coded elements are read into them
    alignas(32) layer2::granule_codes codes[2];
    for (auto& c : codes) {
        for (auto& row : c) {
            for (int b = 0; b < plan.block_count; ++b) std::memset(&row[16 * b], 0, 32);
        }
    }
    // Granule g (of scale-factor part g / 4) into sets; then the codes of the
    // next one are read, before the granule's synthesis, so that the reader's
    // stores have long reached the cache when the kernel loads them.
    l2.read_codes16(codes[0], reads, br);
    synthesize_layer2(k.synth, f, state, out, [&](int g, sample_sets& sets) {
        l2.requantize_granule(codes[g & 1], plan, g >> 2, sets);
        if (g < 11) l2.read_codes16(codes[(g + 1) & 1], reads, br);
    });
    return 0;
}

// The extended decoder's frame set-up: as set_frame_params, with the table
// chosen from the given bitrate (the lower sampling rates have one table) and
// taken from the compile-time expansions instead of a heap block.  The layers
// only read the entries, so the state may point at the constant table.
void set_extended_frame_params(decoder_state& state, std::int32_t kbps) noexcept {
    const frame_header& h = *state.header;
    state.mode = h.mode;
    state.channels = h.mode == 3 ? 1 : 2;
    if (h.layer == 2) {
        const std::int32_t number =
            h.id == 0 ? layer2::kLsfAllocTable : layer2::alloc_table_for(kbps / state.channels, h.sampling_frequency);
        const layer2::expanded_table& t = layer2::expanded_alloc_table(number);
        if (state.alloc_table != t.entries) {
            state.alloc_table = const_cast<alloc_entry*>(t.entries);
            std::memcpy(state.requant_desc, t.requant_desc, sizeof state.requant_desc);
            state.alloc_table_number = number;
        }
        state.sblimit = t.sblimit;
    } else {
        state.sblimit = 32;
    }
    state.joint_bound = h.mode == 1 ? bs::js_bound(h.layer, h.mode_extension) : state.sblimit;
}

}  // namespace

// The extended decoder's header checks: the contract's faults, less those the
// profile tolerates (reported in tolerated), plus a free-format frame it
// cannot decode.  Lower sampling rates have no forbidden bitrate/mode pairs.
std::int32_t extended_header_faults(const frame_header& h, const profile& p, std::uint32_t& tolerated) noexcept {
    std::int32_t flags = 0;
    if (h.id == 0 && (p.tolerate & kTolerateLsf) != 0) {
        tolerated |= kTolerateLsf;
    } else if (h.id != 1) {
        flags |= HDR_ERR_ID;
    }
    if (h.layer != 1 && h.layer != 2) flags |= HDR_ERR_LAYER;
    if (h.bitrate_index == 15) flags |= HDR_ERR_BITRATE;
    if (h.sampling_frequency == 3) flags |= HDR_ERR_SAMPLERATE;
    if (h.id == 1 && h.layer == 2) {
        const bool mono = h.mode == 3;
        const std::int32_t i = h.bitrate_index;
        if ((mono && i >= 11 && i < 15) || (!mono && (i == 1 || i == 2 || i == 3 || i == 5))) {
            if ((p.tolerate & kTolerateModeBitrate) != 0) {
                tolerated |= kTolerateModeBitrate;
            } else {
                flags |= HDR_ERR_MODE_BITRATE;
            }
        }
    }
    if (h.bitrate_index == 0) {
        const bool usable = (p.tolerate & kTolerateFreeFormat) != 0 && p.free_format_bytes >= kFreeFormatMinBytes &&
                            p.free_format_bytes <= kFreeFormatMaxBytes;
        if (usable) {
            tolerated |= kTolerateFreeFormat;
        } else {
            flags |= kHdrErrFreeFormat;
        }
    }
    return flags;
}

std::int32_t extended_frame_facts(const frame_header& h, const profile& p, frame_report& r) noexcept {
    r.rate_hz = bs::sampling_rate_hz(h.id, h.sampling_frequency);
    std::int32_t kbps = bs::bitrate_kbps(h.id, h.layer, h.bitrate_index);
    if (h.bitrate_index == 0) {
        r.length = p.free_format_bytes;
        r.bitrate = bs::implied_bitrate(h.layer, r.length, r.rate_hz);
        kbps = bs::implied_kbps(h.layer, r.length, r.rate_hz);
    } else {
        r.length = bs::unpadded_frame_bytes(h.layer, kbps, r.rate_hz);
        r.bitrate = 1000 * static_cast<std::int64_t>(kbps);
    }
    r.padding = h.padding_bit ? bs::slot_bytes(h.layer) : 0;
    return kbps;
}

std::int32_t set_frame_params(decoder_state& state) noexcept {
    const frame_header& h = *state.header;
    state.mode = h.mode;
    state.channels = h.mode == 3 ? 1 : 2;
    if (h.layer == 2) {
        const std::int32_t sblimit = layer2::select_alloc_table(state);
        if (sblimit < 0) return KAVOMAD2_STATUS_NO_MEMORY;
        state.sblimit = sblimit;
    } else {
        state.sblimit = 32;
    }
    state.joint_bound = h.mode == 1 ? bs::js_bound(h.layer, h.mode_extension) : state.sblimit;
    return 0;
}

void decode_frame(const std::uint8_t* const entry, const std::size_t length, const std::size_t first,
                  std::int16_t* const out, const std::size_t out_capacity, decoder_state& state, const profile& p,
                  const dsp& k, frame_report& r) noexcept {
    r = frame_report{};
    // sync search, byte by byte from the first searched byte
    std::size_t pos = first;
    for (; pos < length; ++pos) {
        if (entry[pos] != 0xFF) continue;
        if (pos + 1 == length) {
            // a sync word may begin in the last byte: keep it for the next call
            r.outcome = frame_outcome::need_data;
            r.sync = pos;
            return;
        }
        if ((entry[pos + 1] & 0xF0) == 0xF0) break;
    }
    if (pos >= length) {
        r.outcome = frame_outcome::no_sync;
        r.sync = length;
        return;
    }
    const std::uint8_t* const sync = entry + pos;
    const std::size_t available = length - pos;
    r.sync = pos;
    if (available < 4) {
        r.outcome = frame_outcome::need_data;
        return;
    }

    // header, read from a copy of its 4 bytes (the reader's loads look 3 bytes
    // ahead), so that a header is judged before any frame bytes are copied
    frame_header& h = *state.header;
    std::uint8_t head[8] = {};
    std::memcpy(head, sync, 4);
    bs::bit_reader br;
    bs::br_init(br, head, head, head + 4, 0);
    bs::br_skip_bits(br, 12);  // syncword
    bs::read_header_fields(h, br);
    r.header_read = true;
    const std::int32_t flags = p.extended ? extended_header_faults(h, p, r.tolerated) : bs::header_fault_flags(h);
    if (flags != 0) {
        r.outcome = frame_outcome::header_fault;
        r.status = flags;
        r.tolerated = 0;
        return;
    }
    if (!p.extended) {
        // the rounded length must be present (padding not counted)
        bs::br_init(br, sync, sync + 4, sync + available, 0);
        if (bs::check_frame_present(h, br) != 0) {
            r.outcome = frame_outcome::need_data;
            return;
        }
        if (const std::int32_t s = set_frame_params(state)) {
            r.outcome = frame_outcome::side_info;
            r.status = s;
            return;
        }
        // a frame to decode and nowhere to put it: nothing is decoded (the
        // history stays), as when there is no state to decode with
        if (out == nullptr) {
            r.outcome = frame_outcome::side_info;
            r.status = STATUS_NO_SYNC;
            return;
        }
        r.length = bs::frame_length(h);
        r.padding = bs::padding_length(h);
    } else {
        // the frame's own length must be present (padding not counted)
        const std::int32_t kbps = extended_frame_facts(h, p, r);
        if (available < static_cast<std::size_t>(r.length)) {
            r.outcome = frame_outcome::need_data;
            return;
        }
        if (out_capacity < static_cast<std::size_t>((h.mode == 3 ? 1 : 2) * bs::samples_per_frame(h.layer))) {
            r.outcome = frame_outcome::no_room;
            return;
        }
        set_extended_frame_params(state, kbps);
    }

    // A frame near the end of the input is read from a zero-padded copy, so that
    // no read of any frame, however it is allocated, goes past the input.
    alignas(16) std::uint8_t tail[kFrameReadLimit];
    const std::uint8_t* base = sync;
    if (available < static_cast<std::size_t>(kFrameReadLimit)) {
        std::memcpy(tail, sync, available);
        std::memset(tail + available, 0, sizeof tail - available);
        base = tail;
    }
    bs::br_init(br, base, base + 4, base + available, 0);

    // error check
    std::uint16_t crc_word = 0;
    if (h.crc_present == 1) bs::read_crc_word(crc_word, br);
    const bool check = h.crc_present == 1 && (!p.extended || p.crc_check);
    r.crc = h.crc_present != 1 ? kCrcNone : check ? kCrcOk : kCrcIgnored;

    // audio data
    frame_arrays f;
    bool index63 = false;
    bool* const tolerate63 = p.extended && (p.tolerate & kTolerateScale63) != 0 ? &index63 : nullptr;
    const std::uint16_t* const word = check ? &crc_word : nullptr;
    const std::int32_t s = h.layer == 1 ? decode_layer1(k, f, state, p.precise, br, word, tolerate63, out)
                                        : decode_layer2(k, f, state, p.precise, br, word, tolerate63, out);
    if (s > 0) {
        // side-information error: nothing written, history unmoved
        r.outcome = frame_outcome::side_info;
        r.status = s;
        r.tolerated = 0;
        r.crc = kCrcNone;
        return;
    }
    if (index63) r.tolerated |= kTolerateScale63;
    if (s == kSkippedOnCrc) {
        r.outcome = frame_outcome::crc_mismatch;
        r.crc = kCrcMismatch;
    } else {
        r.outcome = frame_outcome::decoded;
    }
    r.bits_used = 8 * (static_cast<std::int64_t>(pos) + bs::br_bytes_used(br)) + bs::br_bit_offset(br);
}

namespace {

// One call of the contract with its profile (the precise path's or not).
std::int32_t decode_contract_frame(decode_io& io, decoder_state& state, const profile& p) noexcept {
    io.status = STATUS_OK;
    const std::uint8_t* const entry = io.input;
    const std::size_t length = entry != nullptr && io.input_bits > 0 ? static_cast<std::size_t>(io.input_bits >> 3) : 0;
    frame_report r;
    decode_frame(entry, length, io.input_bit_offset != 0 ? 1 : 0, io.output, KAVOMAD2_MAX_FRAME_SAMPLES, state, p,
                 active_dsp(), r);
    switch (r.outcome) {
        case frame_outcome::no_sync: io.status = STATUS_NO_SYNC; return 0;
        case frame_outcome::need_data:
            io.status = STATUS_NEED_DATA;
            io.input = entry + r.sync;
            if (r.header_read) {
                io.output_bytes = 0;
                io.bits_used = 0;
            }
            return 0;
        case frame_outcome::header_fault:
        case frame_outcome::side_info:
        case frame_outcome::no_room:  // (not with the contract's buffer)
            // nothing written, history unmoved, input kept
            io.status = r.status;
            io.output_bytes = 0;
            io.bits_used = 0;
            return 0;
        case frame_outcome::crc_mismatch:
        case frame_outcome::decoded: break;
    }
    // completion (decoded, or skipped on a CRC mismatch)
    io.output_bytes = state.channels * 768 * (state.header->layer == 2 ? 3 : 1);
    // counted in 64 bits: a frame near the end of the largest input (2^28 - 1
    // bytes) can read past it into the zero padding, beyond 2^31 - 1 bits
    io.bits_used = r.bits_used < INT32_MAX ? static_cast<std::int32_t>(r.bits_used) : INT32_MAX;
    io.input = entry + r.length + r.padding;
    return r.length;
}

}  // namespace

std::int32_t decode_frame(decode_io& io, decoder_state& state) noexcept {
    return decode_contract_frame(io, state, kContractProfile);
}

std::int32_t decode_frame_precise(decode_io& io, decoder_state& state, precise::precise_state& precise) noexcept {
    profile p = kContractProfile;
    p.precise = &precise;
    return decode_contract_frame(io, state, p);
}

}  // namespace kavomad2::api
