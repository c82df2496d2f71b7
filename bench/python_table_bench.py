#!/usr/bin/env python3
"""The Python binding against the same loops in C and C++, in one run.

    python3 bench/python_table_bench.py [BUILD_DIR] [--entries N] [--lookups N]
                                        [--batch N] [--reps N] [--ctypes]
                                        [--only disk|memory]

BUILD_DIR (default build/) must hold libvarotable.so and bench programs
(-DVAROTABLE_BENCH=ON). Builds a table of N entries (keys "key%08d", 16-byte
values, snappy, 10-bit key filter) and the same entries as 4 tables, then
for the table on disk and in memory compares, each best of --reps:
  get present   Table.get against varotable_get_into in C, and get_many in
                batches of --batch keys;
  get missing   Table.get of keys no table has (the filter answers) against
                file::SSTable::Lookup in C++;
  get_many      one get_many of every lookup key against batches of --batch
                whose values are kept in one list as the call's are (per key:
                at least 1 means a large call is as fast);
  items         Table.items() against the C++ iterator, entries per second;
  merged items  MergedTable.items() over the 4 tables against the C++ merged
                iterator.
Each figure is given by wall time and, in brackets, by CPU time (this
process's for Python, the C program's thread for C and C++): on a shared
machine the wall-time ratios move with its load, the CPU-time ones much
less. Ratios are Python / C.

The package makes get and the batches of items() through its compiled
module varotable._native when the build made one (BUILD_DIR/python/varotable/),
else through ctypes; --ctypes measures the ctypes path (VAROTABLE_NATIVE=0).
The first line says which one ran.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Rate:
    def __init__(self, wall=0.0, cpu=0.0):
        self.wall, self.cpu = wall, cpu

    def best(self, other):
        return Rate(max(self.wall, other.wall), max(self.cpu, other.cpu))

    def __str__(self):
        return "%10.0f/s [cpu %10.0f/s]" % (self.wall, self.cpu)

    def ratio(self, other):
        return "%.3f [cpu %.3f]" % (self.wall / other.wall, self.cpu / other.cpu)


def best_of(runs, function):
    best = Rate()
    for _ in range(runs):
        best = best.best(function())
    return best


def timed(count, function):
    wall, cpu = time.perf_counter(), time.process_time()
    function()
    return Rate(count / (time.perf_counter() - wall), count / max(time.process_time() - cpu, 1e-9))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--entries", type=int, default=1000000)
    parser.add_argument("--lookups", type=int, default=300000)
    parser.add_argument("--batch", type=int, default=1000)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--ctypes", action="store_true",
                        help="make every call through ctypes, not the compiled module")
    parser.add_argument("--only", choices=("disk", "memory"),
                        help="measure the tables on disk only, or in memory only")
    args = parser.parse_args()
    if args.ctypes:
        os.environ["VAROTABLE_NATIVE"] = "0"
    build = os.path.abspath(args.build_dir)
    os.environ.setdefault("VAROTABLE_LIBRARY", os.path.join(build, "libvarotable.so"))
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
    import varotable
    # The compiled module of BUILD_DIR, which the package of the source tree
    # would otherwise look for in build/ only.
    varotable.__path__.append(os.path.join(build, "python", "varotable"))
    from varotable import MergedTable, Table, TableBuilder
    from varotable.kv_table import native_calls

    c_loop = os.path.join(build, "bench", "table_c_lookup_bench")
    entries = args.entries
    work = tempfile.mkdtemp(prefix="python_table_bench.")
    try:
        load = os.getloadavg()[0]
        print("one thread on each side; load average %.2f (other processes share the machine:"
              " read the CPU-time ratios)" % load)
        print("Python calls through %s" % ("the compiled module varotable._native"
                                           if native_calls() else "ctypes"))
        path = os.path.join(work, "t.sst")
        parts = [os.path.join(work, "part%d.sst" % p) for p in range(4)]
        started = time.perf_counter()
        builders = [TableBuilder(p, codec="snappy") for p in [path] + parts]
        for i in range(entries):
            key, value = b"key%08d" % i, b"value-%010d" % i
            builders[0].add(key, value)
            builders[1 + i % 4].add(key, value)
        for builder in builders:
            builder.build()
        print("built %d entries in %.2f s" % (entries, time.perf_counter() - started))

        def c_rate(mode, in_memory, paths):
            out = subprocess.run([c_loop, mode, "1" if in_memory else "0", str(entries),
                                  str(args.lookups)] + paths, check=True, capture_output=True,
                                 text=True).stdout.split()
            return Rate(float(out[1]), float(out[3]))

        keys = [b"key%08d" % ((i * 7919) % entries) for i in range(args.lookups)]
        missing = [b"kez%08d" % ((i * 7919) % entries) for i in range(args.lookups)]
        for in_memory in (False, True):
            if args.only is not None and in_memory != (args.only == "memory"):
                continue
            kind = "in memory" if in_memory else "on disk"
            with Table(path, in_memory=in_memory) as table:
                get = table.get
                get_many = table.get_many

                def python_get():
                    found = sum(1 for key in keys if get(key) is not None)
                    assert found == len(keys)

                def python_missing():
                    absent = sum(1 for key in missing if get(key) is None)
                    assert absent == len(missing)

                batches = [keys[i:i + args.batch] for i in range(0, len(keys), args.batch)]

                def batched():
                    # The values are kept, as one call's list keeps them:
                    # holding many results costs memory traffic of its own.
                    values = []
                    for batch in batches:
                        values.extend(get_many(batch))
                    assert sum(1 for value in values if value is not None) == len(keys)

                def one_call():
                    assert sum(1 for value in get_many(keys) if value is not None) == len(keys)

                def items():
                    assert sum(1 for _ in table.items()) == entries

                c = best_of(args.reps, lambda: c_rate("present", in_memory, [path]))
                py = best_of(args.reps, lambda: timed(len(keys), python_get))
                many = best_of(args.reps, lambda: timed(len(keys), batched))
                print("get present %-9s  C %s  Python get %s (%s of C)  get_many %s (%s of C)"
                      % (kind, c, py, py.ratio(c), many, many.ratio(c)))
                c = best_of(args.reps, lambda: c_rate("missing", in_memory, [path]))
                py = best_of(args.reps, lambda: timed(len(missing), python_missing))
                print("get missing %-9s  C++ %s  Python get %s (%s of C++)"
                      % (kind, c, py, py.ratio(c)))
                whole = best_of(args.reps, lambda: timed(len(keys), one_call))
                print("get_many    %-9s  one call of %d keys %s  batches of %d %s (%s)"
                      % (kind, len(keys), whole, args.batch, many, whole.ratio(many)))
                c = best_of(args.reps, lambda: c_rate("scan", in_memory, [path]))
                py = best_of(args.reps, lambda: timed(entries, items))
                print("items       %-9s  C++ %s  Python %s (%s of C++)"
                      % (kind, c, py, py.ratio(c)))
            with MergedTable(parts, in_memory=in_memory) as merged:
                def merged_items():
                    assert sum(1 for _ in merged.items()) == entries

                c = best_of(args.reps, lambda: c_rate("scan", in_memory, parts))
                py = best_of(args.reps, lambda: timed(entries, merged_items))
                print("merged items %-9s C++ %s  Python %s (%s of C++), 4 tables"
                      % (kind, c, py, py.ratio(c)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
