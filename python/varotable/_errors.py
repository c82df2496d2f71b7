"""VaroTableError and the capture of the library's log lines.

The library reports a failure by logging one line on standard error and
returning null or false. To put that line into the exception, calls that can
fail run with file descriptor 2 pointed at a temporary file; afterwards the
captured bytes are passed on to the real standard error unchanged, and the
texts of the WARNING and ERROR lines become the exception's message.

File descriptor 2 belongs to the whole process, so captures are serialised by
a lock; while one runs, other threads' standard-error output is delayed, not
lost. When the library logs to a file instead, exceptions carry only the
package's own text.
"""

import contextlib
import os
import re
import tempfile
import threading


class VaroTableError(Exception):
    """A table could not be opened, read or written."""


# "[tid:MMDD/HHMMSS:SEVERITY:file(line)] text", optionally with "[bid:N] ".
_LOG_LINE = re.compile(r"^\[[^\]]*:(WARNING|ERROR|ERROR_REPORT|FATAL):[^\]]*\] (?:\[bid:\d+\] )?(.*)$")

_capture_lock = threading.Lock()


class _Captured:
    def __init__(self):
        self.text = ""

    def messages(self):
        found = []
        for line in self.text.splitlines():
            match = _LOG_LINE.match(line)
            if match:
                found.append(match.group(2))
        return found


@contextlib.contextmanager
def captured_log():
    """Runs the body with the library's standard error captured."""
    captured = _Captured()
    with _capture_lock, tempfile.TemporaryFile() as sink:
        try:
            saved = os.dup(2)
        except OSError:  # no standard error to capture
            yield captured
            return
        try:
            os.dup2(sink.fileno(), 2)
            yield captured
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            sink.seek(0)
            data = sink.read()
            _write_all(2, data)
            captured.text = data.decode("utf-8", "replace")


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def error(what, captured):
    """A VaroTableError for what, with the library's logged reasons."""
    reasons = captured.messages() if captured is not None else []
    if reasons:
        return VaroTableError("%s: %s" % (what, "; ".join(reasons)))
    return VaroTableError(what)
