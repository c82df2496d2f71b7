"""The exceptions of the package.

Every failure of the library raises a VaroTableError subclass whose message
is the library's own reason for it (the text it logs, which names the file).
The library hands that text back with each failed call (through errptr, or
VaroTableLastError for the record-table functions), so nothing here touches
standard error.
"""

from typing import Optional


class VaroTableError(Exception):
    """A table could not be opened, read or written."""


class TableNotFound(VaroTableError, FileNotFoundError):
    """The table file (or a directory on its path) does not exist."""


class CorruptTable(VaroTableError):
    """The file is not a table, or a part of it cannot be read back."""


class TableIOError(VaroTableError, OSError):
    """The file could not be read, written or renamed."""


class InvalidArgument(VaroTableError, ValueError):
    """A name, count, size or key order the library refused."""


class NotSupported(VaroTableError):
    """An operation this kind of table does not offer (backward iteration
    of a table read into memory)."""


# The word before ": " in the library's messages, and its exception.
_KINDS = {
    "NotFound": TableNotFound,
    "Corruption": CorruptTable,
    "IOError": TableIOError,
    "InvalidArgument": InvalidArgument,
    "NotSupported": NotSupported,
}


def from_message(message: str, what: Optional[str] = None) -> VaroTableError:
    """The exception for a library message "Kind: reason", with what the
    caller was doing in front of the reason."""
    if not message:
        return VaroTableError(what or "the library reported a failure without a reason")
    kind, sep, reason = message.partition(": ")
    cls = _KINDS.get(kind) if sep else None
    if cls is None:
        cls, reason = VaroTableError, message
    text = "%s: %s" % (what, reason) if what else reason
    return cls(text)


def error(what: str, reason: str = "") -> VaroTableError:
    """A VaroTableError for what, with the library's reason when it gave one."""
    if reason:
        return VaroTableError("%s: %s" % (what, reason))
    return VaroTableError(what)
