#!/bin/bash
# Benchmarks "varotable build --sorted" on a key-sorted TSV against
# tsv_load_bench, a loader that reads the same file in 1 MiB chunks into
# LevelDB's TableBuilder or RocksDB's SstFileWriter. Like with like: 64 KiB
# blocks, 10-bit filters, block CRC-32C and the file synced on every side,
# for the codecs none and snappy. Each side runs RUNS times, alternating;
# the least wall time, the least CPU time (user + system) and the median
# CPU time of each are kept. Ours is timed whole by /usr/bin/time (process
# start and exit included); the peers time themselves from opening the input
# to the synced file (CLOCK_PROCESS_CPUTIME_ID), which leaves their start-up
# out.
#
# Usage: bench/tsv_build_bench.sh VAROTABLE TSV_LOAD_BENCH [SIZE_MB] [RUNS] [WORK_DIR]
#   SIZE_MB   input size in MiB (default 256)
#   RUNS      runs per side (default 3)
#   WORK_DIR  where the input and tables go (default a new directory under
#             the current one; removed at the end)
# VAROTABLE_ARGS (environment): more options for our build, e.g. --threads=2.
set -euo pipefail

tool=$(readlink -f "$1")
loader=$(readlink -f "$2")
size_mb=${3:-256}
runs=${4:-3}
work=${5:-$(mktemp -d ./varotable-bench.XXXXXX)}
mkdir -p "$work"
work=$(readlink -f "$work")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$size_mb" <<'PY'
import random, sys
target = int(sys.argv[1]) << 20
rng = random.Random(42)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(500)]
values = []
for _ in range(4096):
    v = []
    size = rng.randint(40, 120)
    while sum(len(w) + 1 for w in v) < size:
        v.append(rng.choice(words))
    values.append(" ".join(v))
written, key = 0, 0
with open("in.tsv", "w") as f:
    while written < target:
        lines = []
        for _ in range(10000):
            key += rng.randint(1, 1000)
            lines.append("%016x\t%s\n" % (key, values[rng.randrange(len(values))]))
        chunk = "".join(lines)
        f.write(chunk)
        written += len(chunk)
PY
bytes=$(stat -c %s in.tsv)
echo "input: $((bytes >> 20)) MiB of sorted KEY<TAB>VALUE lines ($(wc -l < in.tsv) lines);" \
     "$(nproc) cores; $runs runs per side, best (and median CPU) of each"
echo "like with like: one input read in large chunks, 64 KiB blocks, 10-bit filters," \
     "block CRC-32C, file synced; ours as the tool runs (its writer thread's CPU time counted)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Least and median of a list of numbers.
least() { printf '%s\n' "$@" | sort -g | head -1; }
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

printf '\n%-8s %-9s %9s %9s %9s %9s %12s\n' codec side "wall s" "cpu s" "MB/s wall" "MB/s cpu" \
  "median cpu s"
for codec in none snappy; do
  declare -A wall=() cpu=()
  for ((r = 0; r < runs; ++r)); do
    for peer in leveldb rocksdb; do
      # Every side writes a new file: a table written over one that still
      # holds its page cache costs the kernel fresh pages, as the loader
      # (truncating at open) is not charged.
      rm -f peer.sst ours.sst
      # "leveldb snappy 65536: 269.1 MB in 1.16 s wall (...), 0.48 s CPU (...)"
      line=$("$loader" in.tsv peer.sst --peer=$peer --codec=$codec --block=65536)
      set -- $line
      wall[$peer]="${wall[$peer]:-} $7"
      cpu[$peer]="${cpu[$peer]:-} ${12}"
    done
    rm -f peer.sst ours.sst
    /usr/bin/time -f "%e %U %S" -o time.out "$tool" build --sorted --compression=$codec \
      --block_size=65536 ${VAROTABLE_ARGS:-} ours.sst in.tsv > /dev/null
    read -r secs user sys < time.out
    wall[ours]="${wall[ours]:-} $secs"
    cpu[ours]="${cpu[ours]:-} $(echo "$user + $sys" | bc -l)"
  done
  for side in leveldb rocksdb ours; do
    w=$(least ${wall[$side]}) c=$(least ${cpu[$side]})
    printf '%-8s %-9s %9.2f %9.2f %9.1f %9.1f %12.2f\n' $codec $side "$w" "$c" \
      "$(echo "$bytes / 1000000 / $w" | bc -l)" "$(echo "$bytes / 1000000 / $c" | bc -l)" \
      "$(median ${cpu[$side]})"
  done
  peer_wall=$(least $(least ${wall[leveldb]}) $(least ${wall[rocksdb]}))
  peer_cpu=$(least $(least ${cpu[leveldb]}) $(least ${cpu[rocksdb]}))
  peer_median=$(least $(median ${cpu[leveldb]}) $(median ${cpu[rocksdb]}))
  printf '%-8s ours / faster peer: wall %.2fx, cpu %.2fx, median cpu %.2fx (goal >= 1.3x)\n' \
    $codec "$(echo "$peer_wall / $(least ${wall[ours]})" | bc -l)" \
    "$(echo "$peer_cpu / $(least ${cpu[ours]})" | bc -l)" \
    "$(echo "$peer_median / $(median ${cpu[ours]})" | bc -l)"
  unset wall cpu
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
