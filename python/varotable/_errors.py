"""The exceptions of the package.

Every failure of the library raises a VaroTableError subclass whose message
is the library's own reason for it (the text it logs, which names the file).
The library hands that text back with each failed call (through errptr, or
VaroTableLastError for the record-table functions), so nothing here touches
standard error.

The C interface starts each message with a word for its kind ("NotFound",
"Corruption", "IOError", "InvalidArgument", "NotSupported") and ": "; that
word, and only that word, chooses the exception class. When the system
reported the failure, the interface also gives its error number
(varotable_error_os_errno), which becomes the exception's errno.
"""

import errno as _errno
import os
from typing import Optional, Sequence, Union


class VaroTableError(Exception):
    """A table could not be opened, read or written."""


class TableNotFound(VaroTableError, FileNotFoundError):
    """The table file (or a directory on its path) does not exist.

    As any FileNotFoundError: errno is the system's number for it
    (errno.ENOENT, or errno.ENOTDIR when a part of the path is a file),
    filename the missing path when it is known (else None), and str() the
    library's message."""

    def __init__(self, message: str, filename: Optional[str] = None,
                 os_errno: int = _errno.ENOENT):
        super().__init__(os_errno or _errno.ENOENT, message, filename)

    def __str__(self) -> str:
        return self.strerror

    def __reduce__(self):
        return type(self), (self.strerror, self.filename, self.errno)


class CorruptTable(VaroTableError):
    """The file is not a table, or a part of it cannot be read back."""


class TableIOError(VaroTableError, OSError):
    """The file could not be read, written or renamed. As any OSError: errno
    is the system's number for the failure (errno.EACCES, errno.EISDIR,
    errno.ENOSPC, ...) when the system reported it, else None; strerror the
    library's message; filename the path the call was given when there was
    one. str() is the library's message."""

    def __init__(self, message: str, filename: Optional[str] = None,
                 os_errno: Optional[int] = None):
        if os_errno:
            super().__init__(os_errno, message, filename)
        else:
            super().__init__(message)
            self.filename = filename
        self._message = message

    def __str__(self) -> str:
        return self._message

    def __reduce__(self):
        return type(self), (self._message, self.filename, self.errno)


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

Paths = Union[None, str, Sequence[str]]


def _missing_path(paths: Paths) -> Optional[str]:
    # The first of the paths the call was given that does not exist: the
    # file a NotFound names (the library's text says it too, but is not
    # parsed). With one path, that path.
    if paths is None:
        return None
    if isinstance(paths, str):
        return paths
    for path in paths:
        if not os.path.lexists(path):
            return path
    return paths[0] if len(paths) == 1 else None


class Message(str):
    """A failure's message as the library stored it, with os_errno, the
    system's error number behind it (0 when there is none)."""

    os_errno = 0

    def __new__(cls, text: str, os_errno: int = 0):
        message = super().__new__(cls, text)
        message.os_errno = os_errno
        return message


def from_message(message: str, what: Optional[str] = None,
                 paths: Paths = None) -> VaroTableError:
    """The exception for a library message "Kind: reason", with what the
    caller was doing in front of the reason; paths (one or several) are the
    files the call was given, for the exception's filename. A Message's
    os_errno becomes the errno of a TableNotFound or TableIOError."""
    if not message:
        return VaroTableError(what or "the library reported a failure without a reason")
    kind, sep, reason = message.partition(": ")
    cls = _KINDS.get(kind) if sep else None
    if cls is None:
        cls, reason = VaroTableError, message
    text = "%s: %s" % (what, reason) if what else reason
    os_errno = getattr(message, "os_errno", 0)
    if cls is TableNotFound:
        return TableNotFound(text, _missing_path(paths), os_errno or _errno.ENOENT)
    if cls is TableIOError:
        if paths is not None and not isinstance(paths, str):
            paths = paths[0] if len(paths) == 1 else None
        return TableIOError(text, paths, os_errno or None)
    return cls(text)


def error(what: str, reason: str = "") -> VaroTableError:
    """A VaroTableError for what, with the library's reason when it gave one."""
    if reason:
        return VaroTableError("%s: %s" % (what, reason))
    return VaroTableError(what)
