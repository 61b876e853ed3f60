// libFuzzer harness for the extended interface (kavomad2x.h): the loop of the
// header's usage example over the fuzz input, with the options chosen by the
// input's first bytes, and the contract decoder run beside it on every frame
// the extended one decodes without a tolerance.
//
// Input: byte 0 = options: tolerances switched off by bits 0..3
// (KAVOMAD2X_TOLERATE_* bits), CRC ignored by bit 4, bits 5..7 pick the PCM
// capacity (0: the largest frame; else smaller ones, down to none); bytes
// 1..2 = free_format_bytes (little-endian; 0, too short, too long, lying);
// the rest = the stream.  The stream is copied into a heap block of exactly
// its size and the PCM buffer is a heap block of exactly the capacity, so
// that ASan reports any read or write outside them.  After every call:
//   - the status is one of the header's, `sync` and `next` lie in the input,
//     and `next` moves forward whenever the header says it does;
//   - PCM is written only for KAVOMAD2X_OK, exactly samples_per_channel x
//     channels samples, no more than the capacity (the rest keeps its guard);
//   - the result's fields agree with the outcome: a decoded frame has a
//     layer, rate, channel count and length, lies in the input up to its
//     padding, and needed only the tolerances the options allow; a bad header
//     has fault bits; kavomad2x_read_header at `sync` reads the same header;
//   - while the two decoders have seen the same frames, a frame the extended
//     decoder decodes without a tolerance (and without ignoring a CRC word)
//     gives the contract decoder's PCM exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kavomad2.h"
#include "kavomad2x.h"

namespace {

constexpr int kMaxCalls = 256;
constexpr std::int16_t kGuard = 0x7A5D;

[[noreturn]] void fail(const char* what, long detail) {
    std::fprintf(stderr, "fuzz_ext: %s (%ld)\n", what, detail);
    std::abort();
}
#define CHECK(cond, detail)                                  \
    do {                                                     \
        if (!(cond)) fail(#cond, static_cast<long>(detail)); \
    } while (0)

struct contract {
    std::unique_ptr<decoder_state> state = std::make_unique<decoder_state>();
    frame_header header{};
    std::unique_ptr<std::int16_t[]> out = std::make_unique<std::int16_t[]>(KAVOMAD2_MAX_FRAME_SAMPLES);
    contract() { KavoMPEGAudioDecode2Init(state.get(), &header); }
    ~contract() { KavoMPEGAudioDecode2Exit(state.get()); }
    contract(const contract&) = delete;
    contract& operator=(const contract&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    kavomad2x_options opt;
    kavomad2x_default_options(&opt);
    opt.arithmetic = KAVOMAD2X_ARITHMETIC_CONTRACT;  // in lockstep with the contract library
    opt.tolerate = KAVOMAD2X_TOLERATE_ALL & ~static_cast<std::uint32_t>(data[0] & 0x0F);
    opt.crc = (data[0] & 0x10) ? KAVOMAD2X_CRC_IGNORE : KAVOMAD2X_CRC_CHECK;
    static constexpr std::size_t kCapacities[8] = {KAVOMAD2X_MAX_FRAME_SAMPLES, 1152, 768, 384, 2303, 1, 0, 2304};
    const std::size_t capacity = kCapacities[data[0] >> 5];
    opt.free_format_bytes = static_cast<std::int32_t>(data[1] | (data[2] << 8));

    const std::size_t n = size - 3;
    auto input = std::make_unique<std::uint8_t[]>(n > 0 ? n : 1);
    if (n > 0) std::memcpy(input.get(), data + 3, n);
    auto pcm = std::make_unique<std::int16_t[]>(capacity > 0 ? capacity : 1);
    auto state = std::make_unique<kavomad2x_state>();
    CHECK(kavomad2x_init(state.get()) == KAVOMAD2X_OK, 0);
    contract c;
    bool lockstep = true;

    std::size_t at = 0;
    for (int call = 0; call < kMaxCalls; ++call) {
        for (std::size_t i = 0; i < capacity; ++i) pcm[i] = kGuard;
        kavomad2x_result r;
        const std::size_t left = n - at;
        const std::int32_t s = kavomad2x_decode(state.get(), &opt, input.get() + at, left,
                                                capacity > 0 ? pcm.get() : nullptr, capacity, &r);
        CHECK(s >= KAVOMAD2X_OK && s <= KAVOMAD2X_NO_ROOM && s != KAVOMAD2X_BAD_ARGUMENT, s);
        CHECK(r.sync <= left && r.next <= left, r.next);
        const std::size_t written =
            s == KAVOMAD2X_OK ? static_cast<std::size_t>(r.samples_per_channel * r.channels) : 0;
        CHECK(written <= capacity, written);
        for (std::size_t i = written; i < capacity; ++i) CHECK(pcm[i] == kGuard, i);
        CHECK((r.tolerated & ~opt.tolerate) == 0, r.tolerated);
        if (s == KAVOMAD2X_OK) {
            CHECK(r.layer == 1 || r.layer == 2, r.layer);
            CHECK(r.samples_per_channel == (r.layer == 1 ? 384 : 1152), r.samples_per_channel);
            CHECK(r.channels == 1 || r.channels == 2, r.channels);
            CHECK(r.sample_rate >= 16000 && r.sample_rate <= 48000, r.sample_rate);
            CHECK(r.frame_bytes >= 6 && r.frame_bytes <= KAVOMAD2X_MAX_FREE_FORMAT_BYTES + 4, r.frame_bytes);
            const std::size_t end = static_cast<std::size_t>(r.sync) + static_cast<std::size_t>(r.frame_bytes);
            const std::size_t pad = r.padding ? (r.layer == 1 ? 4u : 1u) : 0u;
            CHECK(end - pad <= left, end);
            CHECK(r.next == (end < left ? end : left), r.next);
            CHECK(r.header_faults == 0, r.header_faults);
            CHECK(opt.crc != KAVOMAD2X_CRC_IGNORE || r.crc != KAVOMAD2X_CRC_OK, r.crc);
        } else {
            CHECK(r.samples_per_channel == 0, r.samples_per_channel);
        }
        if (s == KAVOMAD2X_BAD_HEADER) CHECK(r.header_faults != 0, 0);
        if (s == KAVOMAD2X_BAD_CRC) CHECK(opt.crc == KAVOMAD2X_CRC_CHECK && r.crc == KAVOMAD2X_CRC_MISMATCH, r.crc);
        if (s != KAVOMAD2X_NO_SYNC && s != KAVOMAD2X_NO_ROOM) CHECK(r.next > 0, s);
        if (r.header != 0) {
            const std::int32_t measured = kavomad2x_measure_free_format(
                input.get() + at + static_cast<std::size_t>(r.sync), left - static_cast<std::size_t>(r.sync));
            CHECK(measured == 0 || (measured >= 6 && measured <= KAVOMAD2X_MAX_FREE_FORMAT_BYTES), measured);
            CHECK(measured == 0 || r.bitrate_index == 0, measured);
            kavomad2x_result h;
            const auto sync = static_cast<std::size_t>(r.sync);
            kavomad2x_read_header(&opt, input.get() + at + sync, left - sync, &h);
            CHECK(h.header == r.header && h.layer == r.layer && h.version == r.version, h.header);
        }

        // the contract decoder on the same frame
        if (s == KAVOMAD2X_OK && lockstep) {
            if (r.tolerated != 0 || r.crc == KAVOMAD2X_CRC_IGNORED) {
                lockstep = false;  // the contract would not decode it: the histories part
            } else {
                decode_io io{};
                const auto sync = static_cast<std::size_t>(r.sync);
                io.input = input.get() + at + sync;
                io.input_bits = static_cast<std::int32_t>((left - sync) * 8);
                io.output = c.out.get();
                KavoMPEGAudioDecode2(&io, c.state.get(), &c.header);
                if (io.status != STATUS_OK || io.output_bytes != static_cast<std::int32_t>(2 * written)) {
                    lockstep = false;  // (a rounded length the contract finds missing)
                } else {
                    CHECK(std::memcmp(c.out.get(), pcm.get(), 2 * written) == 0, r.sync);
                }
            }
        }
        if (s == KAVOMAD2X_NO_SYNC || s == KAVOMAD2X_NO_ROOM) break;
        at += static_cast<std::size_t>(r.next);
    }
    return 0;
}
