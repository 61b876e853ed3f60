/* The extended header from C: it compiles as C11 with every warning, and its
 * records have the layout bindings rely on (the same on 32- and 64-bit). */
#include <stddef.h>
#include <stdio.h>

#include "kavomad2x.h"

/* Pins the public records' sizes and offsets at compile time, then runs the library through a
   short sequence of calls: init, default options, a decode that finds a bad header, and a decode
   that finds no sync. The steps share one state and one result record, and each failing step
   returns its own exit code, 1 to 4. */
_Static_assert(sizeof(kavomad2x_options) == 28, "options: 28 bytes");
/* These four fields sit 4 bytes apart and the last slot, 24 to 28, ends the record, so there is no
   tail padding. */
_Static_assert(offsetof(kavomad2x_options, free_format_bytes) == 12 && offsetof(kavomad2x_options, arithmetic) == 16 &&
                   offsetof(kavomad2x_options, format) == 20 && offsetof(kavomad2x_options, mono) == 24,
               "options layout");
_Static_assert(sizeof(kavomad2x_result) == 104, "result: 104 bytes");
_Static_assert(offsetof(kavomad2x_result, next) == 8 && offsetof(kavomad2x_result, header) == 16 &&
                   offsetof(kavomad2x_result, samples_per_channel) == 64 && offsetof(kavomad2x_result, crc) == 68 &&
                   offsetof(kavomad2x_result, tolerated) == 72 && offsetof(kavomad2x_result, header_faults) == 76 &&
                   offsetof(kavomad2x_result, pcm_channels) == 80 && offsetof(kavomad2x_result, pcm_bytes) == 84,
               "result layout");
_Static_assert(sizeof(kavomad2x_stream_options) == 28 && offsetof(kavomad2x_stream_options, format) == 20,
               "stream options layout");
_Static_assert(sizeof(kavomad2x_stream_frame) == 96 && offsetof(kavomad2x_stream_frame, format) == 80 &&
                   offsetof(kavomad2x_stream_frame, pcm_bytes) == 88,
               "stream frame layout");
_Static_assert(sizeof(kavomad2x_state) == KAVOMAD2X_STATE_SIZE, "state size");

int main(void) {
    static kavomad2x_state st;
    kavomad2x_options opt;
    kavomad2x_result res;
    static const uint8_t junk[8] = {0, 1, 2, 0xFF, 0xF0, 3, 4, 5};
    int16_t pcm[KAVOMAD2X_MAX_FRAME_SAMPLES];
    /* The runtime size comes from the built library and sizeof from this C translation unit, so a
       mismatch means the two disagree about the state. */
    if (kavomad2x_init(&st) != KAVOMAD2X_OK || kavomad2x_state_size() != sizeof st) return 1;
    kavomad2x_default_options(&opt);
    if (opt.size != sizeof opt || opt.tolerate != KAVOMAD2X_TOLERATE_ALL || opt.crc != KAVOMAD2X_CRC_CHECK ||
        opt.arithmetic != KAVOMAD2X_ARITHMETIC_PRECISE)
        return 2;
    /* a sync word at 3 with an unusable header (id 0, Layer "4"), then nothing */
    if (kavomad2x_decode(&st, &opt, junk, sizeof junk, pcm, KAVOMAD2X_MAX_FRAME_SAMPLES, &res) !=
            KAVOMAD2X_BAD_HEADER ||
        res.sync != 3 || res.next != 4 || (res.header_faults & KAVOMAD2X_HDR_LAYER) == 0)
        return 3;
    /* Offsets count from the pointer passed in: the four bytes from 0xF0 on hold no 0xFF, so next
       is 4, the whole input consumed. */
    if (kavomad2x_decode(&st, &opt, junk + 4, sizeof junk - 4, pcm, KAVOMAD2X_MAX_FRAME_SAMPLES, &res) !=
            KAVOMAD2X_NO_SYNC ||
        res.next != 4)
        return 4;
    puts("kavomad2x.h from C: ok");
    return 0;
}
