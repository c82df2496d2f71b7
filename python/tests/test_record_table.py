import os
import threading

import pytest

from varotable import CODECS, RecordTable, RecordTableBuilder, VaroTableError

ALL_CODEC_NAMES = sorted(CODECS) + sorted(CODECS.values())


def build(path, records, codec="snappy", metadata=()):
    with RecordTableBuilder(path, codec=codec) as builder:
        for record in records:
            builder.append(record)
        for key, value in metadata:
            builder.add_metadata(key, value)
    return path


@pytest.mark.parametrize("codec", ALL_CODEC_NAMES)
def test_round_trip_every_codec(workdir, codec):
    # Varied sizes and every byte value, so blocks are cut and compressed.
    records = [bytes((i * 7 + j) % 256 for j in range(i % 300)) for i in range(500)]
    path = build(os.path.join(workdir, "t.sst"), records, codec=codec)
    with RecordTable(path) as table:
        assert len(table) == len(records)
        assert list(table) == records
        assert table[0] == records[0] and table[-1] == records[-1]
        assert table[123] == records[123]


def test_empty_record_and_missing_index(workdir):
    path = build(os.path.join(workdir, "t.sst"), [b"a", b"", b"c"])
    with RecordTable(path) as table:
        assert len(table) == 3
        assert table[1] == b""
        assert table.get(1) == b""
        assert table.get(3) is None
        assert table.get(3, b"default") == b"default"
        assert table.get(2**40) is None
        assert table.get(-1) == b"c"
        assert table.get(-4) is None
        with pytest.raises(IndexError):
            table[3]
        with pytest.raises(IndexError):
            table[-4]
        assert table[-3] == b"a"
        assert table[0:3] == [b"a", b"", b"c"]
        assert table[::2] == [b"a", b"c"]
        assert table[5:9] == []


def test_iteration_from_an_index(workdir):
    path = build(os.path.join(workdir, "t.sst"), [b"a", b"", b"c"])
    with RecordTable(path) as table:
        assert list(table.iter_from(1)) == [b"", b"c"]
        assert list(table.iter_from(3)) == []
        assert list(table.iter_from(5)) == []
        assert list(table.iter_from(2**33)) == []
        assert list(table.iter_from(-1)) == [b"c"]
        assert list(table.iter_from(-10)) == [b"a", b"", b"c"]


def test_metadata_more_than_256_items(workdir):
    items = [("key%04d" % i, "value %d \u00e9" % i) for i in range(1000)]
    path = build(os.path.join(workdir, "t.sst"), [b"x"], metadata=items)
    with RecordTable(path) as table:
        assert table.metadata == dict(items)


def test_metadata_first_value_stays_and_bytes_round_trip(workdir):
    path = build(os.path.join(workdir, "t.sst"), [b"x"],
                 metadata=[("k", "first"), ("k", "second"), (b"raw", b"\xff\x01")])
    with RecordTable(path) as table:
        meta = table.metadata
        assert meta["k"] == "first"
        assert meta["raw"].encode("utf-8", "surrogateescape") == b"\xff\x01"


def test_metadata_refuses_zero_bytes(workdir):
    with RecordTableBuilder(os.path.join(workdir, "t.sst")) as builder:
        builder.append(b"x")
        with pytest.raises(ValueError):
            builder.add_metadata("k\0", "v")
        with pytest.raises(ValueError):
            builder.add_metadata("k", b"v\0")


def test_empty_metadata(workdir):
    path = build(os.path.join(workdir, "t.sst"), [b"x"])
    with RecordTable(path) as table:
        assert table.metadata == {}


def test_hundred_thousand_records(workdir):
    records = [b"record-%d" % i for i in range(100000)]
    path = build(os.path.join(workdir, "t.sst"), records)
    with RecordTable(path) as table:
        assert len(table) == 100000
        assert list(table) == records
        assert table[99999] == b"record-99999"
        assert list(table.iter_from(99990)) == records[99990:]


def test_open_missing_file_raises_with_library_message(workdir):
    path = os.path.join(workdir, "missing.sst")
    with pytest.raises(VaroTableError) as info:
        RecordTable(path)
    assert "open sstable failed" in str(info.value)
    assert path in str(info.value)


@pytest.mark.parametrize("damage", ["truncate", "garbage", "empty", "zero_tail"])
def test_damaged_file_refused(workdir, damage):
    path = build(os.path.join(workdir, "t.sst"), [b"r%d" % i for i in range(2000)])
    data = open(path, "rb").read()
    if damage == "truncate":
        data = data[: len(data) // 2]
    elif damage == "garbage":
        data = bytes(range(256)) * 4
    elif damage == "empty":
        data = b""
    else:
        data = data[:-60] + b"\0" * 60
    with open(path, "wb") as f:
        f.write(data)
    with pytest.raises(VaroTableError) as info:
        RecordTable(path)
    assert "cannot open record table" in str(info.value)


def test_damaged_data_block_raises_on_read(workdir):
    records = [b"record %d" % i for i in range(2000)]
    path = build(os.path.join(workdir, "t.sst"), records, codec="none")
    with open(path, "r+b") as f:
        f.write(b"\xff" * 16)  # the first data block's header
    try:
        table = RecordTable(path)
    except VaroTableError:
        return  # refusing the whole file is as good
    with table:
        with pytest.raises(VaroTableError) as info:
            table[0]
        assert path in str(info.value)  # the library's reason names the table
        with pytest.raises(VaroTableError) as info:
            list(table)
        assert "could not be read past record 0" in str(info.value)
        assert path in str(info.value)
        assert table[-1] == records[-1]  # later blocks still read


def test_unknown_codec_raises(workdir):
    path = os.path.join(workdir, "t.sst")
    with pytest.raises(VaroTableError) as info:
        RecordTableBuilder(path, codec="brotli")
    assert "unknown compression codec: brotli" in str(info.value)
    with pytest.raises(VaroTableError):
        RecordTableBuilder(path, codec="ksnappy")  # names are exact
    with pytest.raises(VaroTableError):
        RecordTableBuilder("", codec="snappy")
    assert not os.path.exists(path)


def test_build_failures_raise_and_write_nothing(workdir):
    path = os.path.join(workdir, "t.sst")
    builder = RecordTableBuilder(path)
    with pytest.raises(VaroTableError) as info:
        builder.build()
    assert "flush with no data" in str(info.value)
    assert builder.closed and not os.path.exists(path)
    with pytest.raises(ValueError):
        builder.append(b"late")

    unwritable = os.path.join(workdir, "no", "such", "dir", "t.sst")
    builder = RecordTableBuilder(unwritable)
    builder.append(b"x")
    with pytest.raises(VaroTableError) as info:
        builder.build()
    assert "open file error" in str(info.value)


def test_builder_context_manager_discards_on_exception(workdir):
    path = os.path.join(workdir, "t.sst")
    with pytest.raises(RuntimeError):
        with RecordTableBuilder(path) as builder:
            assert builder.append(b"a") == 0
            assert builder.append(bytearray(b"b")) == 1
            assert len(builder) == 2
            raise RuntimeError("stop")
    assert builder.closed
    assert not os.path.exists(path)
    assert not os.listdir(workdir)


def test_builder_argument_checks(workdir):
    with RecordTableBuilder(os.path.join(workdir, "t.sst")) as builder:
        with pytest.raises(TypeError):
            builder.append("text")
        builder.append(memoryview(b"view"))
    with RecordTable(os.path.join(workdir, "t.sst")) as table:
        assert table[0] == b"view"


def test_closed_table_and_iterators(workdir):
    path = build(os.path.join(workdir, "t.sst"), [b"a", b"b", b"c"])
    table = RecordTable(path)
    running = table.iter_from(0)
    assert next(running) == b"a"
    table.close()
    table.close()
    assert table.closed
    with pytest.raises(ValueError):
        table[0]
    with pytest.raises(ValueError):
        next(running)
    with pytest.raises(ValueError):
        table.metadata
    with pytest.raises(ValueError):
        table.iter_from(0)


def test_abandoned_iterators_are_released(workdir):
    path = build(os.path.join(workdir, "t.sst"), [b"a", b"b", b"c"])
    with RecordTable(path) as table:
        for _ in range(100):
            it = iter(table)
            next(it)
        closed = table.iter_from(1)
        closed.close()
        assert list(closed) == []


def test_threads_read_one_table(workdir):
    records = [b"%d" % i for i in range(5000)]
    path = build(os.path.join(workdir, "t.sst"), records)
    errors = []
    with RecordTable(path) as table:
        def read(offset):
            try:
                for i in range(offset, len(records), 7):
                    assert table[i] == records[i]
                assert list(table.iter_from(offset * 100)) == records[offset * 100:]
            except Exception as e:  # reported below
                errors.append(e)
        threads = [threading.Thread(target=read, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert errors == []


def test_rebuild_replaces_table(workdir):
    path = os.path.join(workdir, "t.sst")
    build(path, [b"old"] * 3)
    build(path, [b"new"])
    with RecordTable(path) as table:
        assert list(table) == [b"new"]
    assert os.listdir(workdir) == ["t.sst"]
