"""Sharded builds and lookups on a Dask cluster.

    from dask.distributed import Client
    import dask.bag as db
    from varotable.distributed import build_sharded, lookup, read_tsv

    client = Client("scheduler-host:8786")
    entries = db.from_sequence(pairs, npartitions=64)      # (key, value) pairs
    paths = build_sharded(entries, "/shared/out", shards=16)
    paths = build_sharded(read_tsv(["/shared/in.tsv"]), "/shared/out", shards=16)
    found = lookup(db.from_sequence(keys), paths).compute()  # (key, value or None)

A build is two phases of ordinary Dask tasks; everything that moves
between them is a table file in a run directory beside the output, on the
filesystem that the client's process and every worker share. Every step
done per entry is the library's (file/sstable/public/table_c.h); Python
only builds the task graph, names the files and publishes the result.
Both phases go to the scheduler as one graph, so that phase 2 starts on
the workers as soon as phase 1 ends:

  1. one task per part of the input routes each entry to its shard with
     the sharding policy and sorts its entries into one run table, each
     key behind its shard's number (an external sort within
     memory_per_task). A part of the text input (read_tsv) is a few byte
     ranges, each read by the library in one call; a Bag or DataFrame
     partition is handed over in packed batches. Runs are not synced, and
     are compressed only when they cross machines (run_codec);
  2. one task per shard merges its stretch of every run, in key order,
     into the shard (with the caller's metadata and the four shard items:
     shard number, count, policy and one set id for the whole build).

"KeyRangeSharding" places keys by boundaries chosen from a sample of the
whole input, which no phase 1 task sees: its runs hold the keys alone,
and each phase 1 task writes the sample of its part beside its run; a
task between the phases has the library choose the boundaries from all the samples
(the sample, and so the boundaries, are those `varotable build --shards`
chooses for the same entries), and each phase 2 task merges its shard's
key range of every run. Runs stay until the run directory goes.

Then the client publishes the shards as PATH-SSSSS-of-NNNNN in one commit
(a commit record beside the set, then the renames, so that a crash leaves
the old set or a record that the next build or open finishes into the new
one), which removes the run directory. The shards are those
ShardedTableBuilder and `varotable build --shards` write for the same
entries and policy, byte for byte when no key repeats.

The run directory is a private ".varotable-tmp-XXXXXX" directory that the
client's process owns (a locked owner file) while the build runs: when the
client is killed, the next sharded build into the same directory (by this
module, the tool or the library) removes it.

Retries are safe: every file is written under a temporary name and renamed
into place, and a task run again (after a lost worker, say) replaces its own
outputs with the same content. A failed build raises the failing task's
error (for text input, naming the file and the line number of a bad line),
removes the run directory and leaves the output paths as they were.

Also a command, for TSV input in the varotable tool's text form:

    python3 -m varotable.distributed build --scheduler HOST:8786 --shards 16 OUT INPUT...
    python3 -m varotable.distributed build --scheduler local:2 --shards 4 OUT INPUT...

On a terminal each phase shows its progress bar under its name.
"""

import argparse
import array
import ctypes
import errno
import os
import secrets
import sys
import threading
from typing import Dict, List, Optional, Sequence, Union

import dask
import dask.bag
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph
from dask.utils import parse_bytes

from varotable import _lib
from varotable._errors import InvalidArgument, TableIOError, TableNotFound, from_message
from varotable.kv_builder import TableBuilder, shard_of
from varotable.kv_table import MergedTable, to_bytes

# The four items every shard of a sharded build records (the library adds
# them; caller items of these names are replaced).
SHARD_ID = b"ShardID"
SHARD_COUNT = b"NumShard"
SHARD_POLICY = b"ShardingPolicy"
SET_ID = b"SSTableSetID"
# The policy whose shards are planned from a sample of the data, and the
# item in which every shard records its boundaries.
KEY_RANGE_POLICY = "KeyRangeSharding"
KEY_RANGES = b"ShardKeyRanges"

# The text forms of read_tsv: the varotable tool's escaped text, or hex.
FORMATS = ("text", "hex")

# A Bag partition crosses into the library in batches of about this many
# key and value bytes.
_BATCH_BYTES = 4 << 20

# The allocator settings of the worker processes of the clusters this module
# starts (worker_config). Dask's nanny gives workers MALLOC_TRIM_THRESHOLD_=
# 65536, which also freezes glibc's mmap threshold at 128 KiB: every large
# buffer of the library's table writers then comes fresh from mmap, and a
# phase 1 task spends about twice the CPU, mostly in page faults. Trimming
# above 256 MiB, with mmap only above 32 MiB, runs at the speed of glibc's
# defaults; a worker then keeps up to 256 MiB of freed memory between tasks.
WORKER_MALLOC_ENVIRON = {"MALLOC_TRIM_THRESHOLD_": str(256 << 20),
                         "MALLOC_MMAP_THRESHOLD_": str(32 << 20)}

# Dask's housekeeping, which the tasks of a build share the cores with. By
# default every worker samples its threads' stacks every 10 ms for its
# profile (of a task that is one library call), and every process of the
# cluster wakes every 20 ms to check that its event loop is not blocked and
# every 500 ms to measure itself: a cluster of two idle workers then used a
# quarter of a core. With these settings it uses a twentieth, and the
# heartbeats, the memory limits and the task stream stay as they are.
CLUSTER_CONFIG = {"distributed.worker.profile.enabled": False,
                  "distributed.admin.tick.interval": "500ms",
                  "distributed.admin.system-monitor.interval": "2s",
                  "distributed.admin.system-monitor.disk": False}


def worker_config():
    """Dask configuration for clusters that run these builds: with it set
    (dask.config.set(worker_config())) before a cluster's scheduler and
    workers start, their nannies give the workers WORKER_MALLOC_ENVIRON,
    and every process of the cluster does CLUSTER_CONFIG's lighter
    housekeeping. A cluster started elsewhere takes the same values from
    its own configuration (dask's YAML files or DASK_* variables)."""
    config = dict(CLUSTER_CONFIG)
    config.update({"distributed.nanny.pre-spawn-environ." + name: value
                   for name, value in WORKER_MALLOC_ENVIRON.items()})
    return config


def shard_path(path: str, shard: int, shards: int) -> str:
    """The path of shard number shard of shards for the output path
    ("PATH-00003-of-00016"), as the sharding builder names it. A shard not
    below shards, or a bad count, raises InvalidArgument."""
    if not 0 <= shard < (1 << 32) or not 0 <= shards < (1 << 32):
        raise InvalidArgument("shard %d of %d does not exist" % (shard, shards))
    err = ctypes.c_void_p()
    pointer = _lib.lib.varotable_shard_path_checked(os.fsencode(path), shard, shards,
                                                    ctypes.byref(err))
    if not pointer:
        raise from_message(_lib.take_error(err), "cannot name shard %d of %r" % (shard, path))
    try:
        return os.fsdecode(ctypes.string_at(pointer))
    finally:
        _lib.lib.varotable_free(pointer)


def _run_prefix(index):
    return "run-%06d" % index


def _run_path(run_dir: str, index: int) -> str:
    # The name the library's run writer gives (PREFIX.sst).
    return os.path.join(run_dir, "%s.sst" % _run_prefix(index))


def _sample_path(run_dir: str, index: int) -> str:
    # The key sample a key range policy's run writer writes beside its run.
    return os.path.join(run_dir, "%s-sample.sst" % _run_prefix(index))


def _check(ok, err, what, paths=None):
    # paths: the file (or files) the failed call was given, for the
    # exception's filename (see from_message).
    message = _lib.take_error(err)
    if not ok or message:
        raise from_message(message, what, paths)


def _runs_written(counts, run_dir, index):
    # (run path, bytes, the shards that received entries), or None for a
    # part without entries (no run).
    shards = [shard for shard, count in enumerate(counts) if count]
    if not shards:
        return None
    path = _run_path(run_dir, index)
    return path, os.path.getsize(path), shards


def _new_run_writer(run_dir, index, shards, policy, memory, run_codec, what):
    err = ctypes.c_void_p()
    writer = _lib.lib.varotable_run_writer_create(
        os.fsencode(run_dir), _run_prefix(index).encode(), shards, policy.encode(), memory,
        ctypes.byref(err))
    if not writer:
        raise from_message(_lib.take_error(err), what, run_dir)
    ok = _lib.lib.varotable_run_writer_set_codec(writer, run_codec.encode(), ctypes.byref(err))
    if not ok:
        _lib.lib.varotable_run_writer_destroy(writer)
        _check(ok, err, what)
    return writer


def _finish_runs(writer, run_dir, index, shards, what):
    counts = (ctypes.c_uint64 * shards)()
    err = ctypes.c_void_p()
    ok = _lib.lib.varotable_run_writer_finish(writer, counts, ctypes.byref(err))
    _check(ok, err, what, run_dir)
    return [_runs_written(counts, run_dir, index)]


def _write_text_runs(part, form, index, run_dir, shards, policy, memory, run_codec):
    """Phase 1 for one part of the text input, a list of (path, begin, end)
    byte ranges, each read by the library in one call: a list of one (run
    path, bytes, shards with entries), or of None. A rerun rewrites the
    same files."""
    what = "phase 1, part %d" % index
    writer = _new_run_writer(run_dir, index, shards, policy, memory, run_codec, what)
    try:
        err = ctypes.c_void_p()
        for path, begin, end in part:
            ok = _lib.lib.varotable_run_writer_add_text(writer, os.fsencode(path), begin, end,
                                                       form.encode(), ctypes.byref(err))
            if not ok:
                # The input could not be read, or else the run not written.
                message = _lib.take_error(err)
                unread = message.startswith("NotFound") or not os.access(path, os.R_OK)
                raise from_message(message, what, path if unread else run_dir)
        return _finish_runs(writer, run_dir, index, shards, what)
    finally:
        _lib.lib.varotable_run_writer_destroy(writer)


def _add_batch(writer, keys, values, index, run_dir):
    data = b"".join(b for pair in zip(keys, values) for b in pair)
    lengths = array.array("Q" if ctypes.sizeof(ctypes.c_size_t) == 8 else "L")
    for key, value in zip(keys, values):
        lengths.append(len(key))
        lengths.append(len(value))
    address, _ = lengths.buffer_info()
    err = ctypes.c_void_p()
    ok = _lib.lib.varotable_run_writer_add_batch(writer, data, address, len(keys),
                                                 ctypes.byref(err))
    _check(ok, err, "partition %d" % index, run_dir)


def _write_runs(partition, index, run_dir, shards, policy, memory, run_codec="none"):
    """Phase 1 for one Bag partition of (key, value) pairs, handed to the
    library's run writer in packed batches: a list of one (run path,
    bytes, shards with entries), or of None. A rerun rewrites the same
    files."""
    what = "phase 1, partition %d" % index
    writer = _new_run_writer(run_dir, index, shards, policy, memory, run_codec, what)
    try:
        keys, values, size = [], [], 0
        for entry in partition:
            try:
                key, value = entry
                key = to_bytes(key)
                value = to_bytes(value, "value")
            except (TypeError, ValueError) as e:
                raise InvalidArgument("partition %d: entry %r is not a (key, value) pair of "
                                      "bytes or str: %s" % (index, entry, e)) from None
            keys.append(key)
            values.append(value)
            size += len(key) + len(value)
            if size >= _BATCH_BYTES:
                _add_batch(writer, keys, values, index, run_dir)
                keys, values, size = [], [], 0
        if keys:
            _add_batch(writer, keys, values, index, run_dir)
        return _finish_runs(writer, run_dir, index, shards, what)
    finally:
        _lib.lib.varotable_run_writer_destroy(writer)


def _pack_metadata(items):
    data = b"".join(b for pair in items for b in pair)
    lengths = (ctypes.c_size_t * (2 * len(items) or 1))()
    for i, (key, value) in enumerate(items):
        lengths[2 * i] = len(key)
        lengths[2 * i + 1] = len(value)
    return data, lengths


def _merge_shard(shard, shards, runs, staged, codec, block_size, metadata, policy, set_id):
    """Phase 2: the library merges the shard's stretch of every run into
    the table staged (in the run directory). The runs stay: every shard
    reads them. Returns staged; a rerun writes the same table."""
    options = _lib.lib.varotable_options_create()
    try:
        _lib.lib.varotable_options_set_codec(options, codec.encode())
        _lib.lib.varotable_options_set_block_size(options, block_size)
        names = (ctypes.c_char_p * len(runs))(*[os.fsencode(p) for p in runs])
        data, lengths = _pack_metadata(metadata)
        err = ctypes.c_void_p()
        ok = _lib.lib.varotable_merge_shard_runs(
            names, len(runs), os.fsencode(staged), options, data, lengths, len(metadata),
            shard, shards, policy.encode(), set_id, ctypes.byref(err))
        if not ok:
            # A missing run is named; any other failure is the shard's.
            message = _lib.take_error(err)
            raise from_message(message, "phase 2, shard %d of %d" % (shard, shards),
                               runs if message.startswith("NotFound") else staged)
    finally:
        _lib.lib.varotable_options_destroy(options)
    return staged


def _plan_key_ranges(samples, shards):
    """The key range policy's boundaries from the phase 1 samples, as the
    ShardKeyRanges item (bytes), and the shards that would be empty."""
    names = (ctypes.c_char_p * (len(samples) or 1))(*[os.fsencode(p) for p in samples])
    empty = (ctypes.c_uint32 * shards)()
    empty_count = ctypes.c_uint32()
    err = ctypes.c_void_p()
    pointer = _lib.lib.varotable_plan_key_ranges(names, len(samples), shards, empty,
                                                 ctypes.byref(empty_count), ctypes.byref(err))
    if not pointer:
        raise from_message(_lib.take_error(err), "cannot choose the key ranges", samples)
    try:
        ranges = ctypes.string_at(pointer)
    finally:
        _lib.lib.varotable_free(pointer)
    return ranges, list(empty[:empty_count.value])


def _runs_of(written, shards):
    # The runs that phase 1 wrote (its tasks' results, in part order),
    # their bytes, and the shards that no entry went to by the runs' counts.
    runs = []
    run_bytes = 0
    received = bytearray(shards)
    for (run,) in written:
        if run is None:
            continue
        runs.append(run[0])
        run_bytes += run[1]
        for shard in run[2]:
            received[shard] = 1
    return runs, run_bytes, [shard for shard in range(shards) if not received[shard]]


def _plan(written, run_dir, shards):
    """The task between the phases of the key range policy: the boundaries
    from the samples of every part that had entries (see
    _plan_key_ranges)."""
    samples = [_sample_path(run_dir, index)
               for index, (run,) in enumerate(written) if run is not None]
    return _plan_key_ranges(samples, shards)


def _merge_planned_shard(shard, staged, shards, written, plan, codec, block_size, items, policy,
                         set_id):
    """Phase 2 as the task graph runs it, once every phase 1 task has
    written its run (written: their results) and, for the key range policy,
    the boundaries are chosen (plan: _plan's result; else None). A build
    with a shard that received no entry fails here, in every shard's task,
    with one message, as the sharding builder refuses it."""
    runs, _, empty = _runs_of(written, shards)
    if plan is not None:
        ranges, empty = plan
        items = sorted(dict(list(items) + [(KEY_RANGES, ranges)]).items())
    if empty:
        raise InvalidArgument("%d of %d shards received no entry (shard %d first); a "
                              "sharded build needs an entry in every shard"
                              % (len(empty), shards, empty[0]))
    return _merge_shard(shard, shards, runs, staged, codec, block_size, items, policy, set_id)


def _metadata_items(metadata):
    # The caller's items as bytes, in ascending key order.
    items = {}
    for key, value in (metadata or {}).items():
        items[to_bytes(key, "metadata key")] = to_bytes(value, "metadata value")
    return sorted(items.items())


class _RunDir:
    """The run directory of one build, owned by this process until close()
    (which removes it, unless a failed commit's record still needs it)."""

    def __init__(self, path, shards):
        err = ctypes.c_void_p()
        self._handle = _lib.lib.varotable_run_dir_create(os.fsencode(path), shards,
                                                         ctypes.byref(err))
        if not self._handle:
            raise from_message(_lib.take_error(err), "cannot make the run directory of %s"
                               % path, path)
        self.path = os.fsdecode(_lib.lib.varotable_run_dir_path(self._handle))

    def commit(self, path):
        err = ctypes.c_void_p()
        _lib.lib.varotable_run_dir_commit(self._handle, ctypes.byref(err))
        message = _lib.take_error(err)
        if message:
            raise from_message(message, "cannot publish the shards of %s" % path, path)

    def close(self):
        if self._handle:
            _lib.lib.varotable_run_dir_destroy(self._handle)
            self._handle = None


def _workers(client):
    """The cluster's worker threads, and whether every worker listens on a
    loopback address, as a LocalCluster's do (their files never cross a
    network), in one round trip to the scheduler."""
    workers = client.scheduler_info().get("workers", {})
    hosts = {info.get("host") for info in workers.values()}
    threads = sum(info.get("nthreads", 1) for info in workers.values())
    return max(1, threads), bool(hosts) and hosts <= {"127.0.0.1", "::1", "localhost"}


def _drop_runs(paths):
    # Frees the runs' bytes (most of the work of removing them) while the
    # commit waits for the disk; the run directory's removal then unlinks
    # empty files. Called once every shard is merged: no task reads a run
    # again.
    for path in paths:
        try:
            os.truncate(path, 0)
        except OSError:
            pass  # the removal deals with it


def _default_client():
    from distributed import default_client
    return default_client()


def _wait(client, futures, progress, label):
    if progress:
        from distributed import progress as show_progress
        print(label, file=sys.stderr, flush=True)
        show_progress(futures)
        print(file=sys.stderr, flush=True)
    return client.gather(futures)


class TextInput:
    """KEY<TAB>VALUE files in the varotable tool's text form ("text") or
    hex form ("hex"), for build_sharded; made by read_tsv. The library reads
    every part of it in one phase 1 task: a byte range owns the lines that
    start in it, so the cuts may fall anywhere, in a line or between files."""

    def __init__(self, files, blocksize, form):
        self.files = files  # (absolute path, bytes), in the order given
        self.blocksize = blocksize
        self.form = form

    @property
    def npartitions(self):
        """The parts for a cluster of one worker thread."""
        return len(self.parts(1))

    def parts(self, threads):
        """The input, all files one after another, cut into parts that hold
        at most blocksize bytes, as many as a multiple of threads (the
        cluster's worker threads) plus threads. Every shard waits for the
        end of phase 1, so parts are sized for the workers to end it
        together: when there is more than one round of parts, the last
        round is cut into twice as many parts of half the size, which the
        scheduler hands to whichever worker is free first (the parts
        before are of one size). An input of fewer bytes than that has a
        part per byte. Each part is a list of (path, begin, end) ranges,
        one per file it touches."""
        total = sum(length for _, length in self.files)
        count = -(-total // self.blocksize)
        count = -(-count // threads) * threads
        if count == 0:
            return []
        # Weights: 2 for a whole part, 1 for a half.
        weights = [2] * count
        if count > threads:
            weights[count - threads:] = [1] * (2 * threads)
        whole = sum(weights)
        cuts = [0]
        for weight in weights:
            cuts.append(cuts[-1] + weight)
        cuts = [total * cut // whole for cut in cuts]
        parts = []
        start = 0  # where the current file begins in the whole input
        file = 0
        for begin, end in zip(cuts, cuts[1:]):
            part = []
            while begin < end:
                while start + self.files[file][1] <= begin:
                    start += self.files[file][1]
                    file += 1
                path, length = self.files[file]
                stop = min(end, start + length)
                part.append((path, begin - start, stop - start))
                begin = stop
            if part:
                parts.append(part)
        return parts


def read_tsv(inputs: Sequence[str], form: str = "text",
             blocksize: Union[int, str] = "64MiB") -> TextInput:
    """The input of build_sharded from KEY<TAB>VALUE files in the varotable
    tool's text form (form "text" or "hex"). Phase 1 reads them in parts
    of at most blocksize bytes each, as many as a multiple of the
    cluster's worker threads, the last round in halves (TextInput.parts).
    Lines are read as
    `varotable build` reads them: a line ends at a newline (a carriage
    return before it is the value's last byte), the last line needs none,
    and a malformed line (an empty one too) fails the build with the file's
    name and the line's number."""
    if form not in FORMATS:
        raise InvalidArgument("text form must be one of %s, not %r" % (", ".join(FORMATS), form))
    size = parse_bytes(blocksize) if isinstance(blocksize, str) else blocksize
    if isinstance(size, bool) or not isinstance(size, int) or size <= 0:
        raise InvalidArgument("blocksize must be positive, not %r" % (blocksize,))
    files = []
    for name in inputs:
        path = os.path.abspath(os.fspath(name))
        try:
            files.append((path, os.path.getsize(path)))
        except OSError as e:
            message = "cannot read %s: %s" % (path, e.strerror)
            if e.errno in (errno.ENOENT, errno.ENOTDIR):
                raise TableNotFound(message, path, e.errno) from None
            raise TableIOError(message, path, e.errno) from None
    return TextInput(files, size, form)


def build_sharded(entries, path: str, shards: int, policy: str = "FingerprintSharding",
                  codec: str = "snappy", block_size: int = 65536,
                  memory_per_task: Union[int, str] = "256M",
                  metadata: Optional[Dict] = None, client=None, progress: bool = False,
                  stats: Optional[Dict] = None, set_id: Optional[int] = None,
                  run_codec: Optional[str] = None) -> List[str]:
    """Builds shards tables at PATH-SSSSS-of-NNNNN from entries on a Dask
    cluster and returns their paths.

    entries: read_tsv(...) for text files, a dask Bag of (key, value) pairs
    (bytes or str; str is UTF-8), or a dask DataFrame with the columns "key"
    and "value". path must lie on a filesystem shared by this process and
    every worker: the run tables go to a directory beside it. client: a
    distributed.Client (default: the current one). memory_per_task: the
    bytes of keys and values a phase 1 task sorts in memory, shared by the
    shards it touches (an int, or a size like "256M"). metadata: user items
    for every shard. progress: show Dask's progress bar for each phase,
    under its name, on standard error. stats: a dict that receives
    "partitions", "runs", "run_bytes" and "set_id". set_id: the set id the
    shards record (default: a random one). run_codec: the codec of the run
    tables ("none", "snappy", ...); by default "none" when every worker
    runs on this machine (a LocalCluster: the runs stay in its page cache,
    where compressing them costs a fifth of the tasks' CPU time for
    nothing), else "snappy" (runs cross the network twice, at about 1.7
    times fewer bytes).

    Raises the error of the first task that failed (InvalidArgument for a
    bad entry or line, or a shard that received no entry, as
    ShardedTableBuilder refuses one); the run directory is then removed and
    nothing is left at the output paths.
    """
    if isinstance(shards, bool) or not isinstance(shards, int) or not 0 < shards < (1 << 31):
        raise InvalidArgument("shard count must be 1 to %d, not %r" % ((1 << 31) - 1, shards))
    if policy != KEY_RANGE_POLICY:  # whose mapping is not known before the build
        shard_of(b"", shards, policy)  # refuses an unknown policy before anything runs
    memory = parse_bytes(memory_per_task) if isinstance(memory_per_task, str) \
        else memory_per_task
    if isinstance(memory, bool) or not isinstance(memory, int) or memory <= 0:
        raise InvalidArgument("memory_per_task must be positive, not %r" % (memory_per_task,))
    if isinstance(entries, (TextInput, dask.bag.Bag)):
        pass
    elif hasattr(entries, "to_bag") and hasattr(entries, "columns"):
        missing = {"key", "value"} - set(entries.columns)
        if missing:
            raise InvalidArgument("the DataFrame lacks the column(s) %s"
                                  % ", ".join(sorted(missing)))
        entries = entries[["key", "value"]].to_bag(index=False)
    else:
        raise TypeError("entries must be read_tsv(...), a dask Bag or a DataFrame, not %s"
                        % type(entries).__name__)
    path = os.path.abspath(os.fspath(path))
    # Refuses a bad codec, block size or metadata item before any task runs
    # (a builder writes nothing until it is built).
    TableBuilder(path, codec=codec, block_size=block_size).discard()
    items = _metadata_items(metadata)
    client = client or _default_client()
    threads, local = _workers(client)
    if run_codec is None:
        run_codec = "none" if local else "snappy"
    elif not isinstance(run_codec, str) or not run_codec:
        raise InvalidArgument("run_codec must be a codec's name, not %r" % (run_codec,))
    else:
        TableBuilder(path, codec=run_codec).discard()
    if set_id is None:
        set_id = secrets.randbits(64) - (1 << 63)
    finals = [shard_path(path, shard, shards) for shard in range(shards)]

    run_dir = _RunDir(path, shards)
    staged = [os.path.join(run_dir.path, os.path.basename(final)) for final in finals]
    futures = []
    try:
        token = tokenize(path, run_dir.path)
        phase1 = "varotable-phase-1-read-and-route-" + token
        if isinstance(entries, TextInput):
            parts = entries.parts(threads)
            # One call per phase: Dask reads the caller's source code at
            # every submit, for its diagnostics (about 4 ms of the client's
            # CPU time a task, in the process that also runs a
            # LocalCluster's scheduler).
            written = client.map(_write_text_runs, parts, [entries.form] * len(parts),
                                 range(len(parts)), run_dir=run_dir.path, shards=shards,
                                 policy=policy, memory=memory, run_codec=run_codec,
                                 key=["%s-%d" % (phase1, index) for index in range(len(parts))],
                                 pure=False)
        else:
            # One task per partition, depending on that partition alone, so
            # that the optimiser fuses it with the Bag's own tasks: a
            # partition streams from its input into the run writer and never
            # crosses the network.
            layer = {(phase1, index): (_write_runs, (entries.name, index), index, run_dir.path,
                                       shards, policy, memory, run_codec)
                     for index in range(entries.npartitions)}
            graph = HighLevelGraph.from_collections(phase1, layer, dependencies=[entries])
            written_bag = dask.bag.Bag(graph, phase1, entries.npartitions)
            written = client.compute(written_bag.to_delayed())
        partitions = len(written)
        futures = list(written)
        # The whole build is one graph: a shard's merge starts on a free
        # worker as soon as the last run is written (and, for the key range
        # policy, the boundaries chosen from the samples), without waiting
        # for this process to see phase 1 end.
        plan = None
        if policy == KEY_RANGE_POLICY:
            plan = client.submit(_plan, written, run_dir.path, shards,
                                 key="varotable-plan-key-ranges-" + token, pure=False)
            futures.append(plan)
        phase2 = "varotable-phase-2-merge-shards-" + token
        merges = client.map(_merge_planned_shard, range(shards), staged, shards=shards,
                            written=written, plan=plan, codec=codec, block_size=block_size,
                            items=items, policy=policy, set_id=set_id,
                            key=["%s-%d" % (phase2, shard) for shard in range(shards)],
                            pure=False)
        futures += merges
        runs, run_bytes, _ = _runs_of(
            _wait(client, written, progress,
                  "phase 1 of 2: read and route %d parts into runs" % partitions), shards)
        _wait(client, merges, progress, "phase 2 of 2: merge the runs of %d shards" % shards)
        samples = [_sample_path(run_dir.path, index) for index in range(partitions)] \
            if policy == KEY_RANGE_POLICY else []
        dropping = threading.Thread(target=_drop_runs, name="varotable-drop-runs",
                                    args=(runs + samples,))
        dropping.start()
        try:
            run_dir.commit(path)
        finally:
            dropping.join()
    except BaseException as failure:
        if isinstance(failure, Exception):
            # A task failed: the phase's other tasks keep running on their
            # workers (cancelling a running task does not stop it), and one
            # of them could still create a run table after the directory is
            # removed. They are finite, so let them end first.
            from distributed import wait
            try:
                wait(futures)
            except Exception:
                pass
        client.cancel(futures)
        raise
    finally:
        run_dir.close()
    if stats is not None:
        stats.update(partitions=partitions, runs=len(runs),
                     run_bytes=run_bytes, set_id=set_id)
    return finals


def _lookup_partition(keys, path_or_pattern):
    keys = list(keys)
    if not keys:
        return []
    with MergedTable(path_or_pattern) as table:
        return list(zip(keys, table.get_many(keys)))


def lookup(keys, path_or_pattern: Union[str, Sequence[str]]):
    """A dask Bag of (key, value or None) for a Bag of keys (bytes or str),
    each partition opening the merged table once: path_or_pattern is a
    list of paths (as build_sharded returns) or a str of comma-separated
    path patterns ("/shared/out-*-of-00016"). Lazy, like any Bag."""
    if not isinstance(path_or_pattern, str):
        path_or_pattern = [os.fspath(path) for path in path_or_pattern]
    return keys.map_partitions(_lookup_partition, path_or_pattern)


# ---- The command ----

def _start_client(scheduler):
    from distributed import Client, LocalCluster
    if scheduler.startswith("local:"):
        workers = int(scheduler[len("local:"):])
        if workers <= 0:
            raise ValueError("local:W needs a positive worker count")
        with dask.config.set(worker_config()):
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        return Client(cluster), cluster
    return Client(scheduler), None


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m varotable.distributed",
        description="Sharded table builds on a Dask cluster.")
    commands = parser.add_subparsers(dest="command", required=True)
    build = commands.add_parser("build", help="shards from KEY<TAB>VALUE files")
    build.add_argument("--scheduler", required=True,
                       help="the scheduler's address (HOST:PORT), or local:W for a local "
                            "cluster of W worker processes")
    build.add_argument("--shards", type=int, required=True)
    build.add_argument("--sharding_policy", default="FingerprintSharding")
    build.add_argument("--compression", default="snappy")
    build.add_argument("--block_size", type=int, default=65536)
    build.add_argument("--format", choices=FORMATS, default="text")
    build.add_argument("--blocksize", default="64MiB",
                       help="most input bytes per phase 1 task (parts of one size, as many "
                            "as a multiple of the worker threads, the last round in halves)")
    build.add_argument("--memory_per_task", default="256M")
    build.add_argument("--run_compression", default=None,
                       help="codec of the run tables (default: none on a local cluster, "
                            "else snappy)")
    build.add_argument("out")
    build.add_argument("inputs", nargs="+")
    args = parser.parse_args(argv)

    try:
        entries = read_tsv(args.inputs, args.format, args.blocksize)
    except Exception as e:
        print("build failed: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 1
    try:
        client, cluster = _start_client(args.scheduler)
    except (OSError, ValueError) as e:
        print("cannot reach the scheduler %s: %s" % (args.scheduler, e), file=sys.stderr)
        return 1
    try:
        paths = build_sharded(entries, args.out, args.shards, policy=args.sharding_policy,
                              codec=args.compression, block_size=args.block_size,
                              memory_per_task=args.memory_per_task, client=client,
                              progress=sys.stderr.isatty(), run_codec=args.run_compression)
    except Exception as e:
        print("build failed: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 1
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for path in paths:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
