// varotable: the command-line tool over the table library. The commands are
// in tools/commands.h; this file defines the tool's flags and hands them
// over. The command line is parsed by the library's flag parser, so
// --flagfile, --v and the other library flags work as in every program that
// uses the library; --help is the tool's own (its commands and the flags of
// this file), --helpfull the library's listing of every flag.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/flags.h"
#include "base/flags_reporting.h"
#include "base/logging.h"
#include "file/sstable/internal/in_memory_sstable.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/internal/table_writer.h"
#include "tools/commands.h"
#include "tools/progress.h"

DEFINE_string(compression, "snappy", "build: data block codec: none, zlib, gzip, lzo or snappy");
DEFINE_int64(block_size, 65536, "build: a data block is closed once it holds this many "
                                "uncompressed bytes");
DEFINE_bool(checksums, true, "build: store a CRC-32C of every data block, checked by readers");
DEFINE_int32(filter_bits, 10, "build: bits per key of the key filter; 0 writes none");
DEFINE_string(meta_file, "", "build: file of KEY<TAB>VALUE lines stored as user metadata");
DEFINE_string(format, "text", "form of keys and values: text (escaped) or hex; json: get and "
                               "scan one object per line, info, index, meta, verify, count "
                               "one document");
DEFINE_string(from, "", "scan: first key to show (inclusive); empty: from the first entry");
DEFINE_string(to, "", "scan: key to stop before (exclusive); empty: to the last entry");
DEFINE_int64(limit, 0, "scan: show at most this many entries; 0: all");
DEFINE_bool(reverse, false, "scan: in descending key order");
DEFINE_bool(sorted, false, "build: the input is in ascending key order (checked); streamed "
                           "with one block in memory");
DEFINE_string(memory, "512M", "build, merge: memory budget of the sort (K, M, G; at least "
                              "4K); a larger input is sorted externally");
DEFINE_string(tmp_dir, "", "build, merge: directory for intermediate tables; empty: the "
                           "output's directory");
DEFINE_int64(threads, 0, "build: the build's thread budget, for reading and parsing an input "
                         "that is a regular file (byte ranges cut at line boundaries), sorting, "
                         "writing shards and compressing; 1: all on one thread; 0: one per "
                         "core (a --sorted build then reads on one)");
DEFINE_int64(shards, 0, "build, merge: write this many shard tables OUT-NNNNN-of-MMMMM "
                        "(1 to 100000); unset: one table");
DEFINE_string(sharding_policy, "FingerprintSharding",
              "build, merge: policy placing keys in shards: FingerprintSharding, "
              "DocIDSharding, DocIDRangeSharding, SerowWordIDSharding or KeyRangeSharding "
              "(contiguous key ranges chosen from the data)");
DEFINE_bool(allow_empty_shards, false, "build, merge: write the shards that receive entries "
                                       "when some receive none");
DEFINE_bool(allow_incomplete_set, false,
            "get, scan, meta, info, index, count, merge: read a set of shards that is not "
            "whole (a shard missing, foreign, duplicated or misnamed), after a warning");
DEFINE_bool(in_memory, false, "get, scan: load the whole table into memory first");

namespace {

// The library logs its load-time registrations at INFO, which a user of the
// tool has no use for. This runs before every ordinary static initialiser
// (a prioritised constructor), so those lines are dropped; main lets INFO
// through again when --v asks for verbose output.
__attribute__((constructor(101))) void QuietLoadTimeLogging() {
  logging::SetMinLogLevel(logging::LOG_WARNING);
}

// Flag errors are wrong usage (status 2); help output ends with 0.
void ExitAfterFlags(int status) { exit(status == 0 ? varotable::kExitOk : varotable::kExitUsage); }

// The name of the flag that word (one command-line word before "--") sets,
// or "" when word is not a flag. *takes_next: the flag's value may be the
// next word.
std::string FlagName(const char* word, bool* takes_next) {
  *takes_next = false;
  if (word[0] != '-' || word[1] == '\0') return "";  // "-" is standard input
  const char* name = word + (word[1] == '-' ? 2 : 1);
  const char* equals = strchr(name, '=');
  std::string flag = equals == nullptr ? std::string(name) : std::string(name, equals);
  base::CommandLineFlagInfo info;
  if (base::GetCommandLineFlagInfo(flag.c_str(), &info)) {
    *takes_next = equals == nullptr && info.type != "bool";
    return flag;
  }
  // --noFLAG clears a boolean flag.
  if (flag.compare(0, 2, "no") == 0 && base::GetCommandLineFlagInfo(flag.c_str() + 2, &info) &&
      info.type == "bool") {
    return flag.substr(2);
  }
  return flag;
}

// A word the flag parser would refuse as an unknown flag is reported here,
// with the known flag nearest to it, before anything else happens.
void CheckFlagNames(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    bool takes_next = false;
    const std::string name = FlagName(argv[i], &takes_next);
    if (name.empty()) continue;
    base::CommandLineFlagInfo info;
    if (base::GetCommandLineFlagInfo(name.c_str(), &info)) {
      if (takes_next) ++i;
      continue;
    }
    const std::string nearest = varotable::NearestFlag(name);
    if (nearest.empty()) {
      fprintf(stderr, "varotable: unknown flag --%s (see --help)\n", name.c_str());
    } else {
      fprintf(stderr, "varotable: unknown flag --%s; did you mean --%s?\n", name.c_str(),
              nearest.c_str());
    }
    exit(varotable::kExitUsage);
  }
}

// Acts on the help flags after the parse: --help is the tool's own (its
// commands and options, or one command's), --helpfull every flag of the
// library too, --version the library's version; the other help flags as
// the library handles them. Ends the process when one asked for output.
void HandleHelpFlags(const char* argv0, int argc, char** argv) {
  if (FLAGS_help) {
    std::string text;
    if (argc < 2 || !varotable::CommandHelp(argv[1], &text)) text = varotable::ToolHelp();
    fputs(text.c_str(), stdout);
    exit(varotable::kExitOk);
  }
  if (FLAGS_helpfull) {
    base::ShowUsageWithFlags(argv0);
    exit(varotable::kExitOk);
  }
  if (FLAGS_version) {
    printf("varotable %s\n", varotable::VersionText().c_str());
    exit(varotable::kExitOk);
  }
  base::HandleCommandLineHelpFlags();
}

// Commands that read their tables once from start to end gain nothing from
// a block cache or a mapping of the files: both would only grow with the
// data (a cache of 128 blocks per table, every mapped page resident).
// Unless the user chose otherwise, they keep two blocks per table and read
// with pread, so their memory is set by the block size and the table count.
void ReadSequentially(int argc, char** argv) {
  if (argc < 2) return;
  const std::string command = argv[1];
  if (command != "scan" && command != "verify" && command != "count" && command != "merge") {
    return;
  }
  if (base::GetCommandLineFlagInfoOrDie("on_disk_sstable_block_cache").is_default) {
    FLAGS_on_disk_sstable_block_cache = 2;
  }
  if (base::GetCommandLineFlagInfoOrDie("on_disk_sstable_mmap").is_default) {
    FLAGS_on_disk_sstable_mmap = false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::commandlineflags_exitfunc = &ExitAfterFlags;
  base::SetUsageMessage(varotable::UsageText());
  // Words after "--" are operands (keys that begin with '-'), kept in order
  // after the others; the flag parser sees only the words before it.
  int operands = argc;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      operands = i;
      break;
    }
  }
  char** rest = argv + operands;
  int rest_count = argc - operands;
  int flag_argc = operands;
  CheckFlagNames(flag_argc, argv);
  // A command-line program may start threads inside the library, which a
  // library caller gets only on request: blocks compressed and written
  // beside the cutting, in-memory tables loaded on two threads.
  // (The writer thread's default changes, not its value: a build can still
  // tell whether it was asked for.)
  base::SetCommandLineOptionWithMode("sstable_writer_thread", "true", base::SET_FLAGS_DEFAULT);
  FLAGS_in_memory_sstable_parallel_load = true;
  const char* argv0 = argv[0];
  base::ParseCommandLineNonHelpFlags(&flag_argc, &argv, true);
  HandleHelpFlags(argv0, flag_argc, argv);
  ReadSequentially(flag_argc, argv);
  if (FLAGS_v >= 0) logging::SetMinLogLevel(logging::LOG_INFO);

  varotable::ToolOptions options;
  options.compression = FLAGS_compression;
  options.block_size = FLAGS_block_size;
  options.meta_file = FLAGS_meta_file;
  options.checksums = FLAGS_checksums;
  options.filter_bits = FLAGS_filter_bits;
  options.format = FLAGS_format;
  options.from = FLAGS_from;
  options.to = FLAGS_to;
  options.limit = FLAGS_limit;
  options.reverse = FLAGS_reverse;
  options.in_memory = FLAGS_in_memory;
  options.sorted = FLAGS_sorted;
  options.memory = FLAGS_memory;
  options.tmp_dir = FLAGS_tmp_dir;
  options.threads = FLAGS_threads;
  // An explicit --shards=0 is a bad count, not "one table".
  options.shards = base::GetCommandLineFlagInfoOrDie("shards").is_default ? -1 : FLAGS_shards;
  options.sharding_policy = FLAGS_sharding_policy;
  options.allow_empty_shards = FLAGS_allow_empty_shards;
  options.allow_incomplete_set = FLAGS_allow_incomplete_set;
  options.progress = varotable::Progress::WantedOn(stderr);

  std::vector<std::string> args(argv + 1, argv + flag_argc);
  if (rest_count > 0) args.insert(args.end(), rest + 1, rest + rest_count);
  return varotable::RunCommand(args, options, stdout, stderr);
}
