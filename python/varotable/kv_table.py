"""Table: a key/value table opened for reading."""

import array
import collections.abc
import ctypes
import functools
import itertools
import operator
import os
import struct
import threading
import time
import warnings
import weakref
from typing import Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

from varotable import _lib
from varotable._errors import VaroTableError, from_message
from varotable._scoped import ClosesOnExit

_c = _lib.lib
# The calls of the hot paths, bound once on the first open (the library is
# loaded on first use, not at import).
# _fast_get, _fast_fill_range, _native_lookup and _native_entries are
# those of the compiled module varotable._native when there is one, else
# None.
_get_into = _get_many = _get_or_absent = _next_range = None
_fast_get = _fast_fill_range = _native_lookup = _native_entries = None
_bound = False


def _bind():
    global _get_into, _get_many, _get_or_absent, _next_range, _fast_get, _fast_fill_range
    global _native_lookup, _native_entries, _bound
    if not _bound:
        _get_into = _c.varotable_get_into
        _get_many = _c.varotable_get_many
        _get_or_absent = _c.varotable_get_or_absent
        _next_range = _c.varotable_iter_next_range
        native = _lib.native()
        if native is not None:
            _fast_get, _fast_fill_range = native.get, native.fill_range
            _native_lookup, _native_entries = native.Lookup, native.Entries
        _bound = True


def native_calls() -> bool:
    """Whether lookups and iteration go through the compiled module
    varotable._native (else through ctypes)."""
    _bind()
    return _fast_get is not None


_ABSENT = (1 << 64) - 1  # VAROTABLE_ABSENT
_GET_FAILED = -2  # varotable_get_or_absent: the block could not be read

Key = Union[bytes, bytearray, memoryview, str]

# Entries fetched per crossing into the library while iterating, and the
# first size of the buffer they are copied into (it grows for larger ones).
# More entries per batch save little and keep more objects alive at once
# (a batch of 4096 no longer fits the processor's caches: slower).
_BATCH_ENTRIES = 1024
_BATCH_BYTES = 1 << 20
# A value up to this size is read straight into a per-thread buffer.
_GET_BUFFER = 1 << 16
# The first size of the per-thread buffer a get_many copies values into
# (it grows for larger values), and the keys a get_many asks per call into
# the library: a get_many of any size works through them with the same
# reused buffers, so its cost per key does not grow with its size.
_GET_MANY_BYTES = 1 << 20
_GET_MANY_KEYS = 1024


def to_bytes(value: Key, what: str = "key") -> bytes:
    """bytes of a bytes-like value, or the UTF-8 encoding of a str."""
    if type(value) is bytes:
        return value
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise TypeError("%s must be bytes or str, not %s" % (what, type(value).__name__))


class _Scratch(threading.local):
    """Per-thread buffers for lookups, so that a get allocates nothing but
    its result, and a get_many nothing but its results and its keys."""

    def __init__(self):
        self.buffer = ctypes.create_string_buffer(_GET_BUFFER)
        self.view = memoryview(self.buffer)
        self.length = ctypes.c_size_t()
        self.length_ref = ctypes.pointer(self.length)
        self.err = ctypes.c_void_p()
        self.err_ref = ctypes.pointer(self.err)
        # All of it in one attribute: each attribute of a thread-local object
        # costs a lookup of the thread's dictionary.
        self.parts = (self.buffer, self.view, self.length, self.length_ref, self.err,
                      self.err_ref)
        self.many = None  # get_many's buffers, made by its first call

    def many_buffers(self):
        if self.many is None:
            self.many = [ctypes.create_string_buffer(_GET_MANY_BYTES), _GET_MANY_BYTES,
                         array.array("Q", bytes(8 * _GET_MANY_KEYS)), ctypes.c_size_t()]
        return self.many


_scratch = _Scratch()


class _Reading:
    """The handle of an open table, safe to close while other threads read.

    Each call into the library registers itself in _calls (list appends and
    pops are atomic in Python) before it reads the handle; close() clears
    the handle first and then waits until no call is registered, so no call
    ever runs on a freed table."""

    def __init__(self, handle):
        self.handle = handle
        # The same handle as a ctypes object, for calls without declared
        # argument types (Table.get); None once closed, as handle.
        self.handle_object = ctypes.c_void_p(handle)
        self.calls = []
        # The table's varotable._native.Lookup, when it has one: its lookups
        # are counted in its own `active`.
        self.native = None
        self.cursors = weakref.WeakSet()
        self.lock = threading.Lock()  # guards the handle swap and the cursors

    def enter(self):
        self.calls.append(None)
        handle = self.handle
        if handle is None:
            self.calls.pop()
            raise ValueError("table is closed")
        return handle

    def exit(self):
        self.calls.pop()

    def close(self, close_function):
        with self.lock:
            handle, self.handle = self.handle, None
            self.handle_object = None
            if self.native is not None:
                self.native.detach()
        if handle is None:
            return
        # Calls in progress may still register cursors: wait for them
        # without the lock, then release every cursor before the table.
        while self.calls or (self.native is not None and self.native.active):
            time.sleep(0.0005)
        with self.lock:
            for cursor in list(self.cursors):
                cursor.release()
        close_function(handle)


class _Cursor:
    """A library iterator and the buffers of its batches through ctypes.
    Released by what iterates with it (_Feed, Table._batches), or by its
    table's close()."""

    def __init__(self, reading, handle):
        self.reading = reading
        self.handle = handle
        self.buffer = None  # made by the first batch
        self.used = ctypes.c_size_t()
        self.used_ref = ctypes.byref(self.used)
        with reading.lock:
            reading.cursors.add(self)

    def release(self):
        handle, self.handle = self.handle, None
        if handle:
            _c.varotable_iter_destroy(handle)

    def next_batch(self, path, lower, upper):
        """The next entries with lower <= key < upper (None: unbounded) as
        an iterable of (key, value) pairs; None at the end of the range."""
        self.reading.enter()
        try:
            handle = self.handle
            if handle is None:
                raise ValueError("table was closed during iteration")
            if self.buffer is None:
                self.size = _BATCH_BYTES
                self.buffer = ctypes.create_string_buffer(self.size)
                self.max_entries = _BATCH_ENTRIES  # what offsets and layout have room for
                self.offsets = (ctypes.c_size_t * (2 * self.max_entries + 1))()
                self.layout = ctypes.create_string_buffer(42 * self.max_entries + 1)
            lower_size = 0 if lower is None else len(lower)
            upper_size = 0 if upper is None else len(upper)
            while True:
                count = _next_range(handle, lower, lower_size, upper, upper_size, self.buffer,
                                    self.size, self.offsets, self.layout, self.max_entries,
                                    self.used_ref)
                used = self.used.value
                if count or not used:
                    break
                # One entry larger than the buffer: grow it to fit.
                self.size = max(used, 2 * self.size)
                self.buffer = ctypes.create_string_buffer(self.size)
            if not count:
                return self._end(handle, path)
            # The library described the batch in struct's notation: one call
            # cuts every piece out of the buffer. (Not struct.unpack_from,
            # whose cache would keep up to 100 large layouts alive.)
            pieces = iter(struct.Struct(self.layout.value).unpack_from(self.buffer))
            return zip(pieces, pieces)
        finally:
            self.reading.exit()

    @staticmethod
    def _end(handle, path):
        # An empty batch: the end of the range, or a failure to raise.
        err = ctypes.c_void_p()
        _c.varotable_iter_get_error(handle, ctypes.byref(err))
        message = _lib.take_error(err)
        if message:
            raise from_message(message, "cannot iterate %r" % path)
        return None


def _release_cursor(reading, cursor):
    with reading.lock:
        # A closed table has released its cursors already.
        if reading.handle is not None:
            cursor.release()
        reading.cursors.discard(cursor)


class _Feed:
    """The batches of one cursor's range for varotable._native.Entries,
    which calls it with its buffer and offsets (bytearrays) once per batch
    and makes every entry from them in C. Returns the batch's entry count,
    0 at the end of the range; raises what the library reports (the same
    errors as the ctypes path). The cursor is released at the end, on an
    error, or when the iterator is dropped, whichever comes first (or by the
    table's close())."""

    __slots__ = ("path", "cursor", "lower", "upper")

    def __init__(self, path, cursor, lower, upper):
        self.path, self.cursor, self.lower, self.upper = path, cursor, lower, upper

    def __call__(self, buffer, offsets):
        cursor = self.cursor
        if cursor is None:
            return 0
        reading = cursor.reading
        count = 0
        try:
            reading.enter()
            try:
                handle = cursor.handle
                if handle is None:
                    raise ValueError("table was closed during iteration")
                count = _fast_fill_range(handle, self.lower, self.upper, _BATCH_ENTRIES,
                                         buffer, offsets, _BATCH_BYTES)
                if not count:
                    cursor._end(handle, self.path)
            finally:
                reading.exit()
        finally:
            if not count:
                self.cursor = None
                _release_cursor(reading, cursor)
        return count

    # (The function is bound here: at interpreter exit the module's globals
    # may be gone before the last iterator.)
    def __del__(self, release=_release_cursor):
        cursor = self.cursor
        if cursor is not None:
            self.cursor = None
            release(cursor.reading, cursor)


class Table(ClosesOnExit):
    """A sorted key/value table read from a file.

        with Table("/data/t.sst") as table:
            table[b"key"]                  # bytes; KeyError when absent
            table.get("key")               # str keys are UTF-8 encoded
            b"key" in table
            len(table)                     # the number of entries
            for key, value in table.items(start=b"a", stop=b"b"):
                ...
            table.metadata                 # {b"name": b"value", ...}

    With in_memory=True the whole table is read when it is opened (faster
    lookups; no backward iteration); otherwise blocks are read on demand.
    With filter_in_memory=True too, a lookup asks the table's key filter
    before it searches: absent keys are answered in about two thirds of the
    time, present ones cost about a quarter more (for lookups that mostly
    miss; a table on disk always asks its filter first).
    Keys and values are bytes. Equal keys may occur; lookups give the first.
    A Table is a collections.abc.Mapping (items(), keys() and values() give
    iterators, and take a range or a prefix: items(prefix=b"user:")).

    Any number of threads may read one table at once. close() waits for
    calls in progress and ends the table's iterators: each raises ValueError
    once it has given out the entries it had already read (up to about a
    thousand, read ahead in one batch). Errors raise
    VaroTableError subclasses with the library's reason: TableNotFound,
    CorruptTable (also while iterating over a damaged table), TableIOError.
    """

    def __init__(self, path: Union[str, bytes, os.PathLike], in_memory: bool = False,
                 filter_in_memory: bool = False):
        self._path = os.fsdecode(os.fspath(path))
        self._in_memory = bool(in_memory)
        # A lookup on disk may read a block: it lets other threads run.
        self._on_disk = not in_memory
        self._reading = None
        encoded = os.fsencode(self._path)
        if b"\0" in encoded:
            raise ValueError("path contains a zero byte")
        err = ctypes.c_void_p()
        _bind()
        flags = _lib.FILTER_IN_MEMORY if filter_in_memory else 0
        handle = _c.varotable_open_flags(encoded, 1 if in_memory else 0, flags, ctypes.byref(err))
        if not handle:
            raise from_message(_lib.take_error(err) or "cannot open", "cannot open table %r"
                               % self._path, self._path)
        self._start_reading(handle)
        self._count = _c.varotable_entry_count(handle)

    def _start_reading(self, handle):
        self._reading = _Reading(handle)
        if _native_lookup is not None:
            # get() as a call of the compiled module, straight from Python;
            # what it leaves (keys other than bytes, failures, large values)
            # comes back to _get_python. Through a weak reference: the
            # table stays collectable as soon as it is dropped.
            lookup = _native_lookup(handle, self._on_disk,
                                    functools.partial(_get_python, weakref.ref(self)))
            self._reading.native = lookup
            self.get = lookup.get

    # ---- Lifetime ----

    @property
    def path(self) -> str:
        return self._path

    @property
    def closed(self) -> bool:
        return self._reading is None or self._reading.handle is None

    def close(self) -> None:
        """Closes the table; its iterators end. Closing twice is harmless."""
        if self._reading is not None:
            self._reading.close(_c.varotable_close)

    # ---- Lookups ----

    def get(self, key: Key, default=None):
        """The value of key, or default when the table has no such key."""
        return self._get_python(key, default)

    def _get_python(self, key, default):
        if type(key) is not bytes:
            key = to_bytes(key)
        # Reading.enter and exit, written out: a key that the table's filter
        # rules out costs little more than the call itself.
        reading = self._reading
        calls = reading.calls
        calls.append(None)
        try:
            if _fast_get is not None:
                handle = reading.handle
                if handle is None:
                    raise ValueError("table is closed")
                value = _fast_get(handle, key, default, self._on_disk, _RETRY)
                if value is not _RETRY:
                    return value
                # A failed lookup, or a value larger than the module's buffer.
                return self._get_checked(key, default)
            handle = reading.handle_object
            if handle is None:
                raise ValueError("table is closed")
            parts = _scratch.parts
            size = _get_or_absent(handle, key, len(key), parts[0], _GET_BUFFER)
            if size >= 0:
                if size <= _GET_BUFFER:
                    return parts[1][:size].tobytes()
                return self._get_large(handle.value, key)
        except ctypes.ArgumentError:
            # A key too long to pass as a C int (see _lib.UNCHECKED_CALLS).
            size = _GET_FAILED
        finally:
            calls.pop()
        if size != _GET_FAILED:
            return default
        return self._get_checked(key, default)

    def _get_checked(self, key, default):
        # The lookup again through varotable_get_into, which says why it
        # failed (or answers, when the failure was passing).
        buffer, view, length, length_ref, err, err_ref = _scratch.parts
        reading = self._reading
        handle = reading.enter()
        try:
            if _c.varotable_get_into(handle, key, len(key), buffer, _GET_BUFFER, length_ref, err_ref):
                size = length.value
                if size <= _GET_BUFFER:
                    return view[:size].tobytes()
                return self._get_large(handle, key)
        finally:
            reading.exit()
        if err.value:
            raise from_message(_lib.take_error(err), "cannot look up %r" % (key,))
        return default

    def _get_large(self, handle, key):
        # A value larger than the scratch buffer: let the library allocate.
        length = ctypes.c_size_t()
        err = ctypes.c_void_p()
        pointer = _c.varotable_get(handle, key, len(key), ctypes.byref(length), ctypes.byref(err))
        if not pointer:
            message = _lib.take_error(err)
            if message:
                raise from_message(message, "cannot look up %r" % (key,))
            raise VaroTableError("key %r vanished from %r" % (key, self._path))
        return _lib.take_bytes(pointer, length.value)

    def get_many(self, keys: Iterable[Key], default=None) -> List[Optional[bytes]]:
        """The values of many keys, in their order (default for a key the
        table lacks), looked up in few calls into the library: much faster
        than get() per key for large batches."""
        encoded = [key if type(key) is bytes else to_bytes(key) for key in keys]
        count = len(encoded)
        result = [default] * count
        if not count:
            return result
        many = _scratch.many_buffers()
        vallens = many[2]
        value_lengths, _ = vallens.buffer_info()
        used = many[3]
        used_ref = ctypes.byref(used)
        err = ctypes.c_void_p()
        err_ref = ctypes.byref(err)
        reading = self._reading
        step = len(vallens)  # the keys the buffers have room for
        for first in range(0, count, step):
            chunk = encoded[first:first + step]
            size = len(chunk)
            joined = b"".join(chunk)
            lengths = array.array("Q", map(len, chunk))
            key_lengths, _ = lengths.buffer_info()
            done = 0
            key_at = 0
            while done < size:
                handle = reading.enter()
                try:
                    answered = _get_many(handle, joined[key_at:] if key_at else joined,
                                         key_lengths + 8 * done, size - done, many[0], many[1],
                                         value_lengths + 8 * done, used_ref, err_ref)
                    raw = ctypes.string_at(many[0], used.value) if answered else b""
                finally:
                    reading.exit()
                if answered:
                    at = first + done
                    result[at:at + answered] = _values(raw, vallens[done:done + answered],
                                                       default)
                    key_at += sum(lengths[done:done + answered])
                    done += answered
                if err.value:
                    raise from_message(_lib.take_error(err),
                                       "cannot look up %r" % (encoded[first + done],))
                if not answered:
                    # One value larger than the buffer: grow it to fit.
                    many[1] = max(used.value, 2 * many[1])
                    many[0] = ctypes.create_string_buffer(many[1])
        return result

    def __getitem__(self, key: Key) -> bytes:
        value = self.get(key, _MISSING)
        if value is _MISSING:
            raise KeyError(key)
        return value

    def __contains__(self, key: Key) -> bool:
        return self.get(key, _MISSING) is not _MISSING

    def __len__(self) -> int:
        return self._count

    # ---- Iteration ----

    def items(self, start: Optional[Key] = None, stop: Optional[Key] = None,
              reverse: bool = False, prefix: Optional[Key] = None
              ) -> Iterator[Tuple[bytes, bytes]]:
        """An iterator of the (key, value) pairs with start <= key < stop
        (either bound may be None) and, with prefix, the keys that begin
        with it, in key order, or in reverse order with reverse=True (not
        for tables read into memory). Raises CorruptTable when the table is
        damaged instead of ending early.

        Unlike a dict's, items(), keys() and values() give iterators, not
        views: a table may hold more than memory does. The entries arrive in
        batches of about a thousand, read ahead."""
        return self._entries(start, stop, reverse, prefix, _PAIRS)

    def keys(self, start: Optional[Key] = None, stop: Optional[Key] = None,
             reverse: bool = False, prefix: Optional[Key] = None) -> Iterator[bytes]:
        """The keys, as items() gives them."""
        return self._entries(start, stop, reverse, prefix, _KEYS)

    def values(self, start: Optional[Key] = None, stop: Optional[Key] = None,
               reverse: bool = False, prefix: Optional[Key] = None) -> Iterator[bytes]:
        """The values, in the order of items()."""
        return self._entries(start, stop, reverse, prefix, _VALUES)

    def _entries(self, start, stop, reverse, prefix, mode):
        start_key = None if start is None else to_bytes(start)
        stop_key = None if stop is None else to_bytes(stop)
        if prefix is not None:
            start_key, stop_key = _prefix_range(to_bytes(prefix, "prefix"), start_key, stop_key)
        cursor = self._cursor(start_key, reverse)
        if _native_entries is not None:
            # Each entry is made in C straight from the batch buffer.
            return _native_entries(_Feed(self._path, cursor, start_key, stop_key), mode)
        # The batches are chained in C: no Python step per entry.
        pairs = itertools.chain.from_iterable(self._batches(cursor, start_key, stop_key))
        return pairs if mode == _PAIRS else map(_PIECES[mode], pairs)

    def __iter__(self) -> Iterator[bytes]:
        return self.keys()

    def _cursor(self, start_key, reverse):
        reading = self._reading
        handle = reading.enter()
        try:
            if reverse:
                err = ctypes.c_void_p()
                iterator = _c.varotable_iter_reverse(handle, ctypes.byref(err))
                if not iterator:
                    raise from_message(_lib.take_error(err), "cannot iterate %r backward"
                                       % self._path)
            else:
                key = start_key or b""
                iterator = _c.varotable_iter_seek(handle, key, len(key))
            return _Cursor(reading, iterator)
        finally:
            reading.exit()

    def _batches(self, cursor, start_key, stop_key):
        # A generator: the cursor is released when it ends, is closed, or is
        # collected, whichever comes first (or by the table's close()). The
        # library keeps to the range.
        try:
            while True:
                batch = cursor.next_batch(self._path, start_key, stop_key)
                if batch is None:
                    return
                yield batch
        finally:
            _release_cursor(self._reading, cursor)

    # ---- Metadata ----

    @property
    def metadata(self) -> Dict[bytes, bytes]:
        """The user metadata items as a new dict of bytes to bytes (for a
        repeated name, its first value)."""
        reading = self._reading
        handle = reading.enter()
        try:
            listing = _c.varotable_metadata(handle)
        finally:
            reading.exit()
        result = {}
        try:
            length = ctypes.c_size_t()
            for i in range(_c.varotable_metadata_count(listing)):
                key = ctypes.string_at(_c.varotable_metadata_key(listing, i, ctypes.byref(length)),
                                       length.value)
                value = ctypes.string_at(
                    _c.varotable_metadata_value(listing, i, ctypes.byref(length)), length.value)
                result.setdefault(key, value)
        finally:
            _c.varotable_metadata_destroy(listing)
        return result

    def __repr__(self) -> str:
        state = "closed" if self.closed else "%d entries" % self._count
        return "%s(%r, %s)" % (type(self).__name__, self._path, state)


class IncompleteSetWarning(UserWarning):
    """A MergedTable opened with allow_incomplete=True over a set of shards
    that is not whole: the message names what is missing or wrong."""


class MergedTable(Table):
    """Many tables read as one: a list of paths, or a str of comma-separated
    path patterns with wildcards in their last component.

        with MergedTable("/data/out-*-of-00016") as table:
            table.get(b"key")              # asks the one shard the key is in
            for key, value in table.items():   # all tables, in key order
                ...

    The reading interface is Table's. Entries of all tables come out in key
    order, equal keys included; len() is the exact total; metadata merges
    the tables' items, the first table's value winning. A lookup in the
    shards of one sharded build asks only the shard the build's policy
    names. Every table must open and hold entries.

    A set of shards is read only when it is whole: every shard 0..N-1 there
    once, none from another set, none under another shard's name. Otherwise
    CorruptTable is raised naming what is missing, foreign, duplicated or
    misnamed. With allow_incomplete=True such a set is read as it is (a
    missing shard's keys are not found) after an IncompleteSetWarning with
    the same text; ``set_problems`` keeps it ("" for a whole set).
    """

    def __init__(self, paths: Union[str, Sequence[Union[str, bytes, os.PathLike]]],
                 in_memory: bool = False, allow_incomplete: bool = False):
        self._reading = None
        self._in_memory = bool(in_memory)
        # A lookup on disk may read a block: it lets other threads run.
        self._on_disk = not in_memory
        err = ctypes.c_void_p()
        flag = 1 if in_memory else 0
        flags = _lib.ALLOW_INCOMPLETE_SETS if allow_incomplete else 0
        names = None
        if isinstance(paths, (str, bytes, os.PathLike)):
            self._path = os.fsdecode(os.fspath(paths))
            encoded = os.fsencode(self._path)
            if b"\0" in encoded:
                raise ValueError("pattern contains a zero byte")
            _bind()
            handle = _c.varotable_open_merged_patterns_flags(encoded, flag, flags,
                                                             ctypes.byref(err))
        else:
            names = [os.fsencode(os.fspath(p)) for p in paths]
            if any(b"\0" in name for name in names):
                raise ValueError("path contains a zero byte")
            self._path = ",".join(os.fsdecode(name) for name in names)
            array_type = ctypes.c_char_p * max(1, len(names))
            _bind()
            handle = _c.varotable_open_merged_flags(array_type(*names), len(names), flag, flags,
                                                    ctypes.byref(err))
        if not handle:
            raise from_message(_lib.take_error(err) or "cannot open",
                               "cannot open merged table %r" % self._path,
                               self._path if names is None else [os.fsdecode(n) for n in names])
        self._start_reading(handle)
        self._count = _c.varotable_entry_count(handle)
        problems = _c.varotable_set_problems(handle)
        self.set_problems = ""
        if problems:
            try:
                self.set_problems = ctypes.string_at(problems).decode("utf-8", "replace")
            finally:
                _c.varotable_free(problems)
            warnings.warn("merged table %r: %s" % (self._path, self.set_problems),
                          IncompleteSetWarning, stacklevel=2)


# A table is a read-only mapping of its keys to their values (the first
# value of a repeated key; len() counts every entry). Registered rather than
# derived: Mapping's mixins would compare tables by content and make items()
# a view, where a table's items() takes a range and hands out an iterator.
collections.abc.Mapping.register(Table)


def _values(raw, lengths, default):
    """The values of one answer of varotable_get_many: raw holds them one
    after another, lengths (an array) gives each one's length or _ABSENT."""
    if _ABSENT not in lengths:
        ends = list(itertools.accumulate(lengths, initial=0))
        return list(map(raw.__getitem__, map(slice, ends, itertools.islice(ends, 1, None))))
    present = [length != _ABSENT for length in lengths]
    ends = list(itertools.accumulate((length if here else 0
                                      for length, here in zip(lengths, present)), initial=0))
    values = map(raw.__getitem__, map(slice, ends, itertools.islice(ends, 1, None)))
    return [value if here else default for value, here in zip(values, present)]


_MISSING = object()
_RETRY = object()
# What an iteration yields (the modes of varotable._native.Entries), and
# how the ctypes path picks a key or a value out of a pair.
_PAIRS, _KEYS, _VALUES = 0, 1, 2
_PIECES = {_KEYS: operator.itemgetter(0), _VALUES: operator.itemgetter(1)}


def _get_python(table_ref, key, default):
    table = table_ref()
    if table is None:
        raise ValueError("table is closed")
    return table._get_python(key, default)


def _prefix_range(prefix: bytes, start: Optional[bytes], stop: Optional[bytes]):
    """The bounds [lower, upper) of the keys that begin with prefix and lie
    in [start, stop) (None: that side open)."""
    lower = prefix if start is None else max(start, prefix)
    # The first key past every key with the prefix: the prefix with its last
    # byte below 0xff raised by one and the bytes after it dropped; none
    # when the prefix is all 0xff bytes.
    trimmed = prefix.rstrip(b"\xff")
    upper = trimmed[:-1] + bytes([trimmed[-1] + 1]) if trimmed else None
    if stop is not None and (upper is None or stop < upper):
        upper = stop
    return lower, upper
