"""The library's log lines, forwarded to the standard logging module.

When the package loads libvarotable.so it installs a callback
(varotable_set_log_callback) that turns each line of the library into a
record of the logger "varotable", with the library's source file and line.
The logger has a NullHandler, so nothing reaches standard error unless the
program configures logging to show it (logging.basicConfig(), a handler on
"varotable" or on the root logger). A failure that a call returns as an
exception arrives at WARNING, never ERROR.
"""

import atexit
import ctypes
import logging

logger = logging.getLogger("varotable")
logger.addHandler(logging.NullHandler())

# The library's severities (table_c.h, VAROTABLE_LOG_*) as logging levels.
_LEVELS = {0: logging.INFO, 1: logging.WARNING, 2: logging.ERROR, 3: logging.ERROR,
           4: logging.CRITICAL}

LOG_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                          ctypes.c_char_p)


def _forward(_arg, severity, file, line, message):
    level = _LEVELS.get(severity, logging.ERROR)
    if not logger.isEnabledFor(level):
        return
    path = file.decode("utf-8", "replace") if file else "?"
    text = message.decode("utf-8", "replace") if message else ""
    logger.handle(logger.makeRecord(logger.name, level, path, line, text, None, None))


# Kept alive for as long as the library may call it.
_callback = LOG_FN(_forward)


def install(lib):
    """Routes the lines of lib to the logger "varotable" (including the lines
    held since the library was loaded) until the interpreter exits."""
    lib.varotable_set_log_callback.restype = None
    lib.varotable_set_log_callback.argtypes = [LOG_FN, ctypes.c_void_p]
    lib.varotable_set_log_callback(_callback, None)
    # After the interpreter is gone, a line (from another thread or a
    # destructor at exit) must not call into it: back to standard error.
    atexit.register(lib.varotable_set_log_callback, LOG_FN(), None)
