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
 * bit, crc, arithmetic, format or mono), or a format other than s16 or a
 * channel selection with the contract arithmetic, or a format other than
 * s16 through kavomad2x_decode: nothing read or written */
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

/* ---- kavomad2x_options.format: the PCM's sample format ----
 * Every format but s16 needs the precise arithmetic (with the contract's it
 * is KAVOMAD2X_BAD_ARGUMENT).  Samples are in host byte order, channels
 * interleaved, with no alignment required of the buffer.  s16 is computed
 * as ever (single precision, the same bytes as before formats existed); the
 * other formats come from a wider arithmetic (requantization, matrixing and
 * window sums in double precision), the same bits at every kernel level and
 * on every platform.  Against an ideal (double-precision) decoder, worst of
 * the ISO/IEC 11172-4 streams, samples at or beyond full scale left out:
 * s16 0.29 LSB RMS, 0.505 max (the rounding itself); s24 0.29 / 0.505 LSB;
 * s32 1.0 / 2.9 LSB of 32 bits; f32 0.24 / 0.51 in units of 2^-24 of full
 * scale (157 dB below full scale). */
#define KAVOMAD2X_FORMAT_S16 0 /* int16_t, rounded to nearest (ties to even), saturated */
/* 24-bit integers packed in 3 bytes (host byte order: least significant
 * first on little-endian hosts), rounded to nearest, saturated */
#define KAVOMAD2X_FORMAT_S24 1
#define KAVOMAD2X_FORMAT_S32 2 /* int32_t, full scale 2^31, rounded to nearest, saturated */
/* float, full scale +-1.0, not clipped: a sample the stream drives beyond
 * full scale keeps its value (up to about +-1.5), as the integer formats
 * cannot, so that a host that lowers the gain, or measures loudness or true
 * peak, gets the signal rather than a clipped one; hosts that need +-1.0
 * clip (a clipped output cannot be undone, a kept one can) */
#define KAVOMAD2X_FORMAT_F32 3
/* 24-bit integers (as KAVOMAD2X_FORMAT_S24) in an int32_t each, sign
 * extended: for hosts that want 24 bits in 4-byte words (arrays of int32) */
#define KAVOMAD2X_FORMAT_S24_32 4

/* ---- kavomad2x_options.mono: which channels the PCM holds ----
 * On a single-channel stream every value gives the one channel. */
#define KAVOMAD2X_MONO_NONE 0  /* both channels of a two-channel stream, interleaved L R */
#define KAVOMAD2X_MONO_LEFT 1  /* channel 0 alone (dual channel: the first programme) */
#define KAVOMAD2X_MONO_RIGHT 2 /* channel 1 alone (dual channel: the second programme) */
/* the mean of the two channels, formed before the output rounding (half the
 * sum of the two unrounded samples, then one rounding into the format) */
#define KAVOMAD2X_MONO_MIX 3

/* Bytes of one sample of a format (2, 3, 4, 4, 4); 0 for an unknown format. */
#define KAVOMAD2X_FORMAT_BYTES(format)                                                                               \
    ((format) == KAVOMAD2X_FORMAT_S16   ? 2                                                                          \
     : (format) == KAVOMAD2X_FORMAT_S24 ? 3                                                                          \
     : ((format) == KAVOMAD2X_FORMAT_S32 || (format) == KAVOMAD2X_FORMAT_F32 || (format) == KAVOMAD2X_FORMAT_S24_32) \
         ? 4                                                                                                         \
         : 0)
/* Bytes that always hold one frame's PCM in any format (2304 samples of 4 bytes). */
#define KAVOMAD2X_MAX_FRAME_BYTES 9216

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
    /* Records of 20 bytes (without the two fields below, as the second
     * version wrote them) decode to s16, both channels. */
    int32_t format; /* KAVOMAD2X_FORMAT_* (default KAVOMAD2X_FORMAT_S16).  s16 and the other
                       formats keep their filterbank history in one place of the state in
                       two arithmetics: change between s16 and another format only at the
                       start of a stream (a change clears the history, as kavomad2x_init) */
    int32_t mono;   /* KAVOMAD2X_MONO_* (default KAVOMAD2X_MONO_NONE); may change at any frame */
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
    /* KAVOMAD2X_OK: the channels the PCM holds (1 with a channel selection or
     * on a single-channel stream, else 2); 0 otherwise */
    int32_t pcm_channels;
    /* KAVOMAD2X_OK: bytes of PCM written (samples_per_channel x pcm_channels x
     * the format's bytes); 0 otherwise */
    uint32_t pcm_bytes;
    uint32_t reserved[4]; /* 0 */
} kavomad2x_result;

/* sizeof(kavomad2x_state) as built (KAVOMAD2X_STATE_SIZE). */
KAVOMAD2X_API size_t KAVOMAD2X_CALL kavomad2x_state_size(void);

/* Prepares a state: silent filterbank history, no table.  Returns
 * KAVOMAD2X_OK, or KAVOMAD2X_BAD_ARGUMENT for a null state or one off the
 * alignment of kavomad2x_state.  Needs no release; initialising again starts a new stream. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_init(kavomad2x_state *state);

/* Fills the defaults: size, every tolerance on, CRC check, no free-format length,
 * the precise arithmetic (KAVOMAD2X_ARITHMETIC_CONTRACT gives kavomad2.dll's PCM),
 * s16, both channels.
 *
 * The record grows from version to version, and a program built with an
 * older header holds a shorter one, so the library writes only what the
 * caller's record holds: kavomad2x_default_options_sized fills the first
 * `size` bytes (sizeof the caller's kavomad2x_options; size is set to what
 * was filled, at most this version's record), and this header's
 * kavomad2x_default_options is a macro that passes sizeof *options.  The
 * exported function of that name, which programs built with the first
 * headers call, fills the 20 bytes those headers had (size 20: the fields up
 * to arithmetic; the fields after them then read as their defaults). */
KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_default_options(kavomad2x_options *options);
KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_default_options_sized(kavomad2x_options *options, size_t size);
#define kavomad2x_default_options(options) kavomad2x_default_options_sized((options), sizeof *(options))

/* Decodes one frame: searches input[0 .. size) for a sync word (byte by
 * byte) and decodes the frame that starts there into pcm, which holds
 * pcm_capacity samples (KAVOMAD2X_MAX_FRAME_SAMPLES always suffice).
 * 16-bit PCM only: options asking for another format give
 * KAVOMAD2X_BAD_ARGUMENT (kavomad2x_decode_pcm takes every format); a
 * channel selection (mono) writes samples_per_channel samples.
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

/* kavomad2x_decode for every format: pcm holds pcm_bytes bytes (any
 * alignment; KAVOMAD2X_MAX_FRAME_BYTES always suffice), and the frame's PCM
 * is result->pcm_bytes bytes of options->format (KAVOMAD2X_NO_ROOM when
 * they do not fit).  Statuses and the rest of the result as kavomad2x_decode;
 * with s16 the bytes are kavomad2x_decode's samples. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_decode_pcm(kavomad2x_state *state, const kavomad2x_options *options,
                                                          const uint8_t *input, size_t size, void *pcm,
                                                          size_t pcm_bytes, kavomad2x_result *result);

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

/* ========================================================================
 * The stream layer: whole streams fed in chunks of any size, with the host
 * policy of the C++ StreamDecoder (kavomad2/stream.hpp), which is built on
 * these functions:
 *
 *   - never a false frame: a header found after lost sync, and the first
 *     header of a stream, is taken only when the frame that follows it starts
 *     with a matching header (same version, layer and sampling rate, free
 *     format again for a free-format frame) or the input ends where the frame
 *     ends; otherwise it is rejected (KAVOMAD2X_STEP_UNCONFIRMED) and the
 *     search goes on one byte later.  A frame that follows a frame handed out
 *     needs no confirmation;
 *   - after a header fault it skips one byte and searches on, counting what
 *     it skipped and why (kavomad2x_stream_stats);
 *   - a frame with a valid header that still fails (CRC mismatch, allocation
 *     value 15 in Layer I, index 63 with that tolerance off) is concealed for
 *     its full duration: the PCM of the last decoded frame again
 *     (KAVOMAD2X_CONCEAL_REPEAT, the default) or silence;
 *   - stale CRC words (KAVOMAD2X_CRC_ADAPTIVE, the default): when the CRC
 *     words of a stream mismatch from its first frame on, eight protected
 *     frames in a row (or every protected frame of a stream that ends, or
 *     fills the 64 steps held, before eight, when there are at least two),
 *     while each of them decodes sanely without the check (no allocation
 *     value 15, no scale factor index 63), the words are taken as stale (an
 *     encoder or a relabelling that changed the header bits they cover) and
 *     the stream decodes as with KAVOMAD2X_CRC_IGNORE, those first frames
 *     included (crc KAVOMAD2X_CRC_IGNORED, counted in crc_stale).  A protected
 *     frame whose CRC matches, a frame without one, or a mismatch with
 *     insane side information decides for the check: the frames held are
 *     handed out concealed, exactly as with KAVOMAD2X_CRC_CHECK.  While the
 *     stream's first frames are held, next hands out nothing of them (the
 *     steps come in order once it is decided, whatever the chunking);
 *     kavomad2x_stream_finish and kavomad2x_stream_reset start the decision
 *     anew for the stream that follows;
 *   - a kept timeline: when the frame found after lost sync starts a whole
 *     number k of frame lengths after the end of the frame handed out before
 *     it (the same version, layer, sampling rate and bitrate index on both
 *     sides; at 44.1 and 22.05 kHz with the padding slots the bitrate's
 *     fraction gives over k frames, floor or ceiling; free format: both
 *     sides of one length, k times it exactly, no padding), the k lost frames
 *     are handed out before it, concealed as a failed frame is (failure
 *     KAVOMAD2X_FAILURE_LOST, length 0, the format of the frame before;
 *     counted in frames_lost), so that a stream whose headers were destroyed
 *     keeps its duration.  A change of bitrate (variable bitrate) across the
 *     gap, or a gap of any other length, is not filled.  The framed form
 *     (kavomad2x_stream_decode_frame) sees no gaps and fills none;
 *   - a free-format frame's length is the one of the frames before it (same
 *     layer and rate) when a matching header stands there, else measured
 *     (kavomad2x_measure_free_format);
 *   - at the end of the input a last frame without its padding slot decodes.
 *
 * The pull form: kavomad2x_stream_feed copies bytes in, kavomad2x_stream_next
 * hands out one step (a frame or a rejection) at a time until it answers
 * KAVOMAD2X_NEED_DATA; kavomad2x_stream_finish says the input has ended, after
 * which next hands out the rest and answers KAVOMAD2X_END.  The steps do not
 * depend on how the input was split.  A decoder made by
 * kavomad2x_stream_create holds one heap block (about 120 KB); no other call
 * allocates.  One decoder is used by one thread at a time.
 *
 *     kavomad2x_stream *s;
 *     kavomad2x_stream_frame f;
 *     f.size = sizeof f;
 *     if (kavomad2x_stream_create(NULL, &s) != KAVOMAD2X_OK) return;
 *     while ((n = read(fd, buf, sizeof buf)) > 0) {
 *         for (size_t at = 0, taken; at < n; at += taken) {
 *             kavomad2x_stream_feed(s, buf + at, n - at, &taken);
 *             while (kavomad2x_stream_next(s, &f, pcm, KAVOMAD2X_MAX_FRAME_SAMPLES) == KAVOMAD2X_OK)
 *                 if (f.kind == KAVOMAD2X_STEP_FRAME) write_pcm(pcm, f.samples_per_channel * f.channels);
 *         }
 *     }
 *     kavomad2x_stream_finish(s);
 *     while (kavomad2x_stream_next(s, &f, pcm, KAVOMAD2X_MAX_FRAME_SAMPLES) == KAVOMAD2X_OK) ...;
 *     kavomad2x_stream_destroy(s);
 * ======================================================================== */

/* ---- further status codes of the stream, seek and tag functions ---- */
#define KAVOMAD2X_END 9        /* after the end of the input: every step handed out */
#define KAVOMAD2X_NO_MEMORY 10 /* an allocation failed: nothing changed */
#define KAVOMAD2X_IO_ERROR 11  /* kavomad2x_file_open: the file cannot be opened or is not seekable */

/* Bytes held back before a frame is decoded, unless the input has ended:
 * the largest frame, the header that confirms it and, for a first
 * free-format frame, the frame after it. */
#define KAVOMAD2X_STREAM_WINDOW 10240

/* ---- kavomad2x_stream_options.crc: KAVOMAD2X_CRC_CHECK, _IGNORE, or ---- */
#define KAVOMAD2X_CRC_ADAPTIVE \
    2 /* checked, unless the stream's CRC words are stale (above); the default.
                                    For the stream layer only: kavomad2x_decode takes CHECK or IGNORE */

/* ---- kavomad2x_stream_frame.failure beyond the decode statuses ---- */
#define KAVOMAD2X_FAILURE_LOST 256 /* a frame lost between two frames, filled in (kept timeline) */

/* ---- kavomad2x_stream_options.concealment ---- */
#define KAVOMAD2X_CONCEAL_REPEAT 0  /* a frame that fails gives the last decoded frame's PCM again */
#define KAVOMAD2X_CONCEAL_SILENCE 1 /* ... gives silence */

/* ---- kavomad2x_stream_frame.kind ---- */
#define KAVOMAD2X_STEP_FRAME 0        /* a frame: decoded, or concealed (concealed != 0) */
#define KAVOMAD2X_STEP_HEADER_FAULT 1 /* the header is not decodable (header_faults); length 1 */
#define KAVOMAD2X_STEP_UNCONFIRMED 2  /* after lost sync, a header the next one does not confirm; length 1 */
#define KAVOMAD2X_STEP_FREE_FORMAT_UNBOUNDED \
    3                              /* free format without a frame end in reach (or that tolerance off); length 1 */
#define KAVOMAD2X_STEP_TRUNCATED 4 /* the input ends inside the frame: length is the rest */
#define KAVOMAD2X_STEP_NO_SYNC 5   /* kavomad2x_stream_decode_frame: no sync word at the start */
#define KAVOMAD2X_STEP_HELD \
    6 /* kavomad2x_stream_decode_frame: the frame waits for the stream's CRC
                                      decision; its step (and those after) come from kavomad2x_stream_next */

/* ---- kavomad2x_stream_reset flags ---- */
#define KAVOMAD2X_RESET_KEEP_STATS 1 /* the counters carry on */

/* How a stream decodes; filled with the defaults by
 * kavomad2x_stream_default_options.  Later versions add fields at the end and
 * tell them by `size`. */
typedef struct kavomad2x_stream_options {
    uint32_t size;       /* sizeof(kavomad2x_stream_options) of the caller's header */
    uint32_t tolerate;   /* KAVOMAD2X_TOLERATE_* bits; default KAVOMAD2X_TOLERATE_ALL */
    int32_t crc;         /* KAVOMAD2X_CRC_ADAPTIVE (default), KAVOMAD2X_CRC_CHECK or KAVOMAD2X_CRC_IGNORE */
    int32_t arithmetic;  /* KAVOMAD2X_ARITHMETIC_PRECISE (default) or _CONTRACT */
    int32_t concealment; /* KAVOMAD2X_CONCEAL_REPEAT (default) or _SILENCE */
    /* Records of 20 bytes (without the fields below, as the first version
     * wrote them) decode to s16, both channels. */
    int32_t format; /* KAVOMAD2X_FORMAT_* (default S16); the others need the precise arithmetic */
    int32_t mono;   /* KAVOMAD2X_MONO_* (default NONE); the contract arithmetic takes only NONE */
} kavomad2x_stream_options;

/* One step: a frame or a rejection.  The caller sets `size` to
 * sizeof(kavomad2x_stream_frame); every call that hands out a step writes
 * every field (0 where it does not apply). */
typedef struct kavomad2x_stream_frame {
    uint32_t size;
    int32_t kind;                /* KAVOMAD2X_STEP_* */
    uint64_t offset;             /* stream offset of the sync word (of the bytes fed since creation or reset) */
    uint64_t length;             /* bytes consumed from offset: the frame with its padding; 1 for a rejected header;
                                    the rest of the input for a truncated end */
    uint32_t header;             /* the 32 header bits (sync word first); 0 for a truncated end of under 4 bytes */
    uint32_t header_faults;      /* KAVOMAD2X_HDR_* bits (KAVOMAD2X_STEP_HEADER_FAULT) */
    int32_t version;             /* KAVOMAD2X_MPEG1 or _MPEG2, from the header (0 without one) */
    int32_t layer;               /* 1 .. 4 (3 and 4 only in rejections), 0 without a header */
    int32_t sample_rate;         /* Hz, 0 for the reserved value */
    int32_t channels;            /* 1 or 2 */
    int32_t bitrate;             /* bit/s (free format: implied by its length; 0 in rejections) */
    int32_t samples_per_channel; /* of the PCM handed out: 384 or 1152 for a frame, 0 otherwise */
    int32_t crc;                 /* KAVOMAD2X_CRC_NONE / _OK / _MISMATCH / _IGNORED (frames) */
    uint32_t tolerated;          /* KAVOMAD2X_TOLERATE_* faults the frame was decoded with */
    int32_t concealed;           /* the frame failed: 1 its PCM is the last decoded frame again, 2 silence */
    int32_t failure;             /* concealed: KAVOMAD2X_BAD_CRC, _BAD_ALLOCATION, _BAD_SCALEFACTOR or
                                    KAVOMAD2X_FAILURE_LOST (then length 0, at the offset of the frame after it) */
    int32_t zero_padded;         /* 1: a final frame without its padding slot */
    int32_t free_format_bytes;   /* free format: the frame's length without padding */
    /* Records of 80 bytes (up to free_format_bytes, as the first version
     * wrote them) are taken too and get the fields up to there. */
    int32_t format;       /* KAVOMAD2X_FORMAT_* of the PCM (the stream's) */
    int32_t pcm_channels; /* channels the PCM holds: `channels`, or 1 with a channel selection; 0 without PCM */
    uint32_t pcm_bytes;   /* bytes of the step's PCM: samples_per_channel x pcm_channels x the format's */
    uint32_t reserved;    /* 0 */
} kavomad2x_stream_frame;

/* What a stream decoder met since creation or reset.  Every field after
 * `reserved` is a uint64_t count, and later versions add counts at the end
 * (arithmetic on the record, such as a difference, may walk them as an
 * array). */
typedef struct kavomad2x_stream_stats {
    uint32_t size; /* sizeof(kavomad2x_stream_stats) of the caller's header */
    uint32_t reserved;
    uint64_t frames_layer1; /* frames handed out (concealed ones included) */
    uint64_t frames_layer2;
    uint64_t free_format_frames;
    uint64_t lsf_frames;            /* frames at the lower sampling rates */
    uint64_t scalefactor63_frames;  /* frames decoded with scale factor index 63 (silent parts) */
    uint64_t mode_bitrate_frames;   /* Layer II frames of a forbidden bitrate/mode pair, decoded */
    uint64_t crc_concealed;         /* CRC mismatches concealed */
    uint64_t bytes_skipped;         /* bytes not part of any frame: junk, one-byte skips, a truncated end */
    uint64_t header_faults;         /* rejected headers */
    uint64_t fault_id;              /* ... with KAVOMAD2X_HDR_VERSION among their faults */
    uint64_t fault_layer;           /* KAVOMAD2X_HDR_LAYER */
    uint64_t fault_bitrate;         /* KAVOMAD2X_HDR_BITRATE */
    uint64_t fault_samplerate;      /* KAVOMAD2X_HDR_SAMPLE_RATE */
    uint64_t fault_mode_bitrate;    /* KAVOMAD2X_HDR_MODE_BITRATE */
    uint64_t unconfirmed;           /* headers after lost sync not confirmed by the next frame */
    uint64_t bad_alloc;             /* Layer I frames with allocation 15, concealed */
    uint64_t bad_scalefactor;       /* frames with index 63 (that tolerance off), concealed */
    uint64_t free_format_unbounded; /* free-format headers without a usable length */
    uint64_t truncated;             /* the input ended inside a frame */
    uint64_t zero_padded;           /* final frames without their padding slot */
    uint64_t crc_stale;             /* protected frames decoded unchecked: the stream's CRC words were stale */
    uint64_t frames_lost;           /* frames lost between two frames, filled in (counted in frames_layer*) */
} kavomad2x_stream_stats;

/* What the walk carries from the frames before the next byte fed: for a
 * decoder that starts inside a stream (as kavomad2x_seek does). */
typedef struct kavomad2x_stream_carry {
    uint32_t size;              /* sizeof(kavomad2x_stream_carry) of the caller's header */
    int32_t synced;             /* 1: the next byte starts a frame that follows one handed out (no confirmation) */
    int32_t free_format_bytes;  /* the stream's free-format length without padding: 0 (none), or
                                   6 .. KAVOMAD2X_MAX_FREE_FORMAT_BYTES */
    int32_t version;            /* of that length: KAVOMAD2X_MPEG1 or _MPEG2 */
    int32_t layer;              /* 1 or 2 */
    int32_t sampling_frequency; /* the header field, 0 .. 2 */
} kavomad2x_stream_carry;

typedef struct kavomad2x_stream kavomad2x_stream;

/* Fills the defaults: size, every tolerance, the adaptive CRC policy, the
 * precise arithmetic, repeat concealment, s16, both channels. */
KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_stream_default_options(kavomad2x_stream_options *options);

/* Makes a stream decoder (its one heap block) and stores it in *stream.
 * options may be null for the defaults.  Returns KAVOMAD2X_OK,
 * KAVOMAD2X_BAD_ARGUMENT (null stream, a record of unknown size, an unknown
 * value or tolerance bit: *stream is then null) or KAVOMAD2X_NO_MEMORY. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_create(const kavomad2x_stream_options *options,
                                                             kavomad2x_stream **stream);
/* Releases a decoder (null is ignored). */
KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_stream_destroy(kavomad2x_stream *stream);

/* Copies up to `size` bytes of data into the decoder and stores in *taken how
 * many (taken may be null).  It takes at least KAVOMAD2X_STREAM_WINDOW bytes
 * (or all) whenever next has answered KAVOMAD2X_NEED_DATA since the last
 * feed.  Returns KAVOMAD2X_OK when next may now hand out steps;
 * KAVOMAD2X_NEED_DATA when it has none until more input is fed (all of data
 * was then taken); KAVOMAD2X_END (nothing taken) after finish while steps of
 * that input remain: take them with next first; KAVOMAD2X_BAD_ARGUMENT for a
 * null stream, or null data with a size. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_feed(kavomad2x_stream *stream, const uint8_t *data, size_t size,
                                                           size_t *taken);
/* The input has ended: next hands out what is left, the last frame
 * included, then answers KAVOMAD2X_END once; the decoder then takes a new
 * stream (the counters, the concealment frame and the filterbank history
 * carry on; kavomad2x_stream_reset clears them).  KAVOMAD2X_OK, or
 * KAVOMAD2X_BAD_ARGUMENT for a null stream. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_finish(kavomad2x_stream *stream);

/* The next step.  KAVOMAD2X_OK: *frame holds it, and the PCM of a frame
 * (samples_per_channel x pcm_channels samples, L R interleaved) is copied to pcm
 * when pcm is not null (pcm_capacity must then be at least
 * KAVOMAD2X_MAX_FRAME_SAMPLES; a stream of a format other than s16 then
 * gives KAVOMAD2X_BAD_ARGUMENT: use kavomad2x_stream_next_pcm) and readable
 * at kavomad2x_stream_pcm.
 * KAVOMAD2X_NEED_DATA: no step until more input is fed (or finish).
 * KAVOMAD2X_END: after finish, every step was handed out.  Neither writes
 * *frame.  KAVOMAD2X_BAD_ARGUMENT: a null stream or frame, a frame record
 * under its size, a pcm of less room: nothing done. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_next(kavomad2x_stream *stream, kavomad2x_stream_frame *frame,
                                                           int16_t *pcm, size_t pcm_capacity);

/* The PCM of the last step handed out, valid until the next call on the
 * decoder; null when that step has none (a rejection), for a null stream,
 * or for a stream of a format other than s16 (kavomad2x_stream_pcm_data). */
KAVOMAD2X_API const int16_t *KAVOMAD2X_CALL kavomad2x_stream_pcm(const kavomad2x_stream *stream);

/* kavomad2x_stream_next for every format: the step's PCM (frame->pcm_bytes
 * bytes of the stream's format, any alignment) is copied to pcm when pcm is
 * not null; pcm_bytes must then be at least KAVOMAD2X_MAX_FRAME_SAMPLES x
 * the format's bytes (KAVOMAD2X_FORMAT_BYTES), else KAVOMAD2X_BAD_ARGUMENT. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_next_pcm(kavomad2x_stream *stream, kavomad2x_stream_frame *frame,
                                                               void *pcm, size_t pcm_bytes);
/* The PCM of the last step handed out in the stream's format (frame->pcm_bytes
 * bytes), as kavomad2x_stream_pcm gives it for s16 (the same pointer then). */
KAVOMAD2X_API const void *KAVOMAD2X_CALL kavomad2x_stream_pcm_data(const kavomad2x_stream *stream);

/* The framed form, for hosts whose parser delivers one whole frame per
 * buffer: decodes the frame at data[0 .. size) with the stream's policy
 * (concealment, counters) and without holding anything back; the step and
 * the PCM as by next (kind KAVOMAD2X_STEP_NO_SYNC when data does not start
 * with a sync word, _TRUNCATED when the frame is longer than the buffer;
 * a free-format frame's length is the buffer's, less its padding slot).
 * Under KAVOMAD2X_CRC_ADAPTIVE, while the CRC words of the stream's first
 * protected frames mismatch, the step is of kind KAVOMAD2X_STEP_HELD (no
 * PCM): the frames wait for the decision, and once a later frame (or
 * kavomad2x_stream_finish) makes it, their steps, that frame's last, come
 * from kavomad2x_stream_next until it answers KAVOMAD2X_NEED_DATA (after
 * finish: KAVOMAD2X_END).
 * Returns KAVOMAD2X_OK, or KAVOMAD2X_BAD_ARGUMENT (null arguments, a frame
 * record under its size, a pcm of less room, or fed input or steps held
 * for next). */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_decode_frame(kavomad2x_stream *stream, const uint8_t *data,
                                                                   size_t size, kavomad2x_stream_frame *frame,
                                                                   int16_t *pcm, size_t pcm_capacity);

/* kavomad2x_stream_decode_frame for every format, the PCM as by
 * kavomad2x_stream_next_pcm. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_decode_frame_pcm(kavomad2x_stream *stream, const uint8_t *data,
                                                                       size_t size, kavomad2x_stream_frame *frame,
                                                                       void *pcm, size_t pcm_bytes);

/* Bytes taken in since creation or reset: the stream offset of the next byte
 * to feed (0 for a null stream). */
KAVOMAD2X_API uint64_t KAVOMAD2X_CALL kavomad2x_stream_bytes_fed(const kavomad2x_stream *stream);
/* Copies the counters into *stats (at most stats->size bytes of the record).
 * KAVOMAD2X_OK, or KAVOMAD2X_BAD_ARGUMENT (null arguments, size under 8). */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_get_stats(const kavomad2x_stream *stream,
                                                                kavomad2x_stream_stats *stats);
/* Sets the concealment of the frames from the next one on.  KAVOMAD2X_OK, or
 * KAVOMAD2X_BAD_ARGUMENT (null stream, unknown value: unchanged). */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_set_concealment(kavomad2x_stream *stream, int32_t concealment);
/* The carry at the next byte fed: read, or set as a decode of the frames
 * before would have left it.  set refuses (KAVOMAD2X_BAD_ARGUMENT, nothing
 * changed) a record under its size, a free-format length the decoder cannot
 * take, or an unknown version, layer or sampling frequency with a length. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_get_carry(const kavomad2x_stream *stream,
                                                                kavomad2x_stream_carry *carry);
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_set_carry(kavomad2x_stream *stream,
                                                                const kavomad2x_stream_carry *carry);
/* Back to the state after creation: the input held, the carry, the
 * filterbank history and the concealment frame forgotten, offsets from 0,
 * the counters cleared unless flags has KAVOMAD2X_RESET_KEEP_STATS.
 * KAVOMAD2X_OK, or KAVOMAD2X_BAD_ARGUMENT (null stream, unknown flags). */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_reset(kavomad2x_stream *stream, uint32_t flags);

/* ========================================================================
 * Seeking: a range of a source the host reads for the library (a file, a
 * memory block, a network cache), decoded in pieces of 64 KiB with the
 * stream decoder above, with exact sample seeking: from any position the
 * PCM is exactly what a decode from the start of the range gives there.
 *
 * Frames depend on each other only through the synthesis ring of each
 * channel (16 sets of 32 samples), so decoding the frames that give 16 sets
 * of each channel before the target restores it exactly; their PCM is
 * dropped.  The frame of a position is computed where the stream's frames
 * all have one length (no padding needed at its bitrate and rate: checked on
 * the restart frames and 63 probes before them), and otherwise found in a
 * frame index built from the headers once (one read of the range, a record
 * per 32 frames, allocated as it grows: KAVOMAD2X_NO_MEMORY when it cannot).
 * Positions count the frames the header walk finds, with the stream
 * decoder's rules and options; a concealed frame keeps its duration.
 * ======================================================================== */

/* Reads up to `size` bytes at `offset` of the source into out; returns how
 * many, fewer only at the end of the source or on a read error (the host
 * keeps its own error state). */
typedef size_t(KAVOMAD2X_CALL *kavomad2x_read_fn)(void *user, uint64_t offset, uint8_t *out, size_t size);

/* ---- kavomad2x_seek_create positioning ---- */
#define KAVOMAD2X_POSITION_COMPUTED 0 /* computed for streams of one frame length, the index otherwise */
#define KAVOMAD2X_POSITION_INDEX 1    /* always the frame index */

typedef struct kavomad2x_seek kavomad2x_seek;

/* The header walk alone: the frames of [begin, end) of a source as the
 * stream decoder would find them (the same rules and options), none decoded,
 * for durations and format checks.  One 74 KiB block, made at creation. */
typedef struct kavomad2x_walk kavomad2x_walk;
/* As kavomad2x_seek_create, without positioning. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_walk_create(const kavomad2x_stream_options *options,
                                                           kavomad2x_read_fn read, void *user, uint64_t source_size,
                                                           uint64_t begin, uint64_t end, kavomad2x_walk **walk);
KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_walk_destroy(kavomad2x_walk *walk);
/* The next frame (as kavomad2x_seek_first_frame gives it, offsets from
 * begin): KAVOMAD2X_OK, KAVOMAD2X_END (or a read that fell short), or
 * KAVOMAD2X_BAD_ARGUMENT. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_walk_next(kavomad2x_walk *walk, kavomad2x_stream_frame *frame);

/* A file of any size as a source (64-bit offsets, no stdio buffer of its
 * own): kavomad2x_file_read is a kavomad2x_read_fn whose user is the file. */
typedef struct kavomad2x_file kavomad2x_file;
/* Opens path for reading.  KAVOMAD2X_OK; KAVOMAD2X_IO_ERROR when it cannot
 * be opened or is not seekable (*error, when not null, holds the errno);
 * KAVOMAD2X_BAD_ARGUMENT (null path or file), KAVOMAD2X_NO_MEMORY; *file is
 * null unless OK. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_file_open(const char *path, kavomad2x_file **file, int32_t *error);
KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_file_close(kavomad2x_file *file);
/* Its size at open (0 for null). */
KAVOMAD2X_API uint64_t KAVOMAD2X_CALL kavomad2x_file_size(const kavomad2x_file *file);
/* Up to size bytes at offset into out: the count, fewer at the end or on a
 * read error (its errno then kept for kavomad2x_file_error). */
KAVOMAD2X_API size_t KAVOMAD2X_CALL kavomad2x_file_read(void *file, uint64_t offset, uint8_t *out, size_t size);
/* The errno of the last failed read, 0 while none failed. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_file_error(const kavomad2x_file *file);

/* What the frame index found over the whole range (kavomad2x_seek_scan). */
typedef struct kavomad2x_seek_scan_result {
    uint32_t size;      /* sizeof(kavomad2x_seek_scan_result) of the caller's header */
    int32_t first_rate; /* Hz of the first frame, 0 without frames */
    uint64_t frames;    /* frames of the range */
    uint64_t samples;   /* samples per channel, summed over the frames */
    double seconds;     /* the frames' durations summed in order, each at its own rate */
} kavomad2x_seek_scan_result;

/* Where a seeking decoder stands. */
typedef struct kavomad2x_seek_place {
    uint32_t size;              /* sizeof(kavomad2x_seek_place) of the caller's header */
    int32_t computed_last_seek; /* 1: the last seek found its frame by computation (no index) */
    uint64_t begin, end;        /* the range, end at most the source's size, begin at most end */
    uint64_t position;          /* samples per channel before the next PCM handed out */
    uint64_t read_position;     /* offset in the source of the next byte to read */
} kavomad2x_seek_place;

/* Makes a decoder of the range [begin, end) of a source of source_size bytes
 * read by read(user, ...) (which must stay usable while the decoder lives);
 * end is cut to source_size and begin to end.  Allocates its blocks (the
 * stream decoder, two 64 KiB pieces); the index comes later.
 * KAVOMAD2X_OK, KAVOMAD2X_BAD_ARGUMENT (null seek or read, options as
 * kavomad2x_stream_create takes them, unknown positioning) or
 * KAVOMAD2X_NO_MEMORY; *seek is null unless OK. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_create(const kavomad2x_stream_options *options,
                                                           kavomad2x_read_fn read, void *user, uint64_t source_size,
                                                           uint64_t begin, uint64_t end, int32_t positioning,
                                                           kavomad2x_seek **seek);
KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_seek_destroy(kavomad2x_seek *seek);

/* Moves to sample `sample` (per channel, counted as a decode of the range
 * from its start counts them); the counters restart.  KAVOMAD2X_OK;
 * KAVOMAD2X_END when the stream is not that long (the decoder then stands at
 * its end); KAVOMAD2X_NO_MEMORY (the index could not grow);
 * KAVOMAD2X_BAD_ARGUMENT for a null seek. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_to(kavomad2x_seek *seek, uint64_t sample);
/* Reads the next piece of the range into the decoder: KAVOMAD2X_OK, or
 * KAVOMAD2X_END when nothing was left to read (the input has then ended:
 * next hands out the last steps).  KAVOMAD2X_BAD_ARGUMENT for a null seek. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_read(kavomad2x_seek *seek);
/* The next step of what was read, as kavomad2x_stream_next gives it, with
 * offsets from the start of the range; after a seek the steps before the
 * target are not handed out and the PCM of the frame holding it begins at
 * the target (samples_per_channel counts what is handed out).
 * KAVOMAD2X_NEED_DATA: call kavomad2x_seek_read; KAVOMAD2X_END: the range
 * was handed out. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_next(kavomad2x_seek *seek, kavomad2x_stream_frame *frame,
                                                         int16_t *pcm, size_t pcm_capacity);
/* The PCM of the last step (from the target on), as kavomad2x_stream_pcm. */
KAVOMAD2X_API const int16_t *KAVOMAD2X_CALL kavomad2x_seek_pcm(const kavomad2x_seek *seek);
/* kavomad2x_seek_next and kavomad2x_seek_pcm for every format, as
 * kavomad2x_stream_next_pcm and kavomad2x_stream_pcm_data. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_next_pcm(kavomad2x_seek *seek, kavomad2x_stream_frame *frame,
                                                             void *pcm, size_t pcm_bytes);
KAVOMAD2X_API const void *KAVOMAD2X_CALL kavomad2x_seek_pcm_data(const kavomad2x_seek *seek);
/* The counters since the last seek, less the frames decoded only to restore
 * the history (and what was skipped before them); as
 * kavomad2x_stream_get_stats. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_get_stats(const kavomad2x_seek *seek,
                                                              kavomad2x_stream_stats *stats);
/* Where the decoder stands.  KAVOMAD2X_OK or KAVOMAD2X_BAD_ARGUMENT. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_get_place(const kavomad2x_seek *seek, kavomad2x_seek_place *place);
/* The whole range by its headers, from the frame index (built on the first
 * call: the headers only, no decoding).  KAVOMAD2X_OK, KAVOMAD2X_NO_MEMORY or
 * KAVOMAD2X_BAD_ARGUMENT. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_scan(kavomad2x_seek *seek, kavomad2x_seek_scan_result *result);
/* The first frame of the range as the header walk finds it (no decoding,
 * no index; frame->samples_per_channel is the frame's): KAVOMAD2X_OK, or
 * KAVOMAD2X_END when the range holds no frame.  KAVOMAD2X_BAD_ARGUMENT as
 * for next. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_first_frame(kavomad2x_seek *seek, kavomad2x_stream_frame *frame);

/* ---- Range decoding: samples [first, last) of the range into the caller's
 * buffer, exactly the PCM a decode from the start of the range gives there,
 * damaged streams included; several decoders (one per thread, each with its
 * own source or a source that may be read from several threads) decode
 * several parts of one stream at once.
 *
 * The restart is the seek's.  The seek's frame count is exact where every
 * frame before the first sample decodes; where a frame there failed (a CRC
 * mismatch, a bad allocation: it adds nothing to the synthesis history),
 * the restart goes further back until the frames that did decode give the
 * history again (from the start of the range at worst), so that concealment
 * and history at `first` are those of the whole decode.
 *
 * The PCM is of one format: a frame whose rate, channel count or frame size
 * (samples per channel) differs from the first frame's ends the call before
 * it (KAVOMAD2X_RANGE_FORMAT), so that the buffer stays one interleaving.
 * The counters of `stats` are those of the steps of the range: each frame
 * that gives PCM of it, and each other step between its first sample and
 * its last; parts split at frame boundaries count every step once. ---- */

/* ---- kavomad2x_range.stop ---- */
#define KAVOMAD2X_RANGE_DONE 0   /* the samples up to `last` were written */
#define KAVOMAD2X_RANGE_FULL 1   /* the buffer is full: a call with first = next goes on */
#define KAVOMAD2X_RANGE_END 2    /* the stream ended before `last` */
#define KAVOMAD2X_RANGE_FORMAT 3 /* the frame at `next` has another format (not written, not counted) */

typedef struct kavomad2x_range {
    uint32_t size;             /* sizeof(kavomad2x_range) of the caller's header */
    int32_t stop;              /* KAVOMAD2X_RANGE_* */
    int32_t sample_rate;       /* Hz of the samples written (0: none written) */
    int32_t channels;          /* 1 or 2: the channels the PCM holds (1 with a channel selection) */
    int32_t samples_per_frame; /* 384 or 1152 (per channel) */
    int32_t restarts;          /* times the restart went further back for a failed frame before `first` */
    uint64_t samples;          /* samples per channel written */
    uint64_t next;             /* first + samples: where a next call goes on */
    uint64_t frame_bytes;      /* the lengths of the frames counted */
    kavomad2x_stream_stats stats;
} kavomad2x_range;

/* Writes the samples [first, last) (per channel, counted from the start of
 * the range as kavomad2x_seek_to counts them) interleaved into pcm, at most
 * pcm_capacity values (a multiple of the channel count is used).  A call
 * with first equal to the `next` of the previous call that stopped with
 * KAVOMAD2X_RANGE_FULL or _DONE goes on without a new seek; any other call
 * seeks.  KAVOMAD2X_OK with *range written (stop says why it ended:
 * _END with no sample when the stream is shorter than first);
 * KAVOMAD2X_NO_MEMORY (the frame index could not grow); KAVOMAD2X_BAD_ARGUMENT
 * (null seek or range, a range record under its size, a null pcm with a
 * capacity, a capacity under 2, last < first).  After it,
 * kavomad2x_seek_next goes on with the next frame not written in part. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_decode_range(kavomad2x_seek *seek, uint64_t first, uint64_t last,
                                                                 int16_t *pcm, size_t pcm_capacity,
                                                                 kavomad2x_range *range);
/* The same for every format: pcm holds pcm_bytes bytes (at least two samples
 * of two channels of the stream's format; any alignment), the samples of the
 * stream's format and channel selection (`channels` of the range then says
 * how many the PCM holds).  kavomad2x_seek_decode_range takes only a stream
 * of s16 (another format: KAVOMAD2X_BAD_ARGUMENT). */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_decode_range_pcm(kavomad2x_seek *seek, uint64_t first,
                                                                     uint64_t last, void *pcm, size_t pcm_bytes,
                                                                     kavomad2x_range *range);

/* ========================================================================
 * Tags and wrappers: where the MPEG audio lies inside the files people
 * have: ID3v2 tags at the start (several, footer flag included), APEv2 and
 * ID3v1 tags at the end, or the data chunk of a RIFF/WAVE file whose format
 * tag is 0x0050 (MPEG).  Bounded: only the few headers are read (through
 * the host's read function), in steps linear in the size at most, and the
 * result lies within the source.  An APEv2 tag is trusted only when it is
 * really there (its header, when announced, matches the footer, and its
 * items fill the space the footer claims); a footer alone removes only its
 * own 32 bytes.
 * ======================================================================== */

/* ---- kavomad2x_payload.problem ---- */
#define KAVOMAD2X_PAYLOAD_OK 0
#define KAVOMAD2X_PAYLOAD_ID3V2_BEYOND_END 1     /* an ID3v2 tag's size runs past the end */
#define KAVOMAD2X_PAYLOAD_APE_SIZE_INVALID 2     /* an APEv2 footer without its tag: only the footer removed */
#define KAVOMAD2X_PAYLOAD_RIFF_NOT_MPEG 3        /* RIFF/WAVE whose format is not MPEG audio (fatal) */
#define KAVOMAD2X_PAYLOAD_RIFF_NO_FMT 4          /* RIFF/WAVE without a format chunk before its data (fatal) */
#define KAVOMAD2X_PAYLOAD_RIFF_NO_DATA 5         /* RIFF/WAVE without a data chunk (fatal) */
#define KAVOMAD2X_PAYLOAD_RIFF_DATA_BEYOND_END 6 /* the data chunk's size runs past the end (the rest is used) */
#define KAVOMAD2X_PAYLOAD_TAG_HOLDS_FRAMES 7     /* the APEv2 tag removed at the end holds MPEG audio frames */

typedef struct kavomad2x_payload {
    uint32_t size;       /* sizeof(kavomad2x_payload) of the caller's header */
    uint32_t id3v2_tags; /* ID3v2 tags skipped at the start */
    uint64_t offset;     /* first byte of the MPEG audio */
    uint64_t length;     /* its length in bytes */
    int32_t id3v1;       /* 1: an ID3v1 tag was removed at the end */
    int32_t apev2;       /* 1: an APEv2 tag (or its footer) was removed at the end */
    int32_t riff;        /* 1: the audio is a RIFF/WAVE data chunk */
    int32_t riff_format; /* the format tag of a RIFF/WAVE file */
    int32_t problem;     /* KAVOMAD2X_PAYLOAD_* */
    int32_t fatal;       /* 1: not to be decoded (RIFF without MPEG data) */
} kavomad2x_payload;

/* Finds the audio of a source of `size` bytes.  KAVOMAD2X_OK with *payload
 * written, or KAVOMAD2X_BAD_ARGUMENT (null read or payload, record under its
 * size). */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_find_payload(kavomad2x_read_fn read, void *user, uint64_t size,
                                                            kavomad2x_payload *payload);
/* The tags at the end of [begin, end) of a source: writes offset = begin,
 * length up to where they start, id3v1, apev2 and problem (the other fields
 * 0).  For inputs that arrive as a stream.  As kavomad2x_find_payload. */
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_find_end_tags(kavomad2x_read_fn read, void *user, uint64_t begin,
                                                             uint64_t end, kavomad2x_payload *payload);
/* The whole size of the ID3v2 tag whose 10-byte header is at data (header,
 * body and footer), 0 when those bytes are no ID3v2 header or size < 10. */
KAVOMAD2X_API uint64_t KAVOMAD2X_CALL kavomad2x_id3v2_size(const uint8_t *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KAVOMAD2X_H */
