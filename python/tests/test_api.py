"""The package's entry points against the tool's output, byte for byte."""

import errno
import io
import json
import os
import random
import struct
import threading
import warnings
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest

import kavomad2
from conftest import EXTRA, FIXTURES, ISO, VECTORS, need, run_tool, tool_pcm

pytestmark = pytest.mark.usefixtures("quiet")


def expect(path, *options):
    ref = tool_pcm(path, *options)
    assert ref is not None, f"the tool decodes nothing of {path}"
    return ref


class Unseekable(io.RawIOBase):
    """A pipe-like binary file: read() only."""

    def __init__(self, data):
        self._f = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        return self._f.readinto(b)


def sources(path):
    """The same stream as every kind of source."""
    data = Path(path).read_bytes()
    return {
        "str": str(path),
        "pathlike": Path(path),
        "bytes": data,
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "numpy": np.frombuffer(data, np.uint8),
        "file": open(path, "rb"),
        "bytesio": io.BytesIO(data),
        "unseekable": Unseekable(data),
    }


@pytest.fixture
def crc_damaged(tmp_path):
    """An ISO stream with CRC words whose frames 3 and 9 have a flipped bit
    in their side information: CRC mismatches, concealed."""
    path = need([p for p in ISO if "l2-fl10" in p], "l2-fl10")[0]
    data = bytearray(Path(path).read_bytes())
    d = kavomad2.Decoder()
    d.feed(data)
    d.finish()
    offsets = [b.offset for b in d]
    for k in (3, 9):
        data[offsets[k] + 6] ^= 0x10
    out = tmp_path / "crc-damaged.mp2"
    out.write_bytes(data)
    return str(out)


# ---------------------------------------------------------------------------
# decode: the whole stream


def test_decode_iso_every_source_and_arithmetic():
    for path in need(ISO, "ISO"):
        for arithmetic, options in (("precise", ()), ("contract", ("--contract",))):
            ref = expect(path, *options)
            for kind, src in sources(path).items():
                pcm, rate = kavomad2.decode(src, arithmetic=arithmetic)
                assert pcm.dtype == np.int16 and pcm.ndim == 2 and pcm.flags.c_contiguous
                assert pcm.tobytes() == ref, (path, arithmetic, kind)
                if hasattr(src, "close"):
                    src.close()


DTYPES = {"s16": np.int16, "s24": np.int32, "s32": np.int32, "f32": np.float32}


def as_tool_bytes(pcm, format):
    """An array as the tool's --raw bytes of its format: little-endian, s24
    in 3 bytes."""
    if format == "s24":
        b = pcm.astype("<i4").reshape(-1, 1).view(np.uint8)
        return b.reshape(-1, 4)[:, :3].tobytes()
    return pcm.astype(pcm.dtype.newbyteorder("<")).tobytes()


def test_every_format_equals_the_tools_on_the_iso_streams():
    for path in need(ISO, "ISO"):
        for format, dtype in DTYPES.items():
            ref = expect(path, f"--format={format}")
            pcm, rate = kavomad2.decode(path, format=format)
            assert pcm.dtype == dtype and pcm.ndim == 2, (path, format)
            assert as_tool_bytes(pcm, format) == ref, (path, format)
            if format == "s24":
                assert -2**23 <= pcm.min() and pcm.max() < 2**23
            with kavomad2.open(path, format=format) as r:
                assert r.read().tobytes() == pcm.tobytes(), (path, format)
                r.seek(1000)
                assert r.read(3000).tobytes() == pcm[1000:4000].tobytes(), (path, format)
            d = kavomad2.Decoder(format=format)
            d.feed(Path(path).read_bytes())
            d.finish()
            blocks = [b.pcm for b in d]
            assert all(b.dtype == dtype for b in blocks)
            assert np.concatenate(blocks).tobytes() == pcm.tobytes(), (path, format)


def test_mono_follows_the_tool():
    dual = [p for p in FIXTURES if "32000-dual" in p] + [p for p in EXTRA if "ILL2_dual" in p]
    mono = [p for p in ISO if "l2-fl13" in p]
    for path in need(dual, "dual-channel") + mono:
        for format in ("s16", "f32"):
            both, _ = kavomad2.decode(path, format=format)
            for m in ("left", "right", "mix"):
                pcm, _ = kavomad2.decode(path, format=format, mono=m)
                assert pcm.shape == (both.shape[0], 1), (path, m)
                assert pcm.tobytes() == expect(path, f"--format={format}", f"--mono={m}"), (path, format, m)
                if both.shape[1] == 2 and m != "mix":
                    assert np.array_equal(pcm[:, 0], both[:, 0 if m == "left" else 1]), (path, format, m)
                with kavomad2.open(path, format=format, mono=m) as r:
                    assert r.channels == 1 and r.read().tobytes() == pcm.tobytes()
            if both.shape[1] == 1:  # a single-channel stream stays as it is
                assert kavomad2.decode(path, format=format, mono="mix")[0].tobytes() == both.tobytes()


def test_f32_in_parallel_parts_equals_one_thread(generated):
    picks = [p for p in generated if "44100-joint-128-padding" in p]
    for path in need(picks, "generated"):
        long = Path(path).read_bytes() * 40  # 40 s: parts of more than 256 frames
        one, _ = kavomad2.decode(long, format="f32")
        four, _ = kavomad2.decode(long, format="f32", threads=4)
        assert four.dtype == np.float32 and four.tobytes() == one.tobytes()


def test_decode_generated_and_damaged_streams(generated):
    # encoder-made streams (every rate, mode, CRC, padding, free format, VBR,
    # forbidden pairs, junk, a cut end) and the fault streams
    for path in generated + FIXTURES + EXTRA:
        ref = tool_pcm(path)
        if ref is None:
            with pytest.raises(kavomad2.NoAudioError):
                kavomad2.decode(path)
            continue
        pcm, rate = kavomad2.decode(path)
        same = same_rate_samples(path, rate) * pcm.shape[1] * 2
        assert pcm.tobytes()[:same] == ref[:same], path
        assert same == len(ref) or same < len(pcm.tobytes()), path
        ignored = kavomad2.decode(Path(path).read_bytes(), crc="ignore")[0].tobytes()
        assert ignored[:same] == tool_pcm(path, "--crc=ignore")[:same]


def same_rate_samples(path, rate):
    """Samples per channel before the first frame at another rate (the tool
    resamples later rates to the first; this package gives them as they are)."""
    d = kavomad2.Decoder()
    d.feed(Path(path).read_bytes())
    d.finish()
    n = 0
    for b in d:
        if b.sample_rate != rate:
            return n
        n += len(b.pcm)
    return n


def test_decode_options_follow_the_tool(crc_damaged):
    whole = kavomad2.decode(crc_damaged, crc="ignore")[0]
    for conceal in ("repeat", "silence"):
        for arithmetic, options in (("precise", ()), ("contract", ("--contract",))):
            pcm, _ = kavomad2.decode(crc_damaged, conceal=conceal, arithmetic=arithmetic)
            assert pcm.tobytes() == expect(crc_damaged, f"--conceal={conceal}", *options), (conceal, arithmetic)
        assert len(pcm) == len(whole) and not np.array_equal(pcm, whole)
    assert kavomad2.info(crc_damaged)["faults"]["crc_concealed"] == 2


def test_tags_and_riff_are_skipped(tmp_path):
    path = need(ISO, "ISO")[0]
    audio = Path(path).read_bytes()
    body = b"\0" * 300
    size = bytes([(len(body) >> s) & 0x7F for s in (21, 14, 7, 0)])
    id3v2 = b"ID3\x03\x00\x00" + size + body
    id3v1 = b"TAG" + b"t" * 125
    tagged = tmp_path / "tagged.mp2"
    tagged.write_bytes(id3v2 + audio + id3v1)
    fmt = struct.pack("<HHIIHH", 0x50, 2, 32000, 24000, 1, 0)
    riff_body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(audio)) + audio
    riff = tmp_path / "wrapped.wav"
    riff.write_bytes(b"RIFF" + struct.pack("<I", len(riff_body)) + riff_body)
    whole = kavomad2.decode(path)[0]
    for f in (tagged, riff):
        assert kavomad2.decode(f)[0].tobytes() == expect(str(f)) == whole.tobytes()
        assert kavomad2.decode(f.read_bytes())[0].tobytes() == whole.tobytes()
    t = kavomad2.info(tagged)["tags"]
    assert t == {"id3v2": 1, "id3v1": True, "apev2": False, "riff": False}
    assert kavomad2.info(riff)["tags"]["riff"] is True
    # a RIFF/WAVE file of PCM holds no MPEG audio
    pcm_fmt = struct.pack("<HHIIHH", 1, 2, 32000, 128000, 4, 16)
    wav_body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + pcm_fmt + b"data" + struct.pack("<I", 4) + b"\0" * 4
    with pytest.raises(kavomad2.NoAudioError, match="MPEG"):
        kavomad2.decode(b"RIFF" + struct.pack("<I", len(wav_body)) + wav_body)


def test_source_position_of_a_file_object():
    # a file object is read from where it stands
    path = need(ISO, "ISO")[0]
    data = Path(path).read_bytes()
    f = io.BytesIO(b"x" * 1000 + data)
    f.seek(1000)
    assert kavomad2.decode(f)[0].tobytes() == expect(path)


# ---------------------------------------------------------------------------
# slices and seeks


def tool_round(x):
    return int(x + 0.5)


SLICES = [(0, 0.5), (0.25, 0.1), (0.333, None), (None, 0.05), (1.0, 10.0), (0.02625, 0.0001)]


def test_slices_match_the_tool_and_the_whole_decode(generated):
    picks = [p for p in generated if any(k in p for k in ("44100-joint-128-padding", "48000-joint-192-free",
                                                              "22050-joint-96-crc", "junk", "cut", "24000-stereo-8"))]
    for path in need(picks, "generated") + ISO[:2]:
        whole, rate = kavomad2.decode(path)
        for start, duration in SLICES:
            args = ([f"--start={start}"] if start is not None else []) + (
                [f"--duration={duration}"] if duration is not None else [])
            a = tool_round((start or 0) * rate)
            if a >= len(whole):
                with pytest.raises(kavomad2.ArgumentError, match="beyond the end"):
                    kavomad2.decode(path, start=start, duration=duration)
                continue
            pcm, _ = kavomad2.decode(path, start=start, duration=duration)
            b = len(whole) if duration is None else a + tool_round(duration * rate)
            assert np.array_equal(pcm, whole[a:b]), (path, start, duration)
            assert pcm.tobytes() == expect(path, *args), (path, start, duration)
    if ISO:
        assert len(kavomad2.decode(ISO[0], duration=0)[0]) == 0


def seek_targets(n, spf):
    rng = random.Random(n)
    fixed = [0, 1, spf - 1, spf, spf + 1, 16 * 32, n // 2, n - spf, n - 1]
    return [t for t in fixed if 0 <= t < n] + [rng.randrange(n) for _ in range(12)]


def test_seek_and_read_equal_the_whole_decode(generated):
    picks = [p for p in generated if any(k in p for k in ("44100-stereo-64", "48000-mono-96-free", "16000-mono-8",
                                                              "junk", "32000-dual-384", "vbr"))]
    for path in need(picks, "generated") + ISO + [p for p in EXTRA if "free_format" in p]:
        whole, rate = kavomad2.decode(path)
        with kavomad2.open(path) as r:
            assert (r.sample_rate, r.channels, r.frames) == (rate, whole.shape[1], len(whole))
            assert np.array_equal(np.concatenate(list(r.blocks(1000))), whole)
            spf = 384 if "l1-" in path else 1152
            for t in seek_targets(len(whole), spf):
                for k in (1, 700, 5000):
                    assert r.seek(t) == t
                    got = r.read(k)
                    assert np.array_equal(got, whole[t:t + k]), (path, t, k)
                    assert r.tell() == t + len(got)
            assert r.seek(0, 2) == len(whole) and len(r.read()) == 0
            r.seek(-10, 2)
            assert np.array_equal(r.read(), whole[-10:])
            r.seek(5)
            r.seek(7, 1)
            assert np.array_equal(r.read(3), whole[12:15])


def test_reader_on_bytes_and_file_objects():
    path = need(ISO, "ISO")[-1]
    whole, _ = kavomad2.decode(path)
    for kind, src in sources(path).items():
        with kavomad2.open(src) as r:
            r.seek(len(whole) // 3)
            assert np.array_equal(r.read(), whole[len(whole) // 3:]), kind
        assert r.closed


# ---------------------------------------------------------------------------
# the push decoder


def test_push_decoder_in_chunks_equals_the_whole_decode(generated):
    picks = ISO[:3] + [p for p in generated if "junk" in p or "free" in p][:3] + [p for p in EXTRA if "sync" in p]
    for path in picks:
        data = Path(path).read_bytes()
        ref = expect(path)
        for size in (1, 777, 1 << 20) if len(data) < 100_000 else (4096, 1 << 20):
            d = kavomad2.Decoder()
            blocks = []
            for i in range(0, len(data), size):
                d.feed(data[i:i + size])
                blocks.extend(d)
            d.finish()
            blocks.extend(d)
            assert b"".join(b.pcm.tobytes() for b in blocks) == ref, (path, size)
            offsets = [b.offset for b in blocks]
            assert offsets == sorted(set(offsets)) and d.bytes_fed == len(data)
            assert d.stats["frames_layer1"] + d.stats["frames_layer2"] == len(blocks)


def test_push_decoder_faults_and_tags(crc_damaged):
    d = kavomad2.Decoder()
    d.feed(b"ID3\x03\x00\x00\x00\x00\x00\x0a" + b"\xff" * 10 + Path(crc_damaged).read_bytes())
    d.finish()
    blocks = list(d)
    assert blocks and all(b.offset >= 20 for b in blocks)
    assert any(b.concealed and b.failure == "crc" and b.crc == "mismatch" for b in blocks)
    assert [b.offset - 20 for b in blocks if b.concealed] == [blocks[3].offset - 20, blocks[9].offset - 20]
    assert d.stats["tag_bytes"] == 20 and d.stats["crc_concealed"] == 2
    d.reset()
    assert d.stats["crc_concealed"] == 0 and list(d) == []


# ---------------------------------------------------------------------------
# info


def test_info_matches_the_samples_and_the_tool(generated):
    for path in ISO + FIXTURES + generated[::7]:
        facts = kavomad2.info(path)
        pcm, rate = kavomad2.decode(path)
        assert (facts["sample_rate"], facts["channels"]) == (rate, pcm.shape[1])
        assert facts["samples"] == len(pcm)
        assert abs(facts["duration"] - len(pcm) / rate) < 0.001
        listing = json.loads(run_tool("info", "--json", path).stdout)["files"][0]
        assert listing["frames"] == facts["frames"], path
        assert listing["counts"]["crc_concealed"] == facts["faults"]["crc_concealed"]
        assert listing["counts"]["bytes_skipped"] == facts["faults"]["bytes_skipped"]
        quick = kavomad2.info(path, headers_only=True)
        assert quick["faults"] is None and quick["samples"] == facts["samples"]
    if ISO:
        l1 = kavomad2.info(ISO[0])
        assert (l1["version"], l1["layer"]) == (1, 1) and l1["bitrate"] > 0


def test_info_of_lower_rates_and_free_format():
    lsf = [p for p in FIXTURES if "lsf" in p][0]
    free = [p for p in FIXTURES if "free" in p][0]
    assert kavomad2.info(lsf)["version"] == 2 and kavomad2.info(lsf)["faults"]["lsf_frames"] > 0
    f = kavomad2.info(free)
    assert f["free_format"] and f["bitrate"] == 192000 and f["faults"]["free_format_frames"] == f["frames"]


# ---------------------------------------------------------------------------
# warnings


def test_warnings_for_concealed_frames_and_format_changes(tmp_path, crc_damaged):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        kavomad2.decode(crc_damaged)
    assert [str(w.message) for w in caught if issubclass(w.category, kavomad2.ConcealedFrameWarning)] == [
        "2 frame(s) concealed (CRC mismatch 2, bad allocation 0, bad scale factor 0)"]
    # mono then stereo at one rate: the tool's channel conversion, and a warning
    mono = [p for p in FIXTURES if "32000-mono" in p][0]
    dual = [p for p in FIXTURES if "32000-dual" in p][0]
    mixed = tmp_path / "mixed.mp2"
    mixed.write_bytes(Path(mono).read_bytes() + Path(dual).read_bytes())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pcm, _ = kavomad2.decode(mixed)
    assert any(issubclass(w.category, kavomad2.FormatChangeWarning) and "32000 Hz stereo" in str(w.message)
               for w in caught)
    assert pcm.shape[1] == 1 and pcm.tobytes() == expect(str(mixed))
    with warnings.catch_warnings():
        warnings.simplefilter("error", kavomad2.FormatChangeWarning)
        with pytest.raises(kavomad2.FormatChangeWarning):
            kavomad2.decode(mixed)


# ---------------------------------------------------------------------------
# errors


def test_junk_and_missing_input():
    rng = random.Random(7)
    for junk in (b"", b"\xff", bytes(rng.randrange(256) for _ in range(20000)), b"\xff\xfb" * 5000):
        for call in (kavomad2.decode, kavomad2.info, kavomad2.open):
            with pytest.raises(kavomad2.NoAudioError):
                call(junk)
    with pytest.raises(kavomad2.ReadError) as e:
        kavomad2.decode("/nonexistent/stream.mp2")
    assert e.value.errno == errno.ENOENT and isinstance(e.value, OSError)
    with pytest.raises(kavomad2.ReadError, match="cannot read"):
        kavomad2.decode(os.path.dirname(ISO[0]) if ISO else "/")


class Failing(io.BytesIO):
    def readinto(self, b):
        raise ConnectionResetError("the capture went away")


def test_file_object_errors_come_through():
    data = Path(need(ISO, "ISO")[0]).read_bytes()
    with pytest.raises(ConnectionResetError, match="went away"):
        kavomad2.decode(Failing(data))


BAD_ARGUMENTS = [
    (kavomad2.decode, {"format": "s8"}, "format must be"),
    (kavomad2.decode, {"mono": True}, "mono must be"),
    (kavomad2.decode, {"mono": "both"}, "mono must be"),
    (kavomad2.decode, {"format": "f32", "arithmetic": "contract"}, "format 's16' only"),
    (kavomad2.decode, {"mono": "left", "arithmetic": "contract"}, "mono needs the precise"),
    (kavomad2.decode, {"arithmetic": "double"}, "arithmetic must be"),
    (kavomad2.decode, {"crc": True}, "crc must be"),
    (kavomad2.decode, {"conceal": None}, "conceal must be"),
    (kavomad2.decode, {"start": -1}, "negative"),
    (kavomad2.decode, {"start": float("nan")}, "finite"),
    (kavomad2.decode, {"duration": "1:00"}, "number of seconds"),
    (kavomad2.decode, {"duration": True}, "number of seconds"),
    (kavomad2.decode, {"start": 1e300}, "too large"),
    (kavomad2.open, {"blocksize": 0}, "blocksize"),
    (kavomad2.info, {"crc": "maybe"}, "crc must be"),
    (kavomad2.Decoder, {"format": "s64"}, "format must be"),
]


def test_bad_arguments():
    path = need(ISO, "ISO")[0]
    for call, kwargs, message in BAD_ARGUMENTS:
        with pytest.raises(kavomad2.ArgumentError, match=message):
            call(**kwargs) if call is kavomad2.Decoder else call(path, **kwargs)
        assert issubclass(kavomad2.ArgumentError, ValueError)
    for source in (12, None, io.StringIO("text"), ["a"]):
        with pytest.raises(kavomad2.ArgumentError):
            kavomad2.decode(source)
    with kavomad2.open(path) as r:
        for bad in (lambda: r.seek(-1), lambda: r.seek(r.frames + 1), lambda: r.seek(0, 5),
                    lambda: r.seek(1.5), lambda: r.read("all")):
            with pytest.raises(kavomad2.ArgumentError):
                bad()
    with pytest.raises(kavomad2.ArgumentError, match="closed"):
        r.read()
    with pytest.raises(kavomad2.ArgumentError):
        kavomad2.Decoder().feed("text")


# ---------------------------------------------------------------------------
# threads


def test_threads_decode_in_parallel_with_the_same_results(generated):
    paths = (generated[::5] + ISO)[:24]
    serial = [kavomad2.decode(p)[0] for p in paths]
    with ThreadPoolExecutor(8) as pool:
        parallel = list(pool.map(lambda p: kavomad2.decode(p)[0], paths))
    assert all(np.array_equal(a, b) for a, b in zip(serial, parallel))
    # one reader shared by threads: each read is whole, none overlap
    path = need(ISO or paths, "ISO or generated")[-1]
    whole, _ = kavomad2.decode(path)
    got = []
    with kavomad2.open(path) as r:
        def reader():
            while len(block := r.read(999)):
                got.append(block)
        threads = [threading.Thread(target=reader) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert sum(map(len, got)) == len(whole)


def test_decode_in_parallel_parts_is_exact(tmp_path, generated, crc_damaged):
    # long enough for several parts: streams repeated; a damaged one (its
    # parts meet concealed frames) falls back to one thread
    picks = [p for p in generated if "44100-joint-128-padding" in p or "48000-mono-96-free" in p or "junk" in p]
    for i, path in enumerate(need(picks, "generated") + [crc_damaged]):
        long = tmp_path / f"long{i}.mp2"
        long.write_bytes(Path(path).read_bytes() * 40)
        whole, rate = kavomad2.decode(long)
        for threads in (2, 3, 7):
            assert np.array_equal(kavomad2.decode(long, threads=threads)[0], whole), (path, threads)
            assert np.array_equal(kavomad2.decode(long.read_bytes(), threads=threads, start=3.3, duration=20)[0],
                                  whole[tool_round(3.3 * rate):tool_round(3.3 * rate) + tool_round(20 * rate)])
        with open(long, "rb") as f:
            assert np.array_equal(kavomad2.decode(f, threads=4)[0], whole)
    with pytest.raises(kavomad2.ArgumentError, match="threads"):
        kavomad2.decode(long, threads=0)
