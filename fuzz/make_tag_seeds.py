#!/usr/bin/env python3
"""The tag fuzzer's seeds: small files with ID3v2 (2.2, 2.3 with
unsynchronisation and an extended header, 2.4 with per-frame flags), APEv2 and
ID3v1.1 tags around a few bytes of audio, in the encodings the reader takes.

Usage: fuzz/make_tag_seeds.py OUT_DIR   (as committed: fuzz/make_tag_seeds.py fuzz/corpus/tags)
"""
import os
import struct
import sys

AUDIO = bytes([0xFF, 0xFD, 0x90, 0x64]) + bytes(60)


def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])


def id3v2(version, frames, flags=0, pad=16):
    body = b"".join(frames) + bytes(pad)
    return b"ID3" + bytes([version, 0, flags]) + syncsafe(len(body)) + body


def f22(fid, data):
    return fid.encode() + struct.pack(">I", len(data))[1:] + data


def f23(fid, data, flags=0):
    return fid.encode() + struct.pack(">IH", len(data), flags) + data


def f24(fid, data, flags=0):
    return fid.encode() + syncsafe(len(data)) + struct.pack(">H", flags) + data


def unsync(b):
    out = bytearray()
    for i, c in enumerate(b):
        out.append(c)
        if c == 0xFF and (i + 1 == len(b) or b[i + 1] >= 0xE0 or b[i + 1] == 0):
            out.append(0)
    return bytes(out)


def ape(items):
    body = b"".join(struct.pack("<II", len(v), fl) + k.encode() + b"\0" + v for k, v, fl in items)
    footer = b"APETAGEX" + struct.pack("<IIII", 2000, len(body) + 32, len(items), 0) + bytes(8)
    return body + footer


def id3v1(title, artist, track=None):
    comment = b"comment".ljust(28, b"\0") + (bytes([0, track]) if track else b"\0\0")
    return b"TAG" + title.ljust(30, b"\0") + artist.ljust(30, b"\0") + b"album".ljust(30, b"\0") + b"1999" + comment + b"\x0c"


def seeds():
    utf16 = "Tïtle \U0001d11e".encode("utf-16")
    yield "id3v22", id3v2(2, [f22("TT2", b"\0v2.2 title"), f22("TP1", b"\0artist"), f22("COM", b"\0eng\0text")]) + AUDIO
    yield "id3v23_utf16", id3v2(3, [f23("TIT2", b"\x01" + utf16), f23("TRCK", b"\x003/12"),
                                    f23("COMM", b"\x00engiTunNORM\x00 00"), f23("COMM", b"\x00eng\x00plain")]) + AUDIO
    frames = f23("TIT2", b"\x00\xff\xfe title with FF") + f23("TALB", b"\x00album")
    ext = struct.pack(">IH", 6, 0) + bytes(4)
    body = unsync(ext + frames) + bytes(8)
    yield "id3v23_unsync_ext", b"ID3\x03\x00\xc0" + syncsafe(len(body)) + body + AUDIO
    yield "id3v24_flags", id3v2(4, [f24("TIT2", b"\x03" + "UTF-8 ☃".encode()),
                                    f24("TPE1", struct.pack(">I", 7)[0:0] + syncsafe(7) + b"\x00artist", 0x0001),
                                    f24("TALB", b"\x07" + b"\x02\x00a\x00l\x00b", 0x0040),
                                    f24("TDRC", b"\x002004-05-06"),
                                    f24("TCOP", b"\x00opaque", 0x0008)]) + AUDIO
    yield "id3v24_beyond_end", id3v2(4, [f24("TIT2", b"\x00cut off title")])[:20]
    yield "apev2_and_id3v1", AUDIO + ape([("Title", "ape title".encode(), 0), ("ARTIST", b"ape artist", 0),
                                          ("Cover Art (Front)", b"\x89PNG", 2)]) + id3v1(b"v1 title", b"v1 artist", 7)
    yield "id3v1_only", AUDIO + id3v1(b"caf\xe9", b"artist")
    yield "ape_count_lies", AUDIO + ape([("Title", b"x", 0)])[:-32] + b"APETAGEX" + struct.pack("<IIII", 2000, 9999, 500, 0) + bytes(8)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{'tags/' + name:36s} {len(data):5d} bytes")


if __name__ == "__main__":
    main()
