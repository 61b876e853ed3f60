"""The exceptions and warnings of kavomad2 (also raised by the compiled module)."""

from __future__ import annotations

__all__ = [
    "Error",
    "NoAudioError",
    "ArgumentError",
    "ReadError",
    "DecodeWarning",
    "ConcealedFrameWarning",
    "FormatChangeWarning",
    "ContainerWarning",
]


class Error(Exception):
    """Base class of every error kavomad2 raises."""


class NoAudioError(Error):
    """The input holds no decodable frame ("no decodable frame", "no MPEG
    audio in the input", or a container problem such as a RIFF/WAVE file
    whose format is not MPEG audio)."""


class ArgumentError(Error, ValueError):
    """An argument is out of range or of the wrong kind, or asks for what this
    build does not have ("not in this build")."""


class ReadError(Error, OSError):
    """The source could not be opened or read (``errno`` and ``filename`` as
    for :class:`OSError`)."""


class DecodeWarning(UserWarning):
    """Base class of the warnings kavomad2 gives through :mod:`warnings`."""


class ConcealedFrameWarning(DecodeWarning):
    """Frames with a valid header failed (CRC mismatch, Layer I allocation 15,
    scale factor index 63 with that tolerance off) and were concealed for
    their duration, so the timeline is kept."""


class FormatChangeWarning(DecodeWarning):
    """The sampling rate or the channel count changed inside the stream; the
    output keeps the first frame's format (the other channel count is
    converted, other rates are given as they are)."""


class ContainerWarning(DecodeWarning):
    """A tag or RIFF/WAVE problem that did not stop decoding (an ID3v2 size
    past the end, an APEv2 footer without its tag, a data chunk past the
    end)."""
