"""RecordTable: a record table opened for reading."""

import ctypes
import operator
import os
import threading
import weakref
from typing import Dict, Iterator, List, Optional, TypeVar, Union, overload

from varotable import _lib
from varotable._errors import VaroTableError, error
from varotable._scoped import ClosesOnExit

_lib_functions = _lib.lib
_MAX_INDEX = 0xFFFFFFFF

PathLike = Union[str, bytes, os.PathLike]
Default = TypeVar("Default")


def _decode(raw: bytes) -> str:
    # Metadata is bytes cut at the first zero byte; surrogateescape keeps
    # non-UTF-8 bytes round-trippable through str.
    return raw.decode("utf-8", "surrogateescape")


class RecordTable(ClosesOnExit):
    """A table of records numbered from 0, read from a file on disk.

        with RecordTable("/data/t.sst") as table:
            n = len(table)
            first = table[0]               # bytes
            for record in table.iter_from(10):
                ...
            table.metadata                 # {"key": "value", ...}

    Indexing follows lists: negative indices count from the end, an index
    outside the table raises IndexError, and a slice gives a list of records.
    Any number of threads may read one table; close() waits for reads in
    progress and ends the table's open iterators.
    """

    def __init__(self, path: PathLike):
        self._path = os.fspath(path)
        encoded = os.fsencode(self._path)
        if b"\0" in encoded:
            raise ValueError("path contains a zero byte")
        self._cond = threading.Condition()
        self._active = 0
        self._handle = None
        self._iterators = weakref.WeakSet()
        handle = _lib_functions.VaroTableOpen(encoded)
        if not handle:
            raise error("cannot open record table %r" % self._path, _lib.last_error())
        count = _lib_functions.VaroTableGetEntryCount(handle)
        if count < 0:
            _lib_functions.VaroTableClose(handle)
            raise VaroTableError("record table %r is damaged: entry count %d"
                                 % (self._path, count))
        self._handle = handle
        self._count = count

    # ---- Lifetime ----

    @property
    def path(self) -> Union[str, bytes]:
        return self._path

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Closes the table; its iterators end. Closing twice is harmless."""
        with self._cond:
            if self._handle is None:
                return
            handle, self._handle = self._handle, None
            while self._active:
                self._cond.wait()
            for iterator in list(self._iterators):
                iterator._release()
            _lib_functions.VaroTableClose(handle)

    # Calls into the library run between _enter and _exit, so that close()
    # never frees the table under a running call.
    def _enter(self):
        with self._cond:
            if self._handle is None:
                raise ValueError("record table is closed")
            self._active += 1
            return self._handle

    def _exit(self):
        with self._cond:
            self._active -= 1
            if not self._active:
                self._cond.notify_all()

    # ---- Records ----

    def __len__(self) -> int:
        return self._count

    @overload
    def __getitem__(self, index: int) -> bytes: ...

    @overload
    def __getitem__(self, index: slice) -> List[bytes]: ...

    def __getitem__(self, index):
        if isinstance(index, slice):
            start, stop, step = index.indices(self._count)
            if step == 1:
                return list(_islice(self.iter_from(start), max(0, stop - start)))
            return [self[i] for i in range(start, stop, step)]
        position = operator.index(index)
        if position < 0:
            position += self._count
        if not 0 <= position < self._count:
            raise IndexError("record index %d out of range (table has %d records)"
                             % (index, self._count))
        record = self._read(position)
        if record is None:
            raise VaroTableError("record %d is missing from %r, which has %d records; "
                                 "the table is damaged or not a record table"
                                 % (position, self._path, self._count))
        return record

    @overload
    def get(self, index: int) -> Optional[bytes]: ...

    @overload
    def get(self, index: int, default: Default) -> Union[bytes, Default]: ...

    def get(self, index, default=None):
        """The record at index (negative: from the end), or default when
        there is none."""
        position = operator.index(index)
        if position < 0:
            position += self._count
        if not 0 <= position <= _MAX_INDEX:
            return default
        record = self._read(position)
        return default if record is None else record

    def _read(self, position: int) -> Optional[bytes]:
        handle = self._enter()
        try:
            record = _lib.take_record(_lib_functions.VaroTableRead(handle, position))
            reason = _lib.last_error() if record is None else ""
        finally:
            self._exit()
        if reason:
            raise error("cannot read record %d of %r" % (position, self._path), reason)
        return record

    def __iter__(self) -> Iterator[bytes]:
        return self.iter_from(0)

    def iter_from(self, start: int = 0) -> Iterator[bytes]:
        """An iterator over the records from index start (negative: from the
        end) to the last. It raises VaroTableError if the table ends before
        its record count says it should."""
        position = operator.index(start)
        if position < 0:
            position = max(0, position + self._count)
        return _RecordIterator(self, position)

    # ---- Metadata ----

    @property
    def metadata(self) -> Dict[str, str]:
        """The table's user metadata as a new dict of str to str."""
        handle = self._enter()
        try:
            listing = _lib.MetaDataList()
            _lib_functions.VaroTableGetAllMetaData(handle, ctypes.byref(listing))
        finally:
            self._exit()
        result = {}
        try:
            for i in range(listing.count):
                entry = listing.entries[i]
                result[_decode(ctypes.string_at(entry.key))] = _decode(ctypes.string_at(entry.value))
        finally:
            for i in range(listing.count):
                _lib.free(listing.entries[i].key)
                _lib.free(listing.entries[i].value)
            _lib.free(ctypes.cast(listing.entries, ctypes.c_void_p))
        return result

    def __repr__(self) -> str:
        state = "closed" if self.closed else "%d records" % self._count
        return "RecordTable(%r, %s)" % (self._path, state)


def _islice(iterator, count):
    # Takes count items and then closes the iterator, releasing its handle.
    try:
        for _ in range(count):
            try:
                yield next(iterator)
            except StopIteration:
                return
    finally:
        iterator.close()


class _RecordIterator:
    """Records of one table from an index on. Owns a library iterator until
    it is exhausted, closed, or its table is closed.

    Locks: _lock serialises next() and close(); _handle_lock only guards the
    release of the handle and is never held while taking another lock, so a
    table closing under the table's condition can release it safely."""

    def __init__(self, table, start):
        self._table = table
        self._lock = threading.Lock()
        self._handle_lock = threading.Lock()
        self._handle = None
        self._finished = False
        self._expected = max(0, table._count - start)
        self._seen = 0
        self._start = start
        if start > _MAX_INDEX:
            self._finished = True
            return
        handle = table._enter()
        try:
            self._handle = _lib_functions.VaroTableCreateIterator(handle, start)
            with table._cond:
                table._iterators.add(self)
        finally:
            table._exit()

    def __iter__(self) -> "_RecordIterator":
        return self

    def __next__(self) -> bytes:
        with self._lock:
            if self._finished:
                raise StopIteration
            # While the table is entered it cannot close, so the handle read
            # below stays valid; a table closed earlier fails _enter.
            self._table._enter()
            try:
                handle = self._handle
                if handle is None:
                    raise ValueError("record table was closed during iteration")
                if _lib_functions.IteratorHasNext(handle):
                    record = _lib.take_record(_lib_functions.IteratorGetRecord(handle))
                    _lib_functions.IteratorNext(handle)
                    self._seen += 1
                    return record if record is not None else b""
                reason = _lib.last_error()
                self._finished = True
                self._release()
            finally:
                self._table._exit()
        if reason:
            raise error("record table %r could not be read past record %d"
                        % (self._table.path, self._start + self._seen), reason)
        if self._seen < self._expected:
            raise VaroTableError("record table %r ended after %d records from index %d, "
                                 "expected %d; the table is damaged"
                                 % (self._table.path, self._seen, self._start, self._expected))
        raise StopIteration

    def close(self) -> None:
        """Releases the iterator; further next() calls stop at once."""
        with self._lock:
            self._finished = True
            self._release_entered()

    def _release_entered(self):
        # A library iterator must go before its table: release only while
        # the table is held open. A table already closed has released it.
        try:
            self._table._enter()
        except ValueError:
            return
        try:
            self._release()
        finally:
            self._table._exit()

    def _release(self):
        # Callers hold the table open (entered, or closing with no reads).
        with self._handle_lock:
            handle, self._handle = self._handle, None
        if handle:
            _lib_functions.IteratorDelete(handle)

    def __del__(self):
        try:
            self._release_entered()
        except Exception:
            pass
