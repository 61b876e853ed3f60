"""kavomad2: an exact, fast MPEG audio Layer I/II decoder, with numpy output.

Every sample is defined to the bit: the arrays equal the output of the
``kavomad2`` command-line tool (``kavomad2 decode --raw``), with the same
handling of what real files hold: ID3v2, ID3v1 and APEv2 tags and RIFF/WAVE
wrappers skipped, a header after lost sync taken only when the next frame
confirms it, frames that fail (CRC mismatch) concealed for their duration,
free format, the lower sampling rates of MPEG-2.

    >>> import kavomad2
    >>> pcm, rate = kavomad2.decode("news.mp2")          # (samples, channels) int16
    >>> kavomad2.info("news.mp2")["duration"]
    >>> with kavomad2.open("news.mp2") as r:              # exact seeking
    ...     r.seek(48000 * 60)
    ...     minute = r.read(48000 * 60)
    >>> dec = kavomad2.Decoder()                          # live input
    >>> dec.feed(packet)
    >>> for block in dec: play(block.pcm, block.sample_rate)

A ``source`` is a path (``str`` or :class:`os.PathLike`), the stream's bytes
(``bytes``, ``bytearray``, ``memoryview`` or any buffer), or a binary file
object (read through ``seek``/``readinto`` when seekable, else read whole).
The GIL is released while decoding, so threads decode in parallel.
"""

from __future__ import annotations

import decimal
import io
import math
import os
from typing import IO, Any, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _kavomad2
from ._errors import (
    ArgumentError,
    ConcealedFrameWarning,
    ContainerWarning,
    DecodeWarning,
    Error,
    FormatChangeWarning,
    NoAudioError,
    ReadError,
)

__all__ = [
    "decode",
    "info",
    "open",
    "Reader",
    "Decoder",
    "Block",
    "FORMATS",
    "MONO",
    "Error",
    "NoAudioError",
    "ArgumentError",
    "ReadError",
    "DecodeWarning",
    "ConcealedFrameWarning",
    "FormatChangeWarning",
    "ContainerWarning",
]
__version__ = "0.1.0"

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, IO[bytes]]
Block = _kavomad2.Block

# Output formats, as the tool's --format names them: the numpy dtype and
# whether this build has it.  s24 holds 24-bit values (-2**23 .. 2**23 - 1)
# in int32; s32 uses the whole int32 range; f32 has full scale 1.0 (samples a
# stream drives beyond full scale keep their value, up to about 1.5).
FORMATS: Dict[str, Tuple[str, bool]] = {
    "s16": ("int16", True),
    "s24": ("int32", "s24" in _kavomad2.formats),
    "s32": ("int32", "s32" in _kavomad2.formats),
    "f32": ("float32", "f32" in _kavomad2.formats),
}
_FORMAT = {"s16": 0, "s24": 1, "s32": 2, "f32": 3}
# Channel selection, as the tool's --mono names it (None: both channels).
MONO = ("left", "right", "mix")
_MONO = {"left": 1, "right": 2, "mix": 3}
_ARITHMETIC = {"precise": 0, "contract": 1}
_CRC = {"check": True, "ignore": False}
_CONCEAL = {"repeat": 0, "silence": 1}



def _choice(name: str, value: Any, table: Dict[str, Any]) -> Any:
    if not isinstance(value, str) or value not in table:
        raise ArgumentError(f"{name} must be one of {', '.join(map(repr, table))}, not {value!r}")
    return table[value]


def _options(format: str, mono: Any, arithmetic: str, crc: str,
             conceal: str) -> Tuple[int, bool, int, int, int]:
    if not isinstance(format, str) or format not in FORMATS:
        raise ArgumentError(f"format must be one of {', '.join(map(repr, FORMATS))}, not {format!r}")
    if not FORMATS[format][1]:
        raise ArgumentError(f"format {format!r} is not in this build (it has {', '.join(_kavomad2.formats)})")
    mono_value = 0 if mono is None else _choice("mono", mono, _MONO)
    arithmetic_value = _choice("arithmetic", arithmetic, _ARITHMETIC)
    if arithmetic == "contract" and format != "s16":
        raise ArgumentError(f"the contract arithmetic gives 16-bit samples: format 's16' only, not {format!r}")
    if arithmetic == "contract" and mono is not None:
        raise ArgumentError("mono needs the precise arithmetic")
    return (arithmetic_value, _choice("crc", crc, _CRC), _choice("conceal", conceal, _CONCEAL),
            _FORMAT[format], mono_value)


def _source(source: Any) -> Tuple[int, Any]:
    """(kind, object) for the compiled module: 0 a path as bytes, 1 a buffer,
    2 a seekable binary file object."""
    if isinstance(source, (str, os.PathLike)):
        return 0, os.fsencode(source)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return 1, source
    if hasattr(source, "read"):
        if isinstance(source, io.TextIOBase):
            raise ArgumentError("a text file was given: open the stream in binary mode ('rb')")
        seekable = getattr(source, "seekable", None)
        if callable(seekable) and seekable():
            return 2, source
        data = source.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise ArgumentError(f"the file object's read() gave {type(data).__name__}, not bytes")
        return 1, data
    try:
        memoryview(source)
    except TypeError:
        raise ArgumentError(
            f"source must be a path, bytes or a binary file object, not {type(source).__name__}") from None
    return 1, source


def _nanoseconds(name: str, value: Any) -> int:
    """A time in seconds as nanoseconds, -1 for None (the tool's rounding: the
    decimal the number prints as, to the nanosecond)."""
    if value is None:
        return -1
    if isinstance(value, bool) or not isinstance(value, (int, float, decimal.Decimal)):
        raise ArgumentError(f"{name} must be a number of seconds, not {type(value).__name__}")
    if isinstance(value, float) and not math.isfinite(value):
        raise ArgumentError(f"{name} must be finite, not {value!r}")
    d = decimal.Decimal(str(value)) if isinstance(value, float) else decimal.Decimal(value)
    if d < 0:
        raise ArgumentError(f"{name} must not be negative, not {value!r}")
    ns = int((d * 1_000_000_000).to_integral_value(rounding=decimal.ROUND_HALF_UP))
    if ns >= 2**63:
        raise ArgumentError(f"{name} is too large: {value!r}")
    return ns


def decode(source: Source, *, format: str = "s16", start: Optional[float] = None,
           duration: Optional[float] = None, mono: Optional[str] = None, arithmetic: str = "precise",
           crc: str = "check", conceal: str = "repeat", threads: int = 1) -> Tuple[np.ndarray, int]:
    """Decode a whole stream, or a slice of it, into one array.

    Returns ``(pcm, sample_rate)``: ``pcm`` has shape ``(samples, channels)``
    and the dtype of ``format`` (see :data:`FORMATS`: ``'s16'`` int16,
    ``'s24'`` int32 holding 24-bit values, ``'s32'`` int32, ``'f32'``
    float32 with full scale 1.0), the samples of the tool's ``--format``; the
    array is allocated once, at its final size, and filled with the GIL
    released.  ``mono``: ``'left'``, ``'right'`` (one programme each of a
    dual-channel stream) or ``'mix'`` (their mean, rounded once) gives one
    channel, as the tool's ``--mono``; a single-channel stream stays as it is.

    ``start`` and ``duration`` are seconds: the slice holds
    ``round(duration x rate)`` samples from sample ``round(start x rate)`` of
    the whole decode, exactly (as ``kavomad2 decode --start --duration``), at
    the first frame's rate; the frames before it are not decoded.

    ``arithmetic``: ``'precise'`` (default) or ``'contract'`` (the 16-bit
    fixed point of the contract library); ``crc``: ``'check'`` or
    ``'ignore'``; ``conceal``: a failed frame gives the previous frame again
    (``'repeat'``) or ``'silence'``.  The contract arithmetic gives s16 and
    both channels only (others raise :class:`ArgumentError`).

    ``threads`` > 1 decodes a long stream (over 256 frames a part) in that
    many parts at once, each from an exact seek, into the same array: the
    same samples as one thread (a stream whose parts meet concealed frames or
    format changes is decoded again by one thread, so that holds there too).
    Not for file objects (they have one position).

    The output keeps the first frame's format: frames of the other channel
    count are converted (mono duplicated, stereo averaged), as the tool
    converts them, with a :class:`FormatChangeWarning`.  Concealed frames give
    a :class:`ConcealedFrameWarning`.  Raises :class:`NoAudioError` when the
    input holds no decodable frame, :class:`ReadError` when it cannot be read.
    """
    opts = _options(format, mono, arithmetic, crc, conceal)
    start_ns = _nanoseconds("start", start)
    duration_ns = _nanoseconds("duration", duration)
    if isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads <= 256:
        raise ArgumentError(f"threads must be an int from 1 to 256, not {threads!r}")
    kind, obj = _source(source)
    pcm, rate = _kavomad2.decode(kind, obj, *opts, start_ns, duration_ns, threads)
    return pcm, rate


def info(source: Source, *, crc: str = "check", arithmetic: str = "precise",
         headers_only: bool = False) -> Dict[str, Any]:
    """The facts of a stream, as ``kavomad2 info`` gives them.

    Keys: ``sample_rate``, ``channels``, ``version`` (1, or 2 for the lower
    sampling rates), ``layer``, ``mode`` (``'stereo'``, ``'joint'``,
    ``'dual'``, ``'mono'``), ``bitrate`` (bit/s, of the first frame; for free
    format the one its length implies), ``free_format``, ``crc`` (the first
    frame carries a CRC word), ``emphasis``, all of the first frame;
    ``duration`` (seconds, the sum of every frame's), ``frames``, ``samples``
    (per channel), ``crc_frames``, ``bitrate_varies``, ``mode_varies``,
    ``format_varies``; ``tags`` (``id3v2``: how many, ``id3v1``, ``apev2``,
    ``riff``), ``audio_offset`` and ``audio_bytes`` (the MPEG audio inside the
    tags); ``faults``: the counters of the decode (CRC mismatches concealed,
    bytes skipped, rejected headers by fault, headers not confirmed, frames
    decoded with tolerated faults, ...).

    The stream is decoded (its PCM dropped) to find the faults; with
    ``headers_only=True`` only the frame headers are read (``faults`` is
    None), as ``kavomad2 info --duration``.
    """
    a = _choice("arithmetic", arithmetic, _ARITHMETIC)
    c = _choice("crc", crc, _CRC)
    kind, obj = _source(source)
    return _kavomad2.info(kind, obj, a, c, bool(headers_only))


class Reader:
    """A stream opened for reading, with exact seeking (see :func:`open`).

    Positions count samples per channel from the start of the stream, as the
    whole decode counts them; ``seek(n)`` followed by ``read(k)`` gives
    exactly ``decode(source)[0][n:n + k]``.
    """

    def __init__(self, source: Source, *, format: str = "s16", mono: Optional[str] = None,
                 arithmetic: str = "precise", crc: str = "check", conceal: str = "repeat",
                 blocksize: int = 65536) -> None:
        opts = _options(format, mono, arithmetic, crc, conceal)
        if isinstance(blocksize, bool) or not isinstance(blocksize, int) or blocksize <= 0:
            raise ArgumentError(f"blocksize must be a positive int, not {blocksize!r}")
        kind, obj = _source(source)
        self._reader: Optional[Any] = _kavomad2.Reader(kind, obj, *opts)
        self._format = format
        self.blocksize = blocksize

    def _r(self) -> Any:
        if self._reader is None:
            raise ArgumentError("the reader is closed")
        return self._reader

    @property
    def sample_rate(self) -> int:
        """The first frame's sampling rate in Hz (the output's)."""
        return self._r().sample_rate

    @property
    def channels(self) -> int:
        """The first frame's channel count, 1 or 2 (the output's)."""
        return self._r().channels

    @property
    def frames(self) -> int:
        """Samples per channel of the whole stream (from its frame headers;
        read on first use)."""
        return self._r().length()

    @property
    def format(self) -> str:
        return self._format

    @property
    def duration(self) -> float:
        """Seconds: ``frames / sample_rate``."""
        return self.frames / self.sample_rate

    def tell(self) -> int:
        """The position of the next sample read (per channel)."""
        return self._r().tell()

    def seek(self, sample: int, whence: int = 0) -> int:
        """Moves to ``sample`` (``whence`` 0: from the start, 1: from the
        position, 2: from the end); returns the new position.  A position
        past the end raises :class:`ArgumentError`."""
        r = self._r()
        if isinstance(sample, bool) or not isinstance(sample, (int, np.integer)):
            raise ArgumentError(f"sample must be an int, not {type(sample).__name__}")
        base = {0: 0, 1: r.tell(), 2: None}.get(whence, -1)
        if base == -1:
            raise ArgumentError(f"whence must be 0, 1 or 2, not {whence!r}")
        target = int(sample) + (r.length() if base is None else base)
        if target < 0:
            raise ArgumentError(f"position {target} lies before the start")
        if target >= 2**64:
            raise ArgumentError(f"position {target} lies beyond the end ({r.length()} samples per channel)")
        r.seek(target)
        return r.tell()

    def read(self, n: int = -1) -> np.ndarray:
        """Up to ``n`` samples per channel from the position (all that is
        left for ``n < 0``), as an array of shape ``(samples, channels)``;
        empty at the end."""
        r = self._r()
        if isinstance(n, bool) or not isinstance(n, (int, np.integer)):
            raise ArgumentError(f"n must be an int, not {type(n).__name__}")
        left = max(r.length() - r.tell(), 0)
        count = left if n < 0 else min(int(n), left)
        return r.read(count)

    def blocks(self, blocksize: Optional[int] = None) -> Iterator[np.ndarray]:
        """Blocks of ``blocksize`` samples per channel (the last one shorter)
        from the position to the end."""
        size = self.blocksize if blocksize is None else blocksize
        if isinstance(size, bool) or not isinstance(size, int) or size <= 0:
            raise ArgumentError(f"blocksize must be a positive int, not {size!r}")
        while True:
            block = self.read(size)
            if len(block) == 0:
                return
            yield block

    def __iter__(self) -> Iterator[np.ndarray]:
        return self.blocks()

    @property
    def stats(self) -> Dict[str, int]:
        """What the decoder met since the last seek (frames, concealed
        frames, bytes skipped, rejected headers, format changes, ...)."""
        return self._r().stats()

    @property
    def container(self) -> Dict[str, Any]:
        """Where the MPEG audio lies in the source and the tags around it."""
        return self._r().container()

    def close(self) -> None:
        """Releases the source (a file is closed)."""
        self._reader = None

    @property
    def closed(self) -> bool:
        return self._reader is None

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._reader is None:
            return "<kavomad2.Reader closed>"
        return f"<kavomad2.Reader {self.sample_rate} Hz {self.channels} ch at {self.tell()}>"


def open(source: Source, **options: Any) -> Reader:
    """Opens a stream for reading with exact seeking: ``with
    kavomad2.open(path) as r: r.seek(n); pcm = r.read(k)``.  Takes the
    options of :func:`decode` (``format``, ``mono``, ``arithmetic``,
    ``crc``, ``conceal``) and ``blocksize`` (samples per channel of each
    block when iterating)."""
    return Reader(source, **options)


class Decoder:
    """A push decoder for live input (network captures, pipes).

    ``feed(data)`` takes chunks of any size; the frames they complete are
    then taken by iterating over the decoder, one :class:`Block` per frame
    (``offset`` in the stream, ``pcm`` of shape ``(samples, channels)``,
    ``sample_rate``, ``channels``, ``concealed`` and ``failure``, ``crc``,
    ``tolerated``).  ``finish()`` ends the input (its last frame decodes);
    the decoder then takes a new stream.  A frame is handed out once the
    next one's header has arrived (about 10 KiB of input ahead), so the
    output does not depend on how the input was split.  ID3v2 tags at the
    start are skipped; there is no end of a live stream to find other tags
    at, so tags at its end are skipped as junk (``stats['bytes_skipped']``).
    """

    def __init__(self, *, format: str = "s16", mono: Optional[str] = None, arithmetic: str = "precise",
                 crc: str = "check", conceal: str = "repeat") -> None:
        opts = _options(format, mono, arithmetic, crc, conceal)
        self._d = _kavomad2.PushDecoder(*opts)
        self._blocks: List[Block] = []

    def feed(self, data: Union[bytes, bytearray, memoryview]) -> None:
        """Adds input (any buffer of bytes)."""
        if isinstance(data, str):
            raise ArgumentError("feed() takes bytes, not str")
        try:
            self._d.feed(data, False)
        except TypeError:
            raise ArgumentError(f"feed() takes bytes, not {type(data).__name__}") from None

    def finish(self) -> None:
        """The input has ended: what is left decodes, the last frame
        included."""
        self._d.feed(b"", True)

    def reset(self) -> None:
        """Back to a fresh decoder (counters cleared, blocks not yet taken
        dropped)."""
        self._d.reset()
        self._blocks = []

    @property
    def bytes_fed(self) -> int:
        """Bytes fed since construction or reset()."""
        return self._d.bytes_fed()

    @property
    def stats(self) -> Dict[str, int]:
        """What the decoder met (frames, concealed frames, bytes skipped,
        rejected headers, tag bytes skipped, ...)."""
        return self._d.stats()

    def __iter__(self) -> Iterator[Block]:
        return self

    def __next__(self) -> Block:
        if not self._blocks:
            self._blocks = self._d.take()
            self._blocks.reverse()
            if not self._blocks:
                raise StopIteration
        return self._blocks.pop()
