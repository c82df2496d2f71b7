"""Loading libvarotable.so and declaring its C functions for ctypes.

The library is looked up in this order:
  1. the file named by the environment variable VAROTABLE_LIBRARY;
  2. build/libvarotable.so of the source tree this package sits in;
  3. the library beside an installed package: cmake --install puts the
     package in PREFIX/lib/pythonX.Y/site-packages (or dist-packages) and
     the library in PREFIX/lib;
  4. lib/libvarotable.so under the prefix Python runs from (a virtual
     environment the library was installed into), /usr/local and /usr;
  5. the system's library search path (ctypes.util.find_library).

The library is loaded when it is first used, not when the package is
imported, so that what needs no table (`python3 -m varotable.distributed
--help`) works without it. Its log lines go to the logger "varotable"
(varotable/_log_forward.py).
"""

import ctypes
import ctypes.util
import glob
import importlib.machinery
import importlib.util
import os
import sys

from varotable import _errors

ENV_VAR = "VAROTABLE_LIBRARY"
# Set to 0, the package makes every call through ctypes even where the
# compiled module varotable._native is there.
NATIVE_ENV_VAR = "VAROTABLE_NATIVE"


class ByteArray(ctypes.Structure):
    # data is not zero-terminated: read it with ctypes.string_at(data, length).
    _fields_ = [("data", ctypes.c_void_p), ("length", ctypes.c_size_t)]


class MetaDataEntry(ctypes.Structure):
    _fields_ = [("key", ctypes.c_void_p), ("value", ctypes.c_void_p)]


class MetaDataList(ctypes.Structure):
    _fields_ = [("entries", ctypes.POINTER(MetaDataEntry)), ("count", ctypes.c_int32)]


def _candidates():
    explicit = os.environ.get(ENV_VAR)
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    found = []
    source_build = os.path.join(root, "build", "libvarotable.so")
    if os.path.exists(source_build):
        found.append(source_build)
    installed = os.path.join(os.path.dirname(root), "libvarotable.so")
    if os.path.exists(installed):
        found.append(installed)
    for prefix in dict.fromkeys([sys.prefix, sys.base_prefix, "/usr/local", "/usr"]):
        for libdir in ("lib", "lib64", "lib/x86_64-linux-gnu"):
            path = os.path.join(prefix, libdir, "libvarotable.so")
            if os.path.exists(path):
                found.append(path)
    system = ctypes.util.find_library("varotable")
    if system:
        found.append(system)
    return found


def _load():
    tried = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append("%s (missing)" % path)
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            tried.append("%s (%s)" % (path, e))
    raise ImportError(
        "cannot load libvarotable.so; build it or set %s to its path. Tried: %s"
        % (ENV_VAR, "; ".join(tried) or "nothing"))


def _kv_signatures():
    # The key/value interface of table_c.h. Byte strings go in as c_char_p
    # plus a length (ctypes passes bytes without copying); results that the
    # caller must free come back as c_void_p.
    handle = ctypes.c_void_p
    size = ctypes.c_size_t
    size_p = ctypes.POINTER(ctypes.c_size_t)
    err = ctypes.POINTER(ctypes.c_void_p)
    data = ctypes.c_char_p
    flag = ctypes.c_ubyte
    return {
        "varotable_version": (ctypes.c_char_p, []),
        "varotable_free": (None, [ctypes.c_void_p]),
        "varotable_error_os_errno": (ctypes.c_int, []),
        "varotable_open": (handle, [ctypes.c_char_p, flag, err]),
        "varotable_open_flags": (handle, [ctypes.c_char_p, flag, ctypes.c_uint, err]),
        "varotable_close": (None, [handle]),
        "varotable_get": (ctypes.c_void_p, [handle, data, size, size_p, err]),
        "varotable_get_into": (flag, [handle, data, size, ctypes.c_void_p, size, size_p, err]),
        "varotable_entry_count": (ctypes.c_uint64, [handle]),
        "varotable_metadata": (handle, [handle]),
        "varotable_metadata_count": (size, [handle]),
        "varotable_metadata_key": (ctypes.c_void_p, [handle, size, size_p]),
        "varotable_metadata_value": (ctypes.c_void_p, [handle, size, size_p]),
        "varotable_metadata_destroy": (None, [handle]),
        "varotable_metadata_get": (ctypes.c_void_p, [handle, data, size, size_p]),
        "varotable_iter_seek": (handle, [handle, data, size]),
        "varotable_iter_reverse": (handle, [handle, err]),
        "varotable_iter_destroy": (None, [handle]),
        "varotable_iter_get_error": (None, [handle, err]),
        "varotable_iter_next_batch": (size, [handle, ctypes.c_void_p, size, ctypes.c_void_p,
                                             size, size_p]),
        "varotable_options_create": (handle, []),
        "varotable_options_destroy": (None, [handle]),
        "varotable_options_set_codec": (None, [handle, ctypes.c_char_p]),
        "varotable_options_set_block_size": (None, [handle, size]),
        "varotable_options_set_checksums": (None, [handle, flag]),
        "varotable_options_set_filter_bits": (None, [handle, ctypes.c_int]),
        "varotable_builder_create": (handle, [ctypes.c_char_p, handle, err]),
        "varotable_builder_add": (flag, [handle, data, size, data, size, err]),
        "varotable_builder_add_metadata": (None, [handle, data, size, data, size]),
        "varotable_builder_finish": (flag, [handle, err]),
        "varotable_builder_destroy": (None, [handle]),
        "varotable_open_merged": (handle, [ctypes.c_void_p, size, flag, err]),
        "varotable_open_merged_patterns": (handle, [ctypes.c_char_p, flag, err]),
        "varotable_open_merged_flags": (handle, [ctypes.c_void_p, size, flag, ctypes.c_uint,
                                                 err]),
        "varotable_open_merged_patterns_flags": (handle, [ctypes.c_char_p, flag, ctypes.c_uint,
                                                          err]),
        "varotable_set_problems": (ctypes.c_void_p, [handle]),
        "varotable_get_many": (size, [handle, data, ctypes.c_void_p, size, ctypes.c_void_p, size,
                                      ctypes.c_void_p, size_p, err]),
        "varotable_builder_create_sorted": (handle, [ctypes.c_char_p, handle, err]),
        "varotable_builder_create_external": (handle, [ctypes.c_char_p, handle, ctypes.c_uint64,
                                                       err]),
        "varotable_builder_create_sharded": (handle, [ctypes.c_char_p, handle, ctypes.c_uint32,
                                                      ctypes.c_char_p, ctypes.c_uint64, err]),
        "varotable_builder_set_set_id": (None, [handle, ctypes.c_int64]),
        "varotable_shard_path": (ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_uint32,
                                                   ctypes.c_uint32]),
        "varotable_shard_path_checked": (ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_uint32,
                                                           ctypes.c_uint32, err]),
        "varotable_shard_of": (ctypes.c_uint64, [data, size, ctypes.c_char_p, ctypes.c_uint64,
                                                 err]),
        "varotable_commit_shard_set": (None, [ctypes.c_char_p, ctypes.c_uint32,
                                              ctypes.POINTER(ctypes.c_char_p), err]),
        # The tasks of a distributed sharded build.
        "varotable_run_dir_create": (handle, [ctypes.c_char_p, ctypes.c_uint32, err]),
        "varotable_run_dir_path": (ctypes.c_char_p, [handle]),
        "varotable_run_dir_commit": (None, [handle, err]),
        "varotable_run_dir_destroy": (None, [handle]),
        "varotable_run_writer_create": (handle, [ctypes.c_char_p, ctypes.c_char_p,
                                                 ctypes.c_uint32, ctypes.c_char_p,
                                                 ctypes.c_uint64, err]),
        "varotable_run_writer_set_codec": (flag, [handle, ctypes.c_char_p, err]),
        "varotable_run_writer_add_batch": (flag, [handle, data, ctypes.c_void_p, size, err]),
        "varotable_run_writer_add_text": (flag, [handle, ctypes.c_char_p, ctypes.c_uint64,
                                                 ctypes.c_uint64, ctypes.c_char_p, err]),
        "varotable_run_writer_finish": (flag, [handle, ctypes.c_void_p, err]),
        "varotable_run_writer_destroy": (None, [handle]),
        "varotable_write_text_runs": (flag, [ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64,
                                             ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                             ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint64,
                                             ctypes.c_void_p, err]),
        "varotable_merge_shard_runs": (flag, [ctypes.POINTER(ctypes.c_char_p), size,
                                              ctypes.c_char_p, handle, data, ctypes.c_void_p,
                                              size, ctypes.c_uint32, ctypes.c_uint32,
                                              ctypes.c_char_p, ctypes.c_int64, err]),
        "varotable_plan_key_ranges": (ctypes.c_void_p, [ctypes.POINTER(ctypes.c_char_p), size,
                                                        ctypes.c_uint32, ctypes.c_void_p,
                                                        ctypes.POINTER(ctypes.c_uint32), err]),
    }


# Whether ctypes may call without declared argument types: it then converts
# each argument in about half the time, which is most of the cost of a
# lookup that a key filter answers. Handles and buffers then go as ctypes
# objects and lengths as Python ints, passed as C ints that libffi widens to
# the 64-bit registers of size_t on x86-64 (sign-extended, and lengths are
# never negative). Elsewhere the types are declared.
UNCHECKED_CALLS = ctypes.sizeof(ctypes.c_void_p) == 8 and os.uname().machine == "x86_64"


def _batch_signatures():
    # The batch functions at the end of table_c.h. varotable_get_or_absent
    # is called on every Table.get: see UNCHECKED_CALLS.
    handle = ctypes.c_void_p
    size = ctypes.c_size_t
    fast_get = None if UNCHECKED_CALLS else [handle, ctypes.c_char_p, size, ctypes.c_void_p,
                                             size]
    return {
        "varotable_iter_next_range": (size, [handle, ctypes.c_char_p, size, ctypes.c_char_p,
                                             size, ctypes.c_void_p, size, ctypes.c_void_p,
                                             ctypes.c_void_p, size,
                                             ctypes.POINTER(ctypes.c_size_t)]),
        "varotable_get_or_absent": (ctypes.c_int64, fast_get),
    }


def _declare(lib):
    handle = ctypes.c_void_p
    record = ctypes.POINTER(ByteArray)
    signatures = {
        "VaroTableOpen": (handle, [ctypes.c_char_p]),
        "VaroTableClose": (None, [handle]),
        "VaroTableRead": (record, [handle, ctypes.c_uint32]),
        "VaroTableGetMetaData": (record, [handle, ctypes.c_char_p]),
        "VaroTableGetAllMetaData": (None, [handle, ctypes.POINTER(MetaDataList)]),
        "VaroTableGetEntryCount": (ctypes.c_int32, [handle]),
        "VaroTableCreateIterator": (handle, [handle, ctypes.c_uint32]),
        "IteratorGetRecord": (record, [handle]),
        "IteratorHasNext": (ctypes.c_bool, [handle]),
        "IteratorNext": (None, [handle]),
        "IteratorDelete": (None, [handle]),
        "FreeByteArray": (None, [record]),
        "VaroTableBuilderCreate": (handle, [ctypes.c_char_p, ctypes.c_char_p]),
        "VaroTableBuilderCreateWithExtensions": (handle, [ctypes.c_char_p, ctypes.c_char_p,
                                                          ctypes.c_bool, ctypes.c_int32]),
        "VaroTableBuilderWrite": (ctypes.c_int32, [handle, record]),
        "VaroTableBuilderAddMetaData": (None, [handle, ctypes.c_char_p, ctypes.c_char_p]),
        "VaroTableBuilderBuild": (ctypes.c_bool, [handle]),
        "VaroTableBuilderDelete": (None, [handle]),
        "VaroTableLastError": (ctypes.c_char_p, []),
    }
    signatures.update(_kv_signatures())
    signatures.update(_batch_signatures())
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


class _Library:
    """The loaded library, loaded on first use: attribute access gives its
    declared functions (each looked up once, then kept as an attribute)."""

    def __getattr__(self, name):
        real = _loaded()
        value = getattr(real, name)
        setattr(self, name, value)
        return value


_real_library = None


def _loaded():
    global _real_library
    if _real_library is None:
        from varotable import _log_forward
        real = _declare(_load())
        _log_forward.install(real)
        _real_library = real
    return _real_library


lib = _Library()

# free() as the process resolves it, so that memory from the library's
# malloc/strdup goes back to the same allocator (also under a sanitizer).
_libc = ctypes.CDLL(None)
free = _libc.free
free.restype = None
free.argtypes = [ctypes.c_void_p]


def last_error():
    """The reason of this thread's last failed record-table call, or ""."""
    return (lib.VaroTableLastError() or b"").decode("utf-8", "replace")


def take_record(record):
    """Copies a ByteArray returned by the library and frees it.

    Returns the bytes, or None when the library reported no record (a null
    data pointer)."""
    try:
        contents = record.contents
        if not contents.data:
            return None
        return ctypes.string_at(contents.data, contents.length)
    finally:
        lib.FreeByteArray(record)


# Flags of varotable_open_flags and varotable_open_merged_flags
# (file/sstable/public/table_c.h).
ALLOW_INCOMPLETE_SETS = 1
FILTER_IN_MEMORY = 2


def take_error(err):
    """The message a failed call stored in err (a c_void_p passed by
    reference), freed and cleared, as a _errors.Message carrying the
    system's error number behind it; "" when there is none. Called right
    after the failing call, on its thread (the number is the thread's
    last)."""
    if not err.value:
        return ""
    try:
        return _errors.Message(ctypes.string_at(err.value).decode("utf-8", "replace"),
                               lib.varotable_error_os_errno())
    finally:
        lib.varotable_free(err.value)
        err.value = None


def take_bytes(pointer, length):
    """Copies length bytes at a malloc'd pointer from the library and frees
    it; None for a null pointer."""
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer, length)
    finally:
        lib.varotable_free(pointer)


def _import_native():
    # Installed beside the package (cmake --install), else built into
    # build/python/varotable/ of the source tree this package sits in.
    try:
        from varotable import _native
        return _native
    except ImportError:
        pass
    here = os.path.dirname(os.path.abspath(__file__))
    built = os.path.join(os.path.dirname(os.path.dirname(here)), "build", "python", "varotable")
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        for path in glob.glob(os.path.join(built, "_native" + suffix)):
            spec = importlib.util.spec_from_file_location("varotable._native", path)
            module = importlib.util.module_from_spec(spec)
            try:
                spec.loader.exec_module(module)
            except ImportError:
                continue
            sys.modules["varotable._native"] = module
            return module
    return None


_native_state = []


def native():
    """The compiled module varotable._native bound to the loaded library, or
    None when there is none for this Python (or VAROTABLE_NATIVE=0): the
    callers then use ctypes."""
    if not _native_state:
        module = None
        if os.environ.get(NATIVE_ENV_VAR, "1") != "0":
            module = _import_native()
        if module is not None:
            real = _loaded()
            address = lambda f: ctypes.cast(f, ctypes.c_void_p).value
            module.bind(address(real.varotable_get_or_absent),
                        address(real.varotable_iter_next_range))
        _native_state.append(module)
    return _native_state[0]
