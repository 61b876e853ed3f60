// A model of the library's precise arithmetic (single precision in one fixed
// order) over the reference decoder's parsed stream, with each stage
// switchable to double precision, to see where its error comes from.
//
// In single precision every stage is a copy of the library's scalar kernels,
// operation for operation: a subband sample is t x factor (t the exact
// integer (s''' + D) 2^15, factor C 2^(1 - i/3) 2^-15 rounded once to single
// precision); matrixing forms the mirrored sums and differences of the
// subband samples and accumulates each of the 32 cosine sums (16 terms for
// odd b, 8 for even b) term by term, k ascending, with the cosines rounded to
// single precision; windowing
// accumulates the 16 products of a sample in order, the coefficients
// D x 32768 in single precision, from the same 1024-value rings and
// positions.  So its window sums, rounded as the library rounds them
// (to_pcm16), are the library's 16-bit output bit for bit, which the tests
// check on every stream.  Each stage bit below computes that stage in double
// precision instead: the factors and products (requantization), the cosines
// or the sums (matrixing), the coefficients or the sums (windowing).  Values
// pass from a double stage to a single one rounded to single precision; the
// rings hold what matrixing computes (single_ring rounds its double values).
#pragma once

#include <cstdint>
#include <vector>

#include "support/reference_decoder.hpp"

namespace kavomad2::reference::model {

enum stage : unsigned {
    requantization = 1u,       // factor and product in double
    matrix_coefficients = 2u,  // the cosines in double (the sums must be double too to use them)
    matrix_sums = 4u,          // sums, differences and accumulations in double; the ring holds doubles
    window_coefficients = 8u,  // D x 32768 in double (the sums must be double too to use them)
    window_sums = 16u,         // products and the accumulation in double
    single_ring = 32u,         // with matrix_sums: the matrixed values rounded to single precision when stored
    all_stages = 31u,
};

// The window sums of every output sample, in units of the 16-bit PCM (full
// scale 32768), interleaved as reference::pcm; `doubled` is an OR of stages.
std::vector<double> decode_sums(const parsed_stream& s, const tables& t, unsigned doubled);

// The library's rounding of a window sum to 16 bits: clamped, then rounded to
// nearest, ties to even.
std::int16_t to_pcm16(double sum);

}  // namespace kavomad2::reference::model
