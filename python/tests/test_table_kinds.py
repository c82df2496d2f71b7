"""Builder kinds, merged tables over sharded builds, shard_of and batch
lookups of the key/value Python API."""

import os
import random
import threading

import pytest

from varotable import (InvalidArgument, MergedTable, ShardedTableBuilder, Table, TableBuilder,
                       TableIOError, TableNotFound, shard_of)

from test_table import CODECS, binary_entries

# Keyword arguments of TableBuilder for each kind of builder; the sorted one
# is fed in key order, the others shuffled.
KINDS = {
    "single": {},
    "sorted": {"sorted": True},
    "external": {"memory": 4096},  # several batches for the test data
}


def feed(builder, entries, in_order):
    ordered = list(entries)
    if not in_order:
        random.Random(3).shuffle(ordered)
    for key, value in ordered:
        builder.add(key, value)


@pytest.mark.parametrize("codec", CODECS)
@pytest.mark.parametrize("kind", sorted(KINDS))
def test_every_builder_kind_round_trips_binary_keys(workdir, codec, kind):
    entries = binary_entries(400)
    path = os.path.join(workdir, "t.sst")
    with TableBuilder(path, codec=codec, block_size=512, **KINDS[kind]) as builder:
        feed(builder, entries, kind == "sorted")
        builder.add_metadata("kind", kind)
    with Table(path) as table:
        assert list(table.items()) == entries
        assert table.metadata == {b"kind": kind.encode()}
        assert table.get_many([k for k, _ in entries]) == [v for _, v in entries]


def test_sorted_builder_refuses_keys_out_of_order(workdir):
    path = os.path.join(workdir, "t.sst")
    builder = TableBuilder(path, sorted=True)
    builder.add(b"b", b"1")
    builder.add(b"b", b"2")  # equal keys are in order
    with pytest.raises(InvalidArgument, match="out of order"):
        builder.add(b"a\xff", b"3")
    builder.add(b"c", b"4")  # still usable
    assert not os.path.exists(path)
    builder.build()
    with Table(path) as table:
        assert list(table.items()) == [(b"b", b"1"), (b"b", b"2"), (b"c", b"4")]

    # Given up after the error: nothing at the path, nothing beside it.
    other = os.path.join(workdir, "u.sst")
    with pytest.raises(InvalidArgument):
        with TableBuilder(other, sorted=True) as builder:
            builder.add(b"z", b"")
            builder.add(b"a", b"")
    assert sorted(os.listdir(workdir)) == ["t.sst"]


@pytest.mark.parametrize("arguments, message", [
    ({"memory": 0}, "memory budget"),
    ({"memory": -5}, "memory budget"),
    ({"sorted": True, "memory": 100}, "sorted builder"),
    ({"codec": "brotli"}, "unknown compression codec: brotli"),
])
def test_builder_option_errors(workdir, arguments, message):
    with pytest.raises(InvalidArgument, match=message):
        TableBuilder(os.path.join(workdir, "t.sst"), **arguments)


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_output_that_is_a_directory_leaves_no_temporary_file(workdir, kind):
    out = os.path.join(workdir, "out")
    os.mkdir(out)
    builder = TableBuilder(out, **KINDS[kind])
    builder.add(b"k", b"v")
    with pytest.raises(TableIOError, match="Is a directory"):
        builder.build()
    assert sorted(os.listdir(workdir)) == ["out"]


def test_merged_table_over_a_sharded_build(workdir):
    entries = binary_entries(500)
    base = os.path.join(workdir, "out")
    with ShardedTableBuilder(base, 4, codec="zlib", memory=1 << 20, set_id=77) as builder:
        feed(builder, entries, False)
        builder.add_metadata("origin", "test")
    paths = builder.paths
    assert paths == ["%s-%05d-of-00004" % (base, i) for i in range(4)]
    # Each shard holds the keys shard_of gives it.
    for number, path in enumerate(paths):
        with Table(path) as shard:
            assert [k for k, _ in shard.items()] == [
                k for k, _ in entries if shard_of(k, 4) == number]
            assert shard.metadata[b"SSTableSetID"] == b"77"
            assert shard.metadata[b"origin"] == b"test"
    for source in (paths, base + "-*-of-00004", base + "-0000[0-3]-of-00004"):
        with MergedTable(source) as table:
            assert len(table) == len(entries)
            assert list(table.items()) == entries
            assert list(table.items(reverse=True)) == entries[::-1]
            assert list(table.keys(start=entries[100][0], stop=entries[110][0])) == [
                k for k, _ in entries[100:110]]
            for key, value in entries[::23]:
                assert table[key] == value
            assert b"\xff" * 20 not in table
            assert table.get_many([entries[5][0], b"\xff" * 20]) == [entries[5][1], None]
            assert table.metadata[b"origin"] == b"test"
    with MergedTable(paths, in_memory=True) as table:
        assert table.get_many([k for k, _ in entries]) == [v for _, v in entries]


def test_merged_table_errors(workdir):
    with pytest.raises(TableNotFound, match="no table matches"):
        MergedTable(os.path.join(workdir, "none-*"))
    with pytest.raises(InvalidArgument, match="at least one path"):
        MergedTable([])
    with pytest.raises(TableNotFound, match="missing.sst"):
        MergedTable([os.path.join(workdir, "missing.sst")])


def test_sharded_builder_errors(workdir):
    base = os.path.join(workdir, "out")
    with pytest.raises(InvalidArgument, match="shard count"):
        ShardedTableBuilder(base, 0)
    with pytest.raises(InvalidArgument, match="unknown sharding policy: Nope"):
        ShardedTableBuilder(base, 2, policy="Nope")
    with pytest.raises(InvalidArgument, match="unknown sharding policy: Nope"):
        shard_of(b"k", 2, "Nope")
    with pytest.raises(InvalidArgument, match="shard count"):
        shard_of(b"k", 0)
    # Fewer keys than shards: a shard without entries fails the build, named,
    # before anything is written.
    builder = ShardedTableBuilder(base, 8)
    builder.add(b"only", b"one")
    with pytest.raises(InvalidArgument, match=r"7 of 8 shards would receive no entry \("):
        builder.build()
    assert os.listdir(workdir) == []


def test_shard_of_is_stable_and_below_the_count():
    for policy in ("FingerprintSharding", "DocIDRangeSharding"):
        shards = [shard_of(b"key%d" % i, 7, policy) for i in range(100)]
        assert all(0 <= s < 7 for s in shards)
        assert shards == [shard_of("key%d" % i, 7, policy) for i in range(100)]
    assert len(set(shard_of(b"key%d" % i, 7) for i in range(100))) == 7


def test_get_many_large_values_and_errors(workdir):
    # Values beyond the first buffer size make the batch continue over
    # several calls and grow the buffer for one value larger than it.
    entries = [(b"k%03d" % i, bytes([i]) * (3000 * i)) for i in range(1, 120)]
    entries.append((b"huge", b"h" * (3 << 20)))
    path = os.path.join(workdir, "t.sst")
    with TableBuilder(path) as builder:
        feed(builder, entries, False)
    with Table(path, in_memory=True) as table:
        keys = [k for k, _ in entries] + [b"absent"]
        assert table.get_many(keys, default=b"-") == [v for _, v in entries] + [b"-"]
        assert table.get_many([]) == []
        assert table.get_many(["k001"]) == [entries[0][1]]
        with pytest.raises(TypeError):
            table.get_many([1])


def test_threads_read_one_merged_table(workdir):
    entries = binary_entries(300)
    base = os.path.join(workdir, "out")
    with ShardedTableBuilder(base, 2) as builder:
        feed(builder, entries, False)
    failures = []
    with MergedTable(base + "-*") as table:
        def reader(seed):
            rng = random.Random(seed)
            for _ in range(200):
                key, value = rng.choice(entries)
                if table.get(key) != value:
                    failures.append(key)
            if table.get_many([k for k, _ in entries]) != [v for _, v in entries]:
                failures.append("get_many")
            if list(table.items()) != entries:
                failures.append("items")
        threads = [threading.Thread(target=reader, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert failures == []
