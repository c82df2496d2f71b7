// The C and C++ side of bench/python_table_bench.py: the loops that the
// Python benchmark runs through the binding, here without it.
//
//   table_c_lookup_bench MODE IN_MEMORY ENTRIES LOOKUPS PATH...
// MODE:
//   present  LOOKUPS lookups through varotable_get_into (as the binding's
//            get uses the C interface) of key i = "key%08d" of
//            (i * 7919) % ENTRIES, as in the Python loop;
//   missing  the same keys with "kez" for "key", none of them present,
//            through file::SSTable::Lookup (most answered by the filter);
//   scan     one pass of the C++ iterator over the table, touching every
//            key and value.
// One PATH opens a table, several a merged table. Keys are made before the
// clock starts, as in the Python loops. Prints "per_second N cpu_per_second
// M": operations per second by wall time and by this thread's CPU time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/table_c.h"

namespace {

double Seconds(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s present|missing|scan IN_MEMORY ENTRIES LOOKUPS PATH...\n",
            argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const bool in_memory = atoi(argv[2]) != 0;
  const long entries = atol(argv[3]);
  const long lookups = atol(argv[4]);
  std::vector<std::string> paths(argv + 5, argv + argc);
  const char* prefix = mode == "missing" ? "kez" : "key";
  std::vector<std::string> keys;
  if (mode != "scan") {
    for (long i = 0; i < lookups; ++i) {
      char key[32];
      const int n = snprintf(key, sizeof(key), "%s%08ld", prefix, (i * 7919) % entries);
      keys.push_back(std::string(key, n));
    }
  }
  long done = 0;
  double wall = 0, cpu = 0;
  const file::SSTable::Type type = in_memory ? file::SSTable::IN_MEMORY : file::SSTable::ON_DISK;
  if (mode == "present") {
    char* err = nullptr;
    varotable_t* table = varotable_open(paths[0].c_str(), in_memory, &err);
    if (table == nullptr) {
      fprintf(stderr, "%s\n", err);
      varotable_free(err);
      return 1;
    }
    static char value[65536];
    size_t length;
    wall = Seconds(CLOCK_MONOTONIC);
    cpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
    for (const std::string& key : keys) {
      done += varotable_get_into(table, key.data(), key.size(), value, sizeof(value), &length,
                                 &err);
    }
    wall = Seconds(CLOCK_MONOTONIC) - wall;
    cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    varotable_close(table);
    if (done != lookups || err != nullptr) {
      fprintf(stderr, "found %ld of %ld\n", done, lookups);
      return 1;
    }
  } else {
    std::unique_ptr<file::SSTable> table;
    if (paths.size() == 1) {
      table.reset(file::SSTable::Open(paths[0], type));
    } else {
      std::unique_ptr<file::MergedSSTable> merged(new file::MergedSSTable);
      if (merged->Open(paths, type, false)) table.reset(merged.release());
    }
    if (table == nullptr) {
      fprintf(stderr, "cannot open %s\n", paths[0].c_str());
      return 1;
    }
    std::string value;
    size_t bytes = 0;
    wall = Seconds(CLOCK_MONOTONIC);
    cpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
    if (mode == "missing") {
      for (const std::string& key : keys) done += table->Lookup(key, &value) ? 0 : 1;
    } else {
      std::unique_ptr<file::SSTable::Iterator> it(table->NewIterator());
      for (; !it->done(); it->Next(), ++done) bytes += it->key().size() + it->value().size();
    }
    wall = Seconds(CLOCK_MONOTONIC) - wall;
    cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    if ((mode == "missing" && done != lookups) || (mode == "scan" && done != entries)) {
      fprintf(stderr, "%s: %ld of %ld\n", mode.c_str(), done, mode == "scan" ? entries : lookups);
      return 1;
    }
  }
  printf("per_second %.0f cpu_per_second %.0f\n", done / wall, done / cpu);
  return 0;
}
