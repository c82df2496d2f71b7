#!/bin/bash
# What input threads buy: "varotable build --shards=16 --memory=M" of one
# unsorted TSV with --threads=1 and --threads=2 (and an external sort into
# one table both ways), each timed whole: wall, user and system time, peak
# resident memory, and the wall-time ratio of one thread to two. The runs
# alternate (1, 2, 1, 2, ...) so that a change in the machine's load falls
# on both; the load average is printed before every pair. The shard tables
# of the last two runs are compared entry by entry (as sorted lists: the
# input's random keys repeat a few times, and equal keys that two threads
# put into different batches may come in another order).
#
# Usage: bench/build_threads_bench.sh VAROTABLE [SIZE_MB] [MEMORY] [ROUNDS] [WORK_DIR]
#   SIZE_MB   input size in MiB (default 300)
#   MEMORY    budget of every build (default 256M)
#   ROUNDS    pairs of runs per case (default 2)
#   WORK_DIR  where the input and tables go (default a new directory under
#             the current one; removed at the end)
set -euo pipefail

tool=$(readlink -f "$1")
size_mb=${2:-300}
memory=${3:-256M}
rounds=${4:-2}
work=${5:-$(mktemp -d ./varotable-threads-bench.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "input: ${size_mb} MiB of unsorted KEY<TAB>VALUE lines; budget ${memory}; $(nproc) cores"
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

run() {  # label, threads, output, build flags...; prints one line, sets $wall
  local label=$1 threads=$2 out=$3
  shift 3
  rm -rf "$out" && mkdir "$out"
  local summary user sys rss
  summary=$( { /usr/bin/time -f "TIME %e %U %S %M" "$tool" build "--memory=$memory" \
               "--threads=$threads" "$@" "$out/t" in.tsv ; } 2>&1 )
  read -r wall user sys rss < <(echo "$summary" | awk '/^TIME/ {print $2, $3, $4, $5}')
  printf "  %-22s threads %d  wall %6.2f s  CPU %6.2f s (user %5.2f, sys %5.2f)  peak %6.1f MB\n" \
         "$label" "$threads" "$wall" "$(echo "$user + $sys" | bc -l)" "$user" "$sys" \
         "$(echo "$rss / 1024" | bc -l)"
  echo "$summary" | grep '^built' | sed 's/^/      /'
}

compare() {  # label, build flags...
  local label=$1
  shift
  local total1=0 total2=0
  for ((i = 1; i <= rounds; ++i)); do
    echo "$label, round $i: load $(cut -d' ' -f1-3 /proc/loadavg)"
    run "$label" 1 out1 "$@"
    total1=$(echo "$total1 + $wall" | bc -l)
    run "$label" 2 out2 "$@"
    total2=$(echo "$total2 + $wall" | bc -l)
  done
  printf "%s: 2 threads %.2fx the speed of 1 (wall, summed over %d rounds)\n\n" \
         "$label" "$(echo "$total1 / $total2" | bc -l)" "$rounds"
}

compare "16 shards" --shards=16
for shard in $(seq 0 15); do
  name=$(printf "t-%05d-of-00016" "$shard")
  if ! cmp -s <("$tool" scan "out1/$name" | LC_ALL=C sort) \
              <("$tool" scan "out2/$name" | LC_ALL=C sort); then
    echo "shard $shard differs between 1 and 2 threads" >&2
    exit 1
  fi
done
echo "16 shards: the same entries with 1 and 2 threads"
echo
compare "external sort"
cmp out1/t out2/t && echo "external sort: byte-identical tables with 1 and 2 threads"
