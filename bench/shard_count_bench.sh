#!/bin/bash
# What sharding costs: "varotable build --memory=M" of one unsorted TSV into
# one table, then into 16 and 256 shards (FingerprintSharding) and into 16
# key-range shards (KeyRangeSharding), each timed whole: wall, user and
# system time, peak resident memory, and the ratio of wall time to the
# one-table build. Every build gets the same input and budget; the tool's
# summary line (batches, peak memory, reading and writing) follows each.
#
# Usage: bench/shard_count_bench.sh VAROTABLE [SIZE_MB] [MEMORY] [WORK_DIR]
#   SIZE_MB   input size in MiB (default 300)
#   MEMORY    budget of every build (default 256M)
#   WORK_DIR  where the input and tables go (default a new directory under
#             the current one; removed at the end)
set -euo pipefail

tool=$(readlink -f "$1")
size_mb=${2:-300}
memory=${3:-256M}
work=${4:-$(mktemp -d ./varotable-shard-bench.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "input: ${size_mb} MiB of unsorted KEY<TAB>VALUE lines; budget ${memory}; $(nproc) cores," \
     "load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$size_mb" <<'PY'
import random, sys
target = int(sys.argv[1]) << 20
rng = random.Random(42)
written = 0
with open("in.tsv", "w") as f:
    while written < target:
        chunk = "".join("user%012d\t%s\n" % (rng.getrandbits(40), "v" * rng.randint(40, 120))
                        for _ in range(10000))
        f.write(chunk)
        written += len(chunk)
PY

base_wall=""
run() {  # label, shards (0: one table), policy
  local label=$1 shards=$2 policy=$3
  rm -rf out && mkdir out
  local args=(build "--memory=$memory" out/t in.tsv)
  if [ "$shards" -gt 0 ]; then args+=("--shards=$shards" "--sharding_policy=$policy"); fi
  local summary
  summary=$( { /usr/bin/time -f "TIME %e %U %S %M" "$tool" "${args[@]}" ; } 2>&1 )
  local wall user sys rss
  read -r wall user sys rss < <(echo "$summary" | awk '/^TIME/ {print $2, $3, $4, $5}')
  [ -z "$base_wall" ] && base_wall=$wall
  printf "%-28s wall %6.1f s  user %6.1f s  sys %5.1f s  peak %6.1f MB  %.2fx one table\n" \
         "$label" "$wall" "$user" "$sys" "$(echo "$rss / 1024" | bc -l)" \
         "$(echo "$wall / $base_wall" | bc -l)"
  echo "$summary" | grep '^built' | sed 's/^/    /'
}

run "one table" 0 ""
run "16 shards" 16 FingerprintSharding
run "256 shards" 256 FingerprintSharding
run "16 key-range shards" 16 KeyRangeSharding
