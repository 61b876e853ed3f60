// Calls of the decoder with every output field and the output buffer poisoned,
// inputs in heap blocks of exactly their size (so AddressSanitizer sees a read
// one byte past them), and the host loop that steps over rejected data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kavomad2.h"

namespace kavomad2::test {

// The input in a heap block of exactly its size (new[] of 0 bytes for none).
class exact_input {
public:
    explicit exact_input(const std::vector<std::uint8_t>& bytes)
        : block_(new std::uint8_t[bytes.size()]), size_(bytes.size()) {
        if (size_ != 0) std::memcpy(block_.get(), bytes.data(), size_);
    }
    const std::uint8_t* data() const { return block_.get(); }
    std::size_t size() const { return size_; }
    const std::uint8_t* end() const { return block_.get() + size_; }

private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t size_;
};

// Values the caller leaves in the fields and the output buffer.
inline constexpr std::int32_t kPoisonOutputBytes = 0x7A7A7A7A;
inline constexpr std::int32_t kPoisonBitsUsed = 0x6B6B6B6B;
inline constexpr std::int32_t kPoisonStatus = 0x5C5C5C5C;
inline constexpr std::int16_t kPoisonSample = 0x4D4D;
// Samples beyond the largest frame, to see a write past it.
inline constexpr std::size_t kGuardSamples = 256;

struct poisoned_call {
    decode_io io{};
    std::int32_t result = -1;
    std::vector<std::int16_t> out;  // KAVOMAD2_MAX_FRAME_SAMPLES + kGuardSamples

    // Samples that no longer hold the poison value, and the first of them.
    std::size_t first_written() const {
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] != kPoisonSample) return i;
        }
        return out.size();
    }
    bool output_untouched() const { return first_written() == out.size(); }
};

// A decoder state with its registered header, initialised and released.
struct decoder {
    std::unique_ptr<decoder_state> state = std::make_unique<decoder_state>();
    frame_header header{};
    decoder() { KavoMPEGAudioDecode2Init(state.get(), &header); }
    ~decoder() { KavoMPEGAudioDecode2Exit(state.get()); }
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;

    // One call on input[0, input_bits / 8) with every output poisoned.
    poisoned_call call(const std::uint8_t* input, std::int32_t input_bits, std::int32_t input_bit_offset = 0,
                       std::int16_t poison = kPoisonSample) {
        poisoned_call c;
        c.out.assign(KAVOMAD2_MAX_FRAME_SAMPLES + kGuardSamples, poison);
        c.io.input = input;
        c.io.output = c.out.data();
        c.io.output_bytes = kPoisonOutputBytes;
        c.io.status = kPoisonStatus;
        c.io.input_bit_offset = input_bit_offset;
        c.io.bits_used = kPoisonBitsUsed;
        c.io.input_bits = input_bits;
        c.result = KavoMPEGAudioDecode2(&c.io, state.get(), &header);
        EXPECT_EQ(c.io.output, c.out.data()) << "the call must not change output";
        EXPECT_EQ(c.io.input_bits, input_bits) << "the call must not change input_bits";
        EXPECT_EQ(c.io.input_bit_offset, input_bit_offset) << "the call must not change input_bit_offset";
        return c;
    }
    poisoned_call call(const exact_input& in, std::size_t offset = 0, std::int32_t input_bit_offset = 0) {
        return call(in.data() + offset, static_cast<std::int32_t>((in.size() - offset) * 8), input_bit_offset);
    }
};

inline bool is_header_fault(std::int32_t status) {
    return status != 0 &&
           (status & ~(HDR_ERR_ID | HDR_ERR_LAYER | HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE | HDR_ERR_MODE_BITRATE)) ==
               0 &&
           (status & 0x03) == 0;
}

// What a host loop saw over a whole input.
struct host_run {
    std::vector<std::int32_t> statuses;   // of every call
    std::vector<std::size_t> offsets;     // input offset of every call
    std::vector<bool> output_written;     // per call
    std::vector<std::int32_t> bits_used;  // per call, as the call left it
    std::int32_t frames_ok = 0;
    std::int32_t crc_skips = 0;  // status 0 with the output untouched
    std::int32_t header_faults = 0;
    std::int32_t header_flags = 0;  // OR of every header fault seen
    std::int32_t side_info_errors = 0;
    std::int32_t final_status = 0;
    std::size_t final_offset = 0;
    bool has(std::int32_t status) const {
        for (const auto s : statuses) {
            if (s == status) return true;
        }
        return false;
    }
};

// Steps through the whole input from `start`: after status 0 continue at
// `input` (one byte on when a free-format frame did not move it), after a
// header fault or a side-information error skip one byte, stop at
// STATUS_NEED_DATA or STATUS_NO_SYNC.  Checks the contracts of every call and
// gives up (with a failure) after more calls than the input has bytes.
inline host_run run_host(const exact_input& in, std::int32_t first_bit_offset = 0) {
    host_run r;
    decoder d;
    const std::uint8_t* pos = in.data();
    std::int32_t bit_offset = first_bit_offset;
    for (std::size_t calls = 0;; ++calls) {
        if (calls > in.size() + 2) {
            ADD_FAILURE() << "host loop does not terminate";
            break;
        }
        const std::uint8_t* entry = pos;
        const std::int32_t bits = static_cast<std::int32_t>((in.end() - pos) * 8);  // may be negative
        const poisoned_call c = d.call(pos, bits, bit_offset);
        bit_offset = 0;
        const decode_io& io = c.io;
        r.statuses.push_back(io.status);
        r.offsets.push_back(static_cast<std::size_t>(entry - in.data()));
        const std::size_t written = c.first_written();
        r.output_written.push_back(written != c.out.size());
        r.bits_used.push_back(io.bits_used);
        // nothing beyond the frame's bytes is written, and a write starts at output
        for (std::size_t i = KAVOMAD2_MAX_FRAME_SAMPLES; i < c.out.size(); ++i) {
            if (c.out[i] != kPoisonSample) {
                ADD_FAILURE() << "write past the largest frame at call " << calls;
                break;
            }
        }
        if (io.status == STATUS_OK) {
            const std::int32_t ob = io.output_bytes;
            EXPECT_TRUE(ob == 768 || ob == 1536 || ob == 2304 || ob == 4608) << ob;
            for (std::size_t i = static_cast<std::size_t>(ob) / 2; i < c.out.size(); ++i) {
                if (c.out[i] != kPoisonSample) {
                    ADD_FAILURE() << "write past output_bytes at call " << calls;
                    break;
                }
            }
            EXPECT_GE(io.input, entry);
            EXPECT_LE(reinterpret_cast<std::uintptr_t>(io.input), reinterpret_cast<std::uintptr_t>(in.end()) + 4)
                << "input may pass the end by a missing padding slot at most";
            EXPECT_GE(io.bits_used, 32);
            EXPECT_EQ(c.result, static_cast<std::int32_t>(io.input - entry) -
                                    (d.header.padding_bit ? (d.header.layer == 1 ? 4 : 1) : 0));
            ++r.frames_ok;
            if (written == c.out.size()) ++r.crc_skips;
            const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(io.input == entry ? entry + 1 : io.input);
            if (next >= reinterpret_cast<std::uintptr_t>(in.end())) {
                r.final_status = STATUS_OK;
                r.final_offset = static_cast<std::size_t>(next - reinterpret_cast<std::uintptr_t>(in.data()));
                break;
            }
            pos = io.input == entry ? entry + 1 : io.input;
            continue;
        }
        EXPECT_EQ(written, c.out.size()) << "status " << io.status << " wrote output";
        EXPECT_EQ(c.result, 0);
        if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) {
            if (io.status == STATUS_NO_SYNC) {
                EXPECT_EQ(io.input, entry);
                EXPECT_EQ(io.output_bytes, kPoisonOutputBytes);
                EXPECT_EQ(io.bits_used, kPoisonBitsUsed);
            } else {
                EXPECT_GE(io.input, entry);
                EXPECT_LT(io.input, in.end());
            }
            r.final_status = io.status;
            r.final_offset = static_cast<std::size_t>(io.input - in.data());
            break;
        }
        EXPECT_EQ(io.input, entry) << "a rejected frame keeps input";
        EXPECT_EQ(io.output_bytes, 0);
        EXPECT_EQ(io.bits_used, 0);
        if (is_header_fault(io.status)) {
            ++r.header_faults;
            r.header_flags |= io.status;
        } else {
            EXPECT_TRUE(io.status == STATUS_BAD_ALLOC || io.status == STATUS_BAD_SCALEFACTOR ||
                        io.status == KAVOMAD2_STATUS_NO_MEMORY)
                << io.status;
            ++r.side_info_errors;
        }
        pos = entry + 1;
    }
    return r;
}

}  // namespace kavomad2::test
