"""Sharded builds and lookups on a Dask cluster.

    from dask.distributed import Client
    import dask.bag as db
    from varotable.distributed import build_sharded, lookup

    client = Client("scheduler-host:8786")
    entries = db.from_sequence(pairs, npartitions=64)      # (key, value) pairs
    paths = build_sharded(entries, "/shared/out", shards=16)
    found = lookup(db.from_sequence(keys), paths).compute()  # (key, value or None)

A build is two phases of ordinary Dask tasks; everything that moves
between them is a table file on the filesystem that the client's process
and every worker share:

  1. one task per input partition routes each entry to its shard by
     shard_of (the function the sharding builder and merged tables use) and
     sorts the entries of each shard it touched into one run table (an
     external sort within memory_per_task), in a run directory beside the
     output;
  2. one task per shard merges that shard's run tables, in key order, into
     a streaming builder, adds the caller's metadata and the four shard
     items (shard number, count, policy and one set id for the whole
     build), and removes the runs.

Then one last task publishes the shards as PATH-SSSSS-of-NNNNN in one
commit (varotable_commit_shard_set: a commit record beside the set, then
the renames, so that a crash leaves the old set or a record that the next
build or open finishes into the new one) and removes the run directory. The
shards hold what ShardedTableBuilder would write for the same entries and
policy.

Retries are safe: every file is written under a temporary name and renamed
into place, and a task run again (after a lost worker, say) replaces its own
outputs with the same content. A failed build raises the failing task's
error (for input read by the command, naming the file and the bad line),
removes the run directory and leaves the output paths as they were (a
commit that failed after its record was linked keeps the run directory:
the record's recovery renames the shards from it).

Also a command, for TSV input in the varotable tool's text form:

    python3 -m varotable.distributed build --scheduler HOST:8786 --shards 16 OUT INPUT...
    python3 -m varotable.distributed build --scheduler local:2 --shards 4 OUT INPUT...
"""

import argparse
import ctypes
import errno
import os
import secrets
import shutil
import sys
import time
from typing import Dict, List, Optional, Sequence, Union

import dask
import dask.bag
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph
from dask.utils import parse_bytes

from varotable import _lib
from varotable._errors import InvalidArgument, TableNotFound, from_message
from varotable._text_form import FORMATS, decode_line
from varotable.kv_builder import TableBuilder, shard_of
from varotable.kv_table import MergedTable, to_bytes

# The four items every shard of a sharded build records.
SHARD_ID = b"ShardID"
SHARD_COUNT = b"NumShard"
SHARD_POLICY = b"ShardingPolicy"
SET_ID = b"SSTableSetID"
_SHARD_ITEMS = (SHARD_ID, SHARD_COUNT, SHARD_POLICY, SET_ID)

# Run tables only live until their shard is merged: a fast codec, whatever
# the output's.
_RUN_CODEC = "snappy"
# The smallest batch an external sort of one shard's runs gets, however
# many shards share a task's memory.
_MIN_RUN_MEMORY = 1 << 20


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


def _run_path(run_dir: str, partition: int, shard: int) -> str:
    return os.path.join(run_dir, "run-%06d-%05d.sst" % (partition, shard))


def _router(shards, policy):
    """shard_of(key, shards, policy) for many keys: the library's mapping,
    called with the count and policy checked once (by shard_of itself)
    rather than per key."""
    shard_of(b"", shards, policy)
    function = _lib.lib.varotable_shard_of
    name = to_bytes(policy, "policy")
    err = ctypes.c_void_p()
    err_ref = ctypes.byref(err)

    def route(key):
        return function(key, len(key), name, shards, err_ref)
    return route


def _write_runs(partition, index, run_dir, shards, policy, memory):
    """Phase 1: the run tables of input partition number index (pairs), as
    a list of one {shard: (path, bytes)}. A rerun rewrites the same
    files."""
    if not os.path.isdir(run_dir):
        # The build was abandoned (and its run directory removed).
        raise TableNotFound("run directory %r is gone" % run_dir)
    per_shard = max(memory // shards, _MIN_RUN_MEMORY)
    route = _router(shards, policy)
    builders = {}
    try:
        for entry in partition:
            try:
                key, value = entry
                key = to_bytes(key)
                value = to_bytes(value, "value")
            except (TypeError, ValueError) as e:
                raise InvalidArgument("partition %d: entry %r is not a (key, value) pair of "
                                      "bytes or str: %s" % (index, entry, e)) from None
            shard = route(key)
            builder = builders.get(shard)
            if builder is None:
                builder = builders[shard] = TableBuilder(_run_path(run_dir, index, shard),
                                                         codec=_RUN_CODEC, memory=per_shard)
            builder.add(key, value)
        runs = {}
        for shard in sorted(builders):
            builder = builders[shard]
            builder.build()
            runs[shard] = (builder.path, os.path.getsize(builder.path))
        return [runs]
    finally:
        for builder in builders.values():
            builder.discard()


def _remove_files(paths):
    for path in paths:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def _merge_shard(shard, shards, runs, staged, codec, block_size, metadata):
    """Phase 2: merges the runs of one shard into the table staged (in the
    run directory) and removes them. Returns staged."""
    present = [path for path in runs if os.path.exists(path)]
    if len(present) < len(runs):
        if os.path.exists(staged):
            # An earlier run of this task finished (the rename comes before
            # the removals); the runs here were written again by reruns of
            # phase 1 tasks whose results were lost with a worker.
            _remove_files(present)
            return staged
        missing = sorted(set(runs) - set(present))
        raise TableNotFound("shard %d of %d: run tables are missing: %s"
                            % (shard, shards, ", ".join(missing)))
    with MergedTable(runs) as merged:
        with TableBuilder(staged, codec=codec, block_size=block_size, sorted=True) as builder:
            builder.update(merged.items())
            for key, value in metadata:
                builder.add_metadata(key, value)
    _remove_files(runs)
    return staged


def _shard_metadata(metadata, shard, shards, policy, set_id):
    # The caller's items in ascending key order, then the shard's own four,
    # which replace caller items of the same names (as in the sharding
    # builder, whose later items win).
    items = {}
    for key, value in (metadata or {}).items():
        items[to_bytes(key, "metadata key")] = to_bytes(value, "metadata value")
    for key in _SHARD_ITEMS:
        items.pop(key, None)
    ordered = sorted(items.items())
    ordered += [(SHARD_ID, b"%d" % shard), (SHARD_COUNT, b"%d" % shards),
                (SHARD_POLICY, policy.encode("utf-8")), (SET_ID, b"%d" % set_id)]
    return ordered


def _make_run_dir(run_dir):
    os.makedirs(run_dir)
    return run_dir


def _remove_run_dir(run_dir):
    # A task of the abandoned build that is still running may create a file
    # while the tree is removed; once the directory is gone, its files can
    # no longer be created or renamed into it.
    for _ in range(50):
        try:
            shutil.rmtree(run_dir)
        except FileNotFoundError:
            return
        except OSError as e:
            if e.errno != errno.ENOTEMPTY:
                raise
        if not os.path.exists(run_dir):
            return
        time.sleep(0.1)
    shutil.rmtree(run_dir)


def _commit_record_path(path, shards):
    # Where varotable_commit_shard_set links the commit record of the set.
    return "%s-of-%05d.commit" % (path, shards)


def _commit(path, shards, staged, finals, run_dir):
    """Publishes the staged shards as the set at path in one commit, then
    removes the run directory."""
    names = (ctypes.c_char_p * shards)(*[os.fsencode(p) for p in staged])
    err = ctypes.c_void_p()
    _lib.lib.varotable_commit_shard_set(os.fsencode(path), shards, names, ctypes.byref(err))
    message = _lib.take_error(err)
    if message:
        # A run of this task on a worker lost since had committed the set:
        # the staged files are gone, renamed onto the final names (a record
        # it left was finished by this call before it found them missing).
        done = (not any(os.path.exists(p) for p in staged)
                and all(os.path.exists(p) for p in finals)
                and not os.path.exists(_commit_record_path(path, shards)))
        if not done:
            raise from_message(message, "cannot publish the shards of %s" % path)
    _remove_run_dir(run_dir)
    return finals


def _abandon_run_dir(run_dir, path, shards):
    """Removes the run directory of a failed build, unless a commit record
    of the set still names the shards in it."""
    if os.path.exists(_commit_record_path(path, shards)):
        return
    _remove_run_dir(run_dir)


def _default_client():
    from distributed import default_client
    return default_client()


def _wait(client, futures, progress):
    if progress:
        from distributed import progress as show_progress
        show_progress(futures)
    return client.gather(futures)


def build_sharded(entries, path: str, shards: int, policy: str = "FingerprintSharding",
                  codec: str = "snappy", block_size: int = 65536,
                  memory_per_task: Union[int, str] = "256M",
                  metadata: Optional[Dict] = None, client=None, progress: bool = False,
                  stats: Optional[Dict] = None) -> List[str]:
    """Builds shards tables at PATH-SSSSS-of-NNNNN from entries on a Dask
    cluster and returns their paths.

    entries: a dask Bag of (key, value) pairs (bytes or str; str is UTF-8),
    or a dask DataFrame with the columns "key" and "value". path must lie on
    a filesystem shared by this process and every worker: the run tables
    go to a directory beside it. client: a distributed.Client (default: the
    current one). memory_per_task: the bytes of keys and values a phase 1
    task sorts in memory, shared by the shards it touches (an int, or a
    size like "256M"). metadata: user items for every shard. progress: show
    Dask's progress bar for each phase. stats: a dict that receives
    "partitions", "runs", "run_bytes" and "set_id".

    Raises the error of the first task that failed (InvalidArgument for a
    bad entry or a shard that received no entry, as ShardedTableBuilder
    refuses one); the run directory is then removed and nothing is left at
    the output paths.
    """
    if isinstance(shards, bool) or not isinstance(shards, int) or not 0 < shards < (1 << 31):
        raise InvalidArgument("shard count must be 1 to %d, not %r" % ((1 << 31) - 1, shards))
    shard_of(b"", shards, policy)  # refuses an unknown policy before anything runs
    memory = parse_bytes(memory_per_task) if isinstance(memory_per_task, str) \
        else memory_per_task
    if isinstance(memory, bool) or not isinstance(memory, int) or memory <= 0:
        raise InvalidArgument("memory_per_task must be positive, not %r" % (memory_per_task,))
    if isinstance(entries, dask.bag.Bag):
        pass
    elif hasattr(entries, "to_bag") and hasattr(entries, "columns"):
        missing = {"key", "value"} - set(entries.columns)
        if missing:
            raise InvalidArgument("the DataFrame lacks the column(s) %s"
                                  % ", ".join(sorted(missing)))
        entries = entries[["key", "value"]].to_bag(index=False)
    else:
        raise TypeError("entries must be a dask Bag or DataFrame, not %s"
                        % type(entries).__name__)
    path = os.path.abspath(os.fspath(path))
    # Refuses a bad codec, block size or metadata item before any task runs
    # (a builder writes nothing until it is built).
    TableBuilder(path, codec=codec, block_size=block_size).discard()
    _shard_metadata(metadata, 0, shards, policy, 0)
    client = client or _default_client()
    set_id = secrets.randbits(64) - (1 << 63)
    run_dir = os.path.join(os.path.dirname(path), ".%s.runs-%016x"
                           % (os.path.basename(path), set_id & ((1 << 64) - 1)))
    finals = [shard_path(path, shard, shards) for shard in range(shards)]
    staged = [os.path.join(run_dir, os.path.basename(final)) for final in finals]

    client.submit(_make_run_dir, run_dir, pure=False).result()
    futures = []
    try:
        # One task per partition, depending on that partition alone, so
        # that the optimiser fuses it with the Bag's own tasks: a partition
        # streams from its input into the run builders and never crosses
        # the network.
        partitions = entries.npartitions
        name = "varotable-runs-" + tokenize(entries.name, run_dir)
        layer = {(name, index): (_write_runs, (entries.name, index), index, run_dir, shards,
                                 policy, memory)
                 for index in range(partitions)}
        graph = HighLevelGraph.from_collections(name, layer, dependencies=[entries])
        written_bag = dask.bag.Bag(graph, name, partitions)
        futures = client.compute(written_bag.to_delayed())
        written = _wait(client, futures, progress)

        runs_of = [[] for _ in range(shards)]
        run_bytes = 0
        for (runs,) in written:
            for shard, (run, size) in runs.items():
                runs_of[shard].append(run)
                run_bytes += size
        empty = [shard for shard in range(shards) if not runs_of[shard]]
        if empty:
            raise InvalidArgument("%d of %d shards received no entry (shard %d first); a "
                                  "sharded build needs an entry in every shard"
                                  % (len(empty), shards, empty[0]))
        futures = [client.submit(_merge_shard, shard, shards, runs_of[shard], staged[shard],
                                 codec, block_size,
                                 _shard_metadata(metadata, shard, shards, policy, set_id),
                                 pure=False)
                   for shard in range(shards)]
        merged = _wait(client, futures, progress)
        futures = [client.submit(_commit, path, shards, merged, finals, run_dir, pure=False)]
        result = client.gather(futures)[0]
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
        try:
            client.submit(_abandon_run_dir, run_dir, path, shards, pure=False).result()
        except Exception:
            _abandon_run_dir(run_dir, path, shards)  # the cluster is unusable; try from here
        raise
    if stats is not None:
        stats.update(partitions=partitions, runs=sum(len(r) for r in runs_of),
                     run_bytes=run_bytes, set_id=set_id)
    return result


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

def _decode_lines(lines, form):
    # Lines of one partition as (line, file) pairs, read as latin-1 so that
    # every byte comes back unchanged.
    for line, name in lines:
        raw = line.encode("latin-1")
        if raw.endswith(b"\n"):
            raw = raw[:-1]
        if not raw:
            continue
        try:
            yield decode_line(raw, form)
        except ValueError as e:
            raise InvalidArgument("%s: malformed line %r: %s" % (name, raw, e)) from None


def read_tsv(inputs: Sequence[str], form: str = "text", blocksize: Union[int, str] = "64MiB"):
    """A Bag of (key, value) from KEY<TAB>VALUE files in the varotable
    tool's text form ("text" or "hex"), one partition per blocksize bytes
    of each file. A malformed line fails the task that reads it, naming the
    file and the line; empty lines are skipped."""
    lines = dask.bag.read_text(list(inputs), blocksize=blocksize, encoding="latin-1",
                               linedelimiter="\n", include_path=True)
    return lines.map_partitions(_decode_lines, form)


def _start_client(scheduler):
    from distributed import Client, LocalCluster
    if scheduler.startswith("local:"):
        workers = int(scheduler[len("local:"):])
        if workers <= 0:
            raise ValueError("local:W needs a positive worker count")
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
                       help="input bytes per partition (each file has one or more)")
    build.add_argument("--memory_per_task", default="256M")
    build.add_argument("out")
    build.add_argument("inputs", nargs="+")
    args = parser.parse_args(argv)

    try:
        client, cluster = _start_client(args.scheduler)
    except (OSError, ValueError) as e:
        print("cannot reach the scheduler %s: %s" % (args.scheduler, e), file=sys.stderr)
        return 1
    try:
        entries = read_tsv(args.inputs, args.format, args.blocksize)
        paths = build_sharded(entries, args.out, args.shards, policy=args.sharding_policy,
                              codec=args.compression, block_size=args.block_size,
                              memory_per_task=args.memory_per_task, client=client,
                              progress=sys.stderr.isatty())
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
