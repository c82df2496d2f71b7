"""Batches between the library and Python: items() and get_many() hand
entries over many at a time, get() takes a short path for absent keys. The
batch sizes are made tiny here so that every edge of a batch is crossed:
entries larger than the buffer, empty keys and values, ranges that start
or stop inside a batch, both directions, merged tables."""

import os
import threading

import pytest

from varotable import CorruptTable, MergedTable, Table, TableBuilder
from varotable import _lib, kv_table

from test_table import binary_entries, build


@pytest.fixture
def tiny_batches(monkeypatch):
    # At most 3 entries and 64 bytes per batch, 5 keys per get_many call.
    monkeypatch.setattr(kv_table, "_BATCH_ENTRIES", 3)
    monkeypatch.setattr(kv_table, "_BATCH_BYTES", 64)
    monkeypatch.setattr(kv_table, "_GET_MANY_KEYS", 5)
    monkeypatch.setattr(kv_table, "_GET_MANY_BYTES", 64)
    kv_table._scratch.many = None  # this thread's get_many buffers, made anew
    yield
    kv_table._scratch.many = None


def entries_with_edges():
    """Binary entries plus the awkward ones: the empty key, empty values,
    keys that are prefixes of others, values larger than a batch."""
    entries = dict(binary_entries(150, seed=11))
    entries.update({b"": b"e", b"p": b"", b"p\0": b"x" * 200, b"pp": b"y",
                    b"big": b"z" * 5000, b"\xff" * 3: b""})
    return sorted(entries.items())


def expected_range(entries, start, stop, reverse):
    chosen = [(k, v) for k, v in entries
              if (start is None or k >= start) and (stop is None or k < stop)]
    return chosen[::-1] if reverse else chosen


BOUNDS = [(None, None), (b"", None), (None, b""), (b"p", b"pp"), (b"p", b"p\0"),
          (b"p\0", None), (None, b"p"), (b"a", b"a"), (b"q", b"b"), (b"\x10", b"\xf0\xff"),
          (b"\xff" * 3, None), (b"\xff" * 4, None)]


@pytest.mark.parametrize("in_memory", [False, True])
def test_items_in_ranges_across_tiny_batches(workdir, tiny_batches, in_memory):
    entries = entries_with_edges()
    path = build(os.path.join(workdir, "t.sst"), entries, block_size=256)
    with Table(path, in_memory=in_memory) as table:
        for start, stop in BOUNDS:
            for reverse in ([False] if in_memory else [False, True]):
                got = list(table.items(start=start, stop=stop, reverse=reverse))
                assert got == expected_range(entries, start, stop, reverse), (start, stop,
                                                                              reverse)
        # A prefix's keys: from the prefix up to the next prefix.
        assert list(table.keys(start=b"p", stop=b"q")) == [b"p", b"p\0", b"pp"]
        # Pairs unpacked and dropped one at a time (so that the iterator may
        # refill its last tuple) are the pairs a list keeps.
        assert [(key, value) for key, value in table.items()] == entries
        assert list(table.values(stop=b"p\0")) == [v for k, v in entries if k < b"p\0"]


@pytest.mark.parametrize("in_memory", [False, True])
def test_what_a_loop_drops_or_keeps_is_its_entry(workdir, tiny_batches, in_memory):
    # The iterator may refill in place what it handed out once nobody holds
    # it any more: every loop must still see each entry, a hash taken of an
    # entry must not stick to the next one, and what a loop keeps must not
    # change afterwards. Runs of equal sizes and changes of size.
    entries = [(b"k%04d" % i, b"v" * (i // 40) + b"%03d" % i) for i in range(200)]
    entries += [(b"z" * n, b"") for n in (1, 2, 3, 3)]
    entries.sort()
    path = build(os.path.join(workdir, "t.sst"), entries, block_size=256)
    with Table(path, in_memory=in_memory) as table:
        assert [(hash(k), hash(v)) for k, v in table.items()] == [(hash(k), hash(v))
                                                                   for k, v in entries]
        assert [hash(pair) for pair in table.items()] == list(map(hash, entries))
        assert [b"%s=%s" % (k, v) for k, v in table.items()] == [b"%s=%s" % e for e in entries]
        assert [hash(k) for k in table.keys()] == [hash(k) for k, _ in entries]
        assert [hash(v) for v in table.values()] == [hash(v) for _, v in entries]
        assert [pair for i, pair in enumerate(table.items()) if i % 3 == 0] == entries[::3]
        assert [key for key, _ in table.items()] == [k for k, _ in entries]
        assert [value for _, value in table.items()] == [v for _, v in entries]
        assert list(table.keys())[::7] == [k for k, _ in entries][::7]


def test_an_iterator_is_not_reentered_while_it_fills():
    # Filling a batch lets other threads run; one that asks the same
    # iterator meanwhile is refused, as by a running generator, instead of
    # reading the buffers being filled.
    native = _lib.native()
    if native is None:
        pytest.skip("no compiled module")

    def fill(buffer, offsets):
        next(entries)

    entries = native.Entries(fill)
    with pytest.raises(ValueError, match="already executing"):
        next(entries)


@pytest.mark.parametrize("in_memory", [False, True])
def test_iterators_release_their_cursors(workdir, tiny_batches, monkeypatch, in_memory):
    # Each iteration holds a library iterator until it ends, fails or is
    # dropped; one never released would be leaked (its table's close no
    # longer knows of it).
    released = []
    release = kv_table._Cursor.release

    def counted(cursor):
        if cursor.handle:
            released.append(cursor.handle)
        release(cursor)

    monkeypatch.setattr(kv_table._Cursor, "release", counted)
    entries = entries_with_edges()
    path = build(os.path.join(workdir, "t.sst"), entries, block_size=256)
    with Table(path, in_memory=in_memory) as table:
        for make in (table.items, table.keys, table.values):
            iterator = make()
            next(iterator)
            del iterator
        assert len(released) == 3
        assert len(list(table.items(start=b"p", stop=b"q"))) == 3
        assert len(released) == 4


@pytest.mark.parametrize("in_memory", [False, True])
def test_get_many_across_chunks_and_a_growing_buffer(workdir, tiny_batches, in_memory):
    entries = entries_with_edges()
    path = build(os.path.join(workdir, "t.sst"), entries, block_size=256)
    values = dict(entries)
    keys = [k for k, _ in entries]
    # Present and absent keys mixed, a repeated key, the large value after
    # small ones in the same chunk, and a chunk of absent keys only.
    asked = (keys[::-1] + [b"absent%d" % i for i in range(7)] + [b"big", b"", b"big"]
             + keys[:4] + [b"pq"])
    with Table(path, in_memory=in_memory) as table:
        got = table.get_many(asked)
        assert got == [values.get(k) for k in asked]
        assert table.get_many(iter(asked), default=b"?") == [values.get(k, b"?") for k in asked]
        assert table.get_many([]) == []
        assert table.get_many(["p", bytearray(b"pp")]) == [b"", b"y"]
        for key in asked:
            assert table.get(key) == values.get(key)
        assert table.get(b"nothing", 7) == 7


def test_get_many_from_many_threads(workdir):
    # Each thread keeps its own get_many buffers.
    entries = [(b"%06d" % i, b"v" * (i % 300)) for i in range(5000)]
    path = build(os.path.join(workdir, "t.sst"), entries)
    errors = []
    with Table(path) as table:
        def reader(offset):
            try:
                keys = [k for k, _ in entries[offset::4]] + [b"x"]
                for _ in range(5):
                    assert table.get_many(keys) == [v for _, v in entries[offset::4]] + [None]
            except Exception as e:  # reported below
                errors.append(e)
        threads = [threading.Thread(target=reader, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert errors == []


def test_damaged_table_in_memory_reports_keys_past_the_damage(workdir):
    # A table read into memory stops loading at a broken block: a key after
    # it is not "absent", it is unreadable.
    entries = [(b"key%05d" % i, b"v" * 50) for i in range(2000)]
    path = build(os.path.join(workdir, "t.sst"), entries, codec="none", block_size=1024,
                 filter_bits=0)
    data = bytearray(open(path, "rb").read())
    at = data.find(b"DATABLK*", len(data) // 2)
    data[at:at + 8] = b"XXXXXXXX"
    with open(path, "wb") as f:
        f.write(data)
    try:
        table = Table(path, in_memory=True)
    except CorruptTable:
        return  # refusing the whole file at once is as good
    with table:
        assert table.get(entries[0][0]) == entries[0][1]
        with pytest.raises(CorruptTable):
            table.get(entries[-1][0])
        with pytest.raises(CorruptTable):
            table.get_many([entries[0][0], entries[-1][0]])
