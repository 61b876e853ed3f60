/*
 * kavomad2: an exact 16-bit fixed-point decoder for MPEG-1 Audio Layer I and
 * Layer II (ISO/IEC 11172-3), one frame per call.
 *
 * Usage (the whole input in memory; examples/decode_file.c is this loop):
 *
 *     decoder_state st;            // caller-allocated, about 10 KB
 *     frame_header hdr;            // caller-allocated, registered by Init
 *     int16_t pcm[KAVOMAD2_MAX_FRAME_SAMPLES];
 *     KavoMPEGAudioDecode2Init(&st, &hdr);
 *     decode_io io = {0};
 *     io.output = pcm;
 *     const uint8_t *pos = data, *end = data + size;
 *     for (;;) {
 *         // start every call at a sync word (0xFF, then a byte of 0xF0 or
 *         // more: the library's own search), so that what the library
 *         // rejects is rejected at its sync position and junk is read once
 *         while (end - pos >= 2 && !(pos[0] == 0xFF && pos[1] >= 0xF0)) ++pos;
 *         if (end - pos < 4) break;
 *         // at most 256 MiB per call: input_bits is a 32-bit count of bits
 *         const size_t left = (size_t)(end - pos) < 0x0FFFFFFF ? (size_t)(end - pos) : 0x0FFFFFFF;
 *         io.input = pos;
 *         io.input_bits = (int32_t)(left * 8);
 *         const int32_t length = KavoMPEGAudioDecode2(&io, &st, &hdr);
 *         if (io.status == STATUS_OK) {
 *             // io.output_bytes bytes of PCM are in pcm (two channels interleaved L, R)
 *             // a free-format frame has length 0: go on at the next sync word
 *             // after the bits it read (kavomad2::StreamDecoder finds its length)
 *             pos = length != 0 ? io.input : pos + (io.bits_used + 7) / 8;
 *             if (pos > end) pos = end;  // a last frame without its padding
 *         } else if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) {
 *             break;                // or add input and continue at io.input
 *         } else {
 *             pos += 1;             // header fault or bad side information: past this sync word
 *         }
 *     }
 *     KavoMPEGAudioDecode2Exit(&st);
 *
 * All records are plain C structures with fixed-width fields; their layout is
 * part of the contract.  The library keeps no mutable data of its own: separate
 * states may be used from separate threads at once, one state by one thread at
 * a time.
 */
#ifndef KAVOMAD2_H
#define KAVOMAD2_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KAVOMAD2_CALL __stdcall
#else
#define KAVOMAD2_CALL
#endif

#if defined(_WIN32)
#if defined(KAVOMAD2_BUILDING_DLL)
#define KAVOMAD2_API __declspec(dllexport)
#elif defined(KAVOMAD2_STATIC)
#define KAVOMAD2_API
#else
#define KAVOMAD2_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KAVOMAD2_API __attribute__((visibility("default")))
#else
#define KAVOMAD2_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes (decode_io.status).  The five header fault flags combine by OR;
 * the other codes stand alone. */
#define STATUS_OK 0                     /* a frame was consumed: decoded, or skipped on a CRC mismatch */
#define STATUS_NEED_DATA 1              /* a sync word was found but the frame is not wholly in the input */
#define STATUS_NO_SYNC 2                /* the input ended without a sync word */
#define HDR_ERR_ID 0x04                 /* header id is not 1 (not MPEG-1) */
#define HDR_ERR_LAYER 0x08              /* layer is neither I nor II */
#define HDR_ERR_BITRATE 0x10            /* bitrate_index is 15 */
#define HDR_ERR_SAMPLERATE 0x20         /* sampling_frequency is 3 */
#define HDR_ERR_MODE_BITRATE 0x80       /* Layer II bitrate not allowed with the frame's mode */
#define STATUS_BAD_ALLOC 0x100          /* Layer I bit allocation value 15 */
#define STATUS_BAD_SCALEFACTOR 0x200    /* scale factor index 63 */
#define KAVOMAD2_STATUS_NO_MEMORY 0x400 /* the Layer II allocation table could not be allocated */

/* Largest frame: Layer II, two channels, 1152 samples per channel. */
#define KAVOMAD2_MAX_FRAME_SAMPLES 2304
#define KAVOMAD2_MAX_FRAME_BYTES 4608

/* The block of one decode call. */
typedef struct decode_io {
    /* in: first input byte; out: where the caller continues (see KavoMPEGAudioDecode2). */
    const uint8_t *input;
    /* in: PCM destination, at least output_bytes of the frame (KAVOMAD2_MAX_FRAME_BYTES
     * always suffice).  Never changed by the call. */
    int16_t *output;
    /* out: PCM bytes the frame produced: 768 x channels (Layer I), 2304 x channels (Layer II). */
    int32_t output_bytes;
    /* out: outcome code, set to 0 first. */
    int32_t status;
    /* in: 0 means the first input byte is whole; any other value starts at the next byte. */
    int32_t input_bit_offset;
    /* out: bits from the first bit of the entry byte to the last bit read for this frame
     * (reads past the end of the input count too; saturated at INT32_MAX). */
    int32_t bits_used;
    /* in: input size in bits counted from the entry byte; only whole bytes count. */
    int32_t input_bits;
} decode_io;

/* The header of the last frame found, rewritten by every call that reads one. */
typedef struct frame_header {
    int32_t id;                 /* 1 = MPEG-1 */
    int32_t layer;              /* 1, 2 (3 and 4 are rejected) */
    int32_t crc_present;        /* 1 when a CRC word follows the header */
    int32_t bitrate_index;      /* 0 = free format .. 15 */
    int32_t sampling_frequency; /* 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz, 3 reserved */
    int32_t padding_bit;
    int32_t private_bit;
    int32_t mode; /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    int32_t mode_extension;
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
} frame_header;

/* One allocation choice of one Layer II subband. */
typedef struct alloc_entry {
    uint32_t levels;     /* quantization levels; 0 for allocation index 0 */
    uint16_t code_bits;  /* bits per code word; for index 0 the subband's allocation field width */
    uint16_t code_words; /* code words per three samples: 1 grouped, 3 ungrouped, 0 for index 0 */
} alloc_entry;

/* The decoder's whole state between calls; allocated by the caller. */
typedef struct decoder_state {
    frame_header *header;           /* the record registered by Init */
    int32_t mode;                   /* mode of the last frame set up */
    alloc_entry *alloc_table;       /* [32 subbands][16 indices] heap block, or null */
    int32_t alloc_table_number;     /* 0..3, or -1 for none */
    int32_t channels;               /* 1 or 2 */
    int32_t joint_bound;            /* first subband coded for both channels together */
    int32_t sblimit;                /* subbands that carry data */
    uint32_t requant_desc[32][16];  /* [subband][index]: quant class | (32 - level width) << 16 */
    int16_t synth_buffer[2][1024];  /* [channel] ring of matrixed values */
    int32_t matrix_table[32][16];   /* cosine coefficients as built */
    int16_t matrix_table16[32][16]; /* the same narrowed to 16 bits */
    int32_t synth_offset;           /* ring position shared by both channels */
    int16_t window_table[512];      /* synthesis window x 16384, in windowing order */
    int16_t pcm_stage[32];          /* left samples awaiting interleaving */
} decoder_state;

/* Prepares a caller-allocated state and registers `header` with it.  Returns 0.
 * A state that has decoded Layer II frames is released with Exit before it is
 * initialised again: Init takes any memory as a new state (it cannot tell a
 * used state from uninitialised bytes), so it never frees, and Init on a used
 * state without Exit leaks its allocation table. */
KAVOMAD2_API int32_t KAVOMAD2_CALL KavoMPEGAudioDecode2Init(decoder_state *state, frame_header *header);

/* Decodes one frame.  `header` must be the record registered by Init.
 *
 * Outcomes (a dash: the field keeps what the caller put there):
 *   status                 input              output_bytes  bits_used  output
 *   STATUS_NO_SYNC         -                  -             -          untouched
 *   STATUS_NEED_DATA (a)   sync position      -             -          untouched
 *   header fault flags     entry value        0             0          untouched
 *   STATUS_NEED_DATA (b)   sync position      0             0          untouched
 *   STATUS_BAD_ALLOC       entry value        0             0          untouched
 *   STATUS_BAD_SCALEFACTOR entry value        0             0          untouched
 *   KAVOMAD2_STATUS_NO_MEMORY entry value     0             0          untouched
 *   STATUS_OK, CRC mismatch  advanced         whole frame   side info  untouched
 *   STATUS_OK, decoded       advanced         whole frame   audio data written
 *   STATUS_NO_SYNC (c)     entry value        0             0          (null)
 * (a) fewer than 4 bytes from the sync word to the end of the input, or the last
 *     input byte is 0xFF (a sync word may start there: the caller should keep
 *     that byte and add more input); (b) the frame is not wholly in the input;
 *     (c) a null output with a frame that passed the header checks: nothing
 *     is decoded and the history stays (with a null output every other
 *     outcome is as in the table: they write no PCM).
 * "advanced": input = entry input + frame length + padding.  The frame's length
 * is checked without its padding slot, so after a last frame whose padding is
 * missing `input` can stand up to 4 bytes past the end of the input: compute
 * what is left as a signed value.  A free-format frame (bitrate index 0) has
 * length 0: it decodes from the bytes up to the end of the input and advances by
 * its padding only, so hosts must find its length themselves.
 * Nothing outside the input is ever read, whatever the stream says.  A null
 * state, or one initialised with a null header, gives STATUS_NO_SYNC and
 * nothing else; a null io gives nothing at all.
 *
 * Returns the frame length in bytes without padding when status is STATUS_OK,
 * and 0 for every other outcome. */
KAVOMAD2_API int32_t KAVOMAD2_CALL KavoMPEGAudioDecode2(decode_io *io, decoder_state *state, frame_header *header);

/* Frees the state's allocation table, if any.  Safe to call twice. */
KAVOMAD2_API void KAVOMAD2_CALL KavoMPEGAudioDecode2Exit(decoder_state *state);

#ifdef __cplusplus
}
#endif

#endif /* KAVOMAD2_H */
