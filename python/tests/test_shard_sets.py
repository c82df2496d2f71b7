"""A set of shards is read whole: MergedTable refuses a set with a shard
missing, foreign, duplicated or misnamed, and reads it only when asked."""

import os
import shutil
import warnings

import pytest

from varotable import (CorruptTable, IncompleteSetWarning, MergedTable, ShardedTableBuilder,
                       Table, shard_of)

ENTRIES = [(b"key%04d" % i, b"value%d" % i) for i in range(400)]


def build_set(base, set_id):
    with ShardedTableBuilder(base, 4, set_id=set_id) as builder:
        for key, value in ENTRIES:
            builder.add(key, value)
    return builder.paths


def missing(workdir, paths):
    os.remove(paths[2])
    return "set %s/out-*-of-00004 is incomplete: shard 2 of 4 is missing" % workdir


def foreign(workdir, paths):
    other = build_set(os.path.join(workdir, "other"), 8)
    os.replace(other[2], paths[2])
    return "%s belongs to another set (set id 8, not 7)" % paths[2]


def stray_copy(workdir, paths):
    shutil.copy(paths[1], os.path.join(workdir, "out-copy-00001-of-00004"))
    return "shard 1 of 4 of set %s/out-*-of-00004 is duplicated: " % workdir


def swapped(workdir, paths):
    os.replace(paths[1], paths[1] + ".tmp")
    os.replace(paths[3], paths[1])
    os.replace(paths[1] + ".tmp", paths[3])
    return "%s is named shard 1 of 4 but holds shard 3 of 4" % paths[1]


@pytest.mark.parametrize("spoil", [missing, foreign, stray_copy, swapped])
def test_a_set_that_is_not_whole_is_read_only_when_asked(workdir, spoil):
    paths = build_set(os.path.join(workdir, "out"), 7)
    pattern = os.path.join(workdir, "out-*-of-00004")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with MergedTable(pattern) as table:
            assert len(table) == len(ENTRIES)
            assert table.set_problems == ""
    problem = spoil(workdir, paths)
    with pytest.raises(CorruptTable) as caught:
        MergedTable(pattern)
    assert problem in str(caught.value)
    # Asked for: read as it is, with a warning on every open.
    for _ in range(2):
        with pytest.warns(IncompleteSetWarning, match="belongs|incomplete|duplicated|named"):
            table = MergedTable(pattern, allow_incomplete=True)
        with table:
            assert problem in table.set_problems
            found = [key for key, _ in ENTRIES if key in table]
            if spoil is missing:
                assert found == [k for k, _ in ENTRIES if shard_of(k, 4) != 2]
            else:
                assert len(found) == len(ENTRIES)


def test_a_list_of_paths_and_a_single_shard(workdir):
    paths = build_set(os.path.join(workdir, "out"), 7)
    with pytest.raises(CorruptTable, match="shards 0, 2, 3 of 4 are missing"):
        MergedTable([paths[1]])
    with pytest.warns(IncompleteSetWarning):
        with MergedTable([paths[1]], allow_incomplete=True) as table:
            assert len(table) == len(Table(paths[1]))
    # One table opened as a table is not a set.
    with Table(paths[1]) as table:
        assert len(table) > 0
