// The kernel context of each level, built at compile time.
#include "dsp/dsp.hpp"

#include "bitstream/code_reads.hpp"
#include "layer1/layer1.hpp"
#include "layer2/granule.hpp"

#if defined(KAVOMAD2_SIMD_X86_MMX)
#include "layer2/x86/kernels_mmx.hpp"
#include "synth/x86/kernels_mmx.hpp"
#endif
#if defined(KAVOMAD2_SIMD_X86_SSE)
#include "bitstream/x86/code_reads_x86.hpp"
#include "layer1/x86/kernels_x86.hpp"
#include "layer2/x86/kernels_x86.hpp"
#include "synth/x86/kernels_x86.hpp"
#include "precise/x86/kernels_x86.hpp"
#endif

namespace kavomad2 {
namespace {

// Serves as the base that the make_ functions copy, so a field they leave alone keeps its scalar
// kernel. A pointer left out of this initializer would be null without any compiler error, and the
// copies would inherit it; complete() is there to catch that.
constexpr dsp kScalar{
    .level = simd::level::scalar,
    .synth = {.matrix_set_pair = &synth::matrix_set_pair,
              .window_set_pair = &synth::window_set_pair,
              .window_set_two = &synth::window_set_two},
    .layer1 = {.plan_lanes = &layer1::plan_l1_lanes, .decode_set = &layer1::decode_l1_set},
    .layer2 = {.plan_frame = &layer2::plan_l2_frame,
               .read_codes16 = &bitstream::read_codes16_scalar,
               .requantize_granule = &layer2::requantize_granule},
    .precise = {.requantize_granule = &precise::requantize_granule,
                .matrix_set = &precise::matrix_set,
                .window_set = &precise::window_set,
                .window_set_pair = &precise::window_set_pair,
                .uses_sse = false},
};

// Every entry set.
constexpr bool complete(const dsp& d) noexcept {
    // Lists the pointers by hand, so a kernel field added to the record must be added here too, or
    // the assertions will not notice when it is missing. The level and uses_sse are plain values
    // and have no null to test for.
    return d.synth.matrix_set_pair != nullptr && d.synth.window_set_pair != nullptr &&
           d.synth.window_set_two != nullptr && d.layer1.plan_lanes != nullptr && d.layer1.decode_set != nullptr &&
           d.layer2.plan_frame != nullptr && d.layer2.read_codes16 != nullptr &&
           d.layer2.requantize_granule != nullptr && d.precise.requantize_granule != nullptr &&
           d.precise.matrix_set != nullptr && d.precise.window_set != nullptr && d.precise.window_set_pair != nullptr;
}
// Checked at compile time, so a forgotten kernel stops the build instead of ending in a call
// through null.
static_assert(complete(kScalar));

#if defined(KAVOMAD2_SIMD_X86_SSE)
// Kernels that read the built-in copies of the tables, in the forms of the
// record (whose table arguments they do not need).
void matrix_set_pair_sse2(const std::int16_t* samples0, const std::int16_t* samples1, const std::int16_t*,
                          std::int16_t* dest0, std::int16_t* dest1, std::int32_t sblimit) noexcept {
    // The unnamed third parameter is the table argument: it is accepted so that the function fits
    // the pointer type shared with the scalar kernel, and then dropped. A caller's own table has
    // no effect here.
    synth::x86::matrix_set_pair_sse2(samples0, samples1, dest0, dest1, sblimit);
}

void matrix_set_pair_avx2(const std::int16_t* samples0, const std::int16_t* samples1, const std::int16_t*,
                          std::int16_t* dest0, std::int16_t* dest1, std::int32_t sblimit) noexcept {
    synth::x86::matrix_set_pair_avx2(samples0, samples1, dest0, dest1, sblimit);
}
void window_set_pair_avx2(const std::int16_t*, const std::int16_t* ring0, const std::int16_t* ring1, std::int16_t* out,
                          std::int32_t position, std::int16_t* stage) noexcept {
    // Here the table comes first, so the remaining arguments move up by one place but keep their
    // order.
    synth::x86::window_set_pair_avx2(ring0, ring1, out, position, stage);
}
void window_set_two_avx2(const std::int16_t*, std::int16_t* ring, const std::int16_t* later, std::int16_t* out,
                         std::int32_t position) noexcept {
    // Forwards ring as writable and later as read-only, matching the roles the record's signature
    // gives them.
    synth::x86::window_set_two_avx2(ring, later, out, position);
}

// SSE2: synthesis, the Layer I lanes and the granule kernel; the frame plan
// and the code reads stay scalar.
constexpr dsp make_sse2() noexcept {
    dsp d = kScalar;
    d.level = simd::level::sse2;
    d.synth.matrix_set_pair = &matrix_set_pair_sse2;
    d.synth.window_set_pair = &synth::x86::window_set_pair_sse2;
    // No separate two-set kernel is used at this level: the template builds one from the
    // single-set kernel, which it receives as a compile-time argument.
    d.synth.window_set_two = &synth::window_set_two_with<&synth::x86::window_set_sse2>;
    d.layer1.plan_lanes = &layer1::x86::plan_l1_lanes_sse2;
    d.layer1.decode_set = &layer1::x86::decode_l1_set_sse2;
    d.layer2.requantize_granule = &layer2::x86::requantize_granule_sse2;
    // This assigns the whole sub-record, unlike the single fields above. A member left out here
    // would become null or false rather than keep its scalar value, so a new member of precise
    // must be listed in this place as well.
    d.precise = {.requantize_granule = &precise::x86::requantize_granule_sse2,
                 .matrix_set = &precise::x86::matrix_set_sse2,
                 .window_set = &precise::x86::window_set_sse2,
                 .window_set_pair = &precise::x86::window_set_pair_sse2,
                 .uses_sse = true};
    return d;
}

// AVX2 (with BMI2 for the code reads): every kernel.
constexpr dsp make_avx2() noexcept {
    dsp d = kScalar;
    d.level = simd::level::avx2;
    d.synth.matrix_set_pair = &matrix_set_pair_avx2;
    d.synth.window_set_pair = &window_set_pair_avx2;
    d.synth.window_set_two = &window_set_two_avx2;
    d.layer1.plan_lanes = &layer1::x86::plan_l1_lanes_avx2;
    d.layer1.decode_set = &layer1::x86::decode_l1_set_avx2;
    d.layer2.plan_frame = &layer2::x86::plan_l2_frame_avx2;
    // This kernel needs BMI2 besides AVX2, so the record may only be used on a processor that has
    // both.
    d.layer2.read_codes16 = &bitstream::x86::read_codes16_bmi2;
    d.layer2.requantize_granule = &layer2::x86::requantize_granule_avx2;
    d.precise = {.requantize_granule = &precise::x86::requantize_granule_avx2,
                 .matrix_set = &precise::x86::matrix_set_avx2,
                 .window_set = &precise::x86::window_set_avx2,
                 .window_set_pair = &precise::x86::window_set_pair_avx2,
                 .uses_sse = true};
    return d;
}

constexpr dsp kSse2 = make_sse2();
constexpr dsp kAvx2 = make_avx2();
// The overrides run during compilation, so these records are finished constants before the program
// starts and can be read from several threads without locking.
static_assert(complete(kSse2) && complete(kAvx2));
#endif

#if defined(KAVOMAD2_SIMD_X86_MMX)
// MMX: synthesis and the granule kernel; the Layer I lanes, the frame plan
// and the code reads stay scalar.
constexpr dsp make_mmx() noexcept {
    // The precise kernels also stay as copied from kScalar, with uses_sse false.
    dsp d = kScalar;
    d.level = simd::level::mmx;
    d.synth.matrix_set_pair = &synth::x86::matrix_set_pair_mmx;
    d.synth.window_set_pair = &synth::x86::window_set_pair_mmx;
    d.synth.window_set_two = &synth::window_set_two_with<&synth::x86::window_set_mmx>;
    d.layer2.requantize_granule = &layer2::x86::requantize_granule_mmx;
    return d;
}

constexpr dsp kMmx = make_mmx();
static_assert(complete(kMmx));
#endif

// The record of a level the build holds (scalar for any other).
const dsp& record_of(simd::level l) noexcept {
    // The cases exist only for levels compiled in; another level falls through to the scalar
    // record without any sign of it. A caller that must tell the two apart has to check
    // availability first, as dsp_for does.
    switch (l) {
#if defined(KAVOMAD2_SIMD_X86_MMX)
        case simd::level::mmx: return kMmx;
#endif
#if defined(KAVOMAD2_SIMD_X86_SSE)
        case simd::level::sse2: return kSse2;
        case simd::level::avx2: return kAvx2;
#endif
        default: return kScalar;
    }
}

}  // namespace

// The availability test comes before the lookup because record_of would answer an unavailable
// level with some record, either the scalar one or one whose instructions the processor lacks. The
// pointer refers to a namespace constant, so it stays valid and must not be freed.
const dsp* dsp_for(simd::level l) noexcept { return simd::level_available(l) ? &record_of(l) : nullptr; }

// The active level is always available.
const dsp& active_dsp() noexcept { return record_of(simd::active_level()); }

}  // namespace kavomad2
