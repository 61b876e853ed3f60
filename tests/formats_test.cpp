// Sample formats and channel selection (kavomad2x_options.format and mono):
// the record sizes and the values refused, the PCM at every kernel level,
// the channel selection on a dual-channel stream, and the same through the
// stream face and the C++ layer.  (The accuracy of each format against the
// reference decoder is the accuracy_table test.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/decoder.hpp"
#include "dsp/dsp.hpp"
#include "kavomad2.hpp"
#include "kavomad2x.h"
#include "precise/state.hpp"
#include "support/vectors.hpp"

namespace kavomad2::test {
namespace {

using bytes = std::vector<std::uint8_t>;

bytes stream_file(const char* name) { return read_file(std::filesystem::path(KAVOMAD2_TEST_STREAMS_DIR) / name); }

constexpr std::int32_t kFormats[] = {KAVOMAD2X_FORMAT_S16, KAVOMAD2X_FORMAT_S24, KAVOMAD2X_FORMAT_S32,
                                     KAVOMAD2X_FORMAT_F32, KAVOMAD2X_FORMAT_S24_32};

struct decoded {
    bytes pcm;
    std::int32_t pcm_channels = 0;
    int frames = 0;
};

// A whole stream through kavomad2x_decode_pcm with the options given (size,
// format, mono), into a buffer starting `offset` bytes off its alignment.
decoded decode_pcm(const bytes& in, std::int32_t format, std::int32_t mono = KAVOMAD2X_MONO_NONE,
                   std::uint32_t size = sizeof(kavomad2x_options), std::size_t offset = 0) {
    auto st = std::make_unique<kavomad2x_state>();
    kavomad2x_init(st.get());
    kavomad2x_options opt;
    kavomad2x_default_options(&opt);
    opt.size = size;
    opt.format = format;
    opt.mono = mono;
    std::vector<std::uint8_t> buf(KAVOMAD2X_MAX_FRAME_BYTES + 8);
    decoded d;
    kavomad2x_result r;
    for (std::size_t at = 0;;) {
        const std::int32_t s = kavomad2x_decode_pcm(st.get(), &opt, in.data() + at, in.size() - at, buf.data() + offset,
                                                    KAVOMAD2X_MAX_FRAME_BYTES, &r);
        if (s == KAVOMAD2X_OK) {
            const std::int32_t used = size >= sizeof(kavomad2x_options) ? format : KAVOMAD2X_FORMAT_S16;
            EXPECT_EQ(r.pcm_bytes, static_cast<std::uint32_t>(r.samples_per_channel * r.pcm_channels *
                                                              KAVOMAD2X_FORMAT_BYTES(used)));
            d.pcm.insert(d.pcm.end(), buf.begin() + static_cast<std::ptrdiff_t>(offset),
                         buf.begin() + static_cast<std::ptrdiff_t>(offset + r.pcm_bytes));
            d.pcm_channels = r.pcm_channels;
            ++d.frames;
        }
        if (s == KAVOMAD2X_NO_SYNC || s == KAVOMAD2X_BAD_ARGUMENT) break;
        at += static_cast<std::size_t>(r.next);
    }
    return d;
}

// The samples of a format as doubles in LSB of the format (f32: full scale 1).
std::vector<double> values(const bytes& pcm, std::int32_t format) {
    std::vector<double> v;
    const std::size_t step = static_cast<std::size_t>(KAVOMAD2X_FORMAT_BYTES(format));
    for (std::size_t i = 0; i + step <= pcm.size(); i += step) {
        const std::uint8_t* p = pcm.data() + i;
        switch (format) {
            case KAVOMAD2X_FORMAT_S16: {
                std::int16_t x;
                std::memcpy(&x, p, 2);
                v.push_back(x);
                break;
            }
            case KAVOMAD2X_FORMAT_S24: {
                // little-endian host (x86): least significant byte first
                const std::int32_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                                 static_cast<std::uint32_t>(p[1]) << 16 |
                                                                 static_cast<std::uint32_t>(p[2]) << 24) >>
                                       8;
                v.push_back(x);
                break;
            }
            case KAVOMAD2X_FORMAT_F32: {
                float x;
                std::memcpy(&x, p, 4);
                v.push_back(x);
                break;
            }
            default: {
                std::int32_t x;
                std::memcpy(&x, p, 4);
                v.push_back(x);
            }
        }
    }
    return v;
}

// The records of the first versions decode to s16 of both channels; unknown
// values, and outputs the contract arithmetic does not give, are refused.
TEST(Formats, OptionRecordsAndTheValuesRefused) {
    const bytes in = stream_file("twolame-32000-dual-320.mp2");
    ASSERT_FALSE(in.empty());
    const decoded s16 = decode_pcm(in, KAVOMAD2X_FORMAT_S16);
    ASSERT_GT(s16.frames, 0);
    EXPECT_EQ(s16.pcm_channels, 2);
    // (an older record's size: the format and mono fields are not read)
    EXPECT_EQ(decode_pcm(in, KAVOMAD2X_FORMAT_F32, KAVOMAD2X_MONO_LEFT, 20).pcm, s16.pcm);
    // kavomad2x_decode's samples are decode_pcm's s16 bytes, also off alignment
    EXPECT_EQ(decode_pcm(in, KAVOMAD2X_FORMAT_S16, KAVOMAD2X_MONO_NONE, sizeof(kavomad2x_options), 1).pcm, s16.pcm);

    auto st = std::make_unique<kavomad2x_state>();
    kavomad2x_init(st.get());
    std::vector<std::uint8_t> pcm(KAVOMAD2X_MAX_FRAME_BYTES);
    kavomad2x_result r;
    const struct {
        std::int32_t arithmetic, format, mono;
    } refused[] = {
        {KAVOMAD2X_ARITHMETIC_PRECISE, 5, KAVOMAD2X_MONO_NONE},
        {KAVOMAD2X_ARITHMETIC_PRECISE, -1, KAVOMAD2X_MONO_NONE},
        {KAVOMAD2X_ARITHMETIC_PRECISE, KAVOMAD2X_FORMAT_S16, 4},
        {KAVOMAD2X_ARITHMETIC_PRECISE, KAVOMAD2X_FORMAT_F32, -1},
        {KAVOMAD2X_ARITHMETIC_CONTRACT, KAVOMAD2X_FORMAT_S24, KAVOMAD2X_MONO_NONE},
        {KAVOMAD2X_ARITHMETIC_CONTRACT, KAVOMAD2X_FORMAT_S16, KAVOMAD2X_MONO_LEFT},
    };
    for (const auto& c : refused) {
        kavomad2x_options opt;
        kavomad2x_default_options(&opt);
        opt.arithmetic = c.arithmetic;
        opt.format = c.format;
        opt.mono = c.mono;
        EXPECT_EQ(kavomad2x_decode_pcm(st.get(), &opt, in.data(), in.size(), pcm.data(), pcm.size(), &r),
                  KAVOMAD2X_BAD_ARGUMENT)
            << c.arithmetic << " " << c.format << " " << c.mono;
        EXPECT_EQ(r.next, 0u);
    }
    // no 16-bit buffer for another format; a buffer short of the format's bytes
    kavomad2x_options opt;
    kavomad2x_default_options(&opt);
    opt.format = KAVOMAD2X_FORMAT_F32;
    std::vector<std::int16_t> s16pcm(KAVOMAD2X_MAX_FRAME_SAMPLES);
    EXPECT_EQ(kavomad2x_decode(st.get(), &opt, in.data(), in.size(), s16pcm.data(), s16pcm.size(), &r),
              KAVOMAD2X_BAD_ARGUMENT);
    EXPECT_EQ(kavomad2x_decode_pcm(st.get(), &opt, in.data(), in.size(), pcm.data(), 4 * 2304 - 1, &r),
              KAVOMAD2X_NO_ROOM);
    opt.mono = KAVOMAD2X_MONO_MIX;  // one channel: half the bytes
    EXPECT_EQ(kavomad2x_decode_pcm(st.get(), &opt, in.data(), in.size(), pcm.data(), 4 * 1152, &r), KAVOMAD2X_OK);
    EXPECT_EQ(r.pcm_channels, 1);
    EXPECT_EQ(r.pcm_bytes, 4u * 1152u);
}

// Left and right alone are the channels of the two-channel output bit for
// bit, and the mix is within one LSB of their mean, in every format.
// The defaults never write past the caller's record: a program built with
// an older header holds a shorter one.
TEST(Formats, DefaultsFillOnlyTheCallersRecord) {
    struct case_ {
        std::size_t size;     // the caller's record
        std::uint32_t wrote;  // bytes filled (and the size field)
    };
    for (const case_ c : {case_{20, 20}, case_{16, 16}, case_{28, 28}, case_{64, 28}, case_{22, 20}, case_{3, 0}}) {
        SCOPED_TRACE(c.size);
        alignas(8) unsigned char buf[80];
        std::memset(buf, 0xAB, sizeof buf);
        auto* o = reinterpret_cast<kavomad2x_options*>(buf);
        kavomad2x_default_options_sized(o, c.size);
        for (std::size_t i = c.wrote; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xAB) << i;
        if (c.wrote != 0) {
            EXPECT_EQ(o->size, c.wrote);
        }
    }
    // the exported name the first headers' programs call: their 20 bytes
    alignas(8) unsigned char buf[40];
    std::memset(buf, 0xAB, sizeof buf);
    auto* o = reinterpret_cast<kavomad2x_options*>(buf);
    (kavomad2x_default_options)(o);
    EXPECT_EQ(o->size, 20u);
    EXPECT_EQ(o->arithmetic, KAVOMAD2X_ARITHMETIC_PRECISE);
    for (std::size_t i = 20; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xAB) << i;
    // and a record of this header's size gets every field
    kavomad2x_options full;
    kavomad2x_default_options(&full);
    EXPECT_EQ(full.size, sizeof full);
    EXPECT_EQ(full.format, KAVOMAD2X_FORMAT_S16);
    EXPECT_EQ(full.mono, KAVOMAD2X_MONO_NONE);
}

TEST(Formats, ChannelSelectionOnADualChannelStream) {
    const bytes in = stream_file("twolame-32000-dual-320.mp2");
    ASSERT_FALSE(in.empty());
    for (const std::int32_t format : kFormats) {
        const std::vector<double> both = values(decode_pcm(in, format).pcm, format);
        const decoded left = decode_pcm(in, format, KAVOMAD2X_MONO_LEFT);
        const decoded right = decode_pcm(in, format, KAVOMAD2X_MONO_RIGHT);
        const decoded mix = decode_pcm(in, format, KAVOMAD2X_MONO_MIX);
        EXPECT_EQ(left.pcm_channels, 1);
        const std::vector<double> l = values(left.pcm, format), r = values(right.pcm, format),
                                  m = values(mix.pcm, format);
        ASSERT_EQ(2 * l.size(), both.size()) << format;
        ASSERT_EQ(r.size(), l.size());
        ASSERT_EQ(m.size(), l.size());
        const double lsb = format == KAVOMAD2X_FORMAT_F32 ? std::ldexp(1.0, -23) : 1.0;
        double differing = 0.0;
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_EQ(l[i], both[2 * i]) << format << " " << i;
            ASSERT_EQ(r[i], both[2 * i + 1]) << format << " " << i;
            ASSERT_LE(std::abs(m[i] - (l[i] + r[i]) / 2.0), lsb) << format << " " << i;
            differing += l[i] != r[i] ? 1.0 : 0.0;
        }
        EXPECT_GT(differing, static_cast<double>(l.size()) / 2.0) << "the two programmes differ";
    }
    // a single-channel stream: every selection is the one channel
    const bytes mono = stream_file("twolame-32000-mono-64-scf63.mp2");
    for (const std::int32_t format : {KAVOMAD2X_FORMAT_S16, KAVOMAD2X_FORMAT_F32}) {
        const bytes none = decode_pcm(mono, format).pcm;
        for (const std::int32_t sel : {KAVOMAD2X_MONO_LEFT, KAVOMAD2X_MONO_RIGHT, KAVOMAD2X_MONO_MIX}) {
            EXPECT_EQ(decode_pcm(mono, format, sel).pcm, none) << format << " " << sel;
        }
    }
}

// A stream through the shared frame decoding at kernel level k with an output.
bytes decode_at(const bytes& in, const dsp& k, std::int32_t format, std::int32_t mono) {
    auto state = std::make_unique<decoder_state>();
    auto ps = std::make_unique<precise::precise_state>();
    frame_header header{};
    api::init(*state, &header);
    precise::reset(*ps);
    ps->format = format;
    ps->mono = mono;
    std::vector<alloc_entry> table(sizeof(api::table_block) / sizeof(alloc_entry));
    const api::profile p = api::extended_profile(0x0F, true, 0, ps.get(), table.data());
    bytes out, pcm(KAVOMAD2X_MAX_FRAME_BYTES);
    for (std::size_t at = 0; at < in.size();) {
        api::frame_report r;
        api::decode_frame(in.data() + at, in.size() - at, 0, pcm.data(), pcm.size(), *state, p, k, r);
        if (r.outcome == api::frame_outcome::no_sync) break;
        if (r.outcome == api::frame_outcome::decoded) {
            out.insert(out.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(api::output_bytes(header, p)));
            at += r.sync + static_cast<std::size_t>(r.length + r.padding);
        } else {
            at += r.sync + 1;
        }
    }
    return out;
}

// Every format and selection gives the same bytes at every kernel level, on
// Layer I and II, one and two channels, the lower rates.
TEST(Formats, EveryLevelGivesTheSameBytes) {
    for (const char* name : {"twolame-32000-dual-320.mp2", "twolame-32000-mono-64-scf63.mp2",
                             "twolame-24000-joint-96-lsf.mp2", "twolame-44100-stereo-256.mp2"}) {
        const bytes in = stream_file(name);
        ASSERT_FALSE(in.empty()) << name;
        for (const std::int32_t format : kFormats) {
            for (const std::int32_t mono : {KAVOMAD2X_MONO_NONE, KAVOMAD2X_MONO_MIX, KAVOMAD2X_MONO_RIGHT}) {
                const bytes want = decode_at(in, *dsp_for(simd::level::scalar), format, mono);
                ASSERT_FALSE(want.empty());
                for (const simd::level l : {simd::level::mmx, simd::level::sse2, simd::level::avx2}) {
                    const dsp* k = dsp_for(l);
                    if (k == nullptr) continue;
                    EXPECT_EQ(decode_at(in, *k, format, mono), want)
                        << name << " " << simd::level_name(l) << " format " << format << " mono " << mono;
                }
            }
        }
    }
    // Layer I through the C interface at the active level too
    const bytes l1 = read_file(vectors_dir() / "iso" / "l1-fl8.bit");
    if (!l1.empty()) {
        const bytes want = decode_at(l1, *dsp_for(simd::level::scalar), KAVOMAD2X_FORMAT_S24, KAVOMAD2X_MONO_MIX);
        EXPECT_EQ(decode_pcm(l1, KAVOMAD2X_FORMAT_S24, KAVOMAD2X_MONO_MIX).pcm, want);
    }
}

// The stream face and the C++ layer: the format's bytes, the records of the
// first sizes, the 16-bit calls refused for another format.
TEST(Formats, StreamFaceAndCppLayer) {
    const bytes in = stream_file("twolame-32000-dual-320.mp2");
    const bytes want = decode_pcm(in, KAVOMAD2X_FORMAT_S32, KAVOMAD2X_MONO_RIGHT).pcm;
    StreamOptions o;
    o.format = SampleFormat::s32;
    o.mono = Mono::right;
    StreamDecoder dec(o);
    ASSERT_TRUE(dec.valid());
    bytes got;
    auto on_frame = [&](const StreamFrame& f) {
        if (f.status != STATUS_OK) return;
        EXPECT_EQ(f.format, SampleFormat::s32);
        EXPECT_EQ(f.pcm_channels, 1);
        EXPECT_EQ(f.channels, 2);
        EXPECT_TRUE(f.pcm.empty());
        const auto* b = reinterpret_cast<const std::uint8_t*>(f.bytes.data());
        got.insert(got.end(), b, b + f.bytes.size());
    };
    dec.feed(in, on_frame);
    dec.finish(on_frame);
    EXPECT_EQ(got, want);

    // the C face: a first-size options record is s16; a first-size frame
    // record gets its fields and nothing beyond
    kavomad2x_stream_options so;
    kavomad2x_stream_default_options(&so);
    so.size = 20;
    so.format = KAVOMAD2X_FORMAT_F32;
    kavomad2x_stream* s = nullptr;
    ASSERT_EQ(kavomad2x_stream_create(&so, &s), KAVOMAD2X_OK);
    kavomad2x_stream_feed(s, in.data(), in.size(), nullptr);
    kavomad2x_stream_finish(s);
    kavomad2x_stream_frame f;
    std::memset(&f, 0x55, sizeof f);
    f.size = 80;
    std::vector<std::int16_t> pcm(KAVOMAD2X_MAX_FRAME_SAMPLES);
    ASSERT_EQ(kavomad2x_stream_next(s, &f, pcm.data(), pcm.size()), KAVOMAD2X_OK);
    EXPECT_EQ(f.size, 80u);
    EXPECT_EQ(f.format, 0x55555555);
    EXPECT_NE(kavomad2x_stream_pcm(s), nullptr);
    kavomad2x_stream_destroy(s);

    kavomad2x_stream_default_options(&so);
    so.format = KAVOMAD2X_FORMAT_F32;
    ASSERT_EQ(kavomad2x_stream_create(&so, &s), KAVOMAD2X_OK);
    kavomad2x_stream_feed(s, in.data(), in.size(), nullptr);
    kavomad2x_stream_finish(s);
    f.size = sizeof f;
    EXPECT_EQ(kavomad2x_stream_next(s, &f, pcm.data(), pcm.size()), KAVOMAD2X_BAD_ARGUMENT);
    std::vector<std::uint8_t> buf(KAVOMAD2X_MAX_FRAME_BYTES);
    EXPECT_EQ(kavomad2x_stream_next_pcm(s, &f, buf.data(), buf.size() - 1), KAVOMAD2X_BAD_ARGUMENT);
    ASSERT_EQ(kavomad2x_stream_next_pcm(s, &f, buf.data(), buf.size()), KAVOMAD2X_OK);
    EXPECT_EQ(f.format, KAVOMAD2X_FORMAT_F32);
    EXPECT_EQ(f.pcm_bytes, 4u * 2u * 1152u);
    EXPECT_EQ(kavomad2x_stream_pcm(s), nullptr);
    ASSERT_NE(kavomad2x_stream_pcm_data(s), nullptr);
    EXPECT_EQ(std::memcmp(kavomad2x_stream_pcm_data(s), buf.data(), f.pcm_bytes), 0);
    kavomad2x_stream_destroy(s);
    so.arithmetic = KAVOMAD2X_ARITHMETIC_CONTRACT;
    EXPECT_EQ(kavomad2x_stream_create(&so, &s), KAVOMAD2X_BAD_ARGUMENT);
    so.arithmetic = KAVOMAD2X_ARITHMETIC_PRECISE;
    so.mono = 9;
    EXPECT_EQ(kavomad2x_stream_create(&so, &s), KAVOMAD2X_BAD_ARGUMENT);
}

// Seeking in f32: from any target, exactly the bytes of a decode from the start.
TEST(Formats, SeekingIsExactInTheWideArithmetic) {
    const bytes in = stream_file("twolame-44100-stereo-256.mp2");
    const bytes whole = decode_pcm(in, KAVOMAD2X_FORMAT_F32, KAVOMAD2X_MONO_MIX).pcm;
    MemorySource src(in);
    StreamOptions o;
    o.format = SampleFormat::f32;
    o.mono = Mono::mix;
    for (const std::uint64_t target : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{1500}}) {
        SeekableDecoder dec(src, o);
        ASSERT_TRUE(dec.seek(target));
        bytes got;
        while (dec.step([&](const StreamFrame& f) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(f.bytes.data());
            got.insert(got.end(), b, b + f.bytes.size());
        })) {
        }
        ASSERT_EQ(got.size(), whole.size() - 4 * target) << target;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + static_cast<std::ptrdiff_t>(4 * target)))
            << target;
    }
}

}  // namespace
}  // namespace kavomad2::test
