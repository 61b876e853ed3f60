// The three exported functions: thin shells over the C++ decoder.
#include "api/decoder.hpp"
#include "kavomad2.h"

// A 32-bit Windows caller keeps the stack aligned to 4 bytes only, while the
// code inside assumes 16 (its SSE2 and AVX2 kernels keep aligned vectors
// there): each entry realigns the stack on the way in.
#if defined(__i386__)
#define KAVOMAD2_ENTRY __attribute__((force_align_arg_pointer))
#else
#define KAVOMAD2_ENTRY
#endif

extern "C" {

KAVOMAD2_ENTRY KAVOMAD2_API int32_t KAVOMAD2_CALL KavoMPEGAudioDecode2Init(decoder_state* state, frame_header* header) {
    if (state == nullptr) return 0;
    return kavomad2::api::init(*state, header);
}

KAVOMAD2_ENTRY KAVOMAD2_API int32_t KAVOMAD2_CALL KavoMPEGAudioDecode2(decode_io* io, decoder_state* state,
                                                                       frame_header* header) {
    // The frame is steered through the header registered with the state; the
    // third argument names the same record and is not needed beyond that.
    (void)header;
    if (io == nullptr) return 0;
    if (state == nullptr || state->header == nullptr) {
        // nothing to decode with: no frame found, so that a host loop stops
        // instead of taking the caller's status 0 for a decoded frame
        io->status = STATUS_NO_SYNC;
        return 0;
    }
    return kavomad2::api::decode_frame(*io, *state);
}

KAVOMAD2_ENTRY KAVOMAD2_API void KAVOMAD2_CALL KavoMPEGAudioDecode2Exit(decoder_state* state) {
    if (state == nullptr) return;
    kavomad2::api::exit(*state);
}

}  // extern "C"
