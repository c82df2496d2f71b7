// Feeds arbitrary bytes to the varotable tool's commands as a table file:
// info, index and verify (which read the fixed blocks and every data block
// through the tool's own layout code) and a bounded backward scan. Any
// crash, sanitizer report, fatal check or hang is a finding; a status other
// than success or a failed operation is one too.
//
// Seeds: valid tables, e.g. made with the tool itself:
//   for c in none zlib gzip lzo snappy; do
//     seq 1 300 | awk '{printf "k%05d\tv%d\n", $1, $1}' |
//       build/varotable build --compression=$c --block_size=500 corpus/$c.sst
//   done
//   fuzz/out/varotable_fuzzer -max_total_time=600 corpus
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "tools/commands.h"

namespace {

std::string g_dir, g_path;
FILE* g_null = NULL;

void RemoveScratch() {
  unlink(g_path.c_str());
  rmdir(g_dir.c_str());
}

void Run(const char* command, const char* extra) {
  std::vector<std::string> args;
  args.push_back(command);
  args.push_back(g_path);
  varotable::ToolOptions options;
  if (extra != NULL) {
    options.reverse = true;
    options.to = extra;
    options.limit = 50;
  }
  int status = varotable::RunCommand(args, options, g_null, g_null);
  if (status != varotable::kExitOk && status != varotable::kExitFailure) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  char dir[] = "/tmp/varotable_fuzzer.XXXXXX";
  if (mkdtemp(dir) == NULL) abort();
  g_dir = dir;
  g_path = g_dir + "/table";
  g_null = fopen("/dev/null", "w");
  if (g_null == NULL) abort();
  atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(g_path.c_str(), "wb");
  if (f == NULL) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  Run("info", NULL);
  Run("index", NULL);
  Run("verify", NULL);
  Run("scan", "k00150");
  return 0;
}
