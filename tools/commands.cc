/*
 * Holds the table of commands and the texts built from it: usage, general help, per-command help,
 * flag suggestions and the dispatcher. RunCommand handles "help" first. For anything else it looks
 * the name up in kCommands, checks the argument count against the row's bounds and --format
 * against its json field, builds a CommandContext and calls the row's function. Flag listings come
 * from the flags whose definitions live in the tool's main file. Each command's listing is
 * filtered by the command list at the start of each flag's description. After a command the output
 * is flushed, and a write error turns the status into a failure.
 */
#include "tools/commands.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "base/flags.h"
#include "base/string_util.h"
#include "file/sstable/public/table_c.h"
#include "tools/command_util.h"

namespace varotable {

namespace {

// One row per command: adding a command is a row here and its function.
struct CommandEntry {
  const char* name;
  const char* arguments;
  // Bounds on the arguments after the command name, e.g. get's 2 and -1 require TABLES and at
  // least one KEY, with no maximum.
  int min_args;
  int max_args;  // -1: no upper bound
  bool json;     // takes --format=json
  const char* summary;
  const char* example;
  CommandFunction run;
};

// UsageText lists the commands in this order; FindCommand returns the first row whose name
// matches.
const CommandEntry kCommands[] = {
    {"build", "OUT [INPUT...]", 1, -1, false,
     "build a table from KEY<TAB>VALUE lines of the inputs in turn (stdin: - or none)",
     "varotable build --compression=zlib out.sst a.tsv b.tsv", &BuildCommand},
    {"get", "TABLES KEY...", 2, -1, true, "look keys up; exit status 1 when one is absent",
     "varotable get out.sst user42 user43 --format=json", &GetCommand},
    {"scan", "TABLES", 1, 1, true, "print entries in key order",
     "varotable scan out.sst --from=user1 --limit=10", &ScanCommand},
    {"meta", "TABLES", 1, 1, true, "print the user metadata", "varotable meta out.sst",
     &MetaCommand},
    {"info", "TABLES", 1, 1, true, "print sizes, codec, counts, checksums, filter, block sizes",
     "varotable info 'out-*-of-00016' --format=json", &InfoCommand},
    {"index", "TABLES", 1, 1, true, "print the block index", "varotable index out.sst",
     &IndexCommand},
    {"verify", "TABLES", 1, 1, true, "read and check every block (and a set's shards); exit "
     "status 1 when damaged", "varotable verify 'out-*-of-00016'", &VerifyCommand},
    {"count", "TABLES", 1, 1, true, "print the exact number of entries",
     "varotable count a.sst,b.sst", &CountCommand},
    {"merge", "OUT TABLES", 2, 2, false, "merge tables into one (or --shards), duplicates kept",
     "varotable merge all.sst 'part-*.sst'", &MergeCommand},
    {"clean", "DIR", 1, 1, false, "remove temporary directories that killed builds left in DIR",
     "varotable clean /data/tables", &CleanCommand},
};

const size_t kNumCommands = sizeof(kCommands) / sizeof(kCommands[0]);

// A linear search returning null for an unknown name, which FlagIsFor also uses to tell a command
// list from ordinary description text.
const CommandEntry* FindCommand(const std::string& name) {
  for (size_t i = 0; i < kNumCommands; ++i) {
    if (name == kCommands[i].name) return &kCommands[i];
  }
  return NULL;
}

// The flags the tool defines (in its main), in name order.
std::vector<base::CommandLineFlagInfo> ToolFlags() {
  // The tool's flags are told from the library's by the name of the file that defines them, which
  // must contain "varotable_main.".
  std::vector<base::CommandLineFlagInfo> all, mine;
  base::GetAllFlags(&all);
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].filename.find("varotable_main.") != std::string::npos) mine.push_back(all[i]);
  }
  std::sort(mine.begin(), mine.end(),
            [](const base::CommandLineFlagInfo& a, const base::CommandLineFlagInfo& b) {
              return a.name < b.name;
            });
  return mine;
}

// Whether the flag's help names command before its first ':' ("build,
// merge: ..."); help without such a list is for every command.
bool FlagIsFor(const base::CommandLineFlagInfo& flag, const std::string& command) {
  // Only the text before the first colon counts, e.g. "build, merge: ..." is for build and merge
  // only, while "bytes: ..." is for every command, because "bytes" is no command.
  const size_t colon = flag.description.find(':');
  if (colon == std::string::npos) return true;
  std::vector<std::string> names;
  SplitString(flag.description.substr(0, colon), ',', &names);
  bool any_command = false, named = false;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string name;
    TrimWhitespaceASCII(names[i], TRIM_ALL, &name);
    if (FindCommand(name) == NULL) return true;  // not a list of commands
    any_command = true;
    if (name == command) named = true;
  }
  return !any_command || named;
}

void AppendFlagLine(const base::CommandLineFlagInfo& flag, std::string* text) {
  std::string call = "--" + flag.name;
  // A bool flag whose default is false is shown bare, as --name; any other flag shows =default,
  // with an empty default written as '' so that it is visible.
  if (flag.type != "bool" || flag.default_value != "false") {
    call += "=" + (flag.default_value.empty() ? std::string("''") : flag.default_value);
  }
  StringAppendF(text, "  %-26s %s\n", call.c_str(), flag.description.c_str());
}

// Edit distance (insertions, deletions, substitutions) between a and b.
size_t Distance(const std::string& a, const std::string& b) {
  // Keeps one row of the dynamic-programming table, with diagonal holding the previous row's value
  // at j-1 before it is overwritten. For example, Distance("trheads", "threads") is 2, two
  // substitutions, since a swap is not one operation.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1),
                        diagonal + (a[i - 1] == b[j - 1] ? 0 : 1));
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Padded by hand to the column where AppendFlagLine's "  %-26s " format starts each description.
const char kGeneralOptions[] =
    "  --flagfile=FILE            read flags from FILE, one per line\n"
    "  --v=N                      the library's verbose log lines up to level N\n"
    "  --help                     this text; varotable help COMMAND or varotable COMMAND\n"
    "                             --help: one command\n"
    "  --helpfull                 every flag, the library's internal ones included\n"
    "  --version                  the version number\n";

}  // namespace

// threads 0 stands for the number of cores, as build's --threads check reports; limit 0 and shards
// -1 are the values the commands read as unset.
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
      threads(0),
      shards(-1),
      sharding_policy("FingerprintSharding"),
      allow_empty_shards(false),
      allow_incomplete_set(false) {}

std::string VersionText() {
  return StringPrintf("%d.%d.%d", VAROTABLE_VERSION_MAJOR, VAROTABLE_VERSION_MINOR,
                      VAROTABLE_VERSION_PATCH);
}

std::string ToolHelp() {
  std::string text = UsageText();
  text += "\n\noptions:\n";
  const std::vector<base::CommandLineFlagInfo> flags = ToolFlags();
  for (size_t i = 0; i < flags.size(); ++i) AppendFlagLine(flags[i], &text);
  text += kGeneralOptions;
  return text;
}

bool CommandHelp(const std::string& name, std::string* text) {
  const CommandEntry* entry = FindCommand(name);
  if (entry == NULL) return false;
  *text = StringPrintf("usage: varotable %s %s [FLAGS]\n\n%s\n\noptions:\n", entry->name,
                       entry->arguments, entry->summary);
  const std::vector<base::CommandLineFlagInfo> flags = ToolFlags();
  for (size_t i = 0; i < flags.size(); ++i) {
    // --format is listed only for commands that take JSON, and for build, which decodes its input
    // lines in the text form --format selects.
    if (flags[i].name == "format" && !entry->json && name != "build") continue;
    if (FlagIsFor(flags[i], name)) AppendFlagLine(flags[i], text);
  }
  StringAppendF(text, "\nexample:\n  %s\n", entry->example);
  return true;
}

std::string NearestFlag(const std::string& name) {
  std::vector<base::CommandLineFlagInfo> all;
  base::GetAllFlags(&all);
  std::string best;
  // A name is suggested only within max(2, size/3) edits. For "treads" (6 characters) the bound is
  // 3, so at most 2 edits; "" is returned when nothing is that close.
  size_t best_distance = std::max<size_t>(2, name.size() / 3) + 1;
  // The tool's own flags first: at equal distance they win.
  std::vector<base::CommandLineFlagInfo> flags = ToolFlags();
  flags.insert(flags.end(), all.begin(), all.end());
  for (size_t i = 0; i < flags.size(); ++i) {
    const size_t distance = Distance(name, flags[i].name);
    // Tool flags also appear again in all, and the strict < keeps the first flag found at a given
    // distance, which is the tool's own.
    if (distance < best_distance) {
      best_distance = distance;
      best = flags[i].name;
    }
  }
  return best;
}

std::string UsageText() {
  std::string text =
      "sorted string table tool\n\nusage: varotable COMMAND [ARGS] [FLAGS]\n\ncommands:\n";
  for (size_t i = 0; i < kNumCommands; ++i) {
    std::string call = StringPrintf("%s %s", kCommands[i].name, kCommands[i].arguments);
    StringAppendF(&text, "  %-24s %s\n", call.c_str(), kCommands[i].summary);
  }
  text +=
      "\nKeys and values are written KEY<TAB>VALUE, one entry per line, with tab, newline,\n"
      "backslash and other non-printable bytes escaped as \\t, \\n, \\\\ and \\xHH\n"
      "(--format=hex: both fields in hexadecimal). Keys given as arguments use the\n"
      "same form; put -- before a key that starts with '-'.\n"
      "TABLES is one table, a comma-separated list, or patterns (out-*-of-00016),\n"
      "read as one merged table; a set of shards must be whole (every shard there once,\n"
      "of one set, under its own name) unless --allow_incomplete_set.\n"
      "--format=json: get and scan write one JSON object per line, info, index, meta,\n"
      "verify and count one JSON document.\n"
      "Exit status: 0 success, 1 failed operation, 2 wrong usage.";
  return text;
}

int RunCommand(const std::vector<std::string>& args, const ToolOptions& options, FILE* out,
               FILE* err) {
  if (args.empty()) {
    return Report(err, kExitUsage, "no command given (commands: build, get, scan, meta, "
                                   "info, index, verify, count, merge, clean; see --help)");
  }
  if (args[0] == "help") {
    std::string text;
    if (args.size() == 1) {
      text = ToolHelp();
    } else if (args.size() > 2 || !CommandHelp(args[1], &text)) {
      return Report(err, kExitUsage, "usage: varotable help [COMMAND] (commands: build, get, "
                                     "scan, meta, info, index, verify, count, merge, clean)");
    }
    fputs(text.c_str(), out);
    FlushOutput(out);
    // The help path returns before the general write check at the end, so it checks its own output
    // here.
    return ferror(out) ? Report(err, kExitFailure, "write error") : kExitOk;
  }
  const CommandEntry* entry = FindCommand(args[0]);
  if (entry == NULL) {
    return Report(err, kExitUsage, "unknown command '%s' (see --help)", args[0].c_str());
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  int count = static_cast<int>(rest.size());
  // A negative max_args means no upper bound, e.g. scan (1, 1) refuses a second table, while build
  // (1, -1) takes any number of inputs.
  if (count < entry->min_args || (entry->max_args >= 0 && count > entry->max_args)) {
    return Report(err, kExitUsage, "usage: varotable %s %s (see varotable help %s)", entry->name,
                  entry->arguments, entry->name);
  }
  CommandContext context;
  context.command = entry->name;
  context.options = &options;
  context.out = out;
  context.err = err;
  context.json = options.format == "json";
  if (context.json && !entry->json) {
    return Report(err, kExitUsage,
                  "--format=json is for get, scan, info, index, meta, verify and count");
  }
  // JSON output still writes keys and values as escaped text inside its strings, so it parses as
  // "text"; any other value must name a known text form.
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
    // OutputError has an errno only if a failure went through WriteLine or FlushOutput; output
    // written another way can set ferror with none recorded, which gives the bare message.
    status = error != 0 ? Report(err, kExitFailure, "write error: %s", strerror(error))
                        : Report(err, kExitFailure, "write error");
  }
  return status;
}

}  // namespace varotable
