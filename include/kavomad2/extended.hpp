// kavomad2/extended.hpp: the extended decoder (kavomad2x.h) in C++.
//
// kavomad2::ExtendedDecoder owns a kavomad2x_state and its options and wraps
// one kavomad2x_decode call per decode_frame(): the twin of kavomad2::Decoder
// that tolerates what real encoders write, reports the CRC outcome and every
// tolerated fault, and offers the precise arithmetic.  Link libkavomad2x.  One
// heap block, so moves are cheap.
#ifndef KAVOMAD2_EXTENDED_HPP
#define KAVOMAD2_EXTENDED_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "kavomad2x.h"

namespace kavomad2 {

// How samples are computed.
enum class Arithmetic : std::int32_t {
    precise = KAVOMAD2X_ARITHMETIC_PRECISE,    // single precision in one fixed order (bit-defined), clipped
    contract = KAVOMAD2X_ARITHMETIC_CONTRACT,  // the contract's 16-bit fixed point: kavomad2.dll's PCM
};

// The PCM's sample format (KAVOMAD2X_FORMAT_*, whose comments say more) and
// channel selection (KAVOMAD2X_MONO_*), in the order of those constants.
enum class SampleFormat : std::int32_t { s16, s24, s32, f32, s24_32 };
enum class Mono : std::int32_t { none, left, right, mix };

// What the extended decoder is told for every frame.
struct ExtendedOptions {
    Arithmetic arithmetic = Arithmetic::precise;
    bool check_crc = true;                            // false: CRC words are not compared
    std::uint32_t tolerate = KAVOMAD2X_TOLERATE_ALL;  // KAVOMAD2X_TOLERATE_* bits
    SampleFormat format = SampleFormat::s16;          // other formats: the precise arithmetic only
    Mono mono = Mono::none;

    // The C record, with a free-format length for the frame at hand.
    kavomad2x_options record(std::int32_t free_format_bytes = 0) const noexcept {
        kavomad2x_options o;
        kavomad2x_default_options(&o);
        o.tolerate = tolerate;
        o.crc = check_crc ? KAVOMAD2X_CRC_CHECK : KAVOMAD2X_CRC_IGNORE;
        o.free_format_bytes = free_format_bytes;
        o.arithmetic = static_cast<std::int32_t>(arithmetic);
        o.format = static_cast<std::int32_t>(format);
        o.mono = static_cast<std::int32_t>(mono);
        return o;
    }
};

// One kavomad2x state.  Not copyable; movable (a moved-from ExtendedDecoder
// answers decode_frame with KAVOMAD2X_BAD_ARGUMENT).
class ExtendedDecoder {
public:
    explicit ExtendedDecoder(const ExtendedOptions& options = {}) : state_(new kavomad2x_state), options_(options) {
        kavomad2x_init(state_.get());
    }
    ExtendedDecoder(const ExtendedDecoder&) = delete;
    ExtendedDecoder& operator=(const ExtendedDecoder&) = delete;
    ExtendedDecoder(ExtendedDecoder&&) noexcept = default;
    ExtendedDecoder& operator=(ExtendedDecoder&&) noexcept = default;

    // One kavomad2x_decode call; free_format_bytes: the length of the
    // stream's free-format frames without padding (0: none known).
    std::int32_t decode_frame(std::span<const std::uint8_t> input, std::span<std::int16_t> output,
                              kavomad2x_result& result, std::int32_t free_format_bytes = 0) noexcept {
        if (!state_) {
            result = kavomad2x_result{};
            return KAVOMAD2X_BAD_ARGUMENT;
        }
        const kavomad2x_options o = options_.record(free_format_bytes);
        return kavomad2x_decode(state_.get(), &o, input.data(), input.size(), output.data(), output.size(), &result);
    }
    // The same in any format (kavomad2x_decode_pcm): result.pcm_bytes bytes of PCM.
    std::int32_t decode_frame(std::span<const std::uint8_t> input, std::span<std::byte> output,
                              kavomad2x_result& result, std::int32_t free_format_bytes = 0) noexcept {
        const kavomad2x_options o = options_.record(free_format_bytes);
        return kavomad2x_decode_pcm(state_.get(), &o, input.data(), input.size(), output.data(), output.size(),
                                    &result);
    }

    const ExtendedOptions& options() const noexcept { return options_; }
    // From the next frame; the arithmetic only at a stream's start (own history).
    void set_options(const ExtendedOptions& options) noexcept { options_ = options; }
    void reset() noexcept { kavomad2x_init(state_.get()); }  // the next frame as the first of a stream
    bool valid() const noexcept { return state_ != nullptr; }

private:
    std::unique_ptr<kavomad2x_state> state_;
    ExtendedOptions options_;
};

}  // namespace kavomad2

#endif  // KAVOMAD2_EXTENDED_HPP
