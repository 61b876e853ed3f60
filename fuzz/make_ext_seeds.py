#!/usr/bin/env python3
"""Makes the seed corpus of fuzz_ext from the encoder fixtures of tests/streams:
lower-rate frames, free-format frames with their length and with lying ones,
scale factor index 63, forbidden bitrate/mode pairs, MPEG-1 and lower-rate
headers mixed in one stream and swapped (MPEG-1 data under an id-0 header and
the reverse), CRC words ignored, small PCM buffers.

Each seed is 3 control bytes (options, free_format_bytes little-endian; see
fuzz/fuzz_ext.cpp) and a stream.

Usage: fuzz/make_ext_seeds.py tests/streams fuzz/corpus/ext
"""
import os
import sys


def frames(path, count, length=None):
    b = open(path, "rb").read()
    out, at = [], 0
    while at + 4 <= len(b) and len(out) < count:
        assert b[at] == 0xFF
        n = length + ((b[at + 2] >> 1) & 1) if length else next_sync(b, at) - at
        out.append(b[at:at + n])
        at += n
    return out


def next_sync(b, at):
    i = b.find(b[at:at + 2], at + 4)
    return i if i > 0 else len(b)


def with_index(frame, index):
    f = bytearray(frame)
    f[2] = (f[2] & 0x0F) | (index << 4)
    return bytes(f)


def with_id(frame, id_bit):
    f = bytearray(frame)
    f[1] = (f[1] & ~0x08) | (id_bit << 3)
    return bytes(f)


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    lsf = frames(os.path.join(src, "twolame-24000-joint-96-lsf.mp2"), 2)
    free = frames(os.path.join(src, "twolame-48000-joint-192-free.mp2"), 2, 576)
    scf = frames(os.path.join(src, "twolame-32000-mono-64-scf63.mp2"), 2)
    m48 = frames(os.path.join(src, "twolame-48000-stereo-192.mp2"), 2)
    seeds = {
        "lsf": (0, 0, b"".join(lsf)),
        "lsf-off": (0x08, 0, b"".join(lsf)),
        "free-576": (0, 576, b"".join(free)),
        "free-short": (0, 500, b"".join(free)),
        "free-long": (0, 700, b"".join(free)),
        "free-tiny": (0, 6, b"".join(free)),
        "free-max": (0, 4608, b"".join(free)),
        "free-beyond": (0, 4609, b"".join(free)),
        "free-none": (0, 0, b"".join(free)),
        "scf63": (0, 0, b"".join(scf)),
        "scf63-off": (0x01, 0, b"".join(scf)),
        "mixed": (0, 0, lsf[0] + m48[0] + lsf[1] + m48[1]),
        "mpeg1-as-lsf": (0, 0, b"".join(with_id(f, 0) for f in m48)),
        "lsf-as-mpeg1": (0, 0, b"".join(with_id(f, 1) for f in lsf)),
        "stereo-32": (0, 0, with_index(m48[0], 1)[:96] + with_index(m48[1], 1)[:96]),
        "stereo-32-off": (0x02, 0, with_index(m48[0], 1)[:96] + with_index(m48[1], 1)[:96]),
        "crc-ignored": (0x10, 0, b"".join(lsf)),
        "small-pcm": (0x60, 0, b"".join(m48)),
        "free-in-mpeg1": (0, 576, m48[0] + free[0] + m48[1]),
    }
    for name, (opt, ff, stream) in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([opt, ff & 0xFF, ff >> 8]) + stream)
    print(f"{len(seeds)} seeds in {out}")


if __name__ == "__main__":
    main()
