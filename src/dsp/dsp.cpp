// The kernel context of each level, assembled at compile time from the
// families' records.
#include "dsp/dsp.hpp"

#include <cstddef>
#include <iterator>
#include <type_traits>

#include "layer1/kernels_for.hpp"
#include "layer2/kernels_for.hpp"
#include "precise/kernels_for.hpp"
#include "synth/kernels_for.hpp"

namespace kavomad2 {
namespace {

constexpr dsp make(simd::level l) noexcept {
    return {.level = l,
            .synth = synth::kernels_for(l),
            .layer1 = layer1::kernels_for(l),
            .layer2 = layer2::kernels_for(l),
            .precise = precise::kernels_for(l)};
}

// One record per level, indexed by the level's value; a level the build does
// not hold gets the scalar kernels (and is never handed out: dsp_for checks).
constexpr dsp kRecords[] = {make(simd::level::scalar), make(simd::level::mmx), make(simd::level::sse2),
                            make(simd::level::avx2), make(simd::level::avx512)};
static_assert(std::size(kRecords) == std::size(simd::kAllLevels));

// Whether the address of a function defined in another file is a constant
// the compiler can compare with null: GCC's -fsanitize=undefined keeps null
// checks and so treats such an address as unknown until link time.  Where it
// is, every record is checked here; everywhere the records are complete by
// construction (each starts from the list's references) and the kernel test
// checks them again.
template <auto Kernel>
concept constant_address = requires {
    typename std::bool_constant<(Kernel != nullptr)>;
};
constexpr bool kCheckable = constant_address<&synth::matrix_set_pair>;
static_assert(!kCheckable || (complete(kRecords[0]) && complete(kRecords[1]) && complete(kRecords[2]) &&
                              complete(kRecords[3]) && complete(kRecords[4])));

}  // namespace

const dsp* dsp_for(simd::level l) noexcept {
    return simd::level_available(l) ? &kRecords[static_cast<std::size_t>(l)] : nullptr;
}

// The active level is always available.
const dsp& active_dsp() noexcept { return kRecords[static_cast<std::size_t>(simd::active_level())]; }

}  // namespace kavomad2
