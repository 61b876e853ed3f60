/*
 * kavomad2x: the extended decoder of kavomad2.  MPEG-1 Audio Layer I and II
 * and the lower sampling rates of MPEG-2 (16, 22.05 and 24 kHz), one frame per
 * call, with the precise arithmetic (KAVOMAD2X_ARITHMETIC_PRECISE, the
 * default: single precision in one fixed order, the same samples at every
 * kernel level and on every platform, overload clipped) or, on request, the
 * same 16-bit fixed-point arithmetic and kernels as the contract library
 * (kavomad2.h, KAVOMAD2X_ARITHMETIC_CONTRACT), and tolerant of what real
 * encoders write:
 *
 *   - scale factor index 63: that part of the subband decodes as silence;
 *   - Layer II bitrate/mode pairs the standard forbids (stereo at 32, 48, 56,
 *     80 kbit/s, single channel above 192): decoded with the allocation table
 *     that the bitrate per channel gives;
 *   - the lower sampling rates (header id 0), Layer I and II, every mode;
 *   - free format (bitrate index 0) with the frame length the host measured,
 *     the allocation table chosen from the bitrate that length implies, up to
 *     KAVOMAD2X_MAX_FREE_FORMAT_BYTES.
 *
 * Each tolerance is on by default and can be switched off in the options;
 * every frame decoded with one says so in its result.  Nothing here uses the
 * heap: the state is caller memory of a fixed size, the tables are constant
 * (the one in use is copied into the state).
 *
 * Usage, a whole stream in memory (data, size):
 *
 *     kavomad2x_state st;              // caller memory, KAVOMAD2X_STATE_SIZE bytes
 *     kavomad2x_options opt;
 *     kavomad2x_result res;
 *     int16_t pcm[KAVOMAD2X_MAX_FRAME_SAMPLES];
 *     size_t at = 0;
 *     kavomad2x_init(&st);
 *     kavomad2x_default_options(&opt);
 *     opt.free_format_bytes = measured;  // only for a free-format stream (0: none)
 *     for (;;) {
 *         int32_t s = kavomad2x_decode(&st, &opt, data + at, size - at,
 *                                      pcm, KAVOMAD2X_MAX_FRAME_SAMPLES, &res);
 *         if (s == KAVOMAD2X_OK) {
 *             // res.samples_per_channel x res.channels samples in pcm (L, R interleaved)
 *         } else if (s == KAVOMAD2X_NO_SYNC || s == KAVOMAD2X_BAD_ARGUMENT) {
 *             break;                    // streaming: keep data from at + res.sync, append, go on
 *         }
 *         // streaming, on KAVOMAD2X_NEED_DATA: keep data from at + res.sync and
 *         // append before going on; at the end of the stream just go on.
 *         at += (size_t)res.next;       // > 0 for every other status (see the table below)
 *     }
 *
 * Every status gives `sync` (where the frame, or the search, stopped) and
 * `next` (where the caller goes on), both relative to `input`; after anything
 * but a consumed frame `next` is one byte past `sync`, so a loop that adds
 * `next` walks any input, junk included, in time linear in its size (a pcm
 * of KAVOMAD2X_MAX_FRAME_SAMPLES never meets KAVOMAD2X_NO_ROOM).
 *
 * All records are plain C structures with fixed-width fields, no enums (the
 * constants are #defines) and no pointers, for C hosts and bindings (ctypes,
 * P/Invoke, GStreamer).  On 32-bit Windows the functions use the C calling
 * convention (cdecl), unlike kavomad2.dll.  Separate states may be used from
 * separate threads at once, one state by one thread at a time; a state may be
 * copied byte for byte between calls (the copy goes on with the same stream).
 */
#ifndef KAVOMAD2X_H
#define KAVOMAD2X_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(KAVOMAD2X_BUILDING_DLL)
#define KAVOMAD2X_API __declspec(dllexport)
#elif defined(KAVOMAD2X_STATIC)
#define KAVOMAD2X_API
#else
#define KAVOMAD2X_API __declspec(dllimport)
#endif
#define KAVOMAD2X_CALL __cdecl
#elif defined(__GNUC__)
#define KAVOMAD2X_API __attribute__((visibility("default")))
#define KAVOMAD2X_CALL
#else
#define KAVOMAD2X_API
#define KAVOMAD2X_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status of kavomad2x_decode (its return value) ---- */
#define KAVOMAD2X_OK 0              /* a frame was decoded: its PCM is in pcm */
#define KAVOMAD2X_NEED_DATA 1       /* a sync word at `sync`, but the frame is not wholly in the input */
#define KAVOMAD2X_NO_SYNC 2         /* no sync word: the input is searched to its end */
#define KAVOMAD2X_BAD_HEADER 3      /* the header at `sync` is not decodable: see header_faults */
#define KAVOMAD2X_BAD_CRC 4         /* the frame's CRC word does not match: consumed, no PCM */
#define KAVOMAD2X_BAD_ALLOCATION 5  /* Layer I allocation value 15: no PCM */
#define KAVOMAD2X_BAD_SCALEFACTOR 6 /* scale factor index 63 with that tolerance off: no PCM */
/* a null pointer, an uninitialised state, a state off the alignment of
 * kavomad2x_state (8 bytes; 4 where the ABI aligns uint64_t to 4), or options
 * of unknown size or with a value this library does not know (a tolerance
 * bit, crc or arithmetic): nothing read or written */
#define KAVOMAD2X_BAD_ARGUMENT 7
/* pcm_capacity is below the frame's samples: nothing decoded (the result
 * describes the frame; call again with more room) */
#define KAVOMAD2X_NO_ROOM 8

/* ---- header_faults of KAVOMAD2X_BAD_HEADER (OR-ed) ---- */
#define KAVOMAD2X_HDR_VERSION 0x01      /* id 0 with the lower sampling rates switched off */
#define KAVOMAD2X_HDR_LAYER 0x02        /* Layer III or the reserved layer */
#define KAVOMAD2X_HDR_BITRATE 0x04      /* bitrate index 15 */
#define KAVOMAD2X_HDR_SAMPLE_RATE 0x08  /* sampling frequency 3 (reserved) */
#define KAVOMAD2X_HDR_MODE_BITRATE 0x10 /* a forbidden Layer II bitrate/mode pair, that tolerance off */
/* free format with that tolerance off, or free_format_bytes 0 or outside
 * 6 .. KAVOMAD2X_MAX_FREE_FORMAT_BYTES */
#define KAVOMAD2X_HDR_FREE_FORMAT 0x20

/* ---- tolerances: kavomad2x_options.tolerate and kavomad2x_result.tolerated ---- */
#define KAVOMAD2X_TOLERATE_SCALEFACTOR_63 0x01 /* index 63 decodes as silence in that part */
#define KAVOMAD2X_TOLERATE_MODE_BITRATE 0x02   /* forbidden Layer II pairs decode (table by bitrate per channel) */
#define KAVOMAD2X_TOLERATE_FREE_FORMAT 0x04    /* free format decodes with free_format_bytes */
#define KAVOMAD2X_TOLERATE_LSF 0x08            /* the lower sampling rates (id 0) decode */
#define KAVOMAD2X_TOLERATE_ALL 0x0F

/* ---- kavomad2x_options.crc ---- */
#define KAVOMAD2X_CRC_CHECK 0  /* a frame whose CRC word does not match gives KAVOMAD2X_BAD_CRC */
#define KAVOMAD2X_CRC_IGNORE 1 /* CRC words are not checked: the frame decodes */

/* ---- kavomad2x_result.crc ---- */
#define KAVOMAD2X_CRC_NONE 0     /* the frame carries no CRC word */
#define KAVOMAD2X_CRC_OK 1       /* checked, matches */
#define KAVOMAD2X_CRC_MISMATCH 2 /* checked, does not match */
#define KAVOMAD2X_CRC_IGNORED 3  /* carried, not checked (KAVOMAD2X_CRC_IGNORE) */

/* ---- kavomad2x_options.arithmetic ---- */
#define KAVOMAD2X_ARITHMETIC_CONTRACT 0 /* the contract's 16-bit fixed point: kavomad2.dll's PCM */
/* single-precision requantization and synthesis in one fixed order, rounded
 * to 16 bits (saturated); bit-defined; the default */
#define KAVOMAD2X_ARITHMETIC_PRECISE 1

/* ---- kavomad2x_result.version ---- */
#define KAVOMAD2X_MPEG1 1 /* header id 1: 32, 44.1, 48 kHz */
#define KAVOMAD2X_MPEG2 2 /* header id 0: the lower sampling rates 16, 22.05, 24 kHz */

/* Largest frame: Layer II, two channels, 1152 samples per channel. */
#define KAVOMAD2X_MAX_FRAME_SAMPLES 2304
/* Longest free-format frame in bytes, padding not counted (the decoder's read
 * window): Layer II at 48 kHz that is 1536 kbit/s, at 24 kHz 768 kbit/s. */
#define KAVOMAD2X_MAX_FREE_FORMAT_BYTES 4608

/* The decoder's state: caller memory, KAVOMAD2X_STATE_SIZE bytes, 8-byte
 * aligned, opaque.  kavomad2x_state_size() gives the size the library was
 * built with, for bindings that allocate it themselves. */
#define KAVOMAD2X_STATE_SIZE 24576
typedef struct kavomad2x_state {
    uint64_t opaque[KAVOMAD2X_STATE_SIZE / 8];
} kavomad2x_state;

/* How frames are decoded; filled with the defaults by kavomad2x_default_options.
 * Later versions add fields at the end and tell them by `size`.  A value
 * outside the ones listed (a tolerance bit beyond KAVOMAD2X_TOLERATE_ALL, a
 * crc or arithmetic of no KAVOMAD2X_CRC_ or KAVOMAD2X_ARITHMETIC_ constant)
 * gives KAVOMAD2X_BAD_ARGUMENT. */
typedef struct kavomad2x_options {
    uint32_t size;             /* sizeof(kavomad2x_options) of the caller's header */
    uint32_t tolerate;         /* KAVOMAD2X_TOLERATE_* bits; default KAVOMAD2X_TOLERATE_ALL */
    int32_t crc;               /* KAVOMAD2X_CRC_CHECK (default) or KAVOMAD2X_CRC_IGNORE */
    int32_t free_format_bytes; /* length of the stream's free-format frames in bytes, padding not
                                  counted (the distance between two sync words after a frame whose
                                  padding bit is 0); 0 (default) when unknown */
    int32_t arithmetic;        /* KAVOMAD2X_ARITHMETIC_PRECISE (default) or _CONTRACT; each
                                  has its own filterbank history in the state, so switch only
                                  at the start of a stream (after kavomad2x_init).  Records of
                                  16 bytes (size 16, without this field, as the first version
                                  wrote them) decode with the contract's */
} kavomad2x_options;

/* What one call found.  Every field is written by every call (0 where it does
 * not apply).  header .. emphasis describe the header at `sync` whenever one
 * was read: every status but KAVOMAD2X_NO_SYNC, KAVOMAD2X_BAD_ARGUMENT and a
 * KAVOMAD2X_NEED_DATA with fewer than 4 bytes (header is then 0);
 * sample_rate, bitrate and frame_bytes only when the header is decodable
 * (not KAVOMAD2X_BAD_HEADER), so a host can tell a truncated frame's length
 * and step over a broken one. */
typedef struct kavomad2x_result {
    uint64_t sync;       /* offset of the frame's sync word in the input (NO_SYNC: size;
                                    a last byte 0xFF, which may begin a sync word, gives NEED_DATA) */
    uint64_t next;       /* offset where the caller goes on: the end of a decoded or
                                    CRC-mismatched frame (at most the input's size: a last frame
                                    may lack its padding), otherwise sync + 1; NO_SYNC: size */
    uint32_t header;     /* the 32 header bits as read (sync word first), 0 if none */
    int32_t version;     /* KAVOMAD2X_MPEG1 or KAVOMAD2X_MPEG2 */
    int32_t layer;       /* 1 or 2 */
    int32_t sample_rate; /* Hz */
    int32_t channels;    /* 1 (single channel) or 2 */
    int32_t mode;        /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    int32_t mode_extension;
    int32_t bitrate_index; /* 0 free format */
    int32_t bitrate;       /* bit/s; free format: implied by free_format_bytes */
    int32_t frame_bytes;   /* the frame's length with its padding */
    int32_t padding;       /* 1 when the padding bit is set */
    int32_t emphasis;
    int32_t samples_per_channel; /* PCM samples per channel written: 384, 1152, or 0 */
    int32_t crc;                 /* KAVOMAD2X_CRC_NONE / _OK / _MISMATCH / _IGNORED */
    uint32_t tolerated;          /* KAVOMAD2X_TOLERATE_* bits the frame needed */
    uint32_t header_faults;      /* KAVOMAD2X_HDR_* bits (KAVOMAD2X_BAD_HEADER) */
    uint32_t reserved[6];        /* 0 */
} kavomad2x_result;

/* sizeof(kavomad2x_state) as built (KAVOMAD2X_STATE_SIZE). */
KAVOMAD2X_API size_t KAVOMAD2X_CALL kavomad2x_state_size(void);

/* Prepares a state: silent filterbank history, no table.  Returns
 * KAVOMAD2X_OK, or KAVOMAD2X_BAD_ARGUMENT for a null state or one off the
 * alignment of kavomad2x_state.  Needs no release; initialising again starts a new stream. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_init(kavomad2x_state *state);

/* Fills the defaults: size, every tolerance on, CRC check, no free-format length,
 * the precise arithmetic (KAVOMAD2X_ARITHMETIC_CONTRACT gives kavomad2.dll's PCM). */
KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_default_options(kavomad2x_options *options);

/* Decodes one frame: searches input[0 .. size) for a sync word (byte by
 * byte) and decodes the frame that starts there into pcm, which holds
 * pcm_capacity samples (KAVOMAD2X_MAX_FRAME_SAMPLES always suffice).
 * options may be null for the defaults.  Returns the status, also the outcome
 * of `result`, which must not be null.
 *
 *   status                  pcm          filterbank  next
 *   KAVOMAD2X_OK            the frame    moved       frame end
 *   KAVOMAD2X_BAD_CRC       untouched    unmoved     frame end
 *   KAVOMAD2X_NEED_DATA     untouched    unmoved     sync + 1
 *   KAVOMAD2X_BAD_HEADER    untouched    unmoved     sync + 1
 *   KAVOMAD2X_BAD_ALLOCATION, _BAD_SCALEFACTOR
 *                           untouched    unmoved     sync + 1 (frame_bytes tells the length)
 *   KAVOMAD2X_NO_SYNC       untouched    unmoved     size
 *   KAVOMAD2X_NO_ROOM       untouched    unmoved     sync
 *   KAVOMAD2X_BAD_ARGUMENT  untouched    unmoved     0 (result written if not null)
 *
 * A frame is "wholly in the input" when its length without the padding is:
 * the presence of the padding slot is not required.  Nothing outside
 * input[0 .. size) is read, whatever the stream says, and nothing outside
 * pcm[0 .. samples) is written. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_decode(kavomad2x_state *state, const kavomad2x_options *options,
                                                      const uint8_t *input, size_t size, int16_t *pcm,
                                                      size_t pcm_capacity, kavomad2x_result *result);

/* Reads the header at input[0] (no search, no state): fills the header fields
 * of result (version .. emphasis, bitrate and frame_bytes with the options'
 * free-format length, tolerated, header_faults; sync 0, next 1) and returns
 * KAVOMAD2X_OK for a decodable header, KAVOMAD2X_BAD_HEADER, KAVOMAD2X_NO_SYNC
 * when input[0 .. 1] is no sync word, KAVOMAD2X_NEED_DATA for fewer than 4
 * bytes, or KAVOMAD2X_BAD_ARGUMENT.  For hosts that confirm a frame by the
 * header of the next one, or measure free-format lengths. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_read_header(const kavomad2x_options *options, const uint8_t *input,
                                                           size_t size, kavomad2x_result *result);

/* Measures the length of the free-format frame at input[0] (padding not
 * counted), for kavomad2x_options.free_format_bytes: the distance to the next
 * sync word that starts a matching header (same version, layer, protection
 * and sampling frequency, bitrate index 0), less the first frame's
 * padding slot, confirmed by the header after that one when the input holds
 * it.  Returns the length (6 .. KAVOMAD2X_MAX_FREE_FORMAT_BYTES), or 0 when
 * input[0] is no free-format header or no such length is found. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_measure_free_format(const uint8_t *input, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KAVOMAD2X_H */
