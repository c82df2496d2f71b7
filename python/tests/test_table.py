import os
import random
import threading

import pytest

import varotable
from varotable import (CorruptTable, InvalidArgument, NotSupported, Table, TableBuilder,
                       TableIOError, TableNotFound, VaroTableError)

CODECS = ["snappy", "lzo", "zlib", "gzip", "none"]


def binary_entries(count=600, seed=7):
    """Keys with every byte value (zero bytes included), of varied lengths,
    and values up to a few hundred bytes; the empty key once."""
    rng = random.Random(seed)
    entries = {b"": b"value of the empty key"}
    while len(entries) < count:
        key = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
        entries[key] = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 300)))
    return sorted(entries.items())


def build(path, entries, **options):
    shuffled = list(entries)
    random.Random(1).shuffle(shuffled)
    with TableBuilder(path, **options) as builder:
        for key, value in shuffled:
            builder.add(key, value)
        builder.add_metadata(b"name\0x", b"value\0y")
        builder.add_metadata("empty", "")
    return path


@pytest.mark.parametrize("codec", CODECS)
@pytest.mark.parametrize("in_memory", [False, True])
def test_round_trip_binary_keys(workdir, codec, in_memory):
    entries = binary_entries()
    path = build(os.path.join(workdir, "t.sst"), entries, codec=codec, block_size=512)
    with Table(path, in_memory=in_memory) as table:
        assert len(table) == len(entries)
        assert list(table.items()) == entries
        assert list(table.keys()) == [k for k, _ in entries]
        assert list(table.values()) == [v for _, v in entries]
        assert list(table) == [k for k, _ in entries]
        for key, value in entries[::37]:
            assert table[key] == value
            assert table.get(key) == value
            assert key in table
        assert table.metadata == {b"name\0x": b"value\0y", b"empty": b""}
        if not in_memory:
            assert list(table.items(reverse=True)) == entries[::-1]


@pytest.mark.parametrize("in_memory", [False, True])
def test_filter_in_memory_changes_no_answer(workdir, in_memory):
    entries = binary_entries()
    path = build(os.path.join(workdir, "t.sst"), entries, block_size=512)
    present = dict(entries)
    absent = [key + tail for key in list(present)[::5] for tail in (b"\0", b"\xff")
              if key + tail not in present]
    with Table(path, in_memory=in_memory, filter_in_memory=True) as table:
        assert [table.get(key) for key in present] == list(present.values())
        assert not any(key in table for key in absent)
        assert table.get_many(list(present) + absent) == list(present.values()) + [None] * len(
            absent)


def test_lookups_and_ranges(workdir):
    entries = [(b"a", b"1"), (b"b", b""), (b"b\0", b"3"), (b"c", b"4"), ("é".encode(), b"5")]
    path = build(os.path.join(workdir, "t.sst"), entries)
    with Table(path) as table:
        assert table.get(b"b") == b""                 # present and empty
        assert table.get(b"zz") is None
        assert table.get(b"zz", b"default") == b"default"
        assert table["é"] == b"5"                     # str keys are UTF-8
        assert bytearray(b"c") in table and memoryview(b"a") in table
        assert b"bb" not in table
        with pytest.raises(KeyError):
            table[b"bb"]
        with pytest.raises(TypeError):
            table.get(5)
        assert list(table.keys(start=b"b", stop=b"c")) == [b"b", b"b\0"]
        assert list(table.keys(start=b"b\x01")) == [b"c", "é".encode()]
        assert list(table.keys(stop=b"b")) == [b"a"]
        assert list(table.keys(start=b"b", stop=b"c", reverse=True)) == [b"b\0", b"b"]
        assert list(table.keys(start="\xff")) == []  # U+00FF encodes as c3 bf, after c3 a9


def test_large_values_and_many_batches(workdir):
    # Values larger than the lookup buffer and the iteration batch.
    entries = [(b"k%06d" % i, bytes([i % 256]) * (i * 997 % 5000)) for i in range(3000)]
    entries.append((b"large", b"x" * (3 << 20)))
    entries.sort()
    path = build(os.path.join(workdir, "t.sst"), entries, codec="none")
    with Table(path) as table:
        assert table[b"large"] == b"x" * (3 << 20)
        assert list(table.items()) == entries


def test_open_errors(workdir):
    missing = os.path.join(workdir, "missing.sst")
    with pytest.raises(TableNotFound) as info:
        Table(missing)
    assert missing in str(info.value)
    assert isinstance(info.value, FileNotFoundError)

    garbage = os.path.join(workdir, "garbage.sst")
    with open(garbage, "wb") as f:
        f.write(os.urandom(500))
    with pytest.raises(CorruptTable) as info:
        Table(garbage, in_memory=True)
    assert garbage in str(info.value)

    with pytest.raises(TableIOError):
        Table(workdir)  # a directory
    with pytest.raises(ValueError):
        Table("a\0b")


def test_builder_errors_leave_no_table(workdir):
    path = os.path.join(workdir, "t.sst")
    with pytest.raises(InvalidArgument) as info:
        TableBuilder(path, codec="brotli")
    assert "unknown compression codec: brotli" in str(info.value)
    with pytest.raises(InvalidArgument):
        TableBuilder(path, block_size=0)
    with pytest.raises(InvalidArgument):
        TableBuilder("")

    builder = TableBuilder(path)
    with pytest.raises(InvalidArgument) as info:
        builder.build()  # no entries
    assert "no entries" in str(info.value)
    assert builder.closed and not os.path.exists(path)
    with pytest.raises(ValueError):
        builder.add(b"late", b"")

    with pytest.raises(InvalidArgument):
        TableBuilder(path).add(b"", b"")  # the format cannot hold it

    nowhere = os.path.join(workdir, "no", "such", "t.sst")
    builder = TableBuilder(nowhere)
    builder.add(b"k", b"v")
    with pytest.raises(TableIOError) as info:
        builder.build()
    assert nowhere in str(info.value)

    with pytest.raises(RuntimeError):
        with TableBuilder(path) as builder:
            builder.add(b"k", b"v")
            raise RuntimeError("discard")
    assert not os.path.exists(path)
    assert os.listdir(workdir) == []


def test_damaged_table_raises_while_iterating(workdir):
    entries = [(b"key%05d" % i, b"v" * 50) for i in range(2000)]
    path = build(os.path.join(workdir, "t.sst"), entries, codec="none", block_size=1024)
    data = bytearray(open(path, "rb").read())
    at = data.find(b"DATABLK*", len(data) // 2)
    data[at:at + 8] = b"XXXXXXXX"
    with open(path, "wb") as f:
        f.write(data)
    try:
        table = Table(path, in_memory=True)
    except CorruptTable:
        table = None  # refusing the whole file at once is as good
    if table is not None:
        with table, pytest.raises(CorruptTable):
            list(table.items())
    with Table(path) as table:
        seen = []
        with pytest.raises(CorruptTable) as info:
            for key, _ in table.items():
                seen.append(key)
        assert path in str(info.value)
        assert 0 < len(seen) < len(entries)
        with pytest.raises(CorruptTable):
            list(table.items(reverse=True))
        with pytest.raises(CorruptTable):
            table.get(entries[len(seen)][0])  # the first key of the broken block
        assert table[entries[0][0]] == entries[0][1]
        assert table[entries[-1][0]] == entries[-1][1]  # later blocks still read


def _item_value(data, name):
    """Where the value of the file-info item name starts, and its length."""
    at = data.find(name) + len(name) + 1  # past the type byte
    first = int.from_bytes(data[at:at + 1], "big", signed=True)
    if first >= -112:
        return at + 1, first
    count = -(first + 112)
    return at + 1 + count, int.from_bytes(data[at + 1:at + 1 + count], "big")


def test_damaged_filter_and_checksum_items_never_hide_a_key(workdir):
    entries = [(b"key%05d" % i, b"v%d" % i) for i in range(2000)]
    sound = open(build(os.path.join(workdir, "t.sst"), entries, block_size=1024), "rb").read()

    def zero_filter(d):
        at, size = _item_value(d, b"varotable.key_filter")
        d[at + 1:at + size] = bytes(size - 1)

    def flip_checksums(d):
        at, size = _item_value(d, b"varotable.block_crc32c")
        d[at] ^= 0x01

    for name, damage in (("filter", zero_filter), ("checksums", flip_checksums)):
        data = bytearray(sound)
        damage(data)
        path = os.path.join(workdir, name + ".sst")
        with open(path, "wb") as f:
            f.write(data)
        with Table(path) as table:
            for key, value in entries[::97]:
                if name == "filter":
                    assert table.get(key) == value  # the filter is not used
                else:
                    with pytest.raises(CorruptTable, match="block checksums item damaged"):
                        table.get(key)


def test_threads_read_one_table(workdir):
    entries = [(b"%08d" % i, b"value-%d" % i) for i in range(20000)]
    path = build(os.path.join(workdir, "t.sst"), entries, block_size=4096)
    errors = []
    with Table(path) as table:
        def reader(seed):
            try:
                rng = random.Random(seed)
                for _ in range(3000):
                    key, value = entries[rng.randrange(len(entries))]
                    assert table[key] == value
                assert sum(1 for _ in table.items(start=b"00010000")) == 10000
            except Exception as e:  # reported below
                errors.append(e)
        threads = [threading.Thread(target=reader, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert errors == []


def test_close_ends_iterators_and_lookups(workdir):
    path = build(os.path.join(workdir, "t.sst"), [(b"%05d" % i, b"") for i in range(10000)])
    table = Table(path)
    items = table.items()
    assert next(items) == (b"00000", b"")
    table.close()
    assert table.closed
    with pytest.raises(ValueError):
        for _ in items:  # what was read ahead before the close, then the error
            pass
    with pytest.raises(ValueError):
        table.get(b"00001")
    table.close()  # twice is harmless


def test_reverse_of_a_table_in_memory_is_refused(workdir):
    path = build(os.path.join(workdir, "t.sst"), [(b"a", b"1")])
    with Table(path, in_memory=True) as table:
        with pytest.raises(NotSupported):
            list(table.items(reverse=True))


def test_version():
    major, minor, patch = varotable.version().split(".")
    assert int(major) >= 1 and minor.isdigit() and patch.isdigit()
    assert issubclass(CorruptTable, VaroTableError)
