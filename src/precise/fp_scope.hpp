// The floating-point environment of the precise path.
//
// The precise kernels' results depend on the rounding of every product and
// sum, and so on the processor's floating-point control: a host may have
// chosen another rounding mode, flush-to-zero or denormals-are-zero in MXCSR,
// or (32-bit x86) another x87 precision.  A precise_fp_scope sets round to
// nearest with every exception masked (and, on the x87, 24-bit precision, so
// that x87 arithmetic rounds like single precision) for its lifetime, and then
// gives the host back its environment exactly, status flags included.
//
// Why 24-bit x87 precision gives the single-precision results: with the
// significand rounded to 24 bits, an x87 addition, subtraction or
// multiplication differs from the single-precision one only where the single
// result would overflow or be subnormal.  Neither happens here.  Samples are
// t x factor with |t| <= 49152 and factor 0 or at least 2^-35, so a non-zero
// sample is a float of magnitude 2^-35 or more, a multiple of 2^-58; the
// cosines are multiples of 2^-28 (none below 0.049), the window coefficients
// (x 32768) multiples of 2^-25 (none below 0.49 but 0).  Sums and products of
// such multiples, rounded or not, stay multiples of 2^-58 x 2^-28 x 2^-25 =
// 2^-111, so no non-zero value comes near the subnormal range (below 2^-126);
// and no magnitude reaches 2^24 (samples below 5, matrixed values below 160).

#pragma once

#include <cstdint>

namespace kavomad2::precise {

class precise_fp_scope {
public:
    // sse: the kernels in use compute with SSE (MXCSR is set as well); wide:
    // the wide arithmetic (double precision: on the x87, 53-bit precision,
    // which rounds every operation as double precision does, the values
    // staying far from the subnormal range as above)
    explicit precise_fp_scope(bool sse, bool wide = false) noexcept;
    ~precise_fp_scope();
    precise_fp_scope(const precise_fp_scope&) = delete;
    precise_fp_scope& operator=(const precise_fp_scope&) = delete;

private:
    // x87: the 28-byte environment of fnstenv, then MXCSR; x86-64: MXCSR;
    // elsewhere a fenv_t.
    alignas(16) std::uint8_t saved_[64];
    [[maybe_unused]] bool sse_;  // read on 32-bit x86 only
};

}  // namespace kavomad2::precise
