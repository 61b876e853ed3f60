// Initialisation under the floating-point states that hosts run with.
//
// The synthesis tables are the decoder's only floating point.  A 32-bit
// Windows host may have set the x87 to 24-bit precision (as Direct3D 9 does by
// default) or to another rounding mode; any host may unmask exceptions or, on
// x86-64, set another SSE rounding mode or flush-to-zero.  None of that may
// change a table entry or raise an exception, and the host's state must come
// back unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#if defined(__x86_64__)
#include <xmmintrin.h>
#elif !defined(__i386__)
#include <cfenv>
#endif

#include "kavomad2.h"

namespace {

struct tables {
    std::int32_t matrix[32][16];
    std::int16_t matrix16[32][16];
    std::int16_t window[512];
    bool operator==(const tables& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

tables init_tables() {
    auto state = std::make_unique<decoder_state>();
    frame_header header{};
    KavoMPEGAudioDecode2Init(state.get(), &header);
    KavoMPEGAudioDecode2Exit(state.get());
    tables t;
    std::memcpy(t.matrix, state->matrix_table, sizeof t.matrix);
    std::memcpy(t.matrix16, state->matrix_table16, sizeof t.matrix16);
    std::memcpy(t.window, state->window_table, sizeof t.window);
    return t;
}

#if defined(__i386__)
std::uint16_t control_word() {
    std::uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_control_word(std::uint16_t cw) { asm volatile("fnclex\n\tfldcw %0" : : "m"(cw)); }

TEST(FloatingPointState, X87PrecisionRoundingAndMasksDoNotChangeTheTables) {
    const std::uint16_t saved = control_word();
    set_control_word(0x027F);  // 53-bit precision, nearest, all masked: the Windows default
    const tables ref = init_tables();
    // 24-bit and 64-bit precision; the three other rounding modes; every exception unmasked
    for (const std::uint16_t cw :
         std::initializer_list<std::uint16_t>{0x007F, 0x037F, 0x067F, 0x0A7F, 0x0E7F, 0x0240}) {
        set_control_word(cw);
        const tables t = init_tables();
        const std::uint16_t after = control_word();
        set_control_word(saved);
        EXPECT_EQ(after, cw) << std::hex << "control word " << cw << " not given back";
        EXPECT_TRUE(t == ref) << std::hex << "control word " << cw;
    }
    set_control_word(saved);
}
#endif

#if defined(__x86_64__)
TEST(FloatingPointState, SseRoundingFlushToZeroAndMasksDoNotChangeTheTables) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    const tables ref = init_tables();
    // the three other rounding modes, flush-to-zero with denormals-are-zero, every exception unmasked
    for (const unsigned csr : {0x3F80u, 0x5F80u, 0x7F80u, 0x9FC0u, 0x0000u}) {
        _mm_setcsr(csr);
        const tables t = init_tables();
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after, csr) << std::hex << "MXCSR " << csr << " not given back";
        EXPECT_TRUE(t == ref) << std::hex << "MXCSR " << csr;
    }
    _mm_setcsr(saved);
}
#endif

#if !defined(__i386__) && !defined(__x86_64__)
// Other processors (ARM, s390x): the rounding modes of <cfenv>.
TEST(FloatingPointState, RoundingModesDoNotChangeTheTables) {
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const tables ref = init_tables();
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        const tables t = init_tables();
        const int after = std::fegetround();
        std::fesetround(saved);
        EXPECT_EQ(after, mode) << "rounding mode " << mode << " not given back";
        EXPECT_TRUE(t == ref) << "rounding mode " << mode;
    }
    std::fesetround(saved);
}
#endif

}  // namespace
