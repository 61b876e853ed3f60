/*
 * kavomad2_speed: decodes Layer I/II streams held in memory with kavomad2 at
 * every kernel level, both arithmetics, and with the peer decoders, all in
 * one process, the decoders interleaved round by round, and prints the median
 * microseconds per frame as one table.
 *
 *   kavomad2_speed [--contract LIB.so] [--extended LIB.so] [--levels scalar,sse2,avx2,avx512]
 *                  [--reps N] [--warmup N] [--cpu K] [--clock mono|cpu]
 *                  [--decoders NAME,...] FILE...
 *
 * The kernel level of a kavomad2 library is chosen once per loaded copy, from
 * KAVOMAD2_SIMD at its first decode call.  So each level gets its own copy of
 * the library file (a temporary file, loaded with dlopen and removed at once),
 * loaded and primed with KAVOMAD2_SIMD set to that level: every level of both
 * libraries lives in this one process.  Decoders:
 *
 *   contract-LEVEL  libkavomad2 (kavomad2.h) driven frame by frame through its
 *                   three functions (on status 0 continue at input; on NEED_DATA
 *                   or NO_SYNC stop; on any other status skip one byte)
 *   precise-LEVEL   libkavomad2x (kavomad2x.h) with the precise arithmetic,
 *                   every tolerance on, going on at result.next
 *   mpg123-s16      libmpg123, 16-bit output, the CPU path it picks itself
 *   mpg123-f32      libmpg123, 32-bit float output
 *   lavc-mp2        libavcodec's fixed-point decoder (mp1/mp2), 16-bit, one thread
 *   lavc-mp2float   libavcodec's float decoder (mp1float/mp2float), float output
 *   libmad          libmad, rounded to 16 bits
 *
 * The peers exist when the program was built with them (pkg-config found
 * libmpg123, libavcodec and libmad).  Float outputs are left as float.  The
 * first run of each decoder (a warm-up one, unless --warmup 0) hashes its PCM: the contract's levels
 * must agree with each other, and so must the precise path's (HASH lines
 * otherwise).  Guard zones behind each state and output buffer are checked
 * after every run.  Output: a RESULT line per decoder and file (median,
 * minimum and maximum ns per frame), then the table.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <math.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "kavomad2.h"
#include "kavomad2x.h"

#ifdef KAVOMAD2_BENCH_PEERS
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <mad.h>
#include <mpg123.h>
#endif

#ifndef KAVOMAD2_CONTRACT_LIB
#define KAVOMAD2_CONTRACT_LIB ""
#endif
#ifndef KAVOMAD2_EXTENDED_LIB
#define KAVOMAD2_EXTENDED_LIB ""
#endif

#define GUARD_BYTES 4096
#define GUARD_PAT 0x5A
#define IN_PAD 64 /* >= AV_INPUT_BUFFER_PADDING_SIZE and MAD_BUFFER_GUARD */
/* Bounds both `decs` and the columns of a table row. The default choice fills at most 12: three
   contract levels, four precise ones and five peers. add() drops what goes beyond the limit
   without a word. */
#define MAX_DEC 16

/* The initialiser is positional, so its values must stay in the order of the fields. A NULL
   `levels` means the built-in list, a NULL `decoders` means all of them, and cpu -1 means no
   pinning. */
static struct {
    const char *contract_lib, *extended_lib, *levels, *decoders;
    int reps, warmup, cpu;
    clockid_t clock;
} opt = {KAVOMAD2_CONTRACT_LIB, KAVOMAD2_EXTENDED_LIB, NULL, NULL, 7, 1, -1, CLOCK_MONOTONIC};

/* `data` belongs to the stream and bench_file frees it; `base` points into the command-line
   argument and is not freed. */
typedef struct {
    const char *base;
    uint8_t *data; /* len bytes followed by IN_PAD zero bytes */
    size_t len;
    int layer, rate, channels, kbps, mode; /* from the first header */
} stream_t;

/* `errors` counts what a decoder rejected. `anomalies` counts frames the decoder reported without
   moving on and runs after which a guard zone was found written. A `hash` of 0 means that nothing
   has been hashed yet. */
typedef struct {
    uint64_t frames, samples, errors, anomalies;
    uint64_t hash; /* FNV-1a of the PCM bytes, when hashing */
    int hashing;
} run_result;

struct decoder;
typedef int64_t (*run_fn)(struct decoder *, const stream_t *, run_result *);

/* One column of the table. What `ctx` means is up to `run`: a kvlib for the kavomad2 entries, a
   null or non-null flag for float output with mpg123 and libavcodec. `ns` holds the recorded times
   of the current file, `nruns` of them, and `res` the result of its first run, against which the
   later ones are compared. */
typedef struct decoder {
    char name[32];
    char impl[64];
    run_fn run;
    void *ctx;
    int64_t *ns;
    int nruns;
    run_result res;
    int res_set, res_varies;
} decoder;

static decoder decs[MAX_DEC];
static int ndec;

/* Under --clock cpu this is the processor time of the calling thread, so the time spent waiting
   for the processor does not count. */
static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(opt.clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* Carries on from the value left by the previous call, so hashing a stream frame by frame gives
   the same result as hashing it in one piece; how a decoder cuts its output does not matter. */
static void hash_bytes(run_result *r, const void *p, size_t n) {
    const uint8_t *b = p;
    uint64_t h = r->hash ? r->hash : 1469598103934665603ULL;
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ULL;
    r->hash = h;
}

static int16_t clip16(long v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

/* ------------------------------------------------------------------ */
/* streams                                                              */

static const int BR[2][16] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
                              {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}};
/* Indexed by the two-bit rate field of an MPEG-1 header. The value 3 has no entry, and load_stream
   rejects it before the lookup. */
static const int FSTAB[3] = {44100, 48000, 32000};

/* Reads the whole file and describes it from the first plausible header. Returns 0, or -1 after
   printing the reason. On success the caller owns s->data. */
static int load_stream(const char *path, stream_t *s) {
    memset(s, 0, sizeof *s);
    const char *b = strrchr(path, '/');
    s->base = b ? b + 1 : path;
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "kavomad2_speed: %s: %s\n", path, strerror(errno));
        return -1;
    }
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    s->len = n > 0 ? (size_t)n : 0;
    /* calloc makes the IN_PAD bytes behind the stream zero: run_mad passes part of them to libmad,
       and parsers may read a little past the end. */
    s->data = calloc(1, s->len + IN_PAD);
    if (!s->data || fread(s->data, 1, s->len, f) != s->len) {
        fprintf(stderr, "kavomad2_speed: %s: read failed\n", path);
        fclose(f);
        return -1;
    }
    fclose(f);
    /* Takes the first four bytes that look like a header, without checking that another follows a
       frame later. The fields serve the printed description, and the layer also picks the
       libavcodec decoder; kavomad2, mpg123 and libmad read the headers for themselves. */
    for (size_t i = 0; i + 4 <= s->len; i++) {
        const uint8_t *p = s->data + i;
        if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) continue;
        /* For the bytes FF FD C4 the fields are id 1, layer code 2, bit rate index 12 and rate
           index 1: Layer II, 256 kbit/s, 48000 Hz. */
        int id = (p[1] >> 3) & 1, lc = (p[1] >> 1) & 3, bri = p[2] >> 4, sfi = (p[2] >> 2) & 3;
        if (id != 1 || (lc != 3 && lc != 2) || bri == 15 || sfi == 3) continue;
        s->layer = 4 - lc;
        s->kbps = BR[s->layer - 1][bri];
        s->rate = FSTAB[sfi];
        s->mode = p[3] >> 6;
        s->channels = s->mode == 3 ? 1 : 2;
        return 0;
    }
    fprintf(stderr, "kavomad2_speed: %s: no MPEG-1 Layer I/II header found\n", path);
    return -1;
}

/* ------------------------------------------------------------------ */
/* kavomad2: one loaded copy of a library per kernel level              */

typedef int32_t(KAVOMAD2_CALL *init_fn)(decoder_state *, frame_header *);
/* These types repeat the declarations of the two headers by hand. dlsym gives untyped pointers, so
   the compiler cannot notice when a signature here falls behind its header. */
typedef int32_t(KAVOMAD2_CALL *decode_fn)(decode_io *, decoder_state *, frame_header *);
typedef void(KAVOMAD2_CALL *exit_fn)(decoder_state *);
typedef int32_t (*x_init_fn)(kavomad2x_state *);
typedef void (*x_options_fn)(kavomad2x_options *);
typedef int32_t (*x_decode_fn)(kavomad2x_state *, const kavomad2x_options *, const uint8_t *, size_t, int16_t *, size_t,
                               kavomad2x_result *);

/* Either the first three pointers are set or the three x_ ones, depending on the kind of library;
   the others stay null. The buffers are allocated once per copy and reused by each run. */
typedef struct {
    init_fn init;
    decode_fn decode;
    exit_fn exit;
    x_init_fn x_init;
    x_options_fn x_options;
    x_decode_fn x_decode;
    uint8_t *state_mem, *hdr_mem, *out_mem; /* each followed by a guard zone */
    size_t state_size;
} kvlib;

/* A second dlopen of the same file would return the copy already loaded, with its level already
   chosen, so each call loads a new temporary file. Returns the handle, or NULL after a failure.
   The handle is not closed, as the function pointers taken from it are used until the program
   ends. */
static void *load_copy(const char *path, const char *level) {
    char tmp[] = "/tmp/kavomad2_speed_XXXXXX";
    int out = mkstemp(tmp), in = open(path, O_RDONLY);
    struct stat st;
    void *dl = NULL;
    if (out >= 0 && in >= 0 && fstat(in, &st) == 0) {
        off_t at = 0;
        /* sendfile may move less than it was asked for and advances `at` itself, so the loop goes
           on until the whole file is over or a call moves nothing. A short copy is not loaded. */
        while (at < st.st_size && sendfile(out, in, &at, (size_t)(st.st_size - at)) > 0) {
        }
        if (at == st.st_size) {
            /* Set before the library is loaded and left set on return, because the level is read
               later, at the first decode call in kavo_load. */
            setenv("KAVOMAD2_SIMD", level, 1);
            /* RTLD_LOCAL keeps the symbols of one copy out of the lookup of the next ones, which
               define the same names. */
            dl = dlopen(tmp, RTLD_NOW | RTLD_LOCAL);
            if (!dl) fprintf(stderr, "kavomad2_speed: dlopen %s: %s\n", path, dlerror());
        }
    } else {
        fprintf(stderr, "kavomad2_speed: cannot copy %s: %s\n", path, strerror(errno));
    }
    if (in >= 0) close(in);
    /* The file can go at once: a mapped library stays usable after its name is removed. */
    if (out >= 0) {
        close(out);
        unlink(tmp);
    }
    return dl;
}

/* Refills the zones before each run, so that damage is reported for the run that did it and not
   again for the following ones. */
static void arm_guards(kvlib *k) {
    memset(k->state_mem + k->state_size, GUARD_PAT, GUARD_BYTES);
    memset(k->hdr_mem + sizeof(frame_header), GUARD_PAT, GUARD_BYTES);
    memset(k->out_mem + KAVOMAD2_MAX_FRAME_BYTES, GUARD_PAT, GUARD_BYTES);
}

/* Returns 1 while each byte of the three zones still has the pattern. A stray write of that very
   value would go unnoticed. */
static int guards_intact(const kvlib *k) {
    const uint8_t *g[3] = {k->state_mem + k->state_size, k->hdr_mem + sizeof(frame_header),
                           k->out_mem + KAVOMAD2_MAX_FRAME_BYTES};
    for (int z = 0; z < 3; z++)
        for (int i = 0; i < GUARD_BYTES; i++)
            if (g[z][i] != GUARD_PAT) return 0;
    return 1;
}

/* Loads the library at `path` for `level` and fixes the copy's level by one
 * decode call (of input that holds no frame) while KAVOMAD2_SIMD names it. */
static kvlib *kavo_load(const char *path, const char *level, int extended) {
    void *dl = load_copy(path, level);
    if (!dl) return NULL;
    kvlib *k = calloc(1, sizeof *k);
    k->state_size = extended ? sizeof(kavomad2x_state) : sizeof(decoder_state);
    /* aligned_alloc wants a size that is a multiple of the alignment, so the sum is rounded up to
       64. A state of 1000 bytes needs 5096 with its guard zone and gets 5120. */
    k->state_mem = aligned_alloc(64, (k->state_size + GUARD_BYTES + 63) / 64 * 64);
    k->hdr_mem = malloc(sizeof(frame_header) + GUARD_BYTES);
    k->out_mem = aligned_alloc(64, KAVOMAD2_MAX_FRAME_BYTES + GUARD_BYTES);
    /* Eight zero bytes, which hold no sync word: the priming call cannot find a frame in them. */
    static const uint8_t nothing[8];
    if (extended) {
        k->x_init = (x_init_fn)dlsym(dl, "kavomad2x_init");
        k->x_options = (x_options_fn)dlsym(dl, "kavomad2x_default_options");
        k->x_decode = (x_decode_fn)dlsym(dl, "kavomad2x_decode");
        if (!k->x_init || !k->x_options || !k->x_decode) {
            fprintf(stderr, "kavomad2_speed: %s lacks the kavomad2x_* functions\n", path);
            return NULL;
        }
        kavomad2x_result res;
        k->x_init((kavomad2x_state *)k->state_mem);
        /* The status is of no interest: the call is made for its side effect of fixing the level. */
        k->x_decode((kavomad2x_state *)k->state_mem, NULL, nothing, sizeof nothing, (int16_t *)k->out_mem,
                    KAVOMAD2X_MAX_FRAME_SAMPLES, &res);
    } else {
        k->init = (init_fn)dlsym(dl, "KavoMPEGAudioDecode2Init");
        k->decode = (decode_fn)dlsym(dl, "KavoMPEGAudioDecode2");
        k->exit = (exit_fn)dlsym(dl, "KavoMPEGAudioDecode2Exit");
        if (!k->init || !k->decode || !k->exit) {
            fprintf(stderr, "kavomad2_speed: %s lacks the KavoMPEGAudioDecode2* functions\n", path);
            return NULL;
        }
        decoder_state *st = (decoder_state *)k->state_mem;
        frame_header *hdr = (frame_header *)k->hdr_mem;
        decode_io io = {0};
        /* Priming follows the full order of init, decode and exit; run_contract starts again with
           its own init, so nothing of this call carries over. */
        k->init(st, hdr);
        io.input = nothing;
        io.output = (int16_t *)k->out_mem;
        io.input_bits = (int32_t)(8 * sizeof nothing);
        k->decode(&io, st, hdr);
        k->exit(st);
    }
    return k;
}

/* Decodes the stream once and returns the nanoseconds spent in the decode loop. Arming and
   checking the guards, init and exit lie outside the measured span. The caller passes a zeroed
   result with `hashing` set as wanted. */
static int64_t run_contract(decoder *d, const stream_t *s, run_result *r) {
    kvlib *k = d->ctx;
    decoder_state *st = (decoder_state *)k->state_mem;
    frame_header *hdr = (frame_header *)k->hdr_mem;
    int16_t *out = (int16_t *)k->out_mem;
    arm_guards(k);
    k->init(st, hdr);
    const uint8_t *base = s->data;
    size_t len = s->len, pos = 0;
    decode_io io;
    int64_t t0 = now_ns();
    while (pos < len) {
        size_t rem = len - pos;
        /* The decoder writes to this structure, so all its fields are set again before each call. */
        io.input = base + pos;
        io.output = out;
        io.output_bytes = 0;
        io.status = 0;
        io.input_bit_offset = 0;
        io.bits_used = 0;
        /* The bit count is a signed 32-bit number. More than 268435455 remaining bytes are offered
           as 2147483640 bits, the largest whole number of bytes that fits; the next call offers
           the rest from its own position. */
        io.input_bits = rem > (size_t)(INT32_MAX / 8) ? (INT32_MAX / 8) * 8 : (int32_t)(rem * 8);
        k->decode(&io, st, hdr);
        if (io.status == STATUS_OK) {
            if (io.input <= base + pos) { /* a free-format frame: no length to advance by */
                /* Stepping one byte guarantees progress. The frame is noted as an anomaly and is
                   neither counted nor hashed. */
                r->anomalies++;
                pos++;
                continue;
            }
            r->frames++;
            r->samples += (uint64_t)io.output_bytes / 2;
            if (r->hashing) hash_bytes(r, out, (size_t)io.output_bytes);
            /* Keeps `pos` within the stream even if the decoder reports a position past its end;
               the loop test then ends the run. */
            pos = (size_t)(io.input - base) > len ? len : (size_t)(io.input - base);
        } else if (io.status == STATUS_NEED_DATA || io.status == STATUS_NO_SYNC) {
            break;
        } else {
            /* Counts each byte skipped, not each damaged place: a gap of ten bytes can add up to
               ten errors. */
            r->errors++;
            pos++;
        }
    }
    int64_t t1 = now_ns();
    k->exit(st);
    if (!guards_intact(k)) {
        printf("WARN %s: %s: a guard zone behind the state, header or output was written\n", d->name, s->base);
        r->anomalies++;
    }
    return t1 - t0;
}

/* The counterpart of run_contract for the extended interface: it returns the time of the decode
   loop alone, and all options but the arithmetic keep the library's defaults. */
static int64_t run_precise(decoder *d, const stream_t *s, run_result *r) {
    kvlib *k = d->ctx;
    kavomad2x_state *st = (kavomad2x_state *)k->state_mem;
    int16_t *out = (int16_t *)k->out_mem;
    kavomad2x_options o;
    kavomad2x_result res;
    arm_guards(k);
    k->x_init(st);
    k->x_options(&o);
    o.arithmetic = KAVOMAD2X_ARITHMETIC_PRECISE;
    size_t at = 0;
    int64_t t0 = now_ns();
    while (at < s->len) {
        int32_t rc = k->x_decode(st, &o, s->data + at, s->len - at, out, KAVOMAD2X_MAX_FRAME_SAMPLES, &res);
        if (rc == KAVOMAD2X_OK) {
            /* Samples over both channels, as the other runners count them; bench_file compares
               these totals. */
            size_t n = (size_t)res.samples_per_channel * (size_t)res.channels;
            r->frames++;
            r->samples += n;
            if (r->hashing) hash_bytes(r, out, 2 * n);
        } else if (rc == KAVOMAD2X_NO_SYNC || rc == KAVOMAD2X_BAD_ARGUMENT) {
            break;
        } else if (rc != KAVOMAD2X_NEED_DATA) {
            r->errors++;
        }
        /* A `next` of 0 would repeat the same call for ever, so then one byte is skipped. */
        at += res.next ? (size_t)res.next : 1;
    }
    int64_t t1 = now_ns();
    if (!guards_intact(k)) {
        printf("WARN %s: %s: a guard zone behind the state or output was written\n", d->name, s->base);
        r->anomalies++;
    }
    return t1 - t0;
}

/* ------------------------------------------------------------------ */
/* peers                                                                */

#ifdef KAVOMAD2_BENCH_PEERS

/* float output hashed as the 16-bit PCM it rounds to */
static void hash_float(run_result *r, const float *f, size_t n) {
    /* Full scale 1.0 becomes 32768 and is clipped to 32767, while -1.0 becomes -32768 and fits.
       Each sample is hashed on its own, which gives the same value as hashing the whole converted
       block. */
    for (size_t i = 0; i < n; i++) {
        int16_t s = clip16(lrintf(f[i] * 32768.0f));
        hash_bytes(r, &s, 2);
    }
}

/* A read position over a stream in memory, which lets mpg123 read without file access during the
   timed loop. It does not own the bytes. */
typedef struct {
    const uint8_t *p;
    size_t len, pos;
} memrd;

/* Copies at most what is left; at the end of the stream it returns 0, which mpg123 takes as the
   end of the file. */
static mpg123_ssize_t mr_read(void *h, void *buf, size_t n) {
    memrd *m = h;
    size_t left = m->len - m->pos;
    if (n > left) n = left;
    memcpy(buf, m->p + m->pos, n);
    m->pos += n;
    return (mpg123_ssize_t)n;
}

/* Returns the new position, or -1 for a target before the start or behind the end, and then leaves
   the position as it was. */
static off_t mr_seek(void *h, off_t off, int whence) {
    memrd *m = h;
    off_t np = whence == SEEK_SET ? off : whence == SEEK_CUR ? (off_t)m->pos + off : (off_t)m->len + off;
    if (np < 0 || np > (off_t)m->len) return -1;
    m->pos = (size_t)np;
    return np;
}

/* ctx: (void *)1 for float output */
static int64_t run_mpg123(decoder *d, const stream_t *s, run_result *r) {
    /* A new handle is made for each run, so no decoder state passes from one run to the next.
       Creating and opening it happens before the clock starts. */
    int is_float = d->ctx != NULL, err = 0;
    mpg123_handle *mh = mpg123_new(NULL, &err);
    if (!mh) {
        fprintf(stderr, "kavomad2_speed: mpg123_new: %s\n", mpg123_plain_strerror(err));
        exit(1);
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    /* Without this mpg123 could convert to another rate, and the sample counts and the work would
       no longer match those of the other decoders. */
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
    /* Clears the accepted formats, so that the loop below allows exactly one encoding at each rate
       and the output cannot come in another one. */
    mpg123_format_none(mh);
    const long *rates;
    size_t nr;
    mpg123_rates(&rates, &nr);
    for (size_t i = 0; i < nr; i++)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, is_float ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16);
    /* The callbacks have to be in place before the handle is opened. No cleanup function is given
       because `m` lives on this stack frame. */
    mpg123_replace_reader_handle(mh, mr_read, mr_seek, NULL);
    memrd m = {s->data, s->len, 0};
    if (mpg123_open_handle(mh, &m) != MPG123_OK) {
        fprintf(stderr, "kavomad2_speed: mpg123_open_handle: %s\n", mpg123_strerror(mh));
        exit(1);
    }
    off_t num;
    unsigned char *audio;
    size_t bytes;
    const size_t sample_bytes = is_float ? 4 : 2;
    int64_t t0 = now_ns();
    for (;;) {
        int ret = mpg123_decode_frame(mh, &num, &audio, &bytes);
        if (ret == MPG123_OK) {
            /* A call may succeed without delivering audio; such a call is not a frame. */
            if (bytes) {
                r->frames++;
                r->samples += bytes / sample_bytes;
                if (r->hashing && is_float) hash_float(r, (const float *)audio, bytes / 4);
                if (r->hashing && !is_float) hash_bytes(r, audio, bytes);
            }
        } else if (ret == MPG123_DONE) {
            break;
        } else if (ret != MPG123_NEW_FORMAT) {
            r->errors++;
            /* Other failures are counted and decoding goes on, but after the general error code
               another call is not tried. */
            if (ret == MPG123_ERR) break;
        }
    }
    int64_t t1 = now_ns();
    /* The name of the CPU path must be fetched while the handle still exists; it overwrites the
       empty text given to add(). */
    snprintf(d->impl, sizeof d->impl, "%s", mpg123_current_decoder(mh));
    mpg123_close(mh);
    mpg123_delete(mh);
    return t1 - t0;
}

/* Rounds and clips one libmad sample to 16 bits. The value has 28 fractional bits and 13 are
   dropped, so half of the last kept bit, 1 << 12, is added first. 0.5 is 1 << 27 and gives 16384;
   1.0 is first limited to MAD_F_ONE - 1 and gives 32767 instead of wrapping to a negative number. */
static inline int16_t mad_to16(mad_fixed_t v) {
    v += 1L << (MAD_F_FRACBITS - 16); /* round */
    if (v >= MAD_F_ONE) v = MAD_F_ONE - 1;
    else if (v < -MAD_F_ONE) v = -MAD_F_ONE;
    return (int16_t)(v >> (MAD_F_FRACBITS + 1 - 16));
}

/* The conversion to 16-bit interleaved samples is inside the timed loop, since libmad itself
   delivers wider fixed-point values, one array per channel. */
static int64_t run_mad(decoder *d, const stream_t *s, run_result *r) {
    (void)d;
    static int16_t out[1152 * 2];
    struct mad_stream ms;
    struct mad_frame mf;
    struct mad_synth sy;
    mad_stream_init(&ms);
    mad_frame_init(&mf);
    mad_synth_init(&sy);
    /* the zero bytes after the stream let the last frame decode */
    mad_stream_buffer(&ms, s->data, s->len + MAD_BUFFER_GUARD);
    int64_t t0 = now_ns();
    for (;;) {
        if (mad_frame_decode(&mf, &ms) == -1) {
            /* This error means that the buffer holds no further whole frame: the normal end of a
               stream. */
            if (ms.error == MAD_ERROR_BUFLEN) break;
            if (MAD_RECOVERABLE(ms.error)) {
                /* Losing sync in the zero bytes behind the stream is expected and not counted as
                   an error; losing it earlier is. */
                if (!(ms.error == MAD_ERROR_LOSTSYNC && ms.this_frame >= s->data + s->len)) r->errors++;
                continue;
            }
            r->errors++;
            break;
        }
        mad_synth_frame(&sy, &mf);
        unsigned n = sy.pcm.length, ch = sy.pcm.channels;
        const mad_fixed_t *L = sy.pcm.samples[0], *R = sy.pcm.samples[1];
        if (ch == 2)
            for (unsigned i = 0; i < n; i++) {
                out[2 * i] = mad_to16(L[i]);
                out[2 * i + 1] = mad_to16(R[i]);
            }
        else
            for (unsigned i = 0; i < n; i++) out[i] = mad_to16(L[i]);
        r->frames++;
        r->samples += (uint64_t)n * ch;
        if (r->hashing) hash_bytes(r, out, 2 * (size_t)n * ch);
    }
    int64_t t1 = now_ns();
    mad_synth_finish(&sy);
    mad_frame_finish(&mf);
    mad_stream_finish(&ms);
    return t1 - t0;
}

/* Counts one decoded frame and, in the hashing run, hashes its samples in the layout libavcodec
   chose. The early return keeps the other runs free of this work. */
static void lavc_frame_out(AVFrame *fr, run_result *r) {
    int n = fr->nb_samples, ch = fr->ch_layout.nb_channels;
    r->frames++;
    r->samples += (uint64_t)n * ch;
    if (!r->hashing) return;
    switch (fr->format) {
        case AV_SAMPLE_FMT_S16: hash_bytes(r, fr->data[0], 2 * (size_t)n * ch); break;
        case AV_SAMPLE_FMT_FLT: hash_float(r, (const float *)fr->data[0], (size_t)n * ch); break;
        case AV_SAMPLE_FMT_S16P:
            /* Planar output has one array per channel. Taking sample i of each channel before
               sample i + 1 gives the interleaved order of the packed formats, so both layouts hash
               alike. */
            for (int i = 0; i < n; i++)
                for (int c = 0; c < ch; c++) hash_bytes(r, (const int16_t *)fr->data[c] + i, 2);
            break;
        case AV_SAMPLE_FMT_FLTP:
            for (int i = 0; i < n; i++)
                for (int c = 0; c < ch; c++) hash_float(r, (const float *)fr->data[c] + i, 1);
            break;
        default: fprintf(stderr, "kavomad2_speed: unexpected libavcodec sample format %d\n", fr->format); exit(1);
    }
}

/* Sends one packet and fetches all the frames it yields. EAGAIN then means that the decoder wants
   more input and EOF that it is drained; other codes count as errors. A null packet starts the
   draining. */
static void lavc_decode_pkt(AVCodecContext *ctx, AVPacket *pkt, AVFrame *fr, run_result *r) {
    int ret = avcodec_send_packet(ctx, pkt);
    if (ret < 0 && ret != AVERROR_EOF) r->errors++;
    while ((ret = avcodec_receive_frame(ctx, fr)) >= 0) lavc_frame_out(fr, r);
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) r->errors++;
}

/* ctx: (void *)1 for the float decoder; the parser splits the stream inside
 * the timed loop, as a host would */
static int64_t run_lavc(decoder *d, const stream_t *s, run_result *r) {
    int is_float = d->ctx != NULL;
    /* libavcodec has one decoder per layer and arithmetic, so the layer found by load_stream
       decides the name. */
    const char *cname = s->layer == 1 ? (is_float ? "mp1float" : "mp1") : (is_float ? "mp2float" : "mp2");
    const AVCodec *c = avcodec_find_decoder_by_name(cname);
    if (!c) {
        fprintf(stderr, "kavomad2_speed: no libavcodec decoder %s\n", cname);
        exit(1);
    }
    AVCodecContext *ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    /* A request that the decoder is free to ignore; lavc_frame_out therefore goes by the format of
       each frame. */
    ctx->request_sample_fmt = is_float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    if (avcodec_open2(ctx, c, NULL) < 0) {
        fprintf(stderr, "kavomad2_speed: avcodec_open2 %s failed\n", cname);
        exit(1);
    }
    AVCodecParserContext *pc = av_parser_init(c->id);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *fr = av_frame_alloc();
    snprintf(d->impl, sizeof d->impl, "%s", cname);
    size_t pos = 0;
    int64_t t0 = now_ns();
    for (;;) {
        uint8_t *pd;
        /* The parser takes an int, so longer remainders are offered in pieces. At the end of the
           stream the length is 0, which makes the parser hand out the last frame it still holds. */
        int ps, inl = pos < s->len ? (int)(s->len - pos > INT_MAX ? INT_MAX : s->len - pos) : 0;
        int used =
            av_parser_parse2(pc, ctx, &pd, &ps, inl ? s->data + pos : NULL, inl, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            r->errors++;
            break;
        }
        pos += (size_t)used;
        if (ps > 0) {
            pkt->data = pd;
            pkt->size = ps;
            /* The loop ends on a call that had no input and gave no packet; ending as soon as the
               input is used up would lose the frame the parser still holds. */
            lavc_decode_pkt(ctx, pkt, fr, r);
        } else if (!inl) {
            break;
        }
    }
    lavc_decode_pkt(ctx, NULL, fr, r); /* drain */
    int64_t t1 = now_ns();
    av_frame_free(&fr);
    av_packet_free(&pkt);
    av_parser_close(pc);
    avcodec_free_context(&ctx);
    return t1 - t0;
}

#endif /* KAVOMAD2_BENCH_PEERS */

/* ------------------------------------------------------------------ */
/* the run                                                              */

static int wanted(const char *name) {
    /* Matches whole names of the comma-separated list, or a prefix that ends in '-'. With
       "precise-,libmad" the names precise-avx2 and libmad are chosen and mpg123-s16 is not;
       "precise" without the dash matches nothing. */
    if (!opt.decoders) return 1;
    size_t n = strlen(name);
    for (const char *p = opt.decoders; *p;) {
        const char *e = strchr(p, ',');
        size_t l = e ? (size_t)(e - p) : strlen(p);
        if (l == n && !strncmp(p, name, n)) return 1;
        /* a prefix ending in '-' selects a family: contract-, precise-, mpg123- */
        if (l > 0 && p[l - 1] == '-' && !strncmp(p, name, l)) return 1;
        /* Steps over the item and over its comma if there is one, so that the last item leaves `p`
           on the terminating zero. */
        p += l + (e != NULL);
    }
    return 0;
}

/* Appends a decoder if it is wanted and there is room. Both texts are copied, so the caller may
   pass a local buffer, while `ctx` is kept as a pointer and has to live as long as the program. */
static void add(const char *name, run_fn run, void *ctx, const char *impl) {
    if (ndec == MAX_DEC || !wanted(name)) return;
    decoder *d = &decs[ndec++];
    snprintf(d->name, sizeof d->name, "%s", name);
    snprintf(d->impl, sizeof d->impl, "%s", impl);
    d->run = run;
    d->ctx = ctx;
}

/* Keeps a level out that this processor cannot run. SSE2 belongs to every x86-64 processor and
   needs no test; on other platforms scalar is the only level. An unknown name gives 0 as well, so
   a misspelt level ends in the NOTE line of the caller. */
static int level_runs_here(const char *level) {
    if (!strcmp(level, "scalar")) return 1;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!strcmp(level, "sse2")) return 1;
    if (!strcmp(level, "avx2")) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    /* (the library checks the system's support of the registers too) */
    if (!strcmp(level, "avx512"))
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512f");
#endif
    return 0;
}

static void add_kavomad2(void) {
    char levels[128];
    snprintf(levels, sizeof levels, "%s", opt.levels ? opt.levels : "scalar,sse2,avx2,avx512");
    char *save = NULL;
    const char *kinds[2] = {"contract", "precise"};
    const char *libs[2] = {opt.contract_lib, opt.extended_lib};
    for (int kind = 0; kind < 2; kind++) {
        /* A kind without a library path is passed over, so one of the two libraries is enough. */
        if (!libs[kind] || !*libs[kind]) continue;
        char copy[128];
        /* strtok_r cuts up the string it walks, so each kind works on its own copy of the list. */
        memcpy(copy, levels, sizeof copy);
        for (char *lv = strtok_r(copy, ",", &save); lv; lv = strtok_r(NULL, ",", &save)) {
            char name[32];
            snprintf(name, sizeof name, "%s-%s", kinds[kind], lv);
            /* Asked before loading as well as in add(), so that no library is copied and primed
               for a column nobody wants. */
            if (!wanted(name)) continue;
            /* the contract has no AVX-512 kernels: its avx512 level is its avx2 one */
            if (kind == 0 && !strcmp(lv, "avx512") && !opt.levels) continue;
            if (!level_runs_here(lv)) {
                printf("NOTE %s: this processor (or platform) has no %s level: left out\n", name, lv);
                continue;
            }
            kvlib *k = kavo_load(libs[kind], lv, kind == 1);
            if (!k) exit(1);
            add(name, kind ? run_precise : run_contract, k, lv);
        }
    }
    /* By now each copy has fixed its level in its priming call, so the variable is no longer
       needed and is not left behind for the peers. */
    unsetenv("KAVOMAD2_SIMD");
}

/* Compares instead of subtracting: a 64-bit difference cut down to int could have the wrong sign. */
static int cmp_i64(const void *a, const void *b) {
    int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
    return x < y ? -1 : x > y;
}

/* Median, minimum and maximum of the recorded runs. It sorts a copy, so d->ns stays in the order
   of the rounds. The local array is why main() limits --reps to 255, and n must be at least 1,
   which the caller checks. With an even count the two middle values are averaged: 1, 2, 4, 9 give
   3. */
static void stats(decoder *d, double *med, int64_t *mn, int64_t *mx) {
    int64_t v[256];
    int n = d->nruns;
    memcpy(v, d->ns, (size_t)n * sizeof *v);
    qsort(v, (size_t)n, sizeof *v, cmp_i64);
    *med = n % 2 ? (double)v[n / 2] : 0.5 * ((double)v[n / 2 - 1] + (double)v[n / 2]);
    *mn = v[0];
    *mx = v[n - 1];
}

/* Runs a decoder once over the stream. The first run of a file hashes the PCM and becomes the
   reference; later ones skip the hashing and only their counts are compared. With --warmup 0 that
   first run is also recorded, so its time includes the hashing. */
static void one_run(decoder *d, const stream_t *s, int record) {
    run_result r;
    memset(&r, 0, sizeof r);
    r.hashing = !d->res_set;
    int64_t t = d->run(d, s, &r);
    if (!d->res_set) {
        d->res = r;
        d->res_set = 1;
    } else if (r.frames != d->res.frames || r.samples != d->res.samples || r.errors != d->res.errors) {
        d->res_varies = 1;
    }
    if (record) d->ns[d->nruns++] = t;
}

typedef struct {
    char file[96];
    double us[MAX_DEC]; /* median microseconds per frame, < 0 when absent */
} row_t;

static row_t *rows;
static int nrows;

/* Returns NULL for a decoder that was not chosen or not built in; us_of turns that into an absent
   value. */
static const decoder *find(const char *name) {
    for (int i = 0; i < ndec; i++)
        if (!strcmp(decs[i].name, name)) return &decs[i];
    return NULL;
}

/* every decoder of a family (contract-, precise-) gives the same PCM */
static void check_family(const char *prefix, const stream_t *s) {
    /* The first member in the order of `decs` is the reference, so one odd level there makes all
       the others show up as differing. A family with one member or none prints nothing. */
    const decoder *first = NULL;
    for (int i = 0; i < ndec; i++) {
        if (strncmp(decs[i].name, prefix, strlen(prefix))) continue;
        if (!first) {
            first = &decs[i];
        } else if (decs[i].res.hash != first->res.hash || decs[i].res.frames != first->res.frames) {
            printf("HASH file=%s %s=%016" PRIx64 " (%" PRIu64 " frames) differs from %s=%016" PRIx64 "\n", s->base,
                   decs[i].name, decs[i].res.hash, decs[i].res.frames, first->name, first->res.hash);
        }
    }
}

/* Measures one file with all decoders: it resets their results, does the warm-up and the timed
   rounds, checks that the outputs agree, and adds a row to the table. A file that cannot be read
   or has no suitable header ends the program. */
static void bench_file(const char *path) {
    stream_t s;
    if (load_stream(path, &s)) exit(1);
    static const char *modes[] = {"stereo", "joint stereo", "dual channel", "mono"};
    printf("== %s: %zu bytes, Layer %d, %d Hz, %s, %d kbit/s\n", s.base, s.len, s.layer, s.rate, modes[s.mode], s.kbps);
    /* Times and reference results belong to one file; clearing `res_set` makes the next run hash
       again. */
    for (int i = 0; i < ndec; i++) {
        decs[i].nruns = 0;
        decs[i].res_set = decs[i].res_varies = 0;
        free(decs[i].ns);
        /* One more than needed, so that --reps 0 does not ask for an allocation of zero bytes. */
        decs[i].ns = calloc((size_t)opt.reps + 1, sizeof(int64_t));
    }
    for (int w = 0; w < opt.warmup; w++)
        for (int i = 0; i < ndec; i++) one_run(&decs[i], &s, 0);
    /* rounds interleaved across decoders, so that the machine's drifts
       spread over all of them */
    for (int k = 0; k < opt.reps; k++)
        for (int i = 0; i < ndec; i++) one_run(&decs[i], &s, 1);
    check_family("contract-", &s);
    check_family("precise-", &s);

    /* One row per file. The rows are kept until print_table at the end, and the name is copied
       into the row. */
    rows = realloc(rows, (size_t)(nrows + 1) * sizeof *rows);
    row_t *row = &rows[nrows++];
    snprintf(row->file, sizeof row->file, "%s", s.base);
    for (int i = 0; i < ndec; i++) {
        decoder *d = &decs[i];
        if (d->res_varies) printf("WARN %s: %s: frame, sample or error counts differ between runs\n", d->name, s.base);
        /* The first decoder is the yardstick for all. A difference is reported but does not drop
           the result, so a time per frame on a MISMATCH line rests on another number of frames. */
        if (d->res.frames != decs[0].res.frames || d->res.samples != decs[0].res.samples)
            printf("MISMATCH file=%s %s: %" PRIu64 " frames, %" PRIu64 " samples; %s: %" PRIu64 " frames, %" PRIu64
                   " samples\n",
                   s.base, d->name, d->res.frames, d->res.samples, decs[0].name, decs[0].res.frames,
                   decs[0].res.samples);
        if (d->res.errors || d->res.anomalies)
            printf("NOTE %s: %s: %" PRIu64 " decode errors or skips, %" PRIu64 " anomalies\n", d->name, s.base,
                   d->res.errors, d->res.anomalies);
        double med;
        int64_t mn, mx;
        /* Avoids a division by zero when nothing was decoded; the time shown is then that of the
           whole run. */
        double fr = d->res.frames ? (double)d->res.frames : 1;
        /* Stays at -1 when no run was recorded, as with --reps 0, and the table shows a dash for
           it. */
        row->us[i] = -1;
        if (!d->nruns) continue;
        stats(d, &med, &mn, &mx);
        /* From nanoseconds per run to microseconds per frame: 3,000,000 ns for 1000 frames is 3.0. */
        row->us[i] = med / fr / 1000.0;
        printf("RESULT file=%s decoder=%s impl=%s frames=%" PRIu64 " runs=%d ns_per_frame=%.1f min=%.1f max=%.1f\n",
               s.base, d->name, d->impl, d->res.frames, d->nruns, med / fr, (double)mn / fr, (double)mx / fr);
    }
    fflush(stdout);
    free(s.data);
}

/* The place of a decoder in `decs` is also its column in the row, so the pointer difference is the
   index. Gives -1 when there is no such decoder. */
static double us_of(const row_t *r, const char *name) {
    const decoder *d = find(name);
    return d ? r->us[d - decs] : -1;
}

/* the fastest of a family's levels */
static double best_of(const row_t *r, const char *prefix) {
    /* -1 until a level with a valid time is found, and returned as such when the family is absent. */
    double b = -1;
    for (int i = 0; i < ndec; i++)
        if (!strncmp(decs[i].name, prefix, strlen(prefix)) && r->us[i] > 0 && (b < 0 || r->us[i] < b)) b = r->us[i];
    return b;
}

/* Prints the rows as a Markdown table: the stream, one column per decoder, then three ratios. */
static void print_table(void) {
    printf("\nmedian µs per frame, %d rounds, decoders interleaved per round", opt.reps);
    if (opt.cpu >= 0) printf(", pinned to CPU %d", opt.cpu);
    printf("\n\n| stream |");
    for (int i = 0; i < ndec; i++) printf(" %s |", decs[i].name);
    printf(" mpg123-f32 / precise best | mpg123-s16 / contract best | libmad / contract-scalar |\n|---|");
    /* Together with the one printed above this makes ndec + 4 separators: the stream, ndec
       decoders and three ratios. It has to change with the number of ratio columns. */
    for (int i = 0; i <= ndec + 2; i++) printf("---|");
    printf("\n");
    for (int k = 0; k < nrows; k++) {
        const row_t *r = &rows[k];
        printf("| %s |", r->file);
        for (int i = 0; i < ndec; i++) r->us[i] > 0 ? printf(" %.2f |", r->us[i]) : printf(" - |");
        /* Peer time over kavomad2 time, so a value above 1 means that kavomad2 is faster: 6.0 µs
           against 3.0 µs prints 2.00. If either side is missing a dash is printed. */
        const double ratios[3][2] = {{us_of(r, "mpg123-f32"), best_of(r, "precise-")},
                                     {us_of(r, "mpg123-s16"), best_of(r, "contract-")},
                                     {us_of(r, "libmad"), us_of(r, "contract-scalar")}};
        for (int j = 0; j < 3; j++)
            ratios[j][0] > 0 && ratios[j][1] > 0 ? printf(" %.2f |", ratios[j][0] / ratios[j][1]) : printf(" - |");
        printf("\n");
    }
}

static void usage(void) {
    fprintf(stderr,
            "usage: kavomad2_speed [--contract LIB.so] [--extended LIB.so] [--levels scalar,sse2,avx2,avx512]\n"
            "                      [--reps N] [--warmup N] [--cpu K] [--clock mono|cpu]\n"
            "                      [--decoders NAME,...] FILE...\n"
            "decoders: contract-LEVEL precise-LEVEL mpg123-s16 mpg123-f32 lavc-mp2 lavc-mp2float libmad\n"
            "(a name ending in '-' selects its family)\n");
    exit(2);
}

int main(int argc, char **argv) {
    int i;
    /* Each option takes its value from the next argument. The first argument without a leading
       "--" starts the list of files, and a bare "--" allows file names that begin that way. */
    for (i = 1; i < argc && !strncmp(argv[i], "--", 2); i++) {
        const char *a = argv[i];
        if (!strcmp(a, "--")) {
            i++;
            break;
        }
        if (i + 1 >= argc) usage();
        const char *v = argv[++i];
        if (!strcmp(a, "--contract")) opt.contract_lib = v;
        else if (!strcmp(a, "--extended")) opt.extended_lib = v;
        else if (!strcmp(a, "--levels")) opt.levels = v;
        else if (!strcmp(a, "--reps")) opt.reps = atoi(v);
        else if (!strcmp(a, "--warmup")) opt.warmup = atoi(v);
        else if (!strcmp(a, "--cpu")) opt.cpu = atoi(v);
        else if (!strcmp(a, "--decoders")) opt.decoders = v;
        else if (!strcmp(a, "--clock")) opt.clock = !strcmp(v, "cpu") ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC;
        else usage();
    }
    /* At least one file is needed. No more than 255 rounds fit the array in stats(). Zero rounds
       are allowed: with a warm-up run the outputs are still compared, and no times are printed. */
    if (i >= argc || opt.reps < 0 || opt.reps > 255 || opt.warmup < 0) usage();
    /* Done before the libraries are loaded and primed, so that everything that follows runs on the
       chosen processor. A failure is reported and the program goes on unpinned. */
    if (opt.cpu >= 0) {
        cpu_set_t cs;
        CPU_ZERO(&cs);
        CPU_SET(opt.cpu, &cs);
        if (sched_setaffinity(0, sizeof cs, &cs)) perror("kavomad2_speed: sched_setaffinity");
    }
    /* The kavomad2 entries come first, so when there is one it is decs[0], to which bench_file
       compares the counts of the others. */
    add_kavomad2();
#ifdef KAVOMAD2_BENCH_PEERS
    av_log_set_level(AV_LOG_ERROR);
    add("mpg123-s16", run_mpg123, NULL, "");
    add("mpg123-f32", run_mpg123, (void *)1, "");
    add("lavc-mp2", run_lavc, NULL, "");
    add("lavc-mp2float", run_lavc, (void *)1, "");
    add("libmad", run_mad, NULL, mad_version);
    printf("peers: libmpg123 API %d, libavcodec %s, libmad %s\n", MPG123_API_VERSION, av_version_info(), mad_version);
#else
    printf("NOTE built without the peer decoders (libmpg123, libavcodec, libmad not found by pkg-config)\n");
#endif
    /* Reached when the library paths, levels and names chosen leave no decoder at all; without
       this, bench_file would have nothing to run or compare. */
    if (!ndec) usage();
    for (; i < argc; i++) bench_file(argv[i]);
    if (opt.reps > 0) print_table();
    return 0;
}
