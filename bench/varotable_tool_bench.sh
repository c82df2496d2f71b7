#!/bin/bash
# Benchmarks the varotable tool at scale against the shell's own sort:
#   1. "varotable build --memory=M" of an unsorted TSV, against
#      "LC_ALL=C sort -S M -t TAB -k1,1 | varotable build --sorted", both timed
#      whole (wall time and peak resident memory of the largest process);
#   2. "varotable get" of 1,000 keys on a 16-shard set, against the same
#      lookups on one table, and the shard files one lookup opens (strace).
# Both sides get the same input file and the same budget.
#
# Usage: bench/varotable_tool_bench.sh VAROTABLE [SIZE_MB] [MEMORY] [WORK_DIR]
#   SIZE_MB   input size in MiB (default 1024)
#   MEMORY    sort budget for both sides (default 64M)
#   WORK_DIR  where the input and tables go (default a new directory under
#             the current one; removed at the end)
set -euo pipefail

tool=$(readlink -f "$1")
size_mb=${2:-1024}
memory=${3:-64M}
work=${4:-$(mktemp -d ./varotable-bench.XXXXXX)}
mkdir -p "$work"
work=$(readlink -f "$work")  # still found after the cd below
trap 'rm -rf "$work"' EXIT
cd "$work"
tab=$(printf '\t')

echo "input: ${size_mb} MiB of unsorted KEY<TAB>VALUE lines; budget ${memory}; $(nproc) cores," \
     "load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$size_mb" <<'PY'
import random, sys
target = int(sys.argv[1]) << 20
rng = random.Random(42)
written = 0
with open("in.tsv", "w") as f:
    while written < target:
        lines = []
        for _ in range(10000):
            key = "%016x" % rng.getrandbits(64)
            line = "%s\t%s\n" % (key, "v" * rng.randint(40, 120))
            lines.append(line)
        chunk = "".join(lines)
        f.write(chunk)
        written += len(chunk)
PY

# Runs a command under /usr/bin/time; sets secs (wall), cpu (user + system,
# children included) and peak_kb (of the largest process).
measure() {
  /usr/bin/time -f "%e %U %S %M" -o time.out "$@" > /dev/null
  read -r secs user sys peak_kb < time.out
  cpu=$(echo "$user + $sys" | bc -l)
}

measure "$tool" build --memory="$memory" ours.sst in.tsv
ours_s=$secs ours_cpu=$cpu ours_kb=$peak_kb
measure /bin/sh -c "LC_ALL=C sort -S $memory -t '$tab' -k1,1 in.tsv | '$tool' build --sorted peer.sst"
peer_s=$secs peer_cpu=$cpu peer_kb=$peak_kb
budget_kb=$(( $(numfmt --from=iec "$memory") / 1024 ))
echo
printf '%-44s %8s %8s %10s\n' "build" "wall s" "cpu s" "peak MiB"
printf '%-44s %8.1f %8.1f %10.1f\n' "varotable build --memory=$memory" "$ours_s" "$ours_cpu" \
  "$(echo "$ours_kb/1024" | bc -l)"
printf '%-44s %8.1f %8.1f %10.1f\n' "sort -S $memory | varotable build --sorted" "$peer_s" \
  "$peer_cpu" "$(echo "$peer_kb/1024" | bc -l)"
printf 'speed-up (sort pipeline / ours): wall %.2fx, cpu %.2fx (goal >= 1.5x);' \
  "$(echo "$peer_s/$ours_s" | bc -l)" "$(echo "$peer_cpu/$ours_cpu" | bc -l)"
printf ' peak %s 3 x budget (%d MiB)\n' \
  "$([ "$ours_kb" -lt $((3 * budget_kb)) ] && echo below || echo ABOVE)" $((3 * budget_kb / 1024))
[ "$("$tool" count ours.sst)" = "$("$tool" count peer.sst)" ] || { echo "entry counts differ"; exit 1; }

# Lookups: a 16-shard set and one table of the same entries.
"$tool" build --memory="$memory" --shards=16 set in.tsv > /dev/null
mapfile -t keys < <(awk -F'\t' 'NR % 997 == 1 {print $1}' in.tsv | head -1000)
measure "$tool" get 'set-*-of-00016' "${keys[@]}"
set_s=$secs
measure "$tool" get ours.sst "${keys[@]}"
one_s=$secs
echo
printf 'get of %d keys: 16-shard set %.2f s, one table %.2f s (ratio %.2f)\n' "${#keys[@]}" \
  "$set_s" "$one_s" "$(echo "$set_s/$one_s" | bc -l)"
if command -v strace > /dev/null; then
  opened=$(strace -f -e trace=openat "$tool" get 'set-*-of-00016' "${keys[0]}" 2>&1 >/dev/null |
           grep -c 'set-[0-9]*-of-00016", O_RDONLY' || true)
  echo "shard files opened by one lookup: $opened (the first shard for the policy, then the key's)"
fi
