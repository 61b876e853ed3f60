#!/usr/bin/python3
"""The extended library from Python through ctypes, as a binding would use it:
the records declared field by field, the state as a plain byte buffer of
kavomad2x_state_size() bytes, the header's loop over a stream.  Checks the
record sizes against the C ones and that the stream decodes in full.

    ctypes_decode.py LIBKAVOMAD2X STREAM EXPECTED_FRAMES
"""
import ctypes as C
import sys


class Options(C.Structure):
    _fields_ = [("size", C.c_uint32), ("tolerate", C.c_uint32), ("crc", C.c_int32),
                ("free_format_bytes", C.c_int32), ("arithmetic", C.c_int32), ("format", C.c_int32),
                ("mono", C.c_int32)]


class Result(C.Structure):
    _fields_ = [("sync", C.c_uint64), ("next", C.c_uint64), ("header", C.c_uint32)] + [
        (n, C.c_int32) for n in ("version", "layer", "sample_rate", "channels", "mode", "mode_extension",
                                 "bitrate_index", "bitrate", "frame_bytes", "padding", "emphasis",
                                 "samples_per_channel", "crc")] + [
        ("tolerated", C.c_uint32), ("header_faults", C.c_uint32), ("pcm_channels", C.c_int32),
        ("pcm_bytes", C.c_uint32), ("reserved", C.c_uint32 * 4)]


def main():
    lib = C.CDLL(sys.argv[1])
    data = open(sys.argv[2], "rb").read()
    want = int(sys.argv[3])
    lib.kavomad2x_state_size.restype = C.c_size_t
    lib.kavomad2x_decode.argtypes = [C.c_void_p, C.POINTER(Options), C.c_void_p, C.c_size_t,
                                     C.POINTER(C.c_int16), C.c_size_t, C.POINTER(Result)]
    lib.kavomad2x_decode.restype = C.c_int32
    assert C.sizeof(Options) == 28 and C.sizeof(Result) == 104, (C.sizeof(Options), C.sizeof(Result))
    state = (C.c_uint64 * (lib.kavomad2x_state_size() // 8))()
    assert lib.kavomad2x_init(state) == 0
    opt = Options()
    # the exported name of the first headers fills their 20 bytes; a binding
    # names the size of its record
    lib.kavomad2x_default_options(C.byref(opt))
    assert opt.size == 20 and opt.arithmetic == 1, opt.size
    lib.kavomad2x_default_options_sized(C.byref(opt), C.c_size_t(C.sizeof(opt)))
    assert opt.size == 28 and opt.tolerate == 0x0F and opt.arithmetic == 1 and opt.format == 0 and opt.mono == 0
    pcm = (C.c_int16 * 2304)()
    res = Result()
    buf = C.create_string_buffer(data, len(data))
    at, frames, tolerated = 0, 0, 0
    while True:
        s = lib.kavomad2x_decode(state, C.byref(opt), C.addressof(buf) + at, len(data) - at, pcm, 2304,
                                 C.byref(res))
        if s == 0:
            frames += 1
            tolerated |= res.tolerated
        elif s in (2, 7):  # KAVOMAD2X_NO_SYNC, KAVOMAD2X_BAD_ARGUMENT
            break
        at += res.next
    print(f"{frames} frames, last: MPEG-{res.version} Layer {res.layer} {res.sample_rate} Hz, "
          f"tolerated 0x{tolerated:x}")
    return 0 if frames == want else 1


if __name__ == "__main__":
    sys.exit(main())
