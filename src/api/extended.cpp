// The extended interface (kavomad2x.h): thin shells over the frame decoding
// that the contract shares, with the extended profile.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "api/decoder.hpp"
#include "bitstream/header.hpp"
#include "kavomad2x.h"

namespace kavomad2::api {
namespace {

// What lives in the caller's kavomad2x_state.  The contract state's header
// pointer is set again at every call, and its table pointer whenever it is not
// this state's own table (the rules copy the table then), and the precise
// history is moved to its aligned place in the record at every call (see
// precise_history), so a byte copy of the state is a state.
struct extended_state {
    std::uint32_t magic;
    std::uint32_t precise_offset;  // where in precise_bytes the precise history starts
    frame_header header;
    decoder_state core;
    table_block table;  // the Layer II table in use (core.alloc_table points here)
    // the precise arithmetic's filterbank history at a 64-byte boundary of the
    // caller's memory, wherever the record lies, so that the synthesis kernels'
    // vector loads and stores of its rings neither straddle cache lines nor
    // split across two stores
    unsigned char precise_bytes[sizeof(precise::precise_state) + 64];
};
constexpr std::uintptr_t kPreciseAlignment = 64;
constexpr std::uint32_t kMagic = 0x6B763278u;  // "kv2x"
static_assert(sizeof(extended_state) <= sizeof(kavomad2x_state), "the state fits the caller's record");
static_assert(alignof(extended_state) <= alignof(kavomad2x_state));
static_assert(KAVOMAD2X_MAX_FREE_FORMAT_BYTES == kFreeFormatMaxBytes);
static_assert(KAVOMAD2X_TOLERATE_SCALEFACTOR_63 == kTolerateScale63 &&
              KAVOMAD2X_TOLERATE_MODE_BITRATE == kTolerateModeBitrate &&
              KAVOMAD2X_TOLERATE_FREE_FORMAT == kTolerateFreeFormat && KAVOMAD2X_TOLERATE_LSF == kTolerateLsf);
static_assert(KAVOMAD2X_CRC_NONE == kCrcNone && KAVOMAD2X_CRC_OK == kCrcOk && KAVOMAD2X_CRC_MISMATCH == kCrcMismatch &&
              KAVOMAD2X_CRC_IGNORED == kCrcIgnored);

// The first options record had the fields up to free_format_bytes; the
// second adds arithmetic, the third format and mono.
constexpr std::uint32_t kOptionsV1Size = 16;
constexpr std::uint32_t kOptionsV2Size = 20;
constexpr std::uint32_t kOptionsV3Size = 28;
static_assert(offsetof(kavomad2x_options, arithmetic) == kOptionsV1Size);
static_assert(offsetof(kavomad2x_options, format) == kOptionsV2Size);
static_assert(sizeof(kavomad2x_options) == kOptionsV3Size);
static_assert(KAVOMAD2X_FORMAT_S16 == precise::kFormatS16 && KAVOMAD2X_FORMAT_S24 == precise::kFormatS24 &&
              KAVOMAD2X_FORMAT_S32 == precise::kFormatS32 && KAVOMAD2X_FORMAT_F32 == precise::kFormatF32 &&
              KAVOMAD2X_FORMAT_S24_32 == precise::kFormatS24In32);
static_assert(KAVOMAD2X_MONO_NONE == precise::kMonoNone && KAVOMAD2X_MONO_LEFT == precise::kMonoLeft &&
              KAVOMAD2X_MONO_RIGHT == precise::kMonoRight && KAVOMAD2X_MONO_MIX == precise::kMonoMix);
static_assert(sizeof(kavomad2x_result) == 104 && KAVOMAD2X_MAX_FRAME_BYTES == 4 * KAVOMAD2X_MAX_FRAME_SAMPLES);

// The offset in precise_bytes of its first 64-byte boundary.
std::uint32_t aligned_offset(const extended_state& x) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(x.precise_bytes);
    return static_cast<std::uint32_t>((kPreciseAlignment - at % kPreciseAlignment) % kPreciseAlignment);
}

// The precise history at its aligned place: moved there first when the
// record was copied to an address with another offset (a copy of the bytes
// keeps the history where the old address had its boundary).
precise::precise_state& precise_history(extended_state& x) noexcept {
    const std::uint32_t offset = aligned_offset(x);
    if (offset != x.precise_offset) {
        std::memmove(x.precise_bytes + offset, x.precise_bytes + x.precise_offset, sizeof(precise::precise_state));
        x.precise_offset = offset;
    }
    return *std::launder(reinterpret_cast<precise::precise_state*>(x.precise_bytes + offset));
}

// The state of an initialised record at its documented alignment.
extended_state* state_of(kavomad2x_state* s) noexcept {
    if (s == nullptr || reinterpret_cast<std::uintptr_t>(s) % alignof(kavomad2x_state) != 0) return nullptr;
    auto* x = std::launder(reinterpret_cast<extended_state*>(s));
    return x->magic == kMagic && x->precise_offset < kPreciseAlignment ? x : nullptr;
}

// The output an options record asks for (records before the third version:
// s16, both channels); false for an unknown value, or an output other than
// s16 of both channels with the contract arithmetic.
bool output_of(const kavomad2x_options& o, std::int32_t arithmetic, std::int32_t& format, std::int32_t& mono) noexcept {
    format = o.size >= kOptionsV3Size ? o.format : KAVOMAD2X_FORMAT_S16;
    mono = o.size >= kOptionsV3Size ? o.mono : KAVOMAD2X_MONO_NONE;
    if (KAVOMAD2X_FORMAT_BYTES(format) == 0 || mono < KAVOMAD2X_MONO_NONE || mono > KAVOMAD2X_MONO_MIX) return false;
    return arithmetic == KAVOMAD2X_ARITHMETIC_PRECISE ||
           (format == KAVOMAD2X_FORMAT_S16 && mono == KAVOMAD2X_MONO_NONE);
}

// The options as a profile; false for a record of unknown size or with a
// value this library does not know (a tolerance bit, a CRC policy, an
// arithmetic, a format or a channel selection, or an output the arithmetic
// does not give).  The precise arithmetic decodes into the state's precise
// history, with the output set there, and every frame with the state's table
// (x may be null where no frame is decoded).
bool profile_of(const kavomad2x_options* o, profile& p, extended_state* x = nullptr) noexcept {
    kavomad2x_options d;
    kavomad2x_default_options(&d);
    if (o == nullptr) o = &d;
    if (o->size < kOptionsV1Size) return false;
    if ((o->tolerate & ~std::uint32_t{KAVOMAD2X_TOLERATE_ALL}) != 0) return false;
    if (o->crc != KAVOMAD2X_CRC_CHECK && o->crc != KAVOMAD2X_CRC_IGNORE) return false;
    // a record of the first size has no arithmetic field: the contract's
    const std::int32_t arithmetic = o->size >= kOptionsV2Size ? o->arithmetic : KAVOMAD2X_ARITHMETIC_CONTRACT;
    if (arithmetic != KAVOMAD2X_ARITHMETIC_CONTRACT && arithmetic != KAVOMAD2X_ARITHMETIC_PRECISE) return false;
    std::int32_t format = 0, mono = 0;
    if (!output_of(*o, arithmetic, format, mono)) return false;
    if (x != nullptr) {
        precise::precise_state& h = precise_history(*x);
        h.format = format;
        h.mono = mono;
    }
    p = extended_profile(o->tolerate, o->crc != KAVOMAD2X_CRC_IGNORE, o->free_format_bytes,
                         arithmetic == KAVOMAD2X_ARITHMETIC_PRECISE && x != nullptr ? &precise_history(*x) : nullptr,
                         x != nullptr ? x->table : nullptr);
    return true;
}

// Bits are translated one by one, so a header with several faults reports them all together. A
// flag with no counterpart here is dropped.
std::uint32_t faults_of(std::int32_t flags) noexcept {
    std::uint32_t f = 0;
    if (flags & HDR_ERR_ID) f |= KAVOMAD2X_HDR_VERSION;
    if (flags & HDR_ERR_LAYER) f |= KAVOMAD2X_HDR_LAYER;
    if (flags & HDR_ERR_BITRATE) f |= KAVOMAD2X_HDR_BITRATE;
    if (flags & HDR_ERR_SAMPLERATE) f |= KAVOMAD2X_HDR_SAMPLE_RATE;
    if (flags & HDR_ERR_MODE_BITRATE) f |= KAVOMAD2X_HDR_MODE_BITRATE;
    if (flags & kHdrErrFreeFormat) f |= KAVOMAD2X_HDR_FREE_FORMAT;
    return f;
}

// The header fields of the result, from a header that was read.
void describe(const frame_header& h, const std::uint8_t* bytes, kavomad2x_result& res) noexcept {
    // The bytes FF FD 90 04 give 0xFFFD9004. Each byte is widened first, as shifting a promoted
    // byte by 24 could overflow int.
    res.header = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                 std::uint32_t{bytes[3]};
    res.version = h.id == 1 ? KAVOMAD2X_MPEG1 : KAVOMAD2X_MPEG2;
    res.layer = h.layer;
    res.channels = h.mode == 3 ? 1 : 2;
    res.mode = h.mode;
    res.mode_extension = h.mode_extension;
    res.bitrate_index = h.bitrate_index;
    res.padding = h.padding_bit;
    res.emphasis = h.emphasis;
}

// The facts of a usable header (rate, bitrate, length).
void describe_frame(const frame_report& r, kavomad2x_result& res) noexcept {
    res.sample_rate = r.rate_hz;
    // Saturates instead of wrapping when the rate does not fit the signed field.
    res.bitrate = r.bitrate < INT32_MAX ? static_cast<std::int32_t>(r.bitrate) : INT32_MAX;
    // The reported length leaves out the padding, so both are added: 417 bytes and 1 of padding
    // give 418.
    res.frame_bytes = r.length + r.padding;
}

// The 32 header bits at p (4 bytes readable).
std::uint32_t header_word(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Whether two headers agree in sync, version, layer, protection, bitrate
// index and sampling frequency (the mode may change from frame to frame:
// encoders switch between stereo and joint stereo).
bool same_stream(std::uint32_t a, std::uint32_t b) noexcept { return ((a ^ b) & 0xFFFFFC00u) == 0; }

}  // namespace
}  // namespace kavomad2::api

using namespace kavomad2;

extern "C" {

KAVOMAD2X_API size_t KAVOMAD2X_CALL kavomad2x_state_size(void) { return sizeof(kavomad2x_state); }

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_init(kavomad2x_state* state) {
    if (state == nullptr || reinterpret_cast<std::uintptr_t>(state) % alignof(kavomad2x_state) != 0) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    std::memset(state, 0, sizeof *state);
    auto* x = new (state) api::extended_state{};
    api::init(x->core, &x->header);
    x->precise_offset = api::aligned_offset(*x);
    precise::reset(*new (x->precise_bytes + x->precise_offset) precise::precise_state);
    x->magic = api::kMagic;
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_default_options_sized(kavomad2x_options* options, size_t size) {
    if (options == nullptr || size < sizeof options->size) return;
    kavomad2x_options d;
    d.size = sizeof(kavomad2x_options);
    d.tolerate = KAVOMAD2X_TOLERATE_ALL;
    d.crc = KAVOMAD2X_CRC_CHECK;
    d.free_format_bytes = 0;
    d.arithmetic = KAVOMAD2X_ARITHMETIC_PRECISE;
    d.format = KAVOMAD2X_FORMAT_S16;
    d.mono = KAVOMAD2X_MONO_NONE;
    // whole fields only, and never past the caller's record
    std::size_t n = size < sizeof d ? size : sizeof d;
    n -= n % sizeof(std::int32_t);
    d.size = static_cast<std::uint32_t>(n);
    std::memcpy(options, &d, n);
}

// The exported name of the first headers' programs (this header makes it a
// macro over the sized form): their record of 20 bytes.
KAVOMAD2X_API void KAVOMAD2X_CALL(kavomad2x_default_options)(kavomad2x_options* options) {
    kavomad2x_default_options_sized(options, api::kOptionsV2Size);
}

}  // extern "C"

namespace kavomad2::api {
namespace {

// kavomad2x_decode and kavomad2x_decode_pcm: pcm holds pcm_bytes bytes;
// s16_only refuses every format but s16.
std::int32_t decode_pcm(kavomad2x_state* state, const kavomad2x_options* options, const std::uint8_t* input,
                        std::size_t size, void* pcm, std::size_t pcm_bytes, kavomad2x_result* result,
                        bool s16_only) noexcept {
    if (result == nullptr) return KAVOMAD2X_BAD_ARGUMENT;
    kavomad2x_result& res = *result;
    res = kavomad2x_result{};
    extended_state* x = state_of(state);
    profile p{};
    if (x == nullptr || !profile_of(options, p, x) || (input == nullptr && size != 0) ||
        (pcm == nullptr && pcm_bytes != 0) || (s16_only && precise_history(*x).format != KAVOMAD2X_FORMAT_S16)) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    if (input == nullptr) {
        return KAVOMAD2X_NO_SYNC;
    }
    x->core.header = &x->header;
    const precise::precise_state& output = precise_history(*x);

    // 16-bit samples are stored as int16_t: a buffer off their alignment
    // takes them through an aligned copy
    alignas(16) std::int16_t aligned[KAVOMAD2X_MAX_FRAME_SAMPLES];
    const bool realign =
        output.format == KAVOMAD2X_FORMAT_S16 && reinterpret_cast<std::uintptr_t>(pcm) % alignof(std::int16_t) != 0;
    frame_report r;
    decode_frame(input, size, 0, realign ? static_cast<void*>(aligned) : pcm, pcm_bytes, x->core, p, active_dsp(), r);

    res.sync = r.sync;
    res.next = r.sync + 1 < size ? r.sync + 1 : size;
    if (r.header_read) {
        describe(x->header, input + r.sync, res);
        if (r.outcome != frame_outcome::header_fault) describe_frame(r, res);
    }
    res.tolerated = r.tolerated;
    res.crc = r.crc;
    switch (r.outcome) {
        case frame_outcome::no_sync: res.next = size; return KAVOMAD2X_NO_SYNC;
        case frame_outcome::need_data: return KAVOMAD2X_NEED_DATA;
        case frame_outcome::header_fault: res.header_faults = faults_of(r.status); return KAVOMAD2X_BAD_HEADER;
        case frame_outcome::side_info:
            return r.status == STATUS_BAD_ALLOC ? KAVOMAD2X_BAD_ALLOCATION : KAVOMAD2X_BAD_SCALEFACTOR;
        case frame_outcome::no_room: res.next = r.sync; return KAVOMAD2X_NO_ROOM;
        case frame_outcome::crc_mismatch:
        case frame_outcome::decoded: break;
    }
    const std::size_t end = r.sync + static_cast<std::size_t>(r.length) + static_cast<std::size_t>(r.padding);
    res.next = end < size ? end : size;
    if (r.outcome == frame_outcome::crc_mismatch) return KAVOMAD2X_BAD_CRC;
    res.samples_per_channel = x->header.layer == 1 ? 384 : 1152;
    const std::size_t bytes = output_bytes(x->header, p);
    res.pcm_channels = x->header.mode == 3 || output.mono != KAVOMAD2X_MONO_NONE ? 1 : 2;
    res.pcm_bytes = static_cast<std::uint32_t>(bytes);
    if (realign) std::memcpy(pcm, aligned, bytes);
    return KAVOMAD2X_OK;
}

}  // namespace
}  // namespace kavomad2::api

extern "C" {

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_decode(kavomad2x_state* state, const kavomad2x_options* options,
                                                      const uint8_t* input, size_t size, int16_t* pcm,
                                                      size_t pcm_capacity, kavomad2x_result* result) {
    // (a capacity beyond what any frame needs is as good as that)
    const size_t bytes =
        pcm_capacity < KAVOMAD2X_MAX_FRAME_SAMPLES ? 2 * pcm_capacity : 2 * KAVOMAD2X_MAX_FRAME_SAMPLES;
    return api::decode_pcm(state, options, input, size, pcm, bytes, result, true);
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_decode_pcm(kavomad2x_state* state, const kavomad2x_options* options,
                                                          const uint8_t* input, size_t size, void* pcm,
                                                          size_t pcm_bytes, kavomad2x_result* result) {
    return api::decode_pcm(state, options, input, size, pcm, pcm_bytes, result, false);
}

// Reads the header at input[0] without searching for a sync word and without a state, so it can be
// called before kavomad2x_init.
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_read_header(const kavomad2x_options* options, const uint8_t* input,
                                                           size_t size, kavomad2x_result* result) {
    if (result == nullptr) return KAVOMAD2X_BAD_ARGUMENT;
    kavomad2x_result& res = *result;
    res = kavomad2x_result{};
    api::profile p{};
    if (!api::profile_of(options, p) || (input == nullptr && size != 0)) return KAVOMAD2X_BAD_ARGUMENT;
    res.next = 1;
    if (size < 2 || input[0] != 0xFF || (input[1] & 0xF0) != 0xF0) {
        res.next = size < 1 ? 0 : 1;
        // A lone 0xFF may be the first half of a sync word, so more data is asked for; an empty
        // input is not.
        return size < 2 && size > 0 && input[0] == 0xFF ? KAVOMAD2X_NEED_DATA : KAVOMAD2X_NO_SYNC;
    }
    if (size < 4) return KAVOMAD2X_NEED_DATA;
    // The reader loads four bytes at every position, and the last fields lie in byte 3, so a load
    // can reach byte 6. The zero tail keeps those loads inside the array when the input holds just
    // 4 bytes.
    std::uint8_t head[8] = {};
    std::memcpy(head, input, 4);
    bitstream::bit_reader br;
    bitstream::br_init(br, head, head, head + 4, 0);
    bitstream::br_skip_bits(br, 12);
    frame_header h{};
    bitstream::read_header_fields(h, br);
    api::describe(h, input, res);
    const std::int32_t flags = api::extended_header_faults(h, p, res.tolerated);
    if (flags != 0) {
        // The check may have noted tolerated deviations before it found a fault; a refused header
        // reports none.
        res.tolerated = 0;
        res.header_faults = api::faults_of(flags);
        return KAVOMAD2X_BAD_HEADER;
    }
    api::frame_report facts;
    (void)api::extended_frame_facts(h, p, facts);
    api::describe_frame(facts, res);
    return KAVOMAD2X_OK;
}

// Finds the frame length as the distance to the next header of the same stream. The result
// excludes padding, and 0 means that no length was found.
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_measure_free_format(const uint8_t* input, size_t size) {
    if (input == nullptr || size < 4) return 0;
    const std::uint32_t first = api::header_word(input);
    const std::uint32_t layer = 4 - ((first >> 17) & 3);
    // a free-format Layer I or II header with a usable sampling frequency
    if ((first >> 20) != 0xFFFu || (layer != 1 && layer != 2) || ((first >> 12) & 15) != 0 ||
        ((first >> 10) & 3) == 3) {
        return 0;
    }
    const std::size_t slot = layer == 1 ? 4 : 1;
    const std::size_t pad0 = ((first >> 9) & 1) ? slot : 0;
    // Both ends of the search are moved by the first frame's padding, so that the length without
    // it stays within the permitted range.
    const std::size_t last = static_cast<std::size_t>(api::kFreeFormatMaxBytes) + pad0;
    for (std::size_t p = api::kFreeFormatMinBytes + pad0; p <= last && p + 4 <= size; ++p) {
        // The single-byte test comes first as it rules out most positions cheaply. The padding bit
        // is outside the comparison, as it may differ between frames.
        if (input[p] != 0xFF || !api::same_stream(first, api::header_word(input + p))) continue;
        const std::size_t length = p - pad0;
        // the frame after it starts a matching header too, or lies beyond the input
        const std::size_t pad1 = ((input[p + 2] >> 1) & 1) ? slot : 0;
        // With a padded Layer II frame and a match at 701, the length is 700; if the second frame
        // is unpadded, the third header is due at 1401.
        const std::size_t third = p + length + pad1;
        // Guards against audio data that happens to look like a header. When the third position is
        // beyond the input, two agreeing headers are enough.
        if (third + 4 <= size && !(input[third] == 0xFF && api::same_stream(first, api::header_word(input + third)))) {
            continue;
        }
        return static_cast<int32_t>(length);
    }
    return 0;
}

}  // extern "C"
