/* The C side of the ABI test (abi_c_probe.c, compiled as C). */
#ifndef KAVOMAD2_ABI_C_PROBE_H
#define KAVOMAD2_ABI_C_PROBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes and offsets of the public records as the C compiler lays them out, in
 * the order of abi_c_probe.c; returns how many were written. */
size_t kavomad2_c_layout(size_t *out, size_t capacity);

/* One decode call on a fresh state through the C ABI; returns its result. */
int32_t kavomad2_c_decode(const uint8_t *data, int32_t size, int32_t *status, int32_t *output_bytes, int32_t *advance);

#ifdef __cplusplus
}
#endif

#endif
