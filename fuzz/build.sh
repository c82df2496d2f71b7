#!/usr/bin/env bash
# Builds every fuzz/*_fuzzer.cc as a libFuzzer program in fuzz/out/ with
# clang-14, AddressSanitizer and UndefinedBehaviorSanitizer. Not part of the
# default test run. Usage: fuzz/build.sh; then e.g.
#   fuzz/out/snappy_fuzzer -max_total_time=60
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps clang-14 libfuzzer-14-dev libclang-rt-14-dev
mkdir -p fuzz/out/obj
flags=(-std=c++17 -O1 -g -I. -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
objs=()
# An object is rebuilt when its source or any header is newer than it.
newest_header=$(find base file util tools -name '*.h' -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2)
for src in $(find base file util tools -name '*.cc' ! -name '*_test.cc' ! -name '*_main.cc' | sort); do
  obj=fuzz/out/obj/$(echo "$src" | tr '/' '_').o
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
    clang++-14 "${flags[@]}" -c "$src" -o "$obj"
  fi
  objs+=("$obj")
done
for f in fuzz/*_fuzzer.cc; do
  name=$(basename "$f" .cc)
  clang++-14 "${flags[@]}" -fsanitize=fuzzer "$f" "${objs[@]}" -o "fuzz/out/$name" \
    -lz -llzo2 -lsnappy -lpthread -ldl
  echo "built fuzz/out/$name"
done
