// kavomad2.hpp: the C++20 layer over the C ABIs of kavomad2.h and kavomad2x.h.
//
// It includes them all: decoder.hpp (Decoder, one contract call per frame;
// header helpers, status names), extended.hpp (ExtendedDecoder, its twin over
// kavomad2x.h), stream.hpp (StreamDecoder: whole streams in chunks, the host
// policy), source.hpp and seek.hpp (SeekableDecoder: exact seeking in a
// ByteSource), facts.hpp (bitrates, rates, lengths).
#ifndef KAVOMAD2_HPP
#define KAVOMAD2_HPP

#include "kavomad2/decoder.hpp"
#include "kavomad2/extended.hpp"
#include "kavomad2/stream.hpp"
#include "kavomad2/source.hpp"
#include "kavomad2/seek.hpp"

#endif  // KAVOMAD2_HPP
