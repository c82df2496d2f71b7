"""RecordTableBuilder: writes a record table."""

import ctypes
import os
import threading
from typing import Iterable, Union

from varotable import _lib
from varotable._build_options import CODECS, codec_name, extension_options
from varotable._errors import VaroTableError, error
from varotable._scoped import BuildsOnExit

_lib_functions = _lib.lib

PathLike = Union[str, bytes, os.PathLike]
Text = Union[str, bytes]


def _text(value: Text, what: str) -> bytes:
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    if b"\0" in data:
        raise ValueError("%s contains a zero byte" % what)
    return data


class RecordTableBuilder(BuildsOnExit):
    """Builds a record table: each appended record gets the next index from 0.

        with RecordTableBuilder("/data/t.sst", codec="zlib") as builder:
            builder.append(b"first")       # index 0
            builder.add_metadata("source", "crawl-7")
        # leaving the block builds the table; an exception discards it

    Records stay in memory until build(), which writes the table under a
    temporary name and moves it to path; nothing appears at path before
    that, and nothing at all when the builder is discarded. Codecs: "snappy"
    (default), "lzo", "zlib", "gzip", "none", or the library's names
    ("kSnappy", ...). The table stores a CRC-32C of every data block
    (checksums=False leaves them out) and a Bloom filter of its keys with
    filter_bits bits per key (10 by default; 0 leaves it out, at most 64),
    as TableBuilder's tables do. One builder may be shared by threads; its
    calls are serialised.
    """

    def __init__(self, path: PathLike, codec: str = "snappy", checksums: bool = True,
                 filter_bits: int = 10):
        self._path = os.fspath(path)
        encoded_path = os.fsencode(self._path)
        if b"\0" in encoded_path:
            raise ValueError("path contains a zero byte")
        encoded_codec = CODECS[codec_name(codec)].encode("ascii")
        checksums, filter_bits = extension_options(checksums, filter_bits)
        self._lock = threading.Lock()
        self._count = 0
        self._handle = None
        handle = _lib_functions.VaroTableBuilderCreateWithExtensions(
            encoded_path, encoded_codec, checksums, filter_bits)
        if not handle:
            raise error("cannot create a record table builder for %r with codec %r"
                        % (self._path, codec), _lib.last_error())
        self._handle = handle

    @property
    def path(self) -> Union[str, bytes]:
        return self._path

    @property
    def closed(self) -> bool:
        """True once the builder was built or discarded."""
        return self._handle is None

    def __len__(self) -> int:
        return self._count

    def _live(self):
        if self._handle is None:
            raise ValueError("record table builder is already built or discarded")
        return self._handle

    def append(self, record: Union[bytes, bytearray, memoryview]) -> int:
        """Appends a copy of record (a bytes-like object); returns its index."""
        if isinstance(record, str):
            raise TypeError("records are bytes; encode the str first")
        data = record if isinstance(record, bytes) else bytes(memoryview(record))
        array = _lib.ByteArray(ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p), len(data))
        with self._lock:
            handle = self._live()
            if _lib_functions.VaroTableBuilderWrite(handle, ctypes.byref(array)) != 0:
                raise error("cannot append record %d to %r" % (self._count, self._path),
                            _lib.last_error())
            index = self._count
            self._count += 1
            return index

    def extend(self, records: Iterable[Union[bytes, bytearray, memoryview]]) -> None:
        """Appends every record of an iterable."""
        for record in records:
            self.append(record)

    def add_metadata(self, key: Text, value: Text) -> None:
        """Adds a metadata item (str or bytes without zero bytes). A key added
        twice keeps its first value."""
        key_bytes = _text(key, "metadata key")
        value_bytes = _text(value, "metadata value")
        with self._lock:
            _lib_functions.VaroTableBuilderAddMetaData(self._live(), key_bytes, value_bytes)

    def build(self) -> None:
        """Writes the table to path. The builder is finished afterwards,
        also when this raises VaroTableError (nothing is then left at path
        from this builder)."""
        with self._lock:
            handle = self._live()
            self._handle = None
            written = _lib_functions.VaroTableBuilderBuild(handle)
            reason = _lib.last_error()
        if not written:
            raise error("cannot build record table %r (%d records)" % (self._path, self._count),
                        reason)

    def discard(self) -> None:
        """Drops the builder and its records without writing anything.
        Harmless on a builder already built or discarded."""
        with self._lock:
            handle, self._handle = self._handle, None
        if handle:
            _lib_functions.VaroTableBuilderDelete(handle)

    def __repr__(self) -> str:
        state = "finished" if self.closed else "%d records" % self._count
        return "RecordTableBuilder(%r, %s)" % (self._path, state)
