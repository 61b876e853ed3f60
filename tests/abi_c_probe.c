/* Compiled as C: the public header must be usable from C.  The probe reports
 * the layout as a C compiler sees it and drives one call through the C ABI. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kavomad2.h"

#include "abi_c_probe.h"

/* Fills a caller's array with record sizes, field offsets and two combined constants, and
   separately runs one init, decode and exit cycle on heap memory. PUT appends through the out and
   n of the function around it, so the order of its calls is the order of the entries, which the
   C++ test repeats index by index. The name argument only labels the call and is not stored. */
#define PUT(name, value)        \
    out[n++] = (size_t)(value); \
    (void)name

/* Writes 42 entries; with a capacity below 64 it returns 0 and leaves out untouched. */
size_t kavomad2_c_layout(size_t *out, size_t capacity) {
    size_t n = 0;
    if (capacity < 64) return 0;
    PUT("decode_io", sizeof(decode_io));
    PUT("input", offsetof(decode_io, input));
    PUT("output", offsetof(decode_io, output));
    PUT("output_bytes", offsetof(decode_io, output_bytes));
    PUT("status", offsetof(decode_io, status));
    PUT("input_bit_offset", offsetof(decode_io, input_bit_offset));
    PUT("bits_used", offsetof(decode_io, bits_used));
    PUT("input_bits", offsetof(decode_io, input_bits));
    PUT("frame_header", sizeof(frame_header));
    PUT("id", offsetof(frame_header, id));
    PUT("layer", offsetof(frame_header, layer));
    PUT("crc_present", offsetof(frame_header, crc_present));
    PUT("bitrate_index", offsetof(frame_header, bitrate_index));
    PUT("sampling_frequency", offsetof(frame_header, sampling_frequency));
    PUT("padding_bit", offsetof(frame_header, padding_bit));
    PUT("private_bit", offsetof(frame_header, private_bit));
    PUT("mode", offsetof(frame_header, mode));
    PUT("mode_extension", offsetof(frame_header, mode_extension));
    PUT("copyright", offsetof(frame_header, copyright));
    PUT("original", offsetof(frame_header, original));
    PUT("emphasis", offsetof(frame_header, emphasis));
    PUT("alloc_entry", sizeof(alloc_entry));
    PUT("levels", offsetof(alloc_entry, levels));
    PUT("code_bits", offsetof(alloc_entry, code_bits));
    PUT("code_words", offsetof(alloc_entry, code_words));
    PUT("decoder_state", sizeof(decoder_state));
    PUT("header", offsetof(decoder_state, header));
    PUT("mode", offsetof(decoder_state, mode));
    PUT("alloc_table", offsetof(decoder_state, alloc_table));
    PUT("alloc_table_number", offsetof(decoder_state, alloc_table_number));
    PUT("channels", offsetof(decoder_state, channels));
    PUT("joint_bound", offsetof(decoder_state, joint_bound));
    PUT("sblimit", offsetof(decoder_state, sblimit));
    PUT("requant_desc", offsetof(decoder_state, requant_desc));
    PUT("synth_buffer", offsetof(decoder_state, synth_buffer));
    PUT("matrix_table", offsetof(decoder_state, matrix_table));
    PUT("matrix_table16", offsetof(decoder_state, matrix_table16));
    PUT("synth_offset", offsetof(decoder_state, synth_offset));
    PUT("window_table", offsetof(decoder_state, window_table));
    PUT("pcm_stage", offsetof(decoder_state, pcm_stage));
    /* Each code gets its own four bits: 0 | 1 << 4 | 2 << 8 = 0x210, so one changed code changes
       the entry. */
    PUT("status codes", STATUS_OK | STATUS_NEED_DATA << 4 | STATUS_NO_SYNC << 8);
    PUT("flags", HDR_ERR_ID | HDR_ERR_LAYER | HDR_ERR_BITRATE | HDR_ERR_SAMPLERATE | HDR_ERR_MODE_BITRATE |
                     STATUS_BAD_ALLOC | STATUS_BAD_SCALEFACTOR);
    return n;
}

/* Returns -1 without touching the three result pointers when an allocation fails, otherwise the
   decoder's own result. */
int32_t kavomad2_c_decode(const uint8_t *data, int32_t size, int32_t *status, int32_t *output_bytes, int32_t *advance) {
    decoder_state *state = (decoder_state *)malloc(sizeof(decoder_state));
    frame_header header;
    int16_t *pcm = (int16_t *)malloc(KAVOMAD2_MAX_FRAME_BYTES);
    decode_io io;
    int32_t result;
    if (state == NULL || pcm == NULL) {
        /* One of the two allocations may have succeeded; free accepts the null one. */
        free(state);
        free(pcm);
        return -1;
    }
    /* Fields not set below, such as input_bit_offset, start at 0 instead of an indeterminate
       value. */
    memset(&io, 0, sizeof io);
    KavoMPEGAudioDecode2Init(state, &header);
    io.input = data;
    io.output = pcm;
    /* The length is in bits, so size * 8 must fit in an int32_t: 418 bytes give 3344. */
    io.input_bits = size * 8;
    result = KavoMPEGAudioDecode2(&io, state, &header);
    *status = io.status;
    *output_bytes = io.output_bytes;
    *advance = (int32_t)(io.input - data);
    /* Exit takes the state, so it has to run before that memory is freed. */
    KavoMPEGAudioDecode2Exit(state);
    free(pcm);
    free(state);
    return result;
}
