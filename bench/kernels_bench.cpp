// Every kernel of every compiled level's context, one call per iteration, on data shaped like a
// decoder's: a two-channel Layer II granule at sblimit 30 with every
// allocation class, random rings and real tables.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/dsp.hpp"
#include "layer2/alloc_tables.hpp"
#include "layer2/granule.hpp"
#include "synth/tables.hpp"
#include "synth/window_coefficients.hpp"

namespace {

using namespace kavomad2;

// Holds the inputs and outputs that all benchmarks share. The arrays handed to the vector kernels
// are 32-byte aligned; matrix32 is not, as it serves only to build matrix16. block has 16 entries
// for each of the 32 subbands.
struct fixture {
    std::int32_t matrix32[32][16];
    alignas(32) std::int16_t matrix16[32][16];
    alignas(32) std::int16_t window[512];
    alignas(32) std::int16_t ring[1024];
    alignas(32) std::int16_t ring1[1024];
    alignas(32) std::int16_t samples1[32];
    alignas(32) std::int16_t later[64];
    alignas(32) std::int16_t samples[32];
    alignas(32) std::int16_t stage[32];
    alignas(32) std::int16_t out[64];
    std::vector<alloc_entry> block = std::vector<alloc_entry>(32 * 16);
    std::uint32_t desc[32][16] = {};
    channel_rows alloc{};
    channel_rows scale{};
    three_parts l1_scale{};
    channel_rows l1_alloc{};
    alignas(32) sample_sets subband{};
    decoder_state state{};
    std::int32_t sblimit = 0;

    // The fixed seed gives every run and every level the same data. All values come from one
    // generator in sequence, so an added or moved draw changes everything drawn after it and makes
    // timings hard to compare with earlier ones.
    fixture() {
        std::mt19937 rng(7);
        synth::build_matrix_table(matrix32);
        // Narrows the table built on the line before, so the two calls must keep this order.
        synth::narrow_matrix_table(matrix16, matrix32);
        synth::build_window_table(synth::synthesis_window, window);
        for (auto& v : ring) v = static_cast<std::int16_t>(rng() % 8192);
        for (auto& v : ring1) v = static_cast<std::int16_t>(rng() % 8192);
        for (auto& v : later) v = static_cast<std::int16_t>(rng() % 8192);
        // Samples are signed, from -8192 to 8191, while the ring values above run from 0 to 8191.
        // stage below takes the full 16-bit range.
        for (auto& v : samples1) v = static_cast<std::int16_t>(static_cast<int>(rng() % 16384) - 8192);
        for (auto& v : samples) v = static_cast<std::int16_t>(static_cast<int>(rng() % 16384) - 8192);
        for (auto& v : stage) v = static_cast<std::int16_t>(rng());
        // Fills block and desc and returns the subband limit; the loop below needs both the limit
        // and the code_bits of each row.
        sblimit = layer2::build_alloc_table(1, block.data(), desc);
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                // The first entry of a subband's row tells how many indices it has: code_bits 4
                // gives 16 rows, so the index below falls in 1 to 15, and code_bits 2 gives 1 to
                // 3. Index 0 is not picked below sblimit, so each of those subbands is allocated.
                // Above it rows is 1, and the conditional below keeps the modulo by zero from
                // being evaluated.
                const int rows = sb < sblimit ? 1 << block[static_cast<std::size_t>(16 * sb)].code_bits : 1;
                const auto pick = static_cast<std::int32_t>(rng() % 15);
                alloc[ch][sb] = sb < sblimit ? 1 + pick % (rows - 1) : 0;  // every index the table holds
                // Indices 0 to 62; 63 is left out.
                scale[ch][sb] = static_cast<std::int32_t>(rng() % 63);
                l1_alloc[ch][sb] = static_cast<std::int32_t>(rng() % 15);
                l1_scale[0][ch][sb] = static_cast<std::int32_t>(rng() % 63);
            }
        }
        state.channels = 2;
    }
};

// Built on first use, when a benchmark runs and not at registration, and then shared by all of
// them. Whatever a benchmark writes to the rings or to state is still there for the next one.
fixture& fx() {
    static fixture f;
    return f;
}

// Registers the benchmarks of one level under its name, or none if dsp_for has no context for it.
// The lambdas keep pointers into that context, so it must live until the benchmarks have run.
void register_level(simd::level l) {
    const std::string name = simd::level_name(l);
    const dsp* d = dsp_for(l);
    if (d == nullptr) return;
    {
        const synth::kernels* k = &d->synth;
        benchmark::RegisterBenchmark(("matrix_set_pair/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            for (auto _ : st) {
                // The ring offset is fixed, so each iteration works on the same place and only the
                // matrixing is timed. ClobberMemory makes the compiler treat the stores as seen.
                k->matrix_set_pair(f.samples, f.samples1, &f.matrix16[0][0], f.ring + 128, f.ring1 + 128, 30);
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("window_set_pair/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            std::int32_t pos = 0;
            for (auto _ : st) {
                k->window_set_pair(f.window, f.ring, f.ring1, f.out, pos, f.stage);
                // One set is 64 values, so pos visits 16 places: 0, 64, up to 960, then 1024 &
                // 1023 = 0.
                pos = (pos + 64) & 1023;
                benchmark::ClobberMemory();
            }
        });
        // Both stages as a two-channel set runs them: the windowing reads the
        // values the matrixing has just stored.
        benchmark::RegisterBenchmark(("synth_pair/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            std::int32_t pos = 0;
            for (auto _ : st) {
                k->matrix_set_pair(f.samples, f.samples1, &f.matrix16[0][0], f.ring + pos, f.ring1 + pos, 30);
                k->window_set_pair(f.window, f.ring, f.ring1, f.out, pos, f.stage);
                pos = (pos + 64) & 1023;
                benchmark::ClobberMemory();
            }
        });
        // one channel, two sets windowed at once
        benchmark::RegisterBenchmark(("window_set_two/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            std::int32_t pos = 0;
            for (auto _ : st) {
                k->window_set_two(f.window, f.ring, f.later, f.out, pos);
                // Two sets per call move pos by 128, here downwards: from 0 the mask turns -128
                // into 896, and after 8 calls pos is back at 0.
                pos = (pos - 128) & 1023;
                benchmark::ClobberMemory();
            }
        });
    }
    {
        const layer2::kernels* k = &d->layer2;
        // the granule path: the 16-bit reads and the degroup + requantize kernel
        benchmark::RegisterBenchmark(("requantize_granule/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            f.state.alloc_table = f.block.data();
            f.state.sblimit = f.sblimit;
            // With the bound at sblimit, no subband below the limit lies in the joint range, so
            // both channels have their own codes throughout.
            f.state.joint_bound = f.sblimit;
            std::memcpy(f.state.requant_desc, f.desc, sizeof f.desc);
            three_parts parts{};
            for (auto& p : parts) std::memcpy(p, f.scale, sizeof f.scale);
            bitstream::placed_reads reads;
            layer2::granule_plan plan;
            // Setup uses the free function and not this level's plan_frame. It has to come before
            // read_codes16, which takes its list of reads.
            layer2::plan_l2_frame(reads, plan, f.alloc, parts, f.state, 32);
            alignas(32) layer2::granule_codes codes{};
            std::vector<std::uint8_t> bytes(4096, 0xA5);
            bitstream::bit_reader br;
            bitstream::br_init(br, bytes.data(), bytes.data(), bytes.data() + bytes.size(), 0);
            // The codes are read once outside the timed loop, so that only the requantizing is
            // measured. They come from a constant byte pattern, not from an encoded frame.
            k->read_codes16(codes, reads, br);
            for (auto _ : st) {
                k->requantize_granule(codes, plan, 1, f.subband);
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("read_codes16_l2/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            f.state.alloc_table = f.block.data();
            f.state.sblimit = f.sblimit;
            f.state.joint_bound = f.sblimit;
            std::memcpy(f.state.requant_desc, f.desc, sizeof f.desc);
            // The scale factor indices stay zero here, as only the reading of the codes is timed.
            three_parts parts{};
            bitstream::placed_reads reads;
            layer2::granule_plan plan;
            layer2::plan_l2_frame(reads, plan, f.alloc, parts, f.state, 32);
            alignas(32) layer2::granule_codes codes{};
            std::vector<std::uint8_t> bytes(4096, 0xA5);
            for (auto _ : st) {
                // The reader is set up anew in each iteration so that every call reads from the
                // same bit; its small cost is part of the time.
                bitstream::bit_reader br;
                bitstream::br_init(br, bytes.data(), bytes.data(), bytes.data() + bytes.size(), 0);
                k->read_codes16(codes, reads, br);
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("plan_l2_frame/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            f.state.alloc_table = f.block.data();
            f.state.sblimit = f.sblimit;
            f.state.joint_bound = f.sblimit;
            std::memcpy(f.state.requant_desc, f.desc, sizeof f.desc);
            three_parts parts{};
            for (auto& p : parts) std::memcpy(p, f.scale, sizeof f.scale);
            bitstream::placed_reads reads;
            layer2::granule_plan plan;
            for (auto _ : st) {
                // Here the level's own planner is timed. It writes to the same reads and plan in
                // every iteration.
                k->plan_frame(reads, plan, f.alloc, parts, f.state, 32);
                benchmark::ClobberMemory();
            }
        });
    }
    {
        const layer1::kernels* k = &d->layer1;
        benchmark::RegisterBenchmark(("plan_l1_lanes/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            layer1::set_lanes lanes;
            for (auto _ : st) {
                k->plan_lanes(lanes, f.l1_alloc, f.l1_scale, f.state);
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("decode_l1_set/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            // Set before planning, because the shared state may still hold the sblimit a Layer II
            // benchmark stored. At 32 every subband is below the bound.
            f.state.joint_bound = 32;
            layer1::set_lanes lanes;
            k->plan_lanes(lanes, f.l1_alloc, f.l1_scale, f.state);
            std::vector<std::uint8_t> bytes(4096, 0xA5);
            for (auto _ : st) {
                bitstream::bit_reader br;
                bitstream::br_init(br, bytes.data(), bytes.data(), bytes.data() + bytes.size(), 0);
                k->decode_set(lanes, br, f.subband);
                benchmark::ClobberMemory();
            }
        });
    }
}

// Runs during static initialization, so the benchmarks are registered before main starts.
[[maybe_unused]] const bool registered = [] {
    for (const simd::level l : simd::kAllLevels) register_level(l);
    return true;
}();

}  // namespace
