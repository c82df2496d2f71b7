"""Sharded builds on a real Dask cluster: a LocalCluster of two worker
processes with one thread each, shared by the module's tests.

Builds of 200,000 entries per policy run with VAROTABLE_SLOW_TESTS=1; the
default run uses 20,000, enough for every shard to get runs from every
partition."""

import ctypes
import errno
import glob
import os
import random
import signal
import subprocess
import sys

import pytest

import dask.bag as db
import dask.dataframe as dd
import pandas as pd
from distributed import Client, LocalCluster

from varotable import (InvalidArgument, MergedTable, ShardedTableBuilder, Table, TableIOError,
                       TableNotFound, shard_of)
from varotable import _lib
from varotable import distributed as vd

POLICIES = ["FingerprintSharding", "DocIDSharding", "DocIDRangeSharding", "SerowWordIDSharding",
            "KeyRangeSharding"]
SLOW = os.environ.get("VAROTABLE_SLOW_TESTS") == "1"
PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Every test ends within this many seconds or fails.
_TIME_LIMIT = 240


class _TimeLimit(Exception):
    pass


@pytest.fixture(autouse=True)
def time_limit():
    def expire(signum, frame):
        raise _TimeLimit("test took more than %d s" % _TIME_LIMIT)
    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(_TIME_LIMIT)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=None, memory_limit=0)
    client = Client(cluster, timeout=60)
    try:
        yield client
    finally:
        client.close()
        cluster.close()


def random_entries(count, seed=5):
    """Unique keys of 16 hexadecimal digits (which every policy spreads
    over the shards), values of varied bytes."""
    rng = random.Random(seed)
    entries = {}
    while len(entries) < count:
        key = b"%016x" % rng.getrandbits(64)
        entries[key] = bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 24)))
    items = list(entries.items())
    rng.shuffle(items)
    return items


def single_process_shards(entries, path, shards, policy, set_id, metadata=None):
    with ShardedTableBuilder(path, shards, policy=policy, set_id=set_id) as builder:
        for key, value in entries:
            builder.add(key, value)
        for key, value in (metadata or {}).items():
            builder.add_metadata(key, value)
    return builder.paths


def assert_same_shards(paths, expected_paths):
    assert len(paths) == len(expected_paths)
    for path, expected in zip(paths, expected_paths):
        with Table(path) as got, Table(expected) as want:
            assert list(got.items()) == list(want.items()), path
            assert got.metadata == want.metadata, path


def leftovers(workdir):
    return sorted(os.listdir(workdir))


@pytest.mark.parametrize("policy", POLICIES)
def test_build_equals_single_process_builder(client, workdir, policy):
    count = 200000 if SLOW else 20000
    entries = random_entries(count)
    shards = 5
    out = os.path.join(workdir, "out")
    metadata = {"source": "test", "ShardID": "replaced by the shard's own"}
    stats = {}
    paths = vd.build_sharded(db.from_sequence(entries, npartitions=4), out, shards,
                             policy=policy, block_size=4096, metadata=metadata,
                             client=client, memory_per_task=256 << 10, stats=stats)
    assert paths == [vd.shard_path(out, shard, shards) for shard in range(shards)]
    assert leftovers(workdir) == sorted(os.path.basename(p) for p in paths)
    # One run per partition, which every shard cuts its stretch from.
    assert stats["runs"] == 4 and stats["run_bytes"] > 0

    with MergedTable(paths) as table:
        assert len(table) == count
        keys = [key for key, _ in entries]
        assert table.get_many(keys) == [value for _, value in entries]
    for shard, path in enumerate(paths):
        with Table(path) as table:
            assert table.metadata[b"ShardID"] == b"%d" % shard
            assert table.metadata[b"SSTableSetID"] == b"%d" % stats["set_id"]
            if policy != "KeyRangeSharding":  # routed by the set's stored boundaries
                assert all(shard_of(key, shards, policy) == shard for key in table.keys())

    os.makedirs(os.path.join(workdir, "reference"))
    expected = single_process_shards(entries, os.path.join(workdir, "reference", "out"),
                                     shards, policy, stats["set_id"], metadata)
    assert_same_shards(paths, expected)


@pytest.mark.parametrize("shard, shards, message", [
    (3, 3, "shard 3 of 3 does not exist"),
    (0, 0, "shard count"),
    (-1, 3, "does not exist"),
])
def test_shard_path_refuses_a_shard_that_does_not_exist(shard, shards, message):
    with pytest.raises(InvalidArgument, match=message):
        vd.shard_path("out", shard, shards)


def test_str_and_bytes_keys_and_lookup(client, workdir):
    entries = [("ключ-%d" % i, "значение %d" % i) for i in range(300)]
    entries += [(b"\x00bin\xff%d" % i, b"\x01\x02%d" % i) for i in range(300)]
    out = os.path.join(workdir, "mixed")
    paths = vd.build_sharded(db.from_sequence(entries, npartitions=3), out, 3, client=client)
    keys = [key for key, _ in entries] + ["absent", b"absent\x00"]
    found = dict(vd.lookup(db.from_sequence(keys, npartitions=4), paths).compute())
    for key, value in entries:
        assert found[key] == (value.encode() if isinstance(value, str) else value)
    assert found["absent"] is None and found[b"absent\x00"] is None
    # A pattern names the same tables.
    pattern = out + "-*-of-00003"
    assert vd.lookup(db.from_sequence(["ключ-7"]), pattern).compute() == \
        [("ключ-7", "значение 7".encode())]


def test_dataframe_input(client, workdir):
    entries = random_entries(3000, seed=9)
    frame = pd.DataFrame({"key": [k.decode() for k, _ in entries],
                          "value": [v for _, v in entries]})
    out = os.path.join(workdir, "frame")
    paths = vd.build_sharded(dd.from_pandas(frame, npartitions=3), out, 4, client=client)
    with MergedTable(paths) as table:
        assert sorted(table.items()) == sorted(entries)
    with pytest.raises(InvalidArgument, match="column"):
        vd.build_sharded(dd.from_pandas(frame.rename(columns={"value": "v"}), npartitions=1),
                         out, 4, client=client)


class _KillingKey(str):
    """A str that kills the worker process encoding it, once per marker
    file (never the test's own process): a worker lost in the middle of a
    task."""

    def __new__(cls, text, marker, spared=None):
        key = super().__new__(cls, text)
        key.marker = marker
        key.spared = os.getpid() if spared is None else spared
        return key

    def __reduce__(self):
        return (_KillingKey, (str(self), self.marker, self.spared))

    def encode(self, *args):
        if os.getpid() == self.spared:
            return str(self).encode(*args)
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return str(self).encode(*args)
        os.kill(os.getpid(), signal.SIGKILL)


def test_worker_killed_during_first_phase(client, workdir):
    entries = [(key.decode(), value) for key, value in random_entries(6000, seed=11)]
    marker = os.path.join(workdir, "killed")
    killer = list(entries)
    killer[4000] = (_KillingKey(entries[4000][0], marker), entries[4000][1])
    out = os.path.join(workdir, "out")
    paths = vd.build_sharded(db.from_sequence(killer, npartitions=3), out, 4, client=client)
    assert os.path.exists(marker)
    client.wait_for_workers(2, timeout=60)
    with MergedTable(paths) as table:
        set_id = int(table.metadata[b"SSTableSetID"])
    os.makedirs(os.path.join(workdir, "reference"))
    expected = single_process_shards(entries, os.path.join(workdir, "reference", "out"), 4,
                                     "FingerprintSharding", set_id)
    assert_same_shards(paths, expected)
    assert leftovers(workdir) == sorted(["killed", "reference"]
                                        + [os.path.basename(p) for p in paths])


def test_worker_killed_during_second_phase(client, workdir):
    # The codec's name is encoded by phase 2 tasks alone.
    entries = random_entries(4000, seed=12)
    marker = os.path.join(workdir, "killed")
    out = os.path.join(workdir, "out")
    paths = vd.build_sharded(db.from_sequence(entries, npartitions=2), out, 3,
                             codec=_KillingKey("snappy", marker), client=client, set_id=99)
    assert os.path.exists(marker)
    client.wait_for_workers(2, timeout=60)
    os.makedirs(os.path.join(workdir, "reference"))
    expected = single_process_shards(entries, os.path.join(workdir, "reference", "out"), 3,
                                     "FingerprintSharding", 99)
    assert_same_shards(paths, expected)
    for path, want in zip(paths, expected):
        assert open(path, "rb").read() == open(want, "rb").read()
    assert leftovers(workdir) == sorted(["killed", "reference"]
                                        + [os.path.basename(p) for p in paths])


def _tool():
    library = os.environ.get("VAROTABLE_LIBRARY", "")
    tool = os.path.join(os.path.dirname(library), "varotable")
    if not library or not os.access(tool, os.X_OK):
        pytest.skip("the varotable tool is not beside VAROTABLE_LIBRARY")
    return tool


def tsv_lines(entries):
    """The lines of entries in the tool's text form; every third line ends
    in CRLF (its value then ends in a carriage return, as the tool reads it)."""
    lines = []
    for i, (key, value) in enumerate(entries):
        text = b"".join(b"\\x%02x" % c if c < 0x20 or c > 0x7e or c == 0x5c else bytes([c])
                        for c in value)
        lines.append(key + b"\t" + text + (b"\r" if i % 3 == 0 else b""))
    return lines


@pytest.mark.parametrize("policy", POLICIES)
def test_text_build_equals_the_tools_sharded_build(client, workdir, policy):
    count = 100000 if SLOW else 12000
    entries = random_entries(count, seed=21)
    source = os.path.join(workdir, "in.tsv")
    with open(source, "wb") as f:
        f.write(b"\n".join(tsv_lines(entries)))  # the last line without a newline
    shards = 4
    out = os.path.join(workdir, "out")
    stats = {}
    paths = vd.build_sharded(vd.read_tsv([source], blocksize=50000), out, shards, policy=policy,
                             block_size=4096, client=client, memory_per_task=100 << 10,
                             stats=stats)
    assert stats["partitions"] > 4
    os.makedirs(os.path.join(workdir, "tool"))
    reference = os.path.join(workdir, "tool", "out")
    done = subprocess.run([_tool(), "build", reference, source, "--shards=%d" % shards,
                           "--sharding_policy=" + policy, "--block_size=4096",
                           "--compression=snappy"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    for shard, path in enumerate(paths):
        with Table(path) as got, Table(vd.shard_path(reference, shard, shards)) as want:
            assert list(got.items()) == list(want.items()), path
            got_meta = dict(got.metadata)
            want_meta = dict(want.metadata)
            assert got_meta.pop(b"SSTableSetID") == b"%d" % stats["set_id"]
            want_meta.pop(b"SSTableSetID")
            assert got_meta == want_meta
    with MergedTable(paths) as table:
        assert len(table) == count
    assert leftovers(workdir) == sorted(["in.tsv", "tool"] + [os.path.basename(p) for p in paths])


def test_killed_client_leaves_no_run_directory(client, workdir):
    out = os.path.join(workdir, "out")
    script = ("import os, signal, sys; from varotable import distributed as vd; "
              "d = vd._RunDir(sys.argv[1], 2); print(d.path, flush=True); "
              "os.kill(os.getpid(), signal.SIGKILL)")
    env = dict(os.environ)
    env["PYTHONPATH"] = PYTHON_DIR + os.pathsep + env.get("PYTHONPATH", "")
    killed = subprocess.run([sys.executable, "-c", script, out], env=env, capture_output=True,
                            text=True, timeout=60)
    run_dir = killed.stdout.strip()
    assert killed.returncode == -signal.SIGKILL and os.path.isdir(run_dir), killed.stderr
    paths = vd.build_sharded(db.from_sequence(random_entries(500)), out, 2, client=client)
    assert leftovers(workdir) == sorted(os.path.basename(p) for p in paths)


def write_lines(path, lines):
    with open(path, "wb") as f:
        f.write(b"".join(line + b"\n" for line in lines))
    return path


@pytest.mark.parametrize("bad, reason", [
    (b"no tab here", "no tab between key and value"),
    (b"key\tvalue\tmore", "second tab at column 10"),
    (b"k\\q\tv", r"bad escape \\q at column 2"),
])
def test_bad_line_fails_the_build_and_leaves_nothing(client, workdir, bad, reason):
    good = write_lines(os.path.join(workdir, "a.tsv"),
                       [b"k%05d\tv%d" % (i, i) for i in range(2000)])
    lines = [b"x%05d\tv" % i for i in range(2000)]
    lines[1500] = bad
    broken = write_lines(os.path.join(workdir, "b.tsv"), lines)
    out = os.path.join(workdir, "out")
    with pytest.raises(InvalidArgument) as caught:
        vd.build_sharded(vd.read_tsv([good, broken], blocksize=8000), out, 4, client=client)
    # The line's number in its file, though the range read it from the middle.
    assert "%s:1501: malformed line: %s" % (broken, reason.replace("\\\\", "\\")) \
        in str(caught.value)
    assert leftovers(workdir) == ["a.tsv", "b.tsv"]


def test_failures_carry_the_system_error_number_and_the_file(client, workdir):
    text = write_lines(os.path.join(workdir, "in.tsv"), [b"k%d\tv" % i for i in range(50)])
    gone = os.path.join(workdir, "gone")
    run = os.path.join(workdir, "run-000000.sst")

    def input_removed_before_its_task():
        removed = write_lines(os.path.join(workdir, "removed.tsv"), [b"k\tv"])
        entries = vd.read_tsv([removed])
        os.remove(removed)
        vd.build_sharded(entries, os.path.join(workdir, "out"), 1, client=client)

    def build_into(path):
        vd.build_sharded(vd.read_tsv([text]), path, 2, client=client)

    cases = [
        (lambda: vd.read_tsv([os.path.join(gone, "in.tsv")]),
         TableNotFound, errno.ENOENT, os.path.join(gone, "in.tsv")),
        (input_removed_before_its_task,
         TableNotFound, errno.ENOENT, os.path.join(workdir, "removed.tsv")),
        (lambda: build_into(os.path.join(gone, "out")),
         TableIOError, errno.ENOENT, os.path.join(gone, "out")),
        (lambda: build_into(os.path.join(text, "out")),
         TableIOError, errno.ENOTDIR, os.path.join(text, "out")),
        # The tasks' own calls, as a worker makes them.
        (lambda: vd._write_runs([(b"k", b"v")], 0, gone, 2, "FingerprintSharding", 1 << 20),
         TableNotFound, errno.ENOENT, gone),
        (lambda: vd._merge_shard(0, 1, [run], os.path.join(workdir, "shard"), "snappy", 65536,
                                 [], "FingerprintSharding", 7),
         TableNotFound, errno.ENOENT, run),
    ]
    for fail, kind, number, filename in cases:
        with pytest.raises(kind) as caught:
            fail()
        assert (caught.value.errno, caught.value.filename) == (number, filename), caught.value
        assert os.path.basename(filename) in str(caught.value)
    assert leftovers(workdir) == ["in.tsv"]


def test_shard_without_entries_fails_like_the_single_process_builder(client, workdir):
    out = os.path.join(workdir, "out")
    with pytest.raises(InvalidArgument, match="received no entry"):
        vd.build_sharded(db.from_sequence([(b"only", b"one")]), out, 4, client=client)
    assert leftovers(workdir) == []
    # Arguments the library refuses fail before any task runs.
    for bad in [dict(policy="NoSuchPolicy"), dict(codec="bz2"), dict(block_size=0),
                dict(memory_per_task=0), dict(metadata={"k": 5}), dict(run_codec="bz2")]:
        with pytest.raises((InvalidArgument, TypeError)):
            vd.build_sharded(db.from_sequence([(b"k", b"v")]), out, 2, client=client, **bad)
    assert leftovers(workdir) == []


def test_tasks_rerun_replace_their_outputs(workdir):
    # The retry contract, task by task: a rerun writes the same files, and
    # a shard merged again, after its runs were written again, is the same.
    run_dir = os.path.join(workdir, "runs")
    os.makedirs(run_dir)
    part = [(b"%04x" % i, b"v%d" % i) for i in range(500)]
    (first,) = vd._write_runs(part, 0, run_dir, 3, "FingerprintSharding", 1 << 20)
    (again,) = vd._write_runs(part, 0, run_dir, 3, "FingerprintSharding", 1 << 20)
    assert first == again and first[2] == [0, 1, 2]
    assert os.listdir(run_dir) == [os.path.basename(first[0])]
    (other,) = vd._write_runs(part[:100], 1, run_dir, 3, "FingerprintSharding", 1 << 20)
    assert vd._write_runs([], 2, run_dir, 3, "FingerprintSharding", 1 << 20) == [None]

    runs = [first[0], other[0]]
    staged = os.path.join(run_dir, "out-00000-of-00003")
    merge = (0, 3, runs, staged, "snappy", 4096, [], "FingerprintSharding", -5)
    assert vd._merge_shard(*merge) == staged
    with open(staged, "rb") as f:
        content = f.read()
    with Table(staged) as table:
        assert table.metadata[b"SSTableSetID"] == b"-5"
        assert all(shard_of(key, 3) == 0 for key in table.keys())
        assert len(table) == sum(shard_of(key, 3) == 0 for key, _ in part + part[:100])
    # Phase 1 of partition 1 ran again after the shard was finished, its
    # run compressed this time: the shard is the same.
    vd._write_runs(part[:100], 1, run_dir, 3, "FingerprintSharding", 1 << 20, "snappy")
    assert os.path.getsize(runs[1]) != other[1]
    assert vd._merge_shard(*merge) == staged
    with open(staged, "rb") as f:
        assert f.read() == content
    os.remove(runs[1])
    with pytest.raises(vd.TableNotFound, match="missing"):
        vd._merge_shard(*merge)


def test_run_codec_is_chosen_before_the_first_entry(workdir):
    with pytest.raises(InvalidArgument, match="unknown run codec: bz2"):
        vd._new_run_writer(workdir, 0, 2, "FingerprintSharding", 1 << 20, "bz2", "phase 1")
    writer = vd._new_run_writer(workdir, 0, 2, "FingerprintSharding", 1 << 20, "zlib", "phase 1")
    try:
        vd._add_batch(writer, [b"k"], [b"v"], 0, workdir)
        err = ctypes.c_void_p()
        assert not _lib.lib.varotable_run_writer_set_codec(writer, b"none", ctypes.byref(err))
        assert "before its first entry" in _lib.take_error(err)
    finally:
        _lib.lib.varotable_run_writer_destroy(writer)


@pytest.mark.parametrize("lengths, blocksize, threads, sizes", [
    # 4 parts for one thread, the last cut in two halves
    ([100], 30, 1, [25, 25, 25, 12, 13]),
    # rounded up to 6 parts for 3 threads, the last 3 cut in halves
    ([100], 30, 3, [16, 17, 17, 8, 8, 9, 8, 8, 9]),
    # one round of parts: nothing to even out, a small input still keeps
    # both threads busy
    ([100], 1000, 2, [50, 50]),
    # parts across files, an empty file skipped
    ([5, 0, 7, 1, 50], 8, 2, [7, 8, 8, 8, 8, 8, 4, 4, 4, 4]),
    # fewer bytes than parts: one byte each, no empty part
    ([3, 3], 1, 4, [1] * 6),
    # no bytes: no part
    ([0, 0], 10, 2, []),
])
def test_text_input_parts_cover_the_files_and_end_in_halves(workdir, lengths, blocksize,
                                                            threads, sizes):
    names = []
    for i, length in enumerate(lengths):
        names.append(os.path.join(workdir, "f%d" % i))
        with open(names[-1], "wb") as f:
            f.write(b"x" * length)
    parts = vd.read_tsv(names, blocksize=blocksize).parts(threads)
    assert [sum(end - begin for _, begin, end in part) for part in parts] == sizes
    # In order, every byte of every file once, no range empty or outside its file.
    covered = [(path, begin, end) for part in parts for path, begin, end in part]
    assert all(begin < end for _, begin, end in covered)
    expected = [(name, offset) for name, length in zip(names, lengths) for offset in range(length)]
    assert [(path, offset) for path, begin, end in covered
            for offset in range(begin, end)] == expected


def run_command(*args):
    env = dict(os.environ)
    env["PYTHONPATH"] = PYTHON_DIR + os.pathsep + env.get("PYTHONPATH", "")
    return subprocess.run([sys.executable, "-m", "varotable.distributed"] + list(args),
                          env=env, capture_output=True, text=True, timeout=180)


def test_command_on_a_local_cluster(workdir):
    first = write_lines(os.path.join(workdir, "a.tsv"),
                        [b"key%04d\tvalue\\t%d" % (i, i) for i in range(0, 3000, 2)])
    second = write_lines(os.path.join(workdir, "b.tsv"),
                         [b"key%04d\tvalue\\t%d" % (i, i) for i in range(1, 3000, 2)])
    out = os.path.join(workdir, "out")
    done = run_command("build", "--scheduler", "local:2", "--shards", "3",
                       "--compression", "zlib", "--blocksize", "10000", out, first, second)
    assert done.returncode == 0, done.stderr
    paths = done.stdout.split()
    assert paths == [vd.shard_path(out, shard, 3) for shard in range(3)]
    with MergedTable(out + "-*-of-00003") as table:
        assert list(table.items()) == [(b"key%04d" % i, b"value\t%d" % i) for i in range(3000)]

    broken = write_lines(os.path.join(workdir, "c.tsv"), [b"k\tv", b"no tab"])
    failed = run_command("build", "--scheduler", "local:2", "--shards", "1", out + "2", broken)
    assert failed.returncode == 1
    assert "c.tsv:2: malformed line: no tab between key and value" in failed.stderr
    assert not glob.glob(out + "2*") and not glob.glob(os.path.join(workdir, ".out2*"))
