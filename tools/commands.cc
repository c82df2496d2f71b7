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
  const char* summary;
  CommandFunction run;
};

const CommandEntry kCommands[] = {
    {"build", "OUT [INPUT]", 1, 2, "build a table from KEY<TAB>VALUE lines (stdin: - or none)",
     &BuildCommand},
    {"get", "TABLE KEY...", 2, -1, "look keys up; exit status 1 when one is absent",
     &GetCommand},
    {"scan", "TABLE", 1, 1, "print entries in key order", &ScanCommand},
    {"meta", "TABLE", 1, 1, "print the user metadata", &MetaCommand},
    {"info", "TABLE", 1, 1, "print sizes, codec, counts and block sizes", &InfoCommand},
    {"index", "TABLE", 1, 1, "print the block index", &IndexCommand},
    {"verify", "TABLE", 1, 1, "read and check every block; exit status 1 when damaged",
     &VerifyCommand},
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
      progress(false) {}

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
      "Exit status: 0 success, 1 failed operation, 2 wrong usage.";
  return text;
}

int RunCommand(const std::vector<std::string>& args, const ToolOptions& options, FILE* out,
               FILE* err) {
  if (args.empty()) {
    return Report(err, kExitUsage, "no command given (commands: build, get, scan, meta, "
                                   "info, index, verify; see --help)");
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
  if (!ParseTextFormat(options.format, &context.format)) {
    return Report(err, kExitUsage, "unknown --format '%s' (text or hex)",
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
