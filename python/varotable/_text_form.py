"""Reading the varotable tool's text forms of entries: one entry per line,
key and value separated by one tab.

"text" (escaped): bytes stand for themselves except the escapes "\\t",
"\\n", "\\\\" and "\\xHH" (two hexadecimal digits, either case); any other
backslash is an error. "hex": each field is its bytes as hexadecimal
digits, two per byte. The same rules, and the same reasons for a refusal,
as the tool's own reader (tools/text_form.h); columns count from 1 over the
whole line.
"""

import binascii
from typing import Tuple

FORMATS = ("text", "hex")

_HEX_DIGITS = frozenset(b"0123456789abcdefABCDEF")
_SIMPLE_ESCAPES = {ord("t"): b"\t", ord("n"): b"\n", ord("\\"): b"\\"}


def _shown(byte: int) -> str:
    # A byte as the escaped form writes it, for messages.
    if byte == 9:
        return "\\t"
    if byte == 10:
        return "\\n"
    if byte == 92:
        return "\\\\"
    if 0x20 <= byte <= 0x7E:
        return chr(byte)
    return "\\x%02x" % byte


def _decode_escaped(text: bytes, column: int) -> bytes:
    at = text.find(b"\\")
    if at < 0:
        return text
    out = bytearray()
    start = 0
    while at >= 0:
        out += text[start:at]
        if at + 1 >= len(text):
            raise ValueError("lone backslash at column %d" % (column + at))
        escape = text[at + 1]
        simple = _SIMPLE_ESCAPES.get(escape)
        if simple is not None:
            out += simple
            start = at + 2
        elif escape == ord("x"):
            digits = text[at + 2:at + 4]
            if len(digits) != 2 or not _HEX_DIGITS.issuperset(digits):
                raise ValueError("\\x without two hexadecimal digits at column %d"
                                 % (column + at))
            out.append(int(digits, 16))
            start = at + 4
        else:
            raise ValueError("bad escape \\%s at column %d" % (_shown(escape), column + at))
        at = text.find(b"\\", start)
    out += text[start:]
    return bytes(out)


def _decode_hex(text: bytes, column: int) -> bytes:
    if len(text) % 2:
        raise ValueError("odd number of hexadecimal digits at column %d" % column)
    try:
        return binascii.unhexlify(text)
    except binascii.Error:
        for i, byte in enumerate(text):
            if byte not in _HEX_DIGITS:
                raise ValueError("not a hexadecimal digit at column %d" % (column + i))
        raise


def decode_line(line: bytes, form: str = "text") -> Tuple[bytes, bytes]:
    """(key, value) of one line without its newline; ValueError with the
    reason when the line is malformed."""
    tab = line.find(b"\t")
    if tab < 0:
        raise ValueError("no tab between key and value")
    second = line.find(b"\t", tab + 1)
    if second >= 0:
        raise ValueError("second tab at column %d%s" % (
            second + 1, " (a tab inside a field is written \\t)" if form == "text" else ""))
    decode = _decode_hex if form == "hex" else _decode_escaped
    return decode(line[:tab], 1), decode(line[tab + 1:], tab + 2)
