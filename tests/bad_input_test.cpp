// Bad input in heap blocks of exactly its size: junk, truncated frames, frames
// whose allocation asks for more bits than they hold at the end of the input,
// every header value, any input_bit_offset.  Each call has a defined outcome,
// writes no output unless it decoded a frame, and reads nothing outside the
// input (AddressSanitizer builds check the last part).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#endif

#include "bitstream/header.hpp"
#include "support/audio_frames.hpp"
#include "support/driver_harness.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n, bool sync_heavy) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        const auto r = static_cast<unsigned>(rng());
        if (sync_heavy && r % 3 == 0) {
            b = 0xFF;
        } else if (sync_heavy && r % 3 == 1) {
            b = static_cast<std::uint8_t>(0xF0 | (r >> 8 & 0x0F));
        } else {
            b = static_cast<std::uint8_t>(r >> 16);
        }
    }
    return v;
}

TEST(BadInput, RandomJunkTerminatesWithDefinedOutcomes) {
    std::mt19937 rng(99);
    int calls = 0;
    for (const std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 31u, 100u, 417u, 1000u, 5000u, 20000u}) {
        for (const bool heavy : {false, true}) {
            for (int rep = 0; rep < 4; ++rep) {
                const exact_input in(random_bytes(rng, size, heavy));
                const std::int32_t offset = rep == 0 ? 0 : static_cast<std::int32_t>(rng());
                const host_run r = run_host(in, offset);
                calls += static_cast<int>(r.statuses.size());
                ASSERT_FALSE(::testing::Test::HasFailure()) << "size " << size << " heavy " << heavy << " rep " << rep;
                EXPECT_TRUE(r.final_status == STATUS_NO_SYNC || r.final_status == STATUS_NEED_DATA ||
                            r.final_status == STATUS_OK);
            }
        }
    }
    EXPECT_GT(calls, 1000);
}

// A frame with content: Layer I 384 kbit/s stereo, Layer II 192 kbit/s 48 kHz
// stereo with CRC, Layer II 128 kbit/s 44.1 kHz (417 bytes, nominal 418).
std::vector<built_frame> sample_frames() {
    std::mt19937 rng(5);
    std::vector<built_frame> out;
    header_fields h1;
    h1.layer = 1;
    h1.bitrate_index = 12;
    layer1_content c1;
    for (int sb = 0; sb < 10; ++sb) {
        c1.alloc[0][sb] = c1.alloc[1][sb] = 2;
        c1.scale[0][sb] = c1.scale[1][sb] = static_cast<int>(rng() % 63);
        for (int s = 0; s < 12; ++s) c1.codes[s][0][sb] = c1.codes[s][1][sb] = static_cast<int>(rng() % 7);
    }
    out.push_back(build_layer1(h1, c1));
    header_fields h2;
    h2.sampling_frequency = 1;
    h2.bitrate_index = 10;
    h2.crc_present = 1;
    layer2_content c2;
    for (int sb = 0; sb < 8; ++sb) {
        c2.alloc[0][sb] = c2.alloc[1][sb] = 1;
        for (int g = 0; g < 12; ++g) {
            for (int s = 0; s < 3; ++s) c2.codes[g][s][0][sb] = c2.codes[g][s][1][sb] = static_cast<int>(rng() % 3);
        }
    }
    out.push_back(build_layer2(h2, c2));
    out.push_back(build_layer2(header_fields{}, layer2_content{}));
    return out;
}

TEST(BadInput, TruncatedFramesAtEveryLength) {
    for (const built_frame& f : sample_frames()) {
        const frame_header h = [&] {
            decoder d;
            const exact_input whole(stream_of({f}, 1));
            EXPECT_EQ(d.call(whole).io.status, STATUS_OK);
            return d.header;
        }();
        const auto nominal = static_cast<std::size_t>(bitstream::nominal_length(h));
        for (std::size_t n = 0; n <= nominal; ++n) {
            std::vector<std::uint8_t> prefix(
                f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, f.bytes.size())));
            prefix.resize(n, 0);
            const exact_input in(prefix);
            decoder d;
            const poisoned_call c = d.call(in);
            SCOPED_TRACE(::testing::Message() << "layer " << h.layer << ", " << n << " of " << nominal << " bytes");
            if (n == 0) {
                ASSERT_EQ(c.io.status, STATUS_NO_SYNC);
            } else if (n < 4) {
                ASSERT_EQ(c.io.status, STATUS_NEED_DATA);
                ASSERT_EQ(c.io.output_bytes, kPoisonOutputBytes);
                ASSERT_EQ(c.io.bits_used, kPoisonBitsUsed);
            } else if (n < nominal) {
                ASSERT_EQ(c.io.status, STATUS_NEED_DATA);
                ASSERT_EQ(c.io.output_bytes, 0);
                ASSERT_EQ(c.io.bits_used, 0);
            } else {
                ASSERT_EQ(c.io.status, STATUS_OK);
                continue;
            }
            ASSERT_EQ(c.io.input, in.data());
            ASSERT_TRUE(c.output_untouched());
        }
    }
}

// The same decode with the input followed by plenty of zero bytes: the bits
// missing at the end of the input read as zeros.
poisoned_call decode_zero_extended(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> padded(bytes);
    padded.resize(bytes.size() + 8192, 0);
    decoder d;
    return d.call(padded.data(), static_cast<std::int32_t>(bytes.size() * 8));
}

// Header, then every allocation field at its largest value, then zeros (scfsi
// 0, scale factor index 0, codes 0), with a matching CRC word when protected:
// the samples need far more bits than the frame holds.
std::vector<std::uint8_t> over_allocated(const header_fields& h, std::size_t size) {
    bit_writer w;
    put_header(w, h);
    if (h.crc_present) w.put(0, 16);
    const int channels = channels_of(h);
    std::size_t protected_end = 0;
    if (h.layer == 1) {
        const int bound = bound_of(h, 32);
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) w.put(14, 4);
        }
        protected_end = w.bits();
    } else {
        const int table = layer2_table(h);
        const int sblimit = layer2_sblimit(h);
        const int bound = bound_of(h, sblimit);
        for (int sb = 0; sb < sblimit; ++sb) {
            const int nbal = layer2_row(table, sb, 0).code_bits;
            for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) w.put((1u << nbal) - 1, nbal);
        }
        protected_end = w.bits() + static_cast<std::size_t>(2 * sblimit * channels);  // scfsi, all zero
    }
    std::vector<std::uint8_t> v = w.bytes();
    v.resize(std::max(size, protected_end / 8 + 8), 0);
    if (h.crc_present) {
        bitwise_crc crc;
        for (std::size_t b = 16; b < 32; ++b) crc.feed(static_cast<std::uint32_t>(bit_at(v, b)), 1);
        for (std::size_t b = 48; b < protected_end; ++b) crc.feed(static_cast<std::uint32_t>(bit_at(v, b)), 1);
        v[4] = static_cast<std::uint8_t>(crc.acc >> 8);
        v[5] = static_cast<std::uint8_t>(crc.acc & 0xFF);
    }
    v.resize(size);
    return v;
}

TEST(BadInput, OverAllocatedFramesAtTheEndReadNothingPastIt) {
    struct over_case {
        int layer, bitrate_index, sampling_frequency, mode, mode_extension;
    };
    const over_case cases[] = {
        {1, 1, 0, 0, 0},   // 32 kbit/s: 32 bytes, nominal 36
        {1, 1, 2, 1, 1},   // joint stereo
        {1, 2, 1, 3, 0},   // one channel
        {2, 1, 1, 3, 0},   // table 2 (8 subbands), one channel, 96 bytes
        {2, 4, 0, 1, 3},   // table 2, joint bound 16 above sblimit
        {2, 4, 2, 0, 0},   // table 3 (12 subbands)
        {2, 8, 0, 0, 0},   // table 0 (27 subbands)
        {2, 14, 0, 2, 0},  // table 1 (30 subbands), 384 kbit/s
        {2, 0, 0, 0, 0},   // free format: the presence check passes on 4 bytes
        {1, 0, 1, 1, 2},
    };
    int decoded = 0;
    for (const over_case& oc : cases) {
        for (const int crc : {0, 1}) {
            header_fields h;
            h.layer = oc.layer;
            h.bitrate_index = oc.bitrate_index;
            h.sampling_frequency = oc.sampling_frequency;
            h.mode = oc.mode;
            h.mode_extension = oc.mode_extension;
            h.crc_present = crc;
            const frame_header fh = to_frame_header(h);
            const auto nominal = static_cast<std::size_t>(std::max(bitstream::nominal_length(fh), 4));
            for (const std::size_t size : {nominal, nominal + 1, nominal + 3, nominal + 200}) {
                const auto bytes = over_allocated(h, size);
                const exact_input in(bytes);
                decoder d;
                const poisoned_call c = d.call(in);
                SCOPED_TRACE(::testing::Message() << "layer " << oc.layer << " index " << oc.bitrate_index << " crc "
                                                  << crc << " size " << size);
                ASSERT_EQ(c.io.status, STATUS_OK);
                EXPECT_EQ(c.io.output_bytes, (oc.layer == 1 ? 768 : 2304) * (oc.mode == 3 ? 1 : 2));
                const poisoned_call z = decode_zero_extended(bytes);
                EXPECT_EQ(z.io.status, STATUS_OK);
                EXPECT_EQ(c.io.bits_used, z.io.bits_used);
                EXPECT_EQ(c.out, z.out);
                // a protected frame whose CRC word or allocation is cut off fails its check
                if (crc == 0) {
                    EXPECT_FALSE(c.output_untouched());
                }
                if (!c.output_untouched()) {
                    EXPECT_GT(c.io.bits_used, static_cast<std::int32_t>(size * 8))
                        << "the frame asks for more than it holds";
                }
                decoded += c.output_untouched() ? 0 : 1;
            }
        }
    }
    EXPECT_GE(decoded, 60);
}

// The largest frame syntax (Layer II, 30 subbands, two channels, every field
// at its largest allocation) near the driver's read limit of one largest frame
// from the sync word: the input is read in place from 4608 bytes on, from a
// zero-padded copy below; the results agree, and neither reads past the input.
// A free-format frame is the same with a presence check that always passes.
TEST(BadInput, LargestFramesAroundTheReadLimit) {
    for (const int bitrate_index : {14, 0}) {
        header_fields h;
        h.bitrate_index = bitrate_index;
        h.sampling_frequency = bitrate_index == 0 ? 2 : 0;
        std::mt19937 rng(17);
        auto bytes = over_allocated(h, 5000);
        for (std::size_t i = 200; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(rng());
        std::int32_t largest = 0;
        for (std::size_t size = 4; size <= 4700; size += (size > 4590 && size < 4620) ? 1 : 29) {
            const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
            const exact_input in(cut);
            decoder d;
            const poisoned_call c = d.call(in);
            const poisoned_call z = decode_zero_extended(cut);
            ASSERT_EQ(c.io.status, z.io.status) << size;
            ASSERT_EQ(c.io.bits_used, z.io.bits_used) << size;
            ASSERT_EQ(c.out, z.out) << size;
            largest = std::max(largest, c.io.bits_used);
        }
        if (bitrate_index == 14) {
            EXPECT_GT(largest, 8 * 3000) << "reads reach far beyond the 1253-byte frame";
        }
    }
}

// Random frame bodies behind every kind of header, at the end of the input.
TEST(BadInput, RandomBodiesBehindValidHeaders) {
    std::mt19937 rng(23);
    for (int i = 0; i < 600; ++i) {
        header_fields h;
        h.layer = 1 + static_cast<int>(rng() % 2);
        h.sampling_frequency = static_cast<int>(rng() % 3);
        h.mode = static_cast<int>(rng() % 4);
        h.mode_extension = static_cast<int>(rng() % 4);
        h.crc_present = static_cast<int>(rng() % 2);
        h.padding_bit = static_cast<int>(rng() % 2);
        do {
            h.bitrate_index = static_cast<int>(rng() % 15);
        } while (bitstream::header_fault_flags(to_frame_header(h)) != 0);
        const auto nominal = static_cast<std::size_t>(std::max(bitstream::nominal_length(to_frame_header(h)), 4));
        const std::size_t size = nominal + rng() % 6;
        bit_writer w;
        put_header(w, h);
        std::vector<std::uint8_t> bytes = w.bytes();
        const bool dense = i % 3 == 0;  // mostly one bits: large allocations, scale factor 63
        while (bytes.size() < size) bytes.push_back(static_cast<std::uint8_t>(dense ? (rng() | rng()) : rng()));
        const exact_input in(bytes);
        decoder d;
        const poisoned_call c = d.call(in);
        ASSERT_TRUE(c.io.status == STATUS_OK || c.io.status == STATUS_BAD_ALLOC ||
                    c.io.status == STATUS_BAD_SCALEFACTOR)
            << c.io.status;
        if (c.io.status != STATUS_OK) {
            ASSERT_TRUE(c.output_untouched());
            ASSERT_EQ(c.io.input, in.data());
        }
        const poisoned_call z = decode_zero_extended(bytes);
        ASSERT_EQ(c.io.status, z.io.status);
        ASSERT_EQ(c.out, z.out);
    }
}

// Every value of the header bits that the checks look at, alone in a 4-byte block.
TEST(BadInput, EveryHeaderAloneInFourBytes) {
    int faults = 0, need_data = 0, free_format = 0;
    for (std::uint32_t bits = 0; bits < (1u << 12); ++bits) {
        // id, layer, protection, bitrate index, sampling frequency, mode
        const std::uint32_t word = 0xFFF00000u | (bits >> 2) << 10 | (bits & 3u) << 6 | 0x15u;
        const exact_input in({static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                              static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
        decoder d;
        const poisoned_call c = d.call(in);
        const std::int32_t flags = bitstream::header_fault_flags(d.header);
        if (flags != 0) {
            ASSERT_EQ(c.io.status, flags);
            ASSERT_EQ(c.io.status & 0x43, 0);
            ++faults;
        } else if (d.header.bitrate_index != 0) {
            ASSERT_EQ(c.io.status, STATUS_NEED_DATA);
            ++need_data;
        } else {
            ASSERT_EQ(c.io.status, STATUS_OK) << "free format with the header only";
            ++free_format;
            continue;
        }
        ASSERT_TRUE(c.output_untouched());
        ASSERT_EQ(c.io.output_bytes, 0);
        ASSERT_EQ(d.header.private_bit, 0);
        ASSERT_EQ(d.header.emphasis, 1);
        ASSERT_EQ(d.header.original, 1);
    }
    EXPECT_EQ(faults + need_data + free_format, 4096);
    EXPECT_GT(need_data, 0);
    EXPECT_GT(free_format, 0);
}

// input_bit_offset: 0 searches from the entry byte, any other value from the next one.
TEST(BadInput, AnyBitOffsetBehavesLikeZeroOrOne) {
    const auto frames = sample_frames();
    const exact_input in(stream_of(frames, 1));
    decoder ref0, ref1;
    const poisoned_call zero = ref0.call(in, 0, 0), one = ref1.call(in, 0, 1);
    ASSERT_EQ(zero.io.status, STATUS_OK);
    ASSERT_EQ(one.io.status, STATUS_OK);
    std::mt19937 rng(31);
    for (int i = 0; i < 200; ++i) {
        const auto offset = static_cast<std::int32_t>(
            i < 4 ? std::vector<std::int32_t>{INT_MIN, INT_MAX, -1, 8}[static_cast<std::size_t>(i)]
                  : static_cast<std::int32_t>(rng()));
        decoder d;
        const poisoned_call c = d.call(in, 0, offset);
        const poisoned_call& want = offset == 0 ? zero : one;
        ASSERT_EQ(c.io.status, want.io.status) << offset;
        ASSERT_EQ(c.io.input, want.io.input) << offset;
        ASSERT_EQ(c.io.bits_used, want.io.bits_used) << offset;
        ASSERT_EQ(c.out, want.out) << offset;
    }
    EXPECT_NE(zero.io.bits_used, one.io.bits_used);
}

// The conformance streams cut at random places and entered at random bytes.
TEST(BadInput, ConformanceStreamsCutAnywhere) {
    KAVOMAD2_REQUIRE_VECTORS();
    std::mt19937 rng(41);
    for (const char* name : {"l1-fl1", "l1-fl7", "l2-fl10", "l2-fl11", "l2-fl14", "l2-fl16"}) {
        const auto data = read_file(vectors_dir() / "iso" / (std::string(name) + ".bit"));
        ASSERT_FALSE(data.empty());
        for (int rep = 0; rep < 3; ++rep) {
            const std::size_t from = rng() % 3000, to = from + 1 + rng() % (data.size() - from - 1);
            const exact_input in(std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                                           data.begin() + static_cast<std::ptrdiff_t>(to)));
            const host_run r = run_host(in, static_cast<std::int32_t>(rng() % 2));
            ASSERT_FALSE(::testing::Test::HasFailure()) << name << " " << from << ".." << to;
            if (to - from > 2 * 1800) {
                EXPECT_GT(r.frames_ok, 0) << name << " " << from << ".." << to;
            }
        }
    }
}

// The largest input the call takes (input_bits INT32_MAX: 2^28 - 1 bytes) with a
// free-format Layer II header in its last four bytes: the frame is read from
// the zero padding past the end, so the bits from the entry byte to the last
// bit read exceed 2^31 - 1; bits_used saturates instead of overflowing.  The
// zero pages of an anonymous mapping keep the input cheap.
TEST(BadInput, BitsUsedOfAFrameAtTheEndOfTheLargestInputSaturates) {
#if defined(__unix__)
    const std::size_t size = static_cast<std::size_t>(INT32_MAX) >> 3;
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) GTEST_SKIP() << "no room for a 256 MiB mapping";
    auto* data = static_cast<std::uint8_t*>(map);
    header_fields h;
    h.bitrate_index = 0;  // free format: present with any length
    bit_writer w;
    put_header(w, h);
    const std::vector<std::uint8_t> header = w.bytes();
    ASSERT_EQ(header.size(), 4u);
    std::memcpy(data + size - 4, header.data(), 4);
    decoder d;
    const poisoned_call c = d.call(data, INT32_MAX);
    ::munmap(map, size);
    ASSERT_EQ(c.io.status, STATUS_OK);
    EXPECT_EQ(c.io.output_bytes, 4608);
    EXPECT_EQ(c.io.bits_used, INT32_MAX);
    EXPECT_EQ(c.io.input, data);
#else
    GTEST_SKIP() << "needs an anonymous mapping";
#endif
}

}  // namespace
}  // namespace kavomad2::test
