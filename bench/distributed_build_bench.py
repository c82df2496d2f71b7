#!/usr/bin/env python3
"""A sharded build on Dask against `varotable build --shards` on one machine.

    python3 bench/distributed_build_bench.py [BUILD_DIR] [--entries N] [--shards S]
                                             [--workers 1,2] [--runs R]
                                             [--run_codec CODEC] [--timeline]

BUILD_DIR (default build/) holds libvarotable.so and the varotable tool. The
input is the bench dataset (bench/bench_data.h: keys the 16 hexadecimal
digits of splitmix64(i), 100-byte values; in index order, which is no key
order) written as one TSV file in the tool's text form, outside every
timing. Each contender reads that file and builds S shards (snappy, 64 KiB
blocks):

  - tool: `varotable build --shards=S --memory=256M --threads=1` (one
    process reading on one thread; one external sort shared by the shards);
  - dask-W: build_sharded(read_tsv(...)) on a LocalCluster of W worker
    processes with one thread each (settings of
    varotable.distributed.worker_config), 256 MB per task, phase 1 tasks
    of parts of at most 32 MiB of input (read_tsv's parts: the last round
    in halves; each a byte range the library reads; runs not compressed, as
    on any local cluster, unless --run_codec says), one phase 2 task per
    shard.

The Dask timings start once the cluster's workers are up, with the package
imported and the library loaded in each, and end when the shards are
published: a cluster serves many builds, so its start (a few seconds of
Python imports per worker) is not part of any one of them.

Prints for each the wall time, the entries per second, the CPU time (the
tool's own; for Dask every process of the cluster, each once: the
workers, and the client's process with the scheduler and the nannies),
the ratios the goals name, the largest peak resident memory of
a worker, and the bytes written as run tables. Everything runs on this
machine, so the workers share its cores with whatever else runs: read the
load averages printed first and last, and the CPU times, which the load
does not inflate as much as the wall times.

--timeline prints, for each Dask build, each worker's tasks as Dask's task
stream recorded them: "+GAP KIND[RUN]" in milliseconds, the idle time
before the task, its phase (1, 2, or p for the key range plan) and how long
it ran; then the time from the last task to the shards' publication, and
the CPU time of this process (client, scheduler, nannies) and of each
worker.
"""

import argparse
import os
import resource
import shutil
import subprocess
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


def build_tool(tool, source, out, shards):
    """Wall and CPU seconds of the tool's sharded build."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    subprocess.run([tool, "build", out, source, "--shards=%d" % shards, "--memory=256M",
                    "--compression=snappy", "--threads=1"], check=True)
    elapsed = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return elapsed, cpu


def _cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return os.getpid(), usage.ru_utime + usage.ru_stime


def _load_library():
    # What a worker's first task of any build would do once: import the
    # package and load the library.
    from varotable import _lib
    import varotable.distributed
    return _lib.lib is not None and varotable.distributed is not None


def print_timeline(tasks, started, finished):
    """The tasks of one build on each worker (Dask's task stream): when each
    ran, relative to the start of build_sharded, and the idle time between
    them: the scheduler's latency, and the wait for the last task of a
    phase."""
    by_worker = {}
    for task in tasks:
        for step in task["startstops"]:
            if step["action"] == "compute":
                by_worker.setdefault(task["worker"], []).append(
                    (step["start"] - started, step["stop"] - started, task["key"]))
    for number, (worker, steps) in enumerate(sorted(by_worker.items())):
        steps.sort()
        busy = sum(stop - start for start, stop, _ in steps)
        line = []
        last = 0.0
        for start, stop, key in steps:
            name = key if isinstance(key, str) else key[0]
            kind = "1" if "phase-1" in name else "2" if "phase-2" in name else "p"
            line.append("+%.0f %s[%.0f]" % ((start - last) * 1e3, kind, (stop - start) * 1e3))
            last = stop
        print("  worker %d: busy %.2f s of %.2f s; ms: %s, then %.0f ms to the end"
              % (number, busy, finished - started, " ".join(line), (finished - started - last) * 1e3))


def build_dask(source, out, shards, workers, timeline=False, run_codec=None):
    import dask
    from distributed import Client, LocalCluster
    from varotable import distributed as vd
    with dask.config.set(vd.worker_config()), LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None, memory_limit=0) as cluster, \
            Client(cluster) as client:
        stats = {}
        def cluster_cpu():
            # Each process once: a LocalCluster's nannies live in this
            # process, beside the scheduler and the client.
            processes = dict(client.run(_cpu_seconds).values())
            processes.update(client.run(_cpu_seconds, nanny=True).values())
            processes.update([_cpu_seconds()])
            return processes
        client.run(_load_library)
        cpu_before = cluster_cpu()
        if timeline:
            client.get_task_stream(start=time.time())  # the scheduler starts recording
        started_at = time.time()
        started = time.perf_counter()
        vd.build_sharded(vd.read_tsv([source], blocksize="32MiB"), out, shards, client=client,
                         memory_per_task="256M", stats=stats, run_codec=run_codec)
        elapsed = time.perf_counter() - started
        cpu_after = cluster_cpu()
        cpu = sum(cpu_after.values()) - sum(cpu_before.values())
        if timeline:
            print_timeline(client.get_task_stream(start=started_at), started_at,
                           started_at + elapsed)
            print("  CPU of this process (client, scheduler, nannies) %.2f s, of the workers %s"
                  % (cpu_after[os.getpid()] - cpu_before[os.getpid()],
                     ", ".join("%.2f s" % (cpu_after[pid] - cpu_before[pid])
                               for pid in sorted(cpu_after) if pid != os.getpid())))
        peaks = client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    return elapsed, cpu, max(peaks.values()) * 1024, stats


def remove_shards(paths):
    for path in paths:
        os.remove(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--entries", type=int, default=10000000)
    parser.add_argument("--shards", type=int, default=16)
    parser.add_argument("--workers", default="1,2")
    parser.add_argument("--runs", type=int, default=1, help="rounds of every contender")
    parser.add_argument("--dir", default=None, help="where to write (default: a temp dir)")
    parser.add_argument("--run_codec", default=None,
                        help="codec of the run tables (default: none, as on any local "
                             "cluster; snappy is what a cluster of several machines uses)")
    parser.add_argument("--timeline", action="store_true",
                        help="print when each Dask task ran on each worker")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    os.environ.setdefault("VAROTABLE_LIBRARY", os.path.join(build, "libvarotable.so"))
    tool = os.path.join(build, "varotable")
    python_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python")
    sys.path.insert(0, os.path.abspath(python_dir))
    # Worker processes find the package the same way.
    os.environ["PYTHONPATH"] = os.path.abspath(python_dir) + os.pathsep + \
        os.environ.get("PYTHONPATH", "")

    print("load average %.2f %.2f %.2f on %d cores" % (os.getloadavg() + (os.cpu_count(),)))
    work = tempfile.mkdtemp(prefix="distributed_build_bench.", dir=args.dir)
    try:
        source = os.path.join(work, "input.tsv")
        started = time.perf_counter()
        write_dataset([source], args.entries)
        size = os.path.getsize(source)
        print("dataset: %d entries, %d shards, %.1f MB of TSV (written in %.1f s)"
              % (args.entries, args.shards, size / 1e6, time.perf_counter() - started))

        out = os.path.join(work, "out")
        for run in range(args.runs):
            if args.runs > 1:
                print("run %d of %d, load average %.2f"
                      % (run + 1, args.runs, os.getloadavg()[0]))
            tool_time, tool_cpu = build_tool(tool, source, out, args.shards)
            paths = [os.path.join(work, "out-%05d-of-%05d" % (s, args.shards))
                     for s in range(args.shards)]
            output_bytes = sum(os.path.getsize(p) for p in paths)
            remove_shards(paths)
            rate = args.entries / tool_time
            print("tool, 1 process  %8.2f s  %9.0f entries/s  CPU %7.2f s   (%.1f MB of shards)"
                  % (tool_time, rate, tool_cpu, output_bytes / 1e6))

            times = {}
            for workers in [int(w) for w in args.workers.split(",")]:
                elapsed, cpu, peak, stats = build_dask(source, out, args.shards, workers,
                                                        args.timeline, args.run_codec)
                times[workers] = elapsed
                remove_shards(paths)
                print("dask, %d worker%s  %8.2f s  %9.0f entries/s  CPU %7.2f s   %.2fx the tool"
                      "   peak RSS per worker %.0f MB   %d tasks, %d runs, %.1f MB of run tables"
                      % (workers, " " if workers == 1 else "s", elapsed, args.entries / elapsed,
                         cpu, tool_time / elapsed, peak / 1e6, stats["partitions"],
                         stats["runs"], stats["run_bytes"] / 1e6))
            if 1 in times and 2 in times:
                print("speed-up from 1 to 2 workers: %.2fx" % (times[1] / times[2]))
        print("load average %.2f %.2f %.2f at the end" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
