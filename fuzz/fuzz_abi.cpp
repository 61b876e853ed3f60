// libFuzzer harness for the C ABI: a host loop of KavoMPEGAudioDecode2 calls
// over the fuzz input, with the input pointer, input_bits and input_bit_offset
// of every call chosen by a small control script at the start of the input.
//
// Input: byte 0 = n, bytes 1..n = control script (read cyclically; n = 0 means
// plain back-to-back decoding), the rest = the stream.  The stream is copied
// into a heap block of exactly its size, so that ASan reports any read outside
// it, and the output buffer holds exactly the largest frame, so that it reports
// any write past that.  Before every call the output buffer is filled with a
// guard pattern; after every call the harness checks the outcome table of
// include/kavomad2.h field by field:
//   - output_bytes is 0 or a whole frame of the header's layer and mode, and
//     the frame's samples are either all untouched (CRC mismatch) or written
//     with no set of 32 samples left out;
//   - no byte of the output buffer beyond output_bytes changes;
//   - the outcome is the one the bytes call for, by the harness's own sync
//     search, header parse, fault flags and frame lengths;
//   - `input` stays inside the block (at most the missing padding slot, 4 bytes,
//     past its end) and moves exactly as the outcome says;
//   - the fields that the outcome leaves alone keep what the caller put there;
//   - a failed allocation of the Layer II table (forced by the script) gives
//     KAVOMAD2_STATUS_NO_MEMORY with nothing moved, and decoding goes on afterwards;
//   - the precise path (api::decode_frame_precise), given every call alike on a
//     twin state of its own, has the same outcome in every field and the
//     return value, writes its output exactly where the contract writes its
//     own (nothing beyond output_bytes, nothing on a CRC mismatch).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api/decoder.hpp"
#include "kavomad2.h"
#include "layer2/heap.hpp"
#include "precise/state.hpp"

// The library's one allocation, replaced (its definition is weak) so that the
// control script can make it fail: KAVOMAD2_STATUS_NO_MEMORY must then leave everything
// as for any rejected frame, and the state must go on decoding afterwards.
namespace {
bool g_fail_allocation = false;
}
void* kavomad2::layer2::heap_allocate(std::size_t size) noexcept {
    return g_fail_allocation ? nullptr : std::calloc(1, size);
}

namespace {

constexpr int kMaxCalls = 64;                // calls per input
constexpr std::int32_t kUnset = 0x5EEDF00D;  // output fields the caller "left there"

[[noreturn]] void fail(const char* what, long detail) {
    std::fprintf(stderr, "fuzz_abi: %s (%ld)\n", what, detail);
    std::abort();
}
#define CHECK(cond, detail)                                  \
    do {                                                     \
        if (!(cond)) fail(#cond, static_cast<long>(detail)); \
    } while (0)

// The control script, read cyclically; all zeros when empty.
class script {
public:
    script(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    std::uint8_t byte() { return n_ == 0 ? 0 : p_[i_++ % n_]; }
    std::uint32_t u16() { return static_cast<std::uint32_t>(byte()) | static_cast<std::uint32_t>(byte()) << 8; }
    std::uint32_t u32() { return u16() | u16() << 16; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t i_ = 0;
};

struct decoder {
    std::unique_ptr<decoder_state> state = std::make_unique<decoder_state>();
    frame_header header{};
    // exactly the largest frame, so that ASan sees a write past it
    std::unique_ptr<std::uint8_t[]> out = std::make_unique<std::uint8_t[]>(KAVOMAD2_MAX_FRAME_BYTES);
    // the precise path's history (used by the twin only)
    std::unique_ptr<kavomad2::precise::precise_state> precise = std::make_unique<kavomad2::precise::precise_state>();
    decoder() {
        KavoMPEGAudioDecode2Init(state.get(), &header);
        kavomad2::precise::reset(*precise);
    }
    ~decoder() { KavoMPEGAudioDecode2Exit(state.get()); }
    void restart() {
        KavoMPEGAudioDecode2Exit(state.get());
        KavoMPEGAudioDecode2Init(state.get(), &header);
        kavomad2::precise::reset(*precise);
    }
};

bool valid_frame_bytes(std::int32_t n) { return n == 768 || n == 1536 || n == 2304 || n == 4608; }

// What the call must find, worked out from the bytes on its own: the sync
// search, the header, its faults and the frame's lengths.
struct expectation {
    enum kind { no_sync, short_sync, header_fault, not_present, frame } what = no_sync;
    std::int64_t sync = -1;  // offset of the sync word from the call's input
    frame_header header{};
    std::int32_t flags = 0;
    std::int32_t length = 0;   // frame length without padding (truncated)
    std::int32_t padding = 0;  // bytes of the padding slot, when the bit is set
};

expectation expect(const std::uint8_t* p, std::int64_t first, std::int64_t whole) {
    expectation e;
    std::int64_t pos = first;
    for (; pos < whole; ++pos) {
        if (p[pos] != 0xFF) continue;
        if (pos + 1 == whole) {  // a last byte 0xFF: kept for more input
            e.what = expectation::short_sync;
            e.sync = pos;
            return e;
        }
        if ((p[pos + 1] & 0xF0) == 0xF0) break;
    }
    if (pos >= whole) return e;
    e.sync = pos;
    if (whole - pos < 4) {
        e.what = expectation::short_sync;
        return e;
    }
    const std::uint32_t w = static_cast<std::uint32_t>(p[pos]) << 24 | static_cast<std::uint32_t>(p[pos + 1]) << 16 |
                            static_cast<std::uint32_t>(p[pos + 2]) << 8 | p[pos + 3];
    frame_header& h = e.header;
    h.id = (w >> 19) & 1;
    h.layer = 4 - static_cast<std::int32_t>((w >> 17) & 3);
    h.crc_present = ((w >> 16) & 1) ^ 1;
    h.bitrate_index = (w >> 12) & 15;
    h.sampling_frequency = (w >> 10) & 3;
    h.padding_bit = (w >> 9) & 1;
    h.private_bit = (w >> 8) & 1;
    h.mode = (w >> 6) & 3;
    h.mode_extension = (w >> 4) & 3;
    h.copyright = (w >> 3) & 1;
    h.original = (w >> 2) & 1;
    h.emphasis = w & 3;
    if (h.id != 1) e.flags |= HDR_ERR_ID;
    if (h.layer != 1 && h.layer != 2) e.flags |= HDR_ERR_LAYER;
    if (h.bitrate_index == 15) e.flags |= HDR_ERR_BITRATE;
    if (h.sampling_frequency == 3) e.flags |= HDR_ERR_SAMPLERATE;
    // Layer II: 32, 48, 56 and 80 kbit/s need one channel; 224 kbit/s and more
    // (and the bad index 15) two
    const int bi = h.bitrate_index;
    if (h.layer == 2 && (h.mode == 3 ? bi >= 11 : bi == 1 || bi == 2 || bi == 3 || bi == 5))
        e.flags |= HDR_ERR_MODE_BITRATE;
    if (e.flags != 0) {
        e.what = expectation::header_fault;
        return e;
    }
    static constexpr int kbps[2][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};
    static constexpr int hz[3] = {44100, 48000, 32000};
    const std::int64_t slot = h.layer == 1 ? 4 : 1;
    const std::int64_t num = (h.layer == 1 ? 12 : 144) * static_cast<std::int64_t>(kbps[h.layer - 1][bi]) * 1000;
    const std::int64_t den = hz[h.sampling_frequency];
    const std::int64_t rounded = slot * ((2 * num + den) / (2 * den));
    e.length = static_cast<std::int32_t>(slot * (num / den));
    e.padding = h.padding_bit ? static_cast<std::int32_t>(slot) : 0;
    e.what = whole - pos < rounded ? expectation::not_present : expectation::frame;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t script_len = data[0] < size - 1 ? data[0] : size - 1;
    script ctl(data + 1, script_len);
    const std::size_t n = size - 1 - script_len;
    // exact-size block (new[0] still gives a distinct pointer whose every byte ASan guards)
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n]);
    if (n != 0) std::memcpy(block.get(), data + 1 + script_len, n);
    const std::uint8_t* const begin = block.get();
    const std::uint8_t* const end = begin + n;

    decoder dec;
    decoder twin;  // the same calls through the precise path
    const std::uint8_t* p = begin;
    for (int call = 0; call < kMaxCalls; ++call) {
        const std::uint8_t op = ctl.byte();
        // where this call starts
        if ((op & 0xC0) == 0xC0) {
            p = begin + ctl.u16() % (n + 1);
        } else if ((op & 0xC0) == 0x80 && op & 0x20) {
            dec.restart();  // with 0x10 also: the table it will need cannot be allocated
            twin.restart();
        }
        const bool failing = (op & 0xF0) == 0xB0;
        g_fail_allocation = failing;
        const std::int64_t left = end - p;  // may be negative: p can stand past the end
        std::int32_t bits = static_cast<std::int32_t>(left * 8);
        switch (op & 7) {
            case 1: bits -= static_cast<std::int32_t>(1 + ctl.byte() % 7); break;  // not whole bytes
            case 2:
                bits =
                    left > 0 ? static_cast<std::int32_t>(ctl.u32() % static_cast<std::uint32_t>(left * 8 + 1)) : bits;
                break;
            case 3: bits = 0; break;
            case 4: bits = -static_cast<std::int32_t>(1 + ctl.u16()); break;
            case 5: bits = static_cast<std::int32_t>(ctl.byte() % 8); break;  // less than one byte
            case 6:
                bits = left > 0 ? bits + static_cast<std::int32_t>(ctl.byte() % 8) : bits;
                break;  // partial last byte
            default: break;
        }
        std::int32_t offset = 0;
        if (op & 0x08)
            offset = (op & 0x10) ? static_cast<std::int32_t>(ctl.u32()) : static_cast<std::int32_t>(ctl.byte() % 8);
        const std::int64_t whole = bits > 0 ? bits >> 3 : 0;  // bytes the decoder may look at
        CHECK(whole <= (left > 0 ? left : 0), whole);

        // a guard pattern no sample of a frame is likely to repeat 32 times in a row
        const std::uint8_t guard = static_cast<std::uint8_t>(0xA5 ^ (call & 0x0F));
        std::memset(dec.out.get(), guard, KAVOMAD2_MAX_FRAME_BYTES);
        decode_io r{};
        r.input = p;
        r.output = reinterpret_cast<std::int16_t*>(dec.out.get());
        r.output_bytes = kUnset;
        r.status = kUnset;
        r.bits_used = kUnset;
        r.input_bit_offset = offset;
        r.input_bits = bits;
        const std::int32_t result = KavoMPEGAudioDecode2(&r, dec.state.get(), &dec.header);
        std::memset(twin.out.get(), guard, KAVOMAD2_MAX_FRAME_BYTES);
        decode_io t{};
        t.input = p;
        t.output = reinterpret_cast<std::int16_t*>(twin.out.get());
        t.output_bytes = kUnset;
        t.status = kUnset;
        t.bits_used = kUnset;
        t.input_bit_offset = offset;
        t.input_bits = bits;
        const std::int32_t twin_result = kavomad2::api::decode_frame_precise(t, *twin.state, *twin.precise);
        g_fail_allocation = false;
        CHECK(t.status == r.status && t.input == r.input && t.output_bytes == r.output_bytes &&
                  t.bits_used == r.bits_used && twin_result == result,
              t.status);
        {
            // written where the contract writes: whole frames, or nothing
            const std::int32_t limit = r.status == STATUS_OK ? r.output_bytes : 0;
            for (std::int32_t i = limit; i < KAVOMAD2_MAX_FRAME_BYTES; ++i) {
                if (twin.out[i] != guard) fail("precise output written beyond output_bytes", i);
            }
            bool contract_wrote = false;
            bool precise_wrote = false;
            for (std::int32_t i = 0; i < limit; ++i) {
                contract_wrote = contract_wrote || dec.out[i] != guard;
                precise_wrote = precise_wrote || twin.out[i] != guard;
            }
            // (a decoded frame of silence can leave the guard in place only if
            // every sample happens to equal it, which the guard pattern avoids)
            CHECK(contract_wrote == precise_wrote, limit);
        }
        if (r.status == KAVOMAD2_STATUS_NO_MEMORY) {
            CHECK(dec.state->alloc_table == nullptr && dec.header.layer == 2, dec.state->alloc_table_number);
        }
        CHECK(r.output == reinterpret_cast<std::int16_t*>(dec.out.get()), 0);
        CHECK(r.input_bit_offset == offset && r.input_bits == bits, 0);

        const std::int32_t st = r.status;
        const std::uint8_t* const in = r.input;
        const std::int32_t written_limit = st == STATUS_OK ? r.output_bytes : 0;
        CHECK(written_limit >= 0 && written_limit <= KAVOMAD2_MAX_FRAME_BYTES, written_limit);
        // bytes beyond the frame: untouched
        for (std::int32_t i = written_limit; i < KAVOMAD2_MAX_FRAME_BYTES; ++i) {
            if (dec.out[i] != guard) fail("output written beyond output_bytes", i);
        }
        // the frame, in runs of 32 samples: all untouched (CRC mismatch) or all written
        if (written_limit > 0) {
            int untouched_sets = 0;
            for (std::int32_t set = 0; set < written_limit; set += 64) {
                bool untouched = true;
                for (std::int32_t i = set; i < set + 64 && untouched; ++i) untouched = dec.out[i] == guard;
                untouched_sets += untouched ? 1 : 0;
            }
            CHECK(untouched_sets == 0 || untouched_sets == written_limit / 64, untouched_sets);
        }

        // the outcome the bytes call for
        const std::uint8_t* first = p + (offset != 0 ? 1 : 0);  // first byte searched
        const expectation e = expect(p, first - p, whole);
        switch (e.what) {
            case expectation::no_sync: CHECK(st == STATUS_NO_SYNC, st); break;
            case expectation::short_sync:
                CHECK(st == STATUS_NEED_DATA && in == p + e.sync && r.bits_used == kUnset, st);
                break;
            case expectation::header_fault: CHECK(st == e.flags, st); break;
            case expectation::not_present:
                CHECK(st == STATUS_NEED_DATA && in == p + e.sync && r.bits_used == 0, st);
                break;
            case expectation::frame:
                CHECK(st == STATUS_OK || st == STATUS_BAD_SCALEFACTOR ||
                          (st == STATUS_BAD_ALLOC && e.header.layer == 1) ||
                          (st == KAVOMAD2_STATUS_NO_MEMORY && e.header.layer == 2 && failing),
                      st);
                if (st == STATUS_OK) CHECK(result == e.length && in == p + e.length + e.padding, in - p);
                break;
        }
        if (e.what != expectation::no_sync && e.what != expectation::short_sync) {
            CHECK(std::memcmp(&dec.header, &e.header, sizeof e.header) == 0, e.sync);
        }

        // the outcome table, field by field
        if (st == STATUS_NO_SYNC) {
            CHECK(in == p && r.output_bytes == kUnset && r.bits_used == kUnset && result == 0, st);
        } else if (st == STATUS_NEED_DATA) {
            CHECK(in >= first && in < p + whole, in - p);
            CHECK((r.output_bytes == kUnset && r.bits_used == kUnset) || (r.output_bytes == 0 && r.bits_used == 0), st);
            CHECK(in[0] == 0xFF, in[0]);
            CHECK(result == 0, result);
        } else if (st == STATUS_OK) {
            CHECK(valid_frame_bytes(r.output_bytes), r.output_bytes);
            CHECK(r.bits_used > 0, r.bits_used);
            // the advance: the frame length (returned) plus at most 4 bytes of padding
            CHECK(result >= 0 && in >= p + result && in <= p + result + 4, in - p);
            CHECK(result <= whole, result - whole);
            // An over-allocated frame's syntax can run past the input, whose missing
            // bits read as zeros (from a copy), so bits_used is bounded by the
            // largest frame's syntax only (35996 bits), not by input_bits.
            CHECK(r.bits_used <= 8 * whole + 35996, r.bits_used - 8 * whole);
            // the frame was in the input, less at most its padding slot
            CHECK(in >= begin && in <= end + 4, in - end);
            const int layer = dec.header.layer;
            CHECK(layer == 1 || layer == 2, layer);
            CHECK(r.output_bytes == (dec.header.mode == 3 ? 1 : 2) * (layer == 1 ? 768 : 2304), r.output_bytes);
        } else {
            // header faults and side-information errors: nothing moves
            const bool header_fault =
                (st & ~(HDR_ERR_ID | HDR_ERR_LAYER | HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE | HDR_ERR_MODE_BITRATE)) == 0;
            CHECK(header_fault || st == STATUS_BAD_ALLOC || st == STATUS_BAD_SCALEFACTOR ||
                      st == KAVOMAD2_STATUS_NO_MEMORY,
                  st);
            CHECK(in == p && r.output_bytes == 0 && r.bits_used == 0 && result == 0, st);
        }

        // the host's next position
        if (st == STATUS_OK && in > p) {
            p = in;
        } else if (st == STATUS_NEED_DATA && in > p) {
            p = in + ((op & 0x40) ? 1 : 0);  // skip the sync word, or retry it with other bits
        } else if (st == STATUS_NO_SYNC || st == STATUS_NEED_DATA) {
            if (script_len == 0 || p >= end) break;
            p = begin + ctl.u16() % (n + 1);
        } else {
            ++p;  // a rejected frame, or a frame that did not advance: step over one byte
        }
        if (p > end + 8) break;
    }
    return 0;
}
