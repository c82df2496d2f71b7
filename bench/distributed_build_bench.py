#!/usr/bin/env python3
"""A sharded build on Dask against the single-process sharding builder.

    python3 bench/distributed_build_bench.py [BUILD_DIR] [--entries N] [--shards S]
                                             [--files F] [--workers 1,2]

BUILD_DIR (default build/) holds libvarotable.so. The input is the bench
dataset (bench/bench_data.h: keys the 16 hexadecimal digits of
splitmix64(i), 100-byte values; in index order, which is no key order)
written as F TSV files in the tool's text form, outside every timing. Each
contender reads those files and builds S shards (snappy, 64 KiB blocks):

  - single: one process reads the lines, decodes them and adds them to
    ShardedTableBuilder (an external sort per shard, 256 MiB in all);
  - dask-W: build_sharded on a LocalCluster of W worker processes with one
    thread each, 256 MB per task, one partition per 32 MiB of input.

Prints the wall time of each, the speed-up from 1 to 2 workers, the
largest peak resident memory of a worker, and the bytes written as run
tables. Everything runs on this machine, so the workers share its cores
with whatever else runs: read the load average printed first.
"""

import argparse
import os
import resource
import shutil
import sys
import tempfile
import time

import numpy as np

MASK = (1 << 64) - 1


def splitmix64(x):
    # Vectorised over uint64 arrays, wrapping like the C++ version.
    with np.errstate(over="ignore"):
        x = x + np.uint64(0x9E3779B97F4A7C15)
        x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return x ^ (x >> np.uint64(31))


def write_dataset(paths, entries, chunk=200000):
    """Entries 0..entries-1 of the bench dataset, spread evenly over paths."""
    per_file = -(-entries // len(paths))
    for number, path in enumerate(paths):
        with open(path, "wb") as out:
            for start in range(number * per_file, min(entries, (number + 1) * per_file), chunk):
                end = min(entries, (number + 1) * per_file, start + chunk)
                index = np.arange(start, end, dtype=np.uint64)
                keys = splitmix64(index)
                state = splitmix64(index ^ np.uint64(0x9E3779B97F4A7C15))
                letters = np.empty((len(index), 101), dtype=np.uint8)
                for j in range(50):
                    state = splitmix64(state)
                    letters[:, j] = np.uint8(ord("a")) + (state % np.uint64(26)).astype(np.uint8)
                for j in range(50, 100):
                    letters[:, j] = letters[:, j % 10]
                letters[:, 100] = ord("\n")
                rows = letters.tobytes()
                lines = []
                for i, key in enumerate(keys.tolist()):
                    lines.append(b"%016x\t" % key)
                    lines.append(rows[i * 101:(i + 1) * 101])
                out.write(b"".join(lines))


def build_single(inputs, out, shards):
    from varotable import ShardedTableBuilder
    from varotable._text_form import decode_line
    with ShardedTableBuilder(out, shards, memory=256 << 20) as builder:
        add = builder.add
        for name in inputs:
            with open(name, "rb") as f:
                for line in f:
                    key, value = decode_line(line[:-1])
                    add(key, value)
    return builder.paths


def build_dask(inputs, out, shards, workers):
    from distributed import Client, LocalCluster
    from varotable import distributed as vd
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None, memory_limit=0) as cluster, \
            Client(cluster) as client:
        stats = {}
        started = time.perf_counter()
        vd.build_sharded(vd.read_tsv(inputs, blocksize="32MiB"), out, shards, client=client,
                         memory_per_task="256M", stats=stats)
        elapsed = time.perf_counter() - started
        peaks = client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    return elapsed, max(peaks.values()) * 1024, stats


def remove_shards(paths):
    for path in paths:
        os.remove(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--entries", type=int, default=10000000)
    parser.add_argument("--shards", type=int, default=16)
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--workers", default="1,2")
    parser.add_argument("--dir", default=None, help="where to write (default: a temp dir)")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    os.environ.setdefault("VAROTABLE_LIBRARY", os.path.join(build, "libvarotable.so"))
    python_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python")
    sys.path.insert(0, os.path.abspath(python_dir))
    # Worker processes find the package the same way.
    os.environ["PYTHONPATH"] = os.path.abspath(python_dir) + os.pathsep + \
        os.environ.get("PYTHONPATH", "")

    print("load average %.2f %.2f %.2f on %d cores" % (os.getloadavg() + (os.cpu_count(),)))
    work = tempfile.mkdtemp(prefix="distributed_build_bench.", dir=args.dir)
    try:
        inputs = [os.path.join(work, "input-%02d.tsv" % i) for i in range(args.files)]
        started = time.perf_counter()
        write_dataset(inputs, args.entries)
        size = sum(os.path.getsize(p) for p in inputs)
        print("dataset: %d entries, %d shards, %d files, %.1f MB of TSV (written in %.1f s)"
              % (args.entries, args.shards, args.files, size / 1e6,
                 time.perf_counter() - started))

        out = os.path.join(work, "out")
        started = time.perf_counter()
        paths = build_single(inputs, out, args.shards)
        single = time.perf_counter() - started
        output_bytes = sum(os.path.getsize(p) for p in paths)
        remove_shards(paths)
        print("single process   %8.2f s   (%.1f MB of shards)" % (single, output_bytes / 1e6))

        times = {}
        for workers in [int(w) for w in args.workers.split(",")]:
            elapsed, peak, stats = build_dask(inputs, out, args.shards, workers)
            times[workers] = elapsed
            remove_shards([os.path.join(work, "out-%05d-of-%05d" % (s, args.shards))
                           for s in range(args.shards)])
            print("dask, %d worker%s  %8.2f s   %.2fx single   peak RSS per worker %.0f MB   "
                  "%d partitions, %d runs, %.1f MB of run tables"
                  % (workers, " " if workers == 1 else "s", elapsed, single / elapsed,
                     peak / 1e6, stats["partitions"], stats["runs"], stats["run_bytes"] / 1e6))
        if 1 in times and 2 in times:
            print("speed-up from 1 to 2 workers: %.2fx" % (times[1] / times[2]))
        print("load average %.2f %.2f %.2f at the end" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
