"""TableBuilder: writes a key/value table."""

import ctypes
import os
import threading
from typing import List, Optional, Union

from varotable import _lib
from varotable._errors import InvalidArgument, from_message
from varotable._build_options import codec_name, extension_options
from varotable._scoped import BuildsOnExit
from varotable.kv_table import Key, to_bytes

_c = _lib.lib

PathLike = Union[str, bytes, os.PathLike]


def _encoded_path(path: PathLike) -> bytes:
    encoded = os.fsencode(os.fspath(path))
    if b"\0" in encoded:
        raise ValueError("path contains a zero byte")
    return encoded


class _Options:
    """Build options in the library, destroyed with this object."""

    def __init__(self, codec: str, block_size: int, checksums: bool, filter_bits: int):
        codec = codec_name(codec)
        if isinstance(block_size, bool) or not isinstance(block_size, int):
            raise TypeError("block_size must be an int")
        if block_size <= 0:
            raise InvalidArgument("block size must be positive, not %d" % block_size)
        checksums, filter_bits = extension_options(checksums, filter_bits)
        self.handle = _c.varotable_options_create()
        _c.varotable_options_set_codec(self.handle, codec.encode("ascii"))
        _c.varotable_options_set_block_size(self.handle, block_size)
        _c.varotable_options_set_checksums(self.handle, checksums)
        _c.varotable_options_set_filter_bits(self.handle, filter_bits)

    def __del__(self):
        handle, self.handle = getattr(self, "handle", None), None
        if handle:
            _c.varotable_options_destroy(handle)


class _BuilderBase(BuildsOnExit):
    """What every builder shares: adding entries and metadata, building,
    discarding, and the context manager."""

    _kind = "table"

    def _start(self, path: PathLike, handle):
        self._handle = handle
        self._lock = threading.Lock()
        self._count = 0

    @property
    def path(self) -> str:
        return self._path

    @property
    def closed(self) -> bool:
        """True once the builder was built or discarded."""
        return self._handle is None

    def __len__(self) -> int:
        """The number of entries added."""
        return self._count

    def _live(self):
        if self._handle is None:
            raise ValueError("%s builder for %r is already built or discarded"
                             % (self._kind, self._path))
        return self._handle

    def add(self, key: Key, value: Key) -> None:
        """Adds one entry (copied). Raises InvalidArgument for an entry the
        table cannot hold or, for a sorted builder, a key out of order; the
        builder stays usable."""
        key_bytes = to_bytes(key)
        value_bytes = to_bytes(value, "value")
        err = ctypes.c_void_p()
        with self._lock:
            if not _c.varotable_builder_add(self._live(), key_bytes, len(key_bytes), value_bytes,
                                            len(value_bytes), ctypes.byref(err)):
                raise from_message(_lib.take_error(err), "cannot add to %r" % self._path)
            self._count += 1

    def update(self, entries) -> None:
        """Adds every (key, value) of an iterable or mapping."""
        if hasattr(entries, "items"):
            entries = entries.items()
        for key, value in entries:
            self.add(key, value)

    def add_metadata(self, key: Key, value: Key) -> None:
        """Adds a user metadata item; a name added twice keeps its first
        value."""
        key_bytes = to_bytes(key, "metadata key")
        value_bytes = to_bytes(value, "metadata value")
        with self._lock:
            _c.varotable_builder_add_metadata(self._live(), key_bytes, len(key_bytes), value_bytes,
                                              len(value_bytes))

    def build(self) -> None:
        """Writes the table(s). The builder is finished afterwards, also when
        this raises (nothing new is then left at the path)."""
        err = ctypes.c_void_p()
        with self._lock:
            handle = self._live()
            self._handle = None
            try:
                written = _c.varotable_builder_finish(handle, ctypes.byref(err))
            finally:
                _c.varotable_builder_destroy(handle)
        if not written:
            raise from_message(_lib.take_error(err), "cannot build %r" % self._path, self._path)

    def discard(self) -> None:
        """Drops the builder without writing anything. Harmless on a builder
        already built or discarded."""
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            handle, self._handle = self._handle, None
        if handle:
            _c.varotable_builder_destroy(handle)

    def __repr__(self) -> str:
        state = "finished" if self.closed else "%d entries" % self._count
        return "%s(%r, %s)" % (type(self).__name__, self._path, state)


class TableBuilder(_BuilderBase):
    """Builds one table at path.

        with TableBuilder("/data/t.sst", codec="zlib") as builder:
            builder.add(b"key", b"value")
            builder.add_metadata("source", "crawl-7")
        # leaving the block builds the table; an exception discards it

    Three ways to build:
      - default: entries in any order, kept in memory until build() sorts
        and writes them;
      - sorted=True: entries in ascending key order (equal keys allowed),
        written as they arrive, so memory holds one block; a key below the
        one before raises InvalidArgument and is not added;
      - memory=N: entries in any order, sorted in batches of at most N bytes
        of keys and values into temporary tables merged by build() (an
        external sort, for more entries than fit in memory).
    Codecs: "snappy" (default), "lzo", "zlib", "gzip", "none". The table
    stores a CRC-32C of every data block, checked when a block is read
    (checksums=False leaves them out), and a Bloom filter of its keys with
    filter_bits bits per key (10 by default, about 1% false positives; 0
    leaves it out, at most 64), which answers most lookups of absent keys
    without reading a block; a sorted builder with a filter keeps 8 bytes
    per key until build(). The table is written under a temporary name and renamed onto path, so nothing
    appears at path before build() and nothing at all when the builder is
    discarded. A builder may be shared by threads; its calls are
    serialised.
    """

    def __init__(self, path: PathLike, codec: str = "snappy", block_size: int = 65536,
                 sorted: bool = False, memory: Optional[int] = None, checksums: bool = True,
                 filter_bits: int = 10):
        self._path = os.fsdecode(os.fspath(path))
        self._handle = None
        encoded = _encoded_path(path)
        if sorted and memory is not None:
            raise InvalidArgument("a sorted builder takes no memory budget")
        memory_budget = _memory(memory)
        options = _Options(codec, block_size, checksums, filter_bits)
        err = ctypes.c_void_p()
        if sorted:
            handle = _c.varotable_builder_create_sorted(encoded, options.handle,
                                                        ctypes.byref(err))
        elif memory is not None:
            handle = _c.varotable_builder_create_external(encoded, options.handle,
                                                          memory_budget, ctypes.byref(err))
        else:
            handle = _c.varotable_builder_create(encoded, options.handle, ctypes.byref(err))
        if not handle:
            raise from_message(_lib.take_error(err), "cannot create a builder for %r"
                               % self._path, self._path)
        self._start(path, handle)


class ShardedTableBuilder(_BuilderBase):
    """Builds one logical table as shards tables, PATH-00000-of-000NN and
    so on (see paths), placing each key in the shard shard_of(key, shards,
    policy) names. Entries come in any order; each shard sorts externally,
    the shards sharing memory bytes of batches (None: 512 MiB each).

        with ShardedTableBuilder("/data/out", 16) as builder:
            builder.add(b"key", b"value")
        with MergedTable(builder.paths) as table:  # one shard per lookup
            ...

    Every shard records its number, the count, the policy and the set id
    (set_id, or one made from the path and the time), so that a MergedTable
    over them asks only the right shard. The shards are published together
    when all are written: a failed build leaves the previous set at path as
    it was. A shard that receives no entry makes build() raise
    InvalidArgument naming the empty shards, before anything is written.
    Policies: "FingerprintSharding" (default),
    "DocIDSharding", "DocIDRangeSharding", "SerowWordIDSharding". Every
    shard carries block checksums and a key filter as TableBuilder's do
    (checksums, filter_bits).
    """

    _kind = "sharded table"

    def __init__(self, path: PathLike, shards: int, policy: str = "FingerprintSharding",
                 codec: str = "snappy", block_size: int = 65536, memory: Optional[int] = None,
                 set_id: Optional[int] = None, checksums: bool = True, filter_bits: int = 10):
        self._path = os.fsdecode(os.fspath(path))
        self._handle = None
        encoded = _encoded_path(path)
        shard_count = _shard_count(shards, 0x7FFFFFFF)
        memory_budget = 0 if memory is None else _memory(memory)
        if set_id is not None and (isinstance(set_id, bool) or not isinstance(set_id, int)
                                   or not -(1 << 63) <= set_id < (1 << 63)):
            raise InvalidArgument("set_id must be a 64-bit int, not %r" % (set_id,))
        options = _Options(codec, block_size, checksums, filter_bits)
        err = ctypes.c_void_p()
        handle = _c.varotable_builder_create_sharded(encoded, options.handle, shard_count,
                                                     to_bytes(policy, "policy"), memory_budget,
                                                     ctypes.byref(err))
        if not handle:
            raise from_message(_lib.take_error(err), "cannot create a builder for %r"
                               % self._path, self._path)
        if set_id is not None:
            _c.varotable_builder_set_set_id(handle, set_id)
        self._shards = shard_count
        self._start(path, handle)

    @property
    def shards(self) -> int:
        return self._shards

    @property
    def paths(self) -> List[str]:
        """The paths of the shard tables, in shard order."""
        encoded = _encoded_path(self._path)
        result = []
        for shard in range(self._shards):
            pointer = _c.varotable_shard_path(encoded, shard, self._shards)
            result.append(os.fsdecode(ctypes.string_at(pointer)))
            _c.varotable_free(pointer)
        return result


def shard_of(key: Key, shards: int, policy: str = "FingerprintSharding") -> int:
    """The shard (below shards) in which a sharded build under policy puts
    key: the mapping ShardedTableBuilder and MergedTable use."""
    key_bytes = to_bytes(key)
    count = _shard_count(shards, (1 << 64) - 1)
    err = ctypes.c_void_p()
    shard = _c.varotable_shard_of(key_bytes, len(key_bytes), to_bytes(policy, "policy"), count,
                                  ctypes.byref(err))
    message = _lib.take_error(err)
    if message:
        raise from_message(message, "cannot shard %r" % (key_bytes,))
    return shard


def _int_argument(value, what):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (what, type(value).__name__))
    return value


def _memory(memory):
    if memory is None:
        return 0
    _int_argument(memory, "memory")
    if not 0 < memory < (1 << 63):
        raise InvalidArgument("memory budget must be positive, not %d" % memory)
    return memory


def _shard_count(shards, limit):
    _int_argument(shards, "shards")
    if not 0 < shards <= limit:
        raise InvalidArgument("shard count must be 1 to %d, not %d" % (limit, shards))
    return shards
