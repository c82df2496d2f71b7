"""Checks of the build options every builder shares."""

from varotable._errors import InvalidArgument

# The most bits per key a key filter may have (as the varotable tool).
MAX_FILTER_BITS = 64

# The codecs by their short names, with the library's own names ("kSnappy",
# ...), which every builder accepts too.
CODECS = {
    "lzo": "kLzo",
    "zlib": "kZlib",
    "gzip": "kGzip",
    "snappy": "kSnappy",
    "none": "kUnCompress",
}
_SHORT_NAMES = {library: short for short, library in CODECS.items()}


def codec_name(codec) -> str:
    """The short name ("snappy", ...) of codec, given by its short name (in
    any case) or the library's name. Every builder checks its codec here,
    so an unknown one raises InvalidArgument with the same text in each."""
    if not isinstance(codec, str):
        raise TypeError("codec must be a str, not %s" % type(codec).__name__)
    short = _SHORT_NAMES.get(codec, codec.lower())
    if short not in CODECS:
        raise InvalidArgument("unknown compression codec: %s (expected snappy, lzo, zlib, gzip"
                              " or none)" % codec)
    return short


def extension_options(checksums, filter_bits):
    """Checks the checksums (a bool) and filter_bits (an int from 0, no
    filter, to MAX_FILTER_BITS) arguments of a builder; returns them."""
    if not isinstance(checksums, bool):
        raise TypeError("checksums must be a bool, not %s" % type(checksums).__name__)
    if isinstance(filter_bits, bool) or not isinstance(filter_bits, int):
        raise TypeError("filter_bits must be an int, not %s" % type(filter_bits).__name__)
    if not 0 <= filter_bits <= MAX_FILTER_BITS:
        raise InvalidArgument("filter_bits must be 0 to %d, not %d"
                              % (MAX_FILTER_BITS, filter_bits))
    return checksums, filter_bits
