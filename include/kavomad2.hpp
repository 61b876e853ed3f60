// kavomad2.hpp: the C++20 layer over the C ABIs of kavomad2.h and kavomad2x.h.
//
// The layers, each in its own header:
//   - kavomad2/decoder.hpp: kavomad2::Decoder, one call of the contract
//     (kavomad2.h) per decode_frame(), with header helpers and readable
//     status names;
//   - kavomad2/extended.hpp: kavomad2::ExtendedDecoder, its twin over the
//     extended decoder (kavomad2x.h, libkavomad2x);
//   - kavomad2/stream.hpp: kavomad2::StreamDecoder, a whole stream fed in
//     chunks of any size, with the host policy (resync, CRC concealment, free
//     format, the final frame) and its statistics (kavomad2x_stream_*);
//   - kavomad2/seek.hpp, kavomad2/source.hpp: kavomad2::SeekableDecoder, a
//     range of a ByteSource with exact sample seeking (kavomad2x_seek_*);
//   - kavomad2/facts.hpp: the header facts (bitrates, rates, lengths).
// This header includes them all.
#ifndef KAVOMAD2_HPP
#define KAVOMAD2_HPP

#include "kavomad2/decoder.hpp"
#include "kavomad2/extended.hpp"
#include "kavomad2/stream.hpp"
#include "kavomad2/source.hpp"
#include "kavomad2/seek.hpp"

#endif  // KAVOMAD2_HPP
