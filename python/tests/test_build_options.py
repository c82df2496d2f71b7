"""The block checksums and key filter every Python builder writes by
default, and the keyword arguments that leave them out."""

import os

import pytest

from varotable import (CorruptTable, InvalidArgument, RecordTable, RecordTableBuilder,
                       ShardedTableBuilder, Table, TableBuilder)

from test_table import binary_entries

CHECKSUMS = b"varotable.block_crc32c"
FILTER = b"varotable.key_filter"

# How each builder is made and fed; each returns the paths it wrote.
ENTRIES = binary_entries(300)


def build_kv(workdir, **options):
    path = os.path.join(workdir, "t.sst")
    with TableBuilder(path, block_size=512, **options) as builder:
        builder.update(ENTRIES)
    return [path]


def build_sorted(workdir, **options):
    return build_kv(workdir, sorted=True, **options)


def build_external(workdir, **options):
    return build_kv(workdir, memory=4096, **options)


def build_sharded(workdir, **options):
    with ShardedTableBuilder(os.path.join(workdir, "out"), 2, **options) as builder:
        builder.update(ENTRIES)
    return builder.paths


def build_records(workdir, **options):
    path = os.path.join(workdir, "r.sst")
    with RecordTableBuilder(path, **options) as builder:
        builder.extend(value for _, value in ENTRIES)
    return [path]


BUILDERS = [build_kv, build_sorted, build_external, build_sharded, build_records]


def read_all(path):
    if os.path.basename(path) == "r.sst":
        with RecordTable(path) as table:
            return list(table), table.metadata
    with Table(path) as table:
        return list(table.items()), table.metadata


@pytest.mark.parametrize("build", BUILDERS, ids=lambda b: b.__name__)
@pytest.mark.parametrize("options, has_checksums, has_filter", [
    ({}, True, True),
    ({"checksums": False}, False, True),
    ({"filter_bits": 0}, True, False),
    ({"checksums": False, "filter_bits": 0}, False, False),
    ({"filter_bits": 3}, True, True),
])
def test_items_follow_the_options_and_stay_hidden(workdir, build, options, has_checksums,
                                                  has_filter):
    paths = build(workdir, **options)
    contents = []
    for path in paths:
        data = open(path, "rb").read()
        assert (CHECKSUMS in data) == has_checksums, path
        assert (FILTER in data) == has_filter, path
        entries, metadata = read_all(path)
        assert not any(key.startswith(b"varotable.") for key in metadata)
        contents.extend(entries)
    expected = [v for _, v in ENTRIES] if build is build_records else ENTRIES
    assert sorted(contents) == sorted(expected)


def test_filter_keeps_every_key_and_answers_absent_ones(workdir):
    entries = [(b"key%06d" % i, b"v%d" % i) for i in range(0, 20000, 2)]
    path = os.path.join(workdir, "t.sst")
    with TableBuilder(path, block_size=1024) as builder:
        builder.update(entries)
    with Table(path) as table:
        assert all(table.get(key) == value for key, value in entries)
        assert all(table.get(b"key%06d" % i) is None for i in range(1, 20000, 2))


@pytest.mark.parametrize("checksums", [True, False])
def test_damaged_block_is_caught_by_its_checksum(workdir, checksums):
    # A flip of a value byte in an uncompressed block: the block still
    # parses, so only the checksum can tell.
    entries = [(b"key%05d" % i, b"value %d " % i * 8) for i in range(3000)]
    path = os.path.join(workdir, "t.sst")
    with TableBuilder(path, codec="none", block_size=4096, checksums=checksums) as builder:
        builder.update(entries)
    data = bytearray(open(path, "rb").read())
    at = data.find(b"value 1500 ")
    data[at] ^= 0x20  # 'v' becomes 'V'
    with open(path, "wb") as f:
        f.write(data)
    with Table(path) as table:
        if checksums:
            with pytest.raises(CorruptTable, match="checksum mismatch"):
                list(table.items())
        else:
            assert len(list(table.items())) == len(entries)


@pytest.mark.parametrize("filter_bits", [10, 0])
def test_absent_key_ruled_out_by_the_filter_reads_no_block(workdir, filter_bits):
    # Every block is damaged: a lookup that reads one raises, so an answer
    # of None shows that the filter alone answered.
    entries = [(b"key%05d" % i, b"v" * 40) for i in range(0, 4000, 2)]
    path = os.path.join(workdir, "t.sst")
    with TableBuilder(path, codec="none", block_size=1024, filter_bits=filter_bits) as builder:
        builder.update(entries)
    data = open(path, "rb").read().replace(b"v" * 40, b"w" * 40)
    with open(path, "wb") as f:
        f.write(data)
    answered = 0
    with Table(path) as table:
        for i in range(1, 200, 2):
            try:
                assert table.get(b"key%05d" % i) is None
                answered += 1
            except CorruptTable:
                pass
    if filter_bits:
        assert answered >= 90  # about 1% of absent keys pass a 10-bit filter
    else:
        assert answered == 0


@pytest.mark.parametrize("make", [
    lambda path, **kw: TableBuilder(path, **kw),
    lambda path, **kw: ShardedTableBuilder(path, 2, **kw),
    lambda path, **kw: RecordTableBuilder(path, **kw),
], ids=["table", "sharded", "records"])
@pytest.mark.parametrize("options, error", [
    ({"filter_bits": -1}, InvalidArgument),
    ({"filter_bits": 65}, InvalidArgument),
    ({"filter_bits": 10.0}, TypeError),
    ({"filter_bits": True}, TypeError),
    ({"checksums": 1}, TypeError),
])
def test_option_errors(workdir, make, options, error):
    with pytest.raises(error, match="checksums|filter_bits"):
        make(os.path.join(workdir, "t.sst"), **options)
    assert os.listdir(workdir) == []
