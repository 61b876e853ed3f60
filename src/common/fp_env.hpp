// The floating-point environment of the table building in Init.
//
// The tables are the decoder's only floating point, and they must come out the
// same whatever the host has done to the processor's floating-point state: a
// 32-bit Windows host may run the x87 at 24-bit precision (Direct3D 9 does by
// default) or with another rounding mode, and any host may unmask exceptions
// (the table building raises "inexact" all the time) or, on x86-64, set
// flush-to-zero.  A table_fp_scope sets the defaults of IEEE double arithmetic
// (53-bit precision on the x87, round to nearest, every exception masked) for
// its lifetime and then gives the host back its environment exactly, status
// flags included.
#pragma once

#include <cstdint>

namespace kavomad2::fp {

class table_fp_scope {
public:
    table_fp_scope() noexcept;
    ~table_fp_scope();
    table_fp_scope(const table_fp_scope&) = delete;
    table_fp_scope& operator=(const table_fp_scope&) = delete;

private:
    // x87: the 28-byte environment of fnstenv; x86-64: MXCSR; else a fenv_t.
    alignas(16) std::uint8_t saved_[64];
};

}  // namespace kavomad2::fp
