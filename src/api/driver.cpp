// The frame driver: one frame per call, from the sync search through the
// header, the frame's length, the CRC word, the allocation and scale factors
// to the CRC check, by the rules of the call's profile; then the layer's
// audio stage makes the PCM in the profile's arithmetic.
#include <cstdint>
#include <cstring>

#include "api/decoder.hpp"
#include "bitstream/bit_reader.hpp"
#include "bitstream/crc.hpp"
#include "bitstream/header.hpp"
#include "bitstream/header_facts.hpp"
#include "common/frame_arrays.hpp"
#include "dsp/dsp.hpp"
#include "layer1/audio.hpp"
#include "layer1/layer1.hpp"
#include "layer2/alloc_tables.hpp"
#include "layer2/audio.hpp"
#include "layer2/side_info.hpp"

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

// The side information of one frame (about 1.3 KB).  Every array is written
// before it is read (the allocation, scfsi and scale-factor readers fill every
// element the later stages read).
struct side_info {
    channel_rows bit_alloc;
    channel_rows scfsi;
    three_parts scale_index;
};

// Bits read from the frame's first bit (the reader starts at the sync word).
inline std::int32_t bit_position(const bs::bit_reader& br) noexcept {
    return static_cast<std::int32_t>(8 * (br.position - br.start)) + br.bit_offset;
}

// Layer II allocated subbands of all channels: the scfsi fields the CRC covers.
std::int32_t allocated_subbands(const channel_rows& bit_alloc, const decoder_state& state) noexcept {
    std::int32_t allocated = 0;
    for (int ch = 0; ch < state.channels; ++ch) {
        for (int sb = 0; sb < state.sblimit; ++sb) allocated += bit_alloc[ch][sb] != 0 ? 1 : 0;
    }
    return allocated;
}

// Mode, channels, sblimit (the Layer II table's, chosen by the rules) and
// joint_bound of the registered header; KAVOMAD2_STATUS_NO_MEMORY when the
// table cannot be had.
std::int32_t set_frame_params(decoder_state& state, const profile& p, const frame_report& r) noexcept {
    const frame_header& h = *state.header;
    state.mode = h.mode;
    state.channels = h.mode == 3 ? 1 : 2;
    if (h.layer == 2) {
        const std::int32_t sblimit = p.rules->choose_table(state, p, r);
        if (sblimit < 0) return KAVOMAD2_STATUS_NO_MEMORY;
        state.sblimit = sblimit;
    } else {
        state.sblimit = 32;
    }
    state.joint_bound = h.mode == 1 ? bs::js_bound(h.layer, h.mode_extension) : state.sblimit;
    return 0;
}

// ---- the contract's rules

std::int32_t contract_header_faults(const frame_header& h, const profile&, std::uint32_t&) noexcept {
    return bs::header_fault_flags(h);
}

std::int32_t contract_frame_facts(const frame_header& h, const profile&, frame_report& r) noexcept {
    r.length = bs::frame_length(h);
    r.padding = bs::padding_length(h);
    r.kbps = bs::bitrate_kbps(h.layer, h.bitrate_index);
    // the rounded length must be present
    return bs::nominal_length(h);
}

std::int32_t contract_table(decoder_state& state, const profile&, const frame_report&) noexcept {
    return layer2::select_alloc_table(state);
}

// ---- the extended decoder's rules

// The table chosen from the frame's bitrate per channel (the lower sampling
// rates have one table), copied from the compile-time expansions into the
// profile's block when it is not the one held.
std::int32_t extended_table(decoder_state& state, const profile& p, const frame_report& r) noexcept {
    const frame_header& h = *state.header;
    const std::int32_t number =
        h.id == 0 ? layer2::kLsfAllocTable : layer2::alloc_table_for(r.kbps / state.channels, h.sampling_frequency);
    const layer2::expanded_table& t = layer2::expanded_alloc_table(number);
    if (p.table == nullptr) return -1;
    if (state.alloc_table != p.table || state.alloc_table_number != number) {
        std::memcpy(p.table, t.entries, sizeof t.entries);
        std::memcpy(state.requant_desc, t.requant_desc, sizeof state.requant_desc);
        state.alloc_table = p.table;
        state.alloc_table_number = number;
    }
    return t.sblimit;
}

}  // namespace

// The extended decoder's header checks: the contract's faults, less those the
// profile tolerates (reported in tolerated), plus a free-format frame it
// cannot decode.
std::int32_t extended_header_faults(const frame_header& h, const profile& p, std::uint32_t& tolerated) noexcept {
    std::int32_t flags = bs::header_fault_flags(h);
    // the forbidden bitrate/mode pairs are MPEG-1's (the lower sampling rates
    // have none), of the bitrate indexes that name a bitrate
    if (h.id != 1 || h.bitrate_index == 15) flags &= ~HDR_ERR_MODE_BITRATE;
    const auto tolerate = [&](std::int32_t fault, std::uint32_t tolerance) {
        if ((flags & fault) != 0 && (p.tolerate & tolerance) != 0) {
            flags &= ~fault;
            tolerated |= tolerance;
        }
    };
    tolerate(HDR_ERR_ID, kTolerateLsf);  // id 0: the lower sampling rates
    tolerate(HDR_ERR_MODE_BITRATE, kTolerateModeBitrate);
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
    r.kbps = bs::bitrate_kbps(h.id, h.layer, h.bitrate_index);
    if (h.bitrate_index == 0) {
        r.length = p.free_format_bytes;
        r.bitrate = bs::implied_bitrate(h.layer, r.length, r.rate_hz);
        r.kbps = bs::implied_kbps(h.layer, r.length, r.rate_hz);
    } else {
        r.length = bs::unpadded_frame_bytes(h.layer, r.kbps, r.rate_hz);
        r.bitrate = 1000 * static_cast<std::int64_t>(r.kbps);
    }
    r.padding = h.padding_bit ? bs::slot_bytes(h.layer) : 0;
    // the frame's own length must be present
    return r.length;
}

const frame_rules kContractRules{&contract_header_faults, &contract_frame_facts, &contract_table};
const frame_rules kExtendedRules{&extended_header_faults, &extended_frame_facts, &extended_table};

void decode_frame(const std::uint8_t* const entry, const std::size_t length, const std::size_t first, void* const out,
                  const std::size_t out_bytes, decoder_state& state, const profile& p, const dsp& k,
                  frame_report& r) noexcept {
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
    const std::int32_t flags = p.rules->judge_header(h, p, r.tolerated);
    if (flags != 0) {
        r.outcome = frame_outcome::header_fault;
        r.status = flags;
        r.tolerated = 0;
        return;
    }

    // frame length: what the rules need present from the sync word (padding
    // not counted), then room for the PCM and the frame's parameters
    if (available < static_cast<std::size_t>(p.rules->measure_frame(h, p, r))) {
        r.outcome = frame_outcome::need_data;
        return;
    }
    if (out_bytes < output_bytes(h, p)) {
        r.outcome = frame_outcome::no_room;
        return;
    }
    if (const std::int32_t s = set_frame_params(state, p, r)) {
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
    const bool check = h.crc_present == 1 && p.crc_check;
    r.crc = h.crc_present != 1 ? kCrcNone : check ? kCrcOk : kCrcIgnored;

    // allocation and scale factors; the CRC covers the allocation fields as
    // they stand in the frame (crc_cover_layer1 and crc_cover_layer2 are the
    // field-by-field forms) and, in Layer II, the scfsi fields that follow
    // them, two bits per allocated subband and channel
    side_info f;
    bool index63 = false;
    bool* const tolerate63 = (p.tolerate & kTolerateScale63) != 0 ? &index63 : nullptr;
    std::int32_t s = 0;
    std::int32_t covered = 0;  // bits after the CRC word
    if (h.layer == 1) {
        s = layer1::read_l1_allocation(f.bit_alloc, state, br);
        covered = bit_position(br) - 48;
        if (s == 0) s = layer1::read_l1_scale_factors(f.bit_alloc, f.scale_index, state, br, tolerate63);
    } else {
        layer2::read_l2_allocation(f.bit_alloc, state, br);
        covered = bit_position(br) - 48;
        s = layer2::read_l2_scale_factors(f.scfsi, f.bit_alloc, f.scale_index, state, br, tolerate63);
        if (check) covered += 2 * allocated_subbands(f.bit_alloc, state);
    }
    if (s != 0) {
        // side-information error: nothing written, history unmoved
        r.outcome = frame_outcome::side_info;
        r.status = s;
        r.tolerated = 0;
        r.crc = kCrcNone;
        return;
    }
    if (index63) r.tolerated |= kTolerateScale63;
    if (check && bs::crc_of_frame_bits(br.start, covered) != crc_word) {
        // the frame consumed, nothing written
        r.outcome = frame_outcome::crc_mismatch;
        r.crc = kCrcMismatch;
    } else {
        // audio data, by the layer's stage in the profile's arithmetic
        if (h.layer == 1) {
            layer1::decode_audio(k.layer1, k.synth, k.precise, p.precise, f.bit_alloc, f.scale_index, state, br, out);
        } else {
            layer2::decode_audio(k.layer2, k.synth, k.precise, p.precise, f.bit_alloc, f.scale_index, state, br, out);
        }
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
    decode_frame(entry, length, io.input_bit_offset != 0 ? 1 : 0, io.output, 2 * KAVOMAD2_MAX_FRAME_SAMPLES, state, p,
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
