#!/usr/bin/env python3
"""Cuts the seed corpora of the fuzzers from the conformance streams.

For every combination of layer, mode, CRC flag and (Layer II) allocation table
found in the streams, the first two frames of the first stream that has it are
kept (a frame followed by the next one, so the host loop and the synthesis
history are both exercised).  Each seed of the ABI fuzzer starts with one
control byte 0 (no control script: plain back-to-back calls; for the stream
fuzzer, one byte per chunk).

The container fuzzer's seeds (tags and RIFF/WAVE files around a small frame)
go to CONTAINER_OUT_DIR when it is given.

The committed corpora also hold inputs named by their SHA-1: found by long
fuzzing runs (each adds coverage; only inputs of at most 512 bytes were kept).

Usage: fuzz/make_seeds.py VECTORS_DIR OUT_DIR [CONTAINER_OUT_DIR]
       (as committed: fuzz/make_seeds.py ../shared/vectors fuzz/corpus/frames fuzz/corpus/container)
"""
import os
import sys

BITRATE = {1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
           2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]}
FREQ = [44100, 48000, 32000]


def header(b, i):
    if i + 4 > len(b) or b[i] != 0xFF or (b[i + 1] & 0xF0) != 0xF0:
        return None
    h = int.from_bytes(b[i:i + 4], 'big')
    layer = 4 - ((h >> 17) & 3)
    bri, sf = (h >> 12) & 15, (h >> 10) & 3
    if not (h >> 19) & 1 or layer not in (1, 2) or bri in (0, 15) or sf == 3:
        return None
    pad, mode, crc = (h >> 9) & 1, (h >> 6) & 3, 1 - ((h >> 16) & 1)
    rate = BITRATE[layer][bri] * 1000
    if layer == 1:
        length = (12 * rate // FREQ[sf]) * 4 + 4 * pad
        table = None
    else:
        length = 144 * rate // FREQ[sf] + pad
        per_ch = BITRATE[2][bri] // (1 if mode == 3 else 2)
        khz = (44, 48, 32)[sf]
        if (khz == 48 and per_ch >= 56) or (khz != 48 and 56 <= per_ch <= 80):
            table = 0
        elif khz != 48 and per_ch >= 96:
            table = 1
        elif khz != 32 and per_ch <= 48:
            table = 2
        else:
            table = 3
    return dict(layer=layer, mode=mode, crc=crc, table=table, length=length, sf=sf)


def frames(b):
    """The chain of back-to-back frames from the first sync word on."""
    i = b.find(b'\xff')
    while 0 <= i < len(b):
        h = header(b, i)
        if not h or h['length'] == 0 or i + h['length'] > len(b):
            return
        yield i, h
        i += h['length']


def synthetic_header(layer, bri, sf, mode, mode_ext=0, crc=0, pad=0):
    h = (0xFFF << 20) | (1 << 19) | ((4 - layer) << 17) | ((1 - crc) << 16) | (bri << 12) | (sf << 10)
    h |= (pad << 9) | (mode << 6) | (mode_ext << 4)
    return h.to_bytes(4, 'big')


def synthetic_frames():
    """Silent frames (all allocations 0) for the combinations the streams lack."""
    out = {}
    # Layer II: (sampling frequency, two-channel bitrate index, one-channel index) per table
    for table, (sf, bri2, bri1) in enumerate([(1, 8, 5), (0, 10, 8), (1, 4, 1), (2, 4, 1)]):
        for mode in range(4):
            bri = bri1 if mode == 3 else bri2
            h = header(synthetic_header(2, bri, sf, mode, 3 if mode == 1 else 0), 0)
            assert h['table'] == table, (table, h)
            frame = synthetic_header(2, bri, sf, mode, 3 if mode == 1 else 0) + bytes(h['length'] - 4)
            out[(2, mode, 0, table, sf)] = ('silent frames', frame * 2)
    for mode in range(4):
        for sf in range(3):
            hb = synthetic_header(1, 6, sf, mode, 1 if mode == 1 else 0)
            frame = hb + bytes(header(hb, 0)['length'] - 4)
            out[(1, mode, 0, None, sf)] = ('silent frames', frame * 2)
    return out


def container_seeds(out):
    os.makedirs(out, exist_ok=True)
    hb = synthetic_header(2, 1, 2, 3)  # Layer II, 32 kbit/s, 32 kHz, one channel: 144 bytes
    frame = (hb + bytes(header(hb, 0)['length'] - 4)) * 2

    def id3v2(version, flags, body):
        n = len(body)
        size = bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
        tag = b'ID3' + bytes([version, 0, flags]) + size + body
        return tag + (b'3DI' + bytes([version, 0, flags]) + size if flags & 0x10 else b'')

    id3v1 = b'TAG' + b'title'.ljust(30, b'\0') + bytes(95)
    def ape(items, header_flag):
        foot = lambda flags: b'APETAGEX' + (2000).to_bytes(4, 'little') + (len(items) + 32).to_bytes(4, 'little') \
            + (1).to_bytes(4, 'little') + flags.to_bytes(4, 'little') + bytes(8)
        return (foot(0xA0000000) if header_flag else b'') + items + foot(0x80000000 if header_flag else 0)
    item = (5).to_bytes(4, 'little') + bytes(4) + b'Title\0hello'

    def chunk(tag, body):
        return tag + len(body).to_bytes(4, 'little') + body + (b'\0' if len(body) & 1 else b'')
    def riff(chunks):
        body = b'WAVE' + b''.join(chunks)
        return b'RIFF' + len(body).to_bytes(4, 'little') + body
    fmt = lambda tag: chunk(b'fmt ', tag.to_bytes(2, 'little') + (1).to_bytes(2, 'little') + (32000).to_bytes(4, 'little')
                            + (4000).to_bytes(4, 'little') + (1).to_bytes(2, 'little') + bytes(2) + bytes(12))
    seeds = {
        'plain': frame,
        'id3v23': id3v2(3, 0, b'TIT2' + (6).to_bytes(4, 'big') + b'\0\0\0hello' + bytes(20)) + frame,
        'id3v24-footer': id3v2(4, 0x10, b'TIT2' + bytes([0, 0, 0, 6, 0, 0, 3]) + b'hello') + frame,
        'id3v2-twice': id3v2(3, 0, bytes(16)) + id3v2(4, 0, bytes(8)) + frame,
        'id3v2-beyond-end': id3v2(3, 0, bytes(300))[:200],
        'id3v1': frame + id3v1,
        'apev2': frame + ape(item, False),
        'apev2-header-id3v1': frame + ape(item, True) + id3v1,
        'all-tags': id3v2(3, 0, bytes(12)) + frame + ape(item, True) + id3v1,
        'riff-mpeg': riff([fmt(0x50), chunk(b'data', frame)]),
        'riff-list-odd': riff([fmt(0x50), chunk(b'LIST', b'INFOISFT\x05\0\0\0abcd\0'), chunk(b'data', frame + b'\0')]),
        'riff-pcm': riff([fmt(1), chunk(b'data', bytes(64))]),
        'riff-no-fmt': riff([chunk(b'data', frame)]),
        'riff-data-beyond-end': riff([fmt(0x50), chunk(b'data', frame)])[:-100],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
        print(f"{'container/' + name:36s} {len(data):5d} bytes")


def main():
    vectors, out = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 3:
        container_seeds(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    seen = {}
    for sub in ('iso', 'extra'):
        d = os.path.join(vectors, sub)
        for name in sorted(os.listdir(d)):
            if not name.endswith('.bit'):
                continue
            b = open(os.path.join(d, name), 'rb').read()
            fr = list(frames(b))
            for k, (i, h) in enumerate(fr):
                key = (h['layer'], h['mode'], h['crc'], h['table'], h['sf'])
                if key in seen:
                    continue
                end = i + h['length']
                if k + 1 < len(fr):
                    end = fr[k + 1][0] + fr[k + 1][1]['length']
                seen[key] = (name, b[i:end])
            if sub == 'extra' and name.startswith(('ILL', 'l2-nonstandard-f')):
                # the damaged streams, whole or their start
                seen[('extra', name)] = (name, b[:2048])
    for key, value in synthetic_frames().items():
        seen.setdefault(key, value)
    for key, (name, data) in sorted(seen.items(), key=lambda kv: str(kv[0])):
        if key[0] == 'extra':
            tag = 'damaged-' + name[:-4]
        else:
            layer, mode, crc, table, sf = key
            tag = f"l{layer}-mode{mode}-crc{crc}-sf{sf}" + (f"-table{table}" if table is not None else "")
        with open(os.path.join(out, tag), 'wb') as f:
            f.write(b'\x00' + data)
        print(f"{tag:36s} {len(data):5d} bytes from {name}")


main()
