// The C side of bench/python_table_bench.py: the same lookup loop as the
// Python benchmark's Table.get loop, through the key/value C interface
// (varotable_get_into, as the Python binding uses).
//
//   table_c_lookup_bench PATH ENTRIES LOOKUPS IN_MEMORY
// prints "lookups_per_second N". Key i of the loop is "key%08d" of
// (i * 7919) % ENTRIES, as in the Python loop.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "file/sstable/public/table_c.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s PATH ENTRIES LOOKUPS IN_MEMORY\n", argv[0]);
    return 2;
  }
  const long entries = atol(argv[2]);
  const long lookups = atol(argv[3]);
  char* err = nullptr;
  varotable_t* table = varotable_open(argv[1], atoi(argv[4]) != 0, &err);
  if (table == nullptr) {
    fprintf(stderr, "%s\n", err);
    varotable_free(err);
    return 1;
  }
  char key[32];
  char value[65536];
  size_t length;
  long found = 0;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long i = 0; i < lookups; ++i) {
    const int n = snprintf(key, sizeof(key), "key%08ld", (i * 7919) % entries);
    found += varotable_get_into(table, key, static_cast<size_t>(n), value, sizeof(value), &length,
                                &err);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  varotable_close(table);
  if (found != lookups || err != nullptr) {
    fprintf(stderr, "found %ld of %ld\n", found, lookups);
    return 1;
  }
  printf("lookups_per_second %.0f\n", lookups / seconds);
  return 0;
}
