// Every compiled kernel, one call per iteration, on data shaped like a
// decoder's: a two-channel Layer II granule at sblimit 30 with every
// allocation class, random rings and real tables.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "layer1/kernels.hpp"
#include "layer2/alloc_tables.hpp"
#include "layer2/granule.hpp"
#include "layer1/requant_prep.hpp"
#include "layer2/kernels.hpp"
#include "layer2/requant_prep.hpp"
#include "layer2/samples.hpp"
#include "synth/kernels.hpp"
#include "synth/tables.hpp"
#include "synth/window_coefficients.hpp"

namespace {

using namespace kavomad2;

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
    three_parts codes{};
    three_parts l1_scale{};
    channel_rows l1_alloc{};
    layer2::group_rows groups{};
    alignas(32) sample_sets subband{};
    decoder_state state{};
    std::int32_t sblimit = 0;

    fixture() {
        std::mt19937 rng(7);
        synth::build_matrix_table(matrix32);
        synth::narrow_matrix_table(matrix16, matrix32);
        synth::build_window_table(synth::synthesis_window, window);
        for (auto& v : ring) v = static_cast<std::int16_t>(rng() % 8192);
        for (auto& v : ring1) v = static_cast<std::int16_t>(rng() % 8192);
        for (auto& v : later) v = static_cast<std::int16_t>(rng() % 8192);
        for (auto& v : samples1) v = static_cast<std::int16_t>(static_cast<int>(rng() % 16384) - 8192);
        for (auto& v : samples) v = static_cast<std::int16_t>(static_cast<int>(rng() % 16384) - 8192);
        for (auto& v : stage) v = static_cast<std::int16_t>(rng());
        sblimit = layer2::build_alloc_table(1, block.data(), desc);
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                const int rows = sb < sblimit ? 1 << block[static_cast<std::size_t>(16 * sb)].code_bits : 1;
                const auto pick = static_cast<std::int32_t>(rng() % 15);
                alloc[ch][sb] = sb < sblimit ? 1 + pick % (rows - 1) : 0;  // every index the table holds
                scale[ch][sb] = static_cast<std::int32_t>(rng() % 63);
                groups[ch][sb] = static_cast<std::uint8_t>(rng() % 4);
                l1_alloc[ch][sb] = static_cast<std::int32_t>(rng() % 15);
                l1_scale[0][ch][sb] = static_cast<std::int32_t>(rng() % 63);
            }
        }
        state.channels = 2;
    }
    void fill_codes() noexcept {
        std::mt19937 rng(9);
        for (auto& part : codes) {
            for (auto& row : part) {
                for (auto& v : row) v = static_cast<std::int32_t>(rng() % 1024);
            }
        }
    }
};

fixture& fx() {
    static fixture f;
    return f;
}

void register_level(simd::level l) {
    const std::string name = simd::level_name(l);
    if (const synth::kernels* k = synth::kernels_for(l)) {
        benchmark::RegisterBenchmark(("matrix_set/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            for (auto _ : st) {
                k->matrix_set(f.samples, &f.matrix16[0][0], f.ring + 128, 30);
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("matrix_set_pair/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            for (auto _ : st) {
                k->matrix_set_pair(f.samples, f.samples1, &f.matrix16[0][0], f.ring + 128, f.ring1 + 128, 30);
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("window_set_pair/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            std::int32_t pos = 0;
            for (auto _ : st) {
                k->window_set_pair(f.window, f.ring, f.ring1, f.out, pos, f.stage);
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
                pos = (pos - 128) & 1023;
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("window_set/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            std::int32_t pos = 0;
            for (auto _ : st) {
                k->window_set(f.window, f.ring, f.out, pos);
                pos = (pos + 64) & 1023;
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("window_set_interleaved/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            std::int32_t pos = 0;
            for (auto _ : st) {
                k->window_set_interleaved(f.window, f.ring, f.out, pos, f.stage);
                pos = (pos + 64) & 1023;
                benchmark::ClobberMemory();
            }
        });
    }
    if (const layer2::kernels* k = layer2::kernels_for(l)) {
        benchmark::RegisterBenchmark(("degroup_granule/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            f.fill_codes();
            for (auto _ : st) {
                // in place: after the first call the codes are digits, which cost the same
                k->degroup_granule(f.codes, f.groups, 2);
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("requantize_l2/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            f.fill_codes();
            for (auto _ : st) {
                k->requantize_l2(f.codes, f.alloc, f.subband, f.desc, f.scale, 2, f.sblimit, layer2::l2_d_table,
                                 layer2::l2_requant_table);
                benchmark::ClobberMemory();
            }
        });
    }
    if (const layer2::kernels* k = layer2::kernels_for(l)) {
        benchmark::RegisterBenchmark(("requantize_planned_l2/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            f.fill_codes();
            requant_plan plan;
            layer2::plan_requant_l2(plan, f.alloc, f.desc, f.scale, 2, f.sblimit, layer2::l2_d_table,
                                    layer2::l2_requant_table);
            for (auto _ : st) {
                k->requantize_planned(f.codes, plan, f.subband);
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("read_codes_l2/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            f.state.alloc_table = f.block.data();
            f.state.sblimit = f.sblimit;
            f.state.joint_bound = f.sblimit;
            bitstream::code_plan plan;
            layer2::group_rows groups;
            layer2::plan_l2_reads(plan, groups, f.alloc, f.state);
            std::vector<std::uint8_t> bytes(4096, 0xA5);
            for (auto _ : st) {
                bitstream::bit_reader br;
                bitstream::br_init(br, bytes.data(), bytes.data(), bytes.data() + bytes.size(), 0);
                k->read_codes(f.codes, plan, br);
                benchmark::ClobberMemory();
            }
        });
    }
    if (const layer2::kernels* k = layer2::kernels_for(l)) {
        // the granule path: the 16-bit reads and the degroup + requantize kernel
        benchmark::RegisterBenchmark(("requantize_granule/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            f.state.alloc_table = f.block.data();
            f.state.sblimit = f.sblimit;
            f.state.joint_bound = f.sblimit;
            std::memcpy(f.state.requant_desc, f.desc, sizeof f.desc);
            three_parts parts{};
            for (auto& p : parts) std::memcpy(p, f.scale, sizeof f.scale);
            bitstream::placed_reads reads;
            layer2::granule_plan plan;
            layer2::plan_l2_frame(reads, plan, f.alloc, parts, f.state, 32);
            alignas(32) layer2::granule_codes codes{};
            std::vector<std::uint8_t> bytes(4096, 0xA5);
            bitstream::bit_reader br;
            bitstream::br_init(br, bytes.data(), bytes.data(), bytes.data() + bytes.size(), 0);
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
            three_parts parts{};
            bitstream::placed_reads reads;
            layer2::granule_plan plan;
            layer2::plan_l2_frame(reads, plan, f.alloc, parts, f.state, 32);
            alignas(32) layer2::granule_codes codes{};
            std::vector<std::uint8_t> bytes(4096, 0xA5);
            for (auto _ : st) {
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
                k->plan_frame(reads, plan, f.alloc, parts, f.state, 32);
                benchmark::ClobberMemory();
            }
        });
    }
    if (const layer1::kernels* k = layer1::kernels_for(l)) {
        benchmark::RegisterBenchmark(("requantize_l1/" + name).c_str(), [k](benchmark::State& st) {
            fixture& f = fx();
            f.fill_codes();
            for (auto _ : st) {
                k->requantize_l1(f.codes, f.l1_alloc, f.subband, f.state, f.l1_scale);
                benchmark::ClobberMemory();
            }
        });
    }
}

[[maybe_unused]] const bool registered = [] {
    for (const simd::level l : simd::kAllLevels) register_level(l);
    return true;
}();

}  // namespace
