#include "tools/commands.h"

#include <errno.h>
#include <string.h>

#include "base/string_util.h"
#include "tools/command_util.h"

namespace varotable {

namespace {

// One row per command: adding a command is a row here and its function.
struct CommandEntry {
  const char* name;
  const char* arguments;
  int min_args;
  int max_args;  // -1: no upper bound
  bool json;     // takes --format=json
  const char* summary;
  CommandFunction run;
};

const CommandEntry kCommands[] = {
    {"build", "OUT [INPUT]", 1, 2, false, "build a table from KEY<TAB>VALUE lines (stdin: - or none)",
     &BuildCommand},
    {"get", "TABLES KEY...", 2, -1, false, "look keys up; exit status 1 when one is absent",
     &GetCommand},
    {"scan", "TABLES", 1, 1, false, "print entries in key order", &ScanCommand},
    {"meta", "TABLES", 1, 1, true, "print the user metadata", &MetaCommand},
    {"info", "TABLES", 1, 1, true, "print sizes, codec, counts and block sizes", &InfoCommand},
    {"index", "TABLES", 1, 1, true, "print the block index", &IndexCommand},
    {"verify", "TABLES", 1, 1, true, "read and check every block (and a set's shards); exit "
     "status 1 when damaged", &VerifyCommand},
    {"count", "TABLES", 1, 1, true, "print the exact number of entries", &CountCommand},
    {"merge", "OUT TABLES", 2, 2, false, "merge tables into one (or --shards), duplicates kept",
     &MergeCommand},
    {"clean", "DIR", 1, 1, false, "remove temporary directories that killed builds left in DIR",
     &CleanCommand},
};

const size_t kNumCommands = sizeof(kCommands) / sizeof(kCommands[0]);

const CommandEntry* FindCommand(const std::string& name) {
  for (size_t i = 0; i < kNumCommands; ++i) {
    if (name == kCommands[i].name) return &kCommands[i];
  }
  return NULL;
}

}  // namespace

ToolOptions::ToolOptions()
    : compression("snappy"),
      block_size(65536),
      checksums(true),
      filter_bits(10),
      format("text"),
      limit(0),
      reverse(false),
      in_memory(false),
      progress(false),
      sorted(false),
      memory("512M"),
      shards(-1),
      sharding_policy("FingerprintSharding"),
      allow_empty_shards(false),
      allow_incomplete_set(false) {}

std::string UsageText() {
  std::string text = "sorted string table tool\n\nusage: varotable COMMAND [ARGS] [FLAGS]\n\n";
  for (size_t i = 0; i < kNumCommands; ++i) {
    std::string call = StringPrintf("%s %s", kCommands[i].name, kCommands[i].arguments);
    StringAppendF(&text, "  %-20s %s\n", call.c_str(), kCommands[i].summary);
  }
  text +=
      "\nKeys and values are written KEY<TAB>VALUE, one entry per line, with tab, newline,\n"
      "backslash and other non-printable bytes escaped as \\t, \\n, \\\\ and \\xHH\n"
      "(--format=hex: both fields in hexadecimal). Keys given as arguments use the\n"
      "same form; put -- before a key that starts with '-'.\n"
      "TABLES is one table, a comma-separated list, or patterns (out-*-of-00016),\n"
      "read as one merged table; a set of shards must be whole (every shard there once,\n"
      "of one set, under its own name) unless --allow_incomplete_set. --format=json: info, index, meta, verify and count\n"
      "write one JSON document.\n"
      "Exit status: 0 success, 1 failed operation, 2 wrong usage.";
  return text;
}

int RunCommand(const std::vector<std::string>& args, const ToolOptions& options, FILE* out,
               FILE* err) {
  if (args.empty()) {
    return Report(err, kExitUsage, "no command given (commands: build, get, scan, meta, "
                                   "info, index, verify, count, merge, clean; see --help)");
  }
  const CommandEntry* entry = FindCommand(args[0]);
  if (entry == NULL) {
    return Report(err, kExitUsage, "unknown command '%s' (see --help)", args[0].c_str());
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  int count = static_cast<int>(rest.size());
  if (count < entry->min_args || (entry->max_args >= 0 && count > entry->max_args)) {
    return Report(err, kExitUsage, "usage: varotable %s %s", entry->name, entry->arguments);
  }
  CommandContext context;
  context.options = &options;
  context.out = out;
  context.err = err;
  context.json = options.format == "json";
  if (context.json && !entry->json) {
    return Report(err, kExitUsage, "--format=json is for info, index, meta, verify and count");
  }
  if (!ParseTextFormat(context.json ? std::string("text") : options.format, &context.format)) {
    return Report(err, kExitUsage, "unknown --format '%s' (text, hex or json)",
                  options.format.c_str());
  }
  int status = entry->run(context, rest);
  // Output that did not arrive (a full disk, a closed pipe) is a failure,
  // not a success.
  FlushOutput(out);
  if (ferror(out)) {
    const int error = OutputError();
    status = error != 0 ? Report(err, kExitFailure, "write error: %s", strerror(error))
                        : Report(err, kExitFailure, "write error");
  }
  return status;
}

}  // namespace varotable
