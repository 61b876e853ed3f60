// Every kernel of the kernel list (dsp/dsp.hpp) at every level the build and
// the processor have, one call per iteration, on data shaped like a
// decoder's: a two-channel Layer II granule at sblimit 30 with every
// allocation class, random rings and real tables.  One benchmark per list
// entry, bench_<family>_<field>, registered from the list itself (a kernel
// added without one does not compile), then the two-channel synthesis of a set
// as the frame driver runs it, in either arithmetic.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/dsp.hpp"
#include "layer2/alloc_tables.hpp"
#include "layer2/granule.hpp"
#include "precise/fp_scope.hpp"
#include "precise/wide_tables.hpp"
#include "precise/requantize.hpp"

namespace {

using namespace kavomad2;

// The input data shared by the benchmarks of all levels. Some kernels write their results back
// into it (rings, `out`, `subband`, `fsets`), so what a ring holds depends on which benchmarks ran
// before. The plan, the reads and the codes are made once in the constructor, and the benchmarks
// that produce such data write to locals instead.
struct fixture {
    alignas(32) std::int16_t ring[1024];
    alignas(32) std::int16_t ring1[1024];
    alignas(32) std::int16_t samples1[32];
    alignas(32) std::int16_t later[64];
    alignas(32) std::int16_t samples[32];
    alignas(32) std::int16_t stage[32];
    alignas(32) std::int16_t out[64];
    std::vector<alloc_entry> block = std::vector<alloc_entry>(32 * 16);
    channel_rows alloc{};
    three_parts parts{};
    three_parts l1_scale{};
    channel_rows l1_alloc{};
    alignas(32) sample_sets subband{};
    decoder_state state{};
    // the granule's reads, plan and codes
    bitstream::placed_reads reads;
    layer2::granule_plan plan;
    alignas(32) layer2::granule_codes codes{};
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(4096, 0xA5);
    // the precise path: float samples, rings and sets, the granule's factors
    alignas(32) float fsamples[2][32];
    alignas(32) float fring[2][1024];
    alignas(32) float fsets[3][2][32] = {};
    precise::lane_factors factors;

    // The steps depend on each other: the allocation table gives sblimit and the row sizes, from
    // which the indices are picked; the plan needs the indices and scale factors; the codes need
    // the planned reads; the factors need the plan. The seed is fixed, so the integer data repeat
    // from run to run and each level works on the same values.
    fixture() {
        std::mt19937 rng(7);
        for (auto& v : ring) v = static_cast<std::int16_t>(rng() % 8192);
        for (auto& v : ring1) v = static_cast<std::int16_t>(rng() % 8192);
        for (auto& v : later) v = static_cast<std::int16_t>(rng() % 8192);
        // The cast to int comes before the subtraction because rng() is unsigned and would wrap;
        // the result runs from -8192 to 8191.
        for (auto& v : samples1) v = static_cast<std::int16_t>(static_cast<int>(rng() % 16384) - 8192);
        for (auto& v : samples) v = static_cast<std::int16_t>(static_cast<int>(rng() % 16384) - 8192);
        for (auto& v : stage) v = static_cast<std::int16_t>(rng());
        // Fills `block` and the requantizer descriptions and returns the number of coded subbands,
        // which the loop below needs.
        state.sblimit = layer2::build_alloc_table(1, block.data(), state.requant_desc);
        state.channels = 2;
        // With the bound at sblimit no coded subband lies above it.
        state.joint_bound = state.sblimit;
        // A borrowed pointer into this fixture's vector. The benchmarks that copy `state` share
        // the table through it, so `block` must not be resized or freed.
        state.alloc_table = block.data();
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                // The table keeps 16 entries per subband and the first one carries the width of
                // the allocation code: 4 bits give 16 rows, 2 bits give 4. Subbands from sblimit
                // on get 1 and are not looked up.
                const int rows = sb < state.sblimit ? 1 << block[static_cast<std::size_t>(16 * sb)].code_bits : 1;
                const auto pick = static_cast<std::int32_t>(rng() % 15);
                // Picks from 1 to rows - 1, so each coded subband carries samples. With 4 rows a
                // pick of 14 gives 1 + 14 % 3 = 3; with 16 rows it gives 15. The condition also
                // keeps the modulo away from rows = 1, where the divisor would be 0.
                alloc[ch][sb] = sb < state.sblimit ? 1 + pick % (rows - 1) : 0;  // every index the table holds
                const auto scale = static_cast<std::int32_t>(rng() % 63);
                // One scale factor index, 0 to 62, serves all three parts of the frame.
                for (auto& part : parts) part[ch][sb] = scale;
                l1_alloc[ch][sb] = static_cast<std::int32_t>(rng() % 15);
                l1_scale[0][ch][sb] = static_cast<std::int32_t>(rng() % 63);
            }
        }
        layer2::plan_l2_frame(reads, plan, alloc, parts, state, 32);
        bitstream::bit_reader br;
        bitstream::br_init(br, bytes.data(), bytes.data(), bytes.data() + bytes.size(), 0);
        // The scalar reader makes the codes whatever level is under test, so each level's
        // requantizer gets the same input.
        bitstream::read_codes16_scalar(codes, reads, br);
        precise::plan_factors(factors, plan, alloc, parts, state.requant_desc, state.sblimit);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (auto& row : fsamples) {
            for (float& v : row) v = u(rng);
        }
        for (auto& row : fring) {
            for (float& v : row) v = 8.0f * u(rng);
        }
    }
};

// Built at the first call, which comes from inside a running benchmark; registration during static
// initialisation does not touch it.
fixture& fx() {
    static fixture f;
    return f;
}

// ---- synthesis

void bench_synth_matrix_set_pair(benchmark::State& st, synth::matrix_pair_fn k) {
    fixture& f = fx();
    for (auto _ : st) {
        // The ring slot is fixed, so each call writes the same place. The 30 stands for the
        // sblimit of the fixture's granule.
        k(f.samples, f.samples1, f.ring + 128, f.ring1 + 128, 30);
        // Makes the compiler treat memory as read and written here, so that the kernel's stores
        // count as used and the next call is not merged with this one.
        benchmark::ClobberMemory();
    }
}

void bench_synth_window_set_pair(benchmark::State& st, synth::window_pair_fn k) {
    fixture& f = fx();
    std::int32_t pos = 0;
    for (auto _ : st) {
        k(f.ring, f.ring1, f.out, pos, f.stage);
        // Walks the 16 positions of the 1024-value ring, 64 apart: after 960 comes 1024 & 1023 =
        // 0. Each position is thus timed equally often over a long run.
        pos = (pos + 64) & 1023;
        benchmark::ClobberMemory();
    }
}

// one channel, two sets windowed at once
void bench_synth_window_set_two(benchmark::State& st, synth::window_two_fn k) {
    fixture& f = fx();
    std::int32_t pos = 0;
    for (auto _ : st) {
        k(f.ring, f.later, f.out, pos);
        // Goes down by two sets at a time: 0 becomes -128 & 1023 = 896, and eight steps lead back
        // to 0.
        pos = (pos - 128) & 1023;
        benchmark::ClobberMemory();
    }
}

// ---- Layer I

void bench_layer1_plan_lanes(benchmark::State& st, layer1::plan_lanes_fn k) {
    fixture& f = fx();
    decoder_state state = f.state;
    layer1::set_lanes lanes;
    for (auto _ : st) {
        k(lanes, f.l1_alloc, f.l1_scale, state);
        benchmark::ClobberMemory();
    }
}

void bench_layer1_decode_set(benchmark::State& st, layer1::decode_set_fn k) {
    fixture& f = fx();
    // A copy, so that the bound set next does not leak into the shared fixture.
    decoder_state state = f.state;
    state.joint_bound = 32;
    layer1::set_lanes lanes;
    // Planned once outside the timed loop, and by the same function at each level, so the time is
    // the set decoder's alone.
    layer1::plan_l1_lanes(lanes, f.l1_alloc, f.l1_scale, state);
    for (auto _ : st) {
        // The kernel consumes bits from the reader, so each call gets one set back to the start of
        // the 4096 bytes; a reader kept over the iterations would run off their end.
        bitstream::bit_reader br;
        bitstream::br_init(br, f.bytes.data(), f.bytes.data(), f.bytes.data() + f.bytes.size(), 0);
        k(lanes, br, f.subband);
        benchmark::ClobberMemory();
    }
}

// ---- Layer II: the frame plan, the 16-bit reads of a granule and the
// degroup + requantize kernel

void bench_layer2_plan_frame(benchmark::State& st, layer2::plan_frame_fn k) {
    fixture& f = fx();
    // Local results: f.reads and f.plan are the input of other benchmarks and stay as the
    // constructor made them.
    bitstream::placed_reads reads;
    layer2::granule_plan plan;
    for (auto _ : st) {
        k(reads, plan, f.alloc, f.parts, f.state, 32);
        benchmark::ClobberMemory();
    }
}

void bench_layer2_read_codes16(benchmark::State& st, bitstream::read_codes16_fn k) {
    fixture& f = fx();
    // Kept apart from f.codes, which the requantizer benchmarks read.
    alignas(32) layer2::granule_codes codes{};
    for (auto _ : st) {
        bitstream::bit_reader br;
        bitstream::br_init(br, f.bytes.data(), f.bytes.data(), f.bytes.data() + f.bytes.size(), 0);
        k(codes, f.reads, br);
        benchmark::ClobberMemory();
    }
}

void bench_layer2_requantize_granule(benchmark::State& st, layer2::granule_fn k) {
    fixture& f = fx();
    for (auto _ : st) {
        k(f.codes, f.plan, 1, f.subband);
        benchmark::ClobberMemory();
    }
}

// ---- the precise arithmetic, under the environment the driver sets for it

void bench_precise_requantize_granule(benchmark::State& st, precise::granule_fn k) {
    fixture& f = fx();
    // Set up once around the loop, so that entering and leaving the floating-point environment is
    // not part of the time per call.
    const precise::precise_fp_scope scope(true);
    for (auto _ : st) {
        k(f.codes, f.plan, f.factors[0], &f.fsets[0][0][0]);
        benchmark::ClobberMemory();
    }
}

void bench_precise_matrix_set(benchmark::State& st, precise::matrix_fn k) {
    fixture& f = fx();
    const precise::precise_fp_scope scope(true);
    for (auto _ : st) {
        k(f.fsamples[0], f.fring[0] + 128);
        benchmark::ClobberMemory();
    }
}

void bench_precise_matrix_set_pair(benchmark::State& st, precise::matrix_pair_fn k) {
    fixture& f = fx();
    const precise::precise_fp_scope scope(true);
    for (auto _ : st) {
        k(f.fsamples[0], f.fsamples[1], f.fring[0] + 128, f.fring[1] + 128);
        benchmark::ClobberMemory();
    }
}

void bench_precise_window_set(benchmark::State& st, precise::window_fn k) {
    fixture& f = fx();
    const precise::precise_fp_scope scope(true);
    std::int32_t pos = 0;
    for (auto _ : st) {
        k(f.fring[0], pos, f.out);
        pos = (pos + 64) & 1023;
        benchmark::ClobberMemory();
    }
}

void bench_precise_window_set_pair(benchmark::State& st, precise::window_pair_fn k) {
    fixture& f = fx();
    const precise::precise_fp_scope scope(true);
    std::int32_t pos = 0;
    for (auto _ : st) {
        k(f.fring[0], f.fring[1], pos, f.out);
        pos = (pos + 64) & 1023;
        benchmark::ClobberMemory();
    }
}
void bench_precise_window_set_mix(benchmark::State& st, precise::window_mix_fn k) {
    fixture& f = fx();
    const precise::precise_fp_scope scope(true);
    std::int32_t pos = 0;
    for (auto _ : st) {
        k(f.fring[0], f.fring[1], pos, f.out);
        pos = (pos + 64) & 1023;
        benchmark::ClobberMemory();
    }
}

// The wide arithmetic's data: two subband sets, two rings, 64 sums.
struct wide_fixture {
    double samples[2][32];
    double ring[2][precise::wide::kRingValues];
    double sums[64];
    // Room for 64 samples of up to four bytes, so one buffer serves all the store kernels.
    alignas(8) std::uint8_t out[64 * 4];
};
// Allocated at the first use and kept until the process ends; the later callers get the same
// object, with whatever the kernels wrote into it.
wide_fixture& wfx() {
    static wide_fixture* w = [] {
        auto* p = new wide_fixture{};
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (auto& c : p->samples)
            for (double& v : c) v = u(rng);
        for (auto& r : p->ring)
            for (double& v : r) v = u(rng);
        for (double& v : p->sums) v = 30000.0 * u(rng);
        return p;
    }();
    return *w;
}
void bench_precise_wide_matrix(benchmark::State& st, precise::wide_matrix_fn k) {
    wide_fixture& w = wfx();
    const precise::precise_fp_scope scope(true, true);
    for (auto _ : st) {
        k(w.samples[0], w.ring[0] + 64);
        benchmark::ClobberMemory();
    }
}
void bench_precise_wide_matrix_pair(benchmark::State& st, precise::wide_matrix_pair_fn k) {
    wide_fixture& w = wfx();
    const precise::precise_fp_scope scope(true, true);
    for (auto _ : st) {
        k(w.samples[0], w.samples[1], w.ring[0] + 64, w.ring[1] + 64);
        benchmark::ClobberMemory();
    }
}
void bench_precise_wide_window(benchmark::State& st, precise::wide_window_fn k) {
    wide_fixture& w = wfx();
    const precise::precise_fp_scope scope(true, true);
    std::int32_t block = 0;
    for (auto _ : st) {
        k(w.ring[0], block, w.sums);
        // This kernel takes the number of the 64-value block, 0 to 15, and not an offset into the
        // ring as the narrower window kernels do.
        block = (block + 1) & 15;
        benchmark::ClobberMemory();
    }
}
// The common body of the store benchmarks: 64 sums converted per call. The four wrappers below
// exist because the registration macro looks for one function per kernel field, by name.
void bench_wide_store(benchmark::State& st, precise::wide_store_fn k) {
    wide_fixture& w = wfx();
    const precise::precise_fp_scope scope(true, true);
    for (auto _ : st) {
        k(w.sums, 64, w.out);
        benchmark::ClobberMemory();
    }
}
void bench_precise_store_s24(benchmark::State& st, precise::wide_store_fn k) { bench_wide_store(st, k); }
void bench_precise_store_s24_32(benchmark::State& st, precise::wide_store_fn k) { bench_wide_store(st, k); }
void bench_precise_store_s32(benchmark::State& st, precise::wide_store_fn k) { bench_wide_store(st, k); }
void bench_precise_store_f32(benchmark::State& st, precise::wide_store_fn k) { bench_wide_store(st, k); }

// Registers the kernels of one level. A null set means that the level is not to be had in this
// build or on this processor, and then nothing is registered for it.
void register_level(simd::level l) {
    const std::string level = simd::level_name(l);
    const dsp* d = dsp_for(l);
    if (d == nullptr) return;
// Turns a list entry into a benchmark by pasting names: family `synth`, field `matrix_set_pair`
// becomes "synth.matrix_set_pair/LEVEL" and calls bench_synth_matrix_set_pair. That pasted name is
// what ties the list to this source: an entry with no function of that name stops the build. The
// kernel pointer is captured by value when registering.
#define KAVOMAD2_KERNEL_BENCH(family, type, field, reference)              \
    benchmark::RegisterBenchmark((#family "." #field "/" + level).c_str(), \
                                 [k = d->family.field](benchmark::State& st) { bench_##family##_##field(st, k); });
    KAVOMAD2_DSP_KERNELS(KAVOMAD2_KERNEL_BENCH)
#undef KAVOMAD2_KERNEL_BENCH

    // Both synthesis stages as a two-channel set runs them: the windowing
    // reads the values the matrixing has just stored.
    benchmark::RegisterBenchmark(("synth_pair/" + level).c_str(), [k = d->synth](benchmark::State& st) {
        fixture& f = fx();
        std::int32_t pos = 0;
        for (auto _ : st) {
            // Both stages use the same `pos`: the matrixing fills the slot there and the windowing
            // then starts from it. Their order must stay, or the window would read values left
            // over from an earlier turn of the ring.
            k.matrix_set_pair(f.samples, f.samples1, f.ring + pos, f.ring1 + pos, 30);
            k.window_set_pair(f.ring, f.ring1, f.out, pos, f.stage);
            pos = (pos + 64) & 1023;
            benchmark::ClobberMemory();
        }
    });
    benchmark::RegisterBenchmark(("precise_synth_pair/" + level).c_str(), [k = d->precise](benchmark::State& st) {
        fixture& f = fx();
        // The kernel set itself says which environment it needs, where the single-kernel
        // benchmarks above pass a constant.
        const precise::precise_fp_scope scope(k.uses_sse);
        std::int32_t pos = 0;
        for (auto _ : st) {
            k.matrix_set_pair(f.fsamples[0], f.fsamples[1], f.fring[0] + pos, f.fring[1] + pos);
            k.window_set_pair(f.fring[0], f.fring[1], pos, f.out);
            pos = (pos + 64) & 1023;
            benchmark::ClobberMemory();
        }
    });
}

[[maybe_unused]] const bool registered = [] {
    for (const simd::level l : simd::kAllLevels) register_level(l);
    return true;
}();

}  // namespace
