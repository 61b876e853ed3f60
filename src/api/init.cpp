/*
 * Prepares a decoder_state and releases its allocation table. The synthesis tables are built
 * inside the state, so init must run before decoding; exit hands back the table block.
 */
#include "api/decoder.hpp"
#include "common/fp_env.hpp"
#include "layer2/alloc_tables.hpp"
#include "synth/tables.hpp"
#include "synth/window_coefficients.hpp"

namespace kavomad2::api {

std::int32_t init(decoder_state& state, frame_header* header) noexcept {
    state.synth_offset = 64;
    state.header = header;
    state.alloc_table = nullptr;
    state.alloc_table_number = -1;
    synth::clear_synth_buffers(state);
    {
        const fp::table_fp_scope defaults;  // the same tables whatever the host's floating-point state
        synth::build_matrix_table(state.matrix_table);
        // Narrows the matrix built just above, so the order matters.
        synth::narrow_matrix_table(state.matrix_table16, state.matrix_table);
        synth::build_window_table(synth::synthesis_window, state.window_table);
    }
    return 0;
}

void exit(decoder_state& state) noexcept { layer2::release_block(&state.alloc_table); }

}  // namespace kavomad2::api
