"""Checks of the build options every builder shares."""

from varotable._errors import InvalidArgument

# The most bits per key a key filter may have (as the varotable tool).
MAX_FILTER_BITS = 64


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
