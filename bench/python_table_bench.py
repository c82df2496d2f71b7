#!/usr/bin/env python3
"""Python Table.get against the same loop in C, and the rate of items().

    python3 bench/python_table_bench.py [BUILD_DIR] [--entries N] [--lookups N]

BUILD_DIR (default build/) must hold libvarotable.so and bench programs
(-DVAROTABLE_BENCH=ON). Builds a table of N entries (keys "key%08d", 16-byte
values, snappy), then for the table on disk and in memory runs the C loop
(table_c_lookup_bench) and the same loop through Table.get and through
Table.get_many (batches of --batch keys), each best of three, and prints
their rates and their ratios to C; then the entries per second of a full
items() pass.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def best_of(runs, function):
    return max(function() for _ in range(runs))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--entries", type=int, default=1000000)
    parser.add_argument("--lookups", type=int, default=300000)
    parser.add_argument("--batch", type=int, default=1000)
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    os.environ.setdefault("VAROTABLE_LIBRARY", os.path.join(build, "libvarotable.so"))
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
    from varotable import Table, TableBuilder

    c_loop = os.path.join(build, "bench", "table_c_lookup_bench")
    work = tempfile.mkdtemp(prefix="python_table_bench.")
    try:
        path = os.path.join(work, "t.sst")
        started = time.perf_counter()
        with TableBuilder(path, codec="snappy") as builder:
            for i in range(args.entries):
                builder.add(b"key%08d" % i, b"value-%010d" % i)
        print("built %d entries in %.2f s" % (args.entries, time.perf_counter() - started))

        for in_memory in (False, True):
            kind = "in memory" if in_memory else "on disk"

            def c_rate():
                out = subprocess.run([c_loop, path, str(args.entries), str(args.lookups),
                                      "1" if in_memory else "0"], check=True,
                                     capture_output=True, text=True).stdout
                return float(out.split()[1])

            with Table(path, in_memory=in_memory) as table:
                get = table.get
                entries = args.entries
                keys = [b"key%08d" % ((i * 7919) % entries) for i in range(args.lookups)]

                def python_rate():
                    # Keys are made outside the timing in C too (snprintf
                    # inside the loop there costs less than a Python format).
                    found = 0
                    started = time.perf_counter()
                    for key in keys:
                        if get(key) is not None:
                            found += 1
                    elapsed = time.perf_counter() - started
                    assert found == len(keys)
                    return len(keys) / elapsed

                get_many = table.get_many
                batches = [keys[i:i + args.batch] for i in range(0, len(keys), args.batch)]

                def batch_rate():
                    found = 0
                    started = time.perf_counter()
                    for batch in batches:
                        found += sum(1 for value in get_many(batch) if value is not None)
                    elapsed = time.perf_counter() - started
                    assert found == len(keys)
                    return len(keys) / elapsed

                c = best_of(3, c_rate)
                py = best_of(3, python_rate)
                many = best_of(3, batch_rate)
                print("get %-9s  C %10.0f/s  Python get %10.0f/s (%.2f of C)  get_many %10.0f/s "
                      "(%.2f of C)" % (kind, c, py, py / c, many, many / c))

                def items_rate():
                    started = time.perf_counter()
                    count = sum(1 for _ in table.items())
                    assert count == entries
                    return count / (time.perf_counter() - started)

                print("items %-9s %10.0f entries/s" % (kind, best_of(3, items_rate)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
