// varotable verify TABLES: reads and checks every block of every table (see
// tools/table_verifier.h) and, for a set of shards, the set itself (see
// tools/set_verifier.h). Prints one line per problem, or one line saying the
// tables are sound.

#include <errno.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/string_util.h"
#include "tools/command_util.h"
#include "tools/json_writer.h"
#include "tools/progress.h"
#include "tools/set_verifier.h"
#include "tools/table_set.h"
#include "tools/table_verifier.h"

namespace varotable {

namespace {

// Enough to see what is wrong without flooding the terminal.
const size_t kMaxProblems = 100;

// The count shown adds empty_entries to the stored entries: 10 stored plus 2 counted-but-unstored
// entries prints "12 entries" followed by a note about the 2.
std::string OkLine(const std::string& path, const VerifyResult& result) {
  std::string line = StringPrintf("%s: OK, %lld entries in %lld blocks", path.c_str(),
                                  static_cast<long long>(result.entries + result.empty_entries),
                                  static_cast<long long>(result.blocks));
  if (result.empty_entries > 0) {
    StringAppendF(&line, " (the count includes %lld %s with an empty key and value, "
                  "which no block stores)",
                  static_cast<long long>(result.empty_entries),
                  result.empty_entries == 1 ? "entry" : "entries");
  }
  if (!result.has_checksums) line += ", no block checksums to check";
  return line;
}

// The top-level ok is the combined verdict, which includes set problems, while each table's ok
// reflects only its own problems. The top-level entries field sums every table's entries plus
// empty_entries.
void WriteJson(const CommandContext& context, const std::vector<std::string>& paths,
               const std::vector<VerifyResult>& results,
               const std::vector<std::string>& set_problems, bool ok) {
  JsonWriter json(context.out);
  json.BeginObject();
  json.Key("ok");
  json.Bool(ok);
  int64 entries = 0;
  json.Key("tables");
  json.BeginArray();
  for (size_t i = 0; i < paths.size(); ++i) {
    const VerifyResult& result = results[i];
    entries += result.entries + result.empty_entries;
    json.BeginObject();
    json.Key("path");
    json.String(paths[i]);
    json.Key("ok");
    json.Bool(result.problems.empty());
    json.Key("entries");
    json.Int(result.entries + result.empty_entries);
    json.Key("blocks");
    json.Int(result.blocks);
    json.Key("checksums");
    json.Bool(result.has_checksums);
    json.Key("problems");
    json.BeginArray();
    for (size_t j = 0; j < result.problems.size(); ++j) json.String(result.problems[j]);
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.Key("set_problems");
  json.BeginArray();
  for (size_t j = 0; j < set_problems.size(); ++j) json.String(set_problems[j]);
  json.EndArray();
  json.Key("entries");
  json.Int(entries);
  json.EndObject();
  json.End();
}

}  // namespace

// An ExpandTableSet failure is returned as it is, before any table is read.
int VerifyCommand(const CommandContext& context, const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  int expanded = ExpandTableSet(context, args[0], &paths);
  if (expanded != kExitOk) return expanded;
  std::vector<VerifyResult> results(paths.size());
  std::vector<std::string> set_problems;
  // A pattern or list is a set even when it names one table.
  const bool set = paths.size() > 1 || args[0].find_first_of(",*?[") != std::string::npos;
  bool ok = true;
  {
    QuietLibraryLog quiet;
    for (size_t i = 0; i < paths.size(); ++i) {
      // Each table gets its own Progress, labelled with its path, so the progress output names the
      // table being read.
      Progress progress(context.err, "verify: " + paths[i], context.options->progress);
      VerifyTable(paths[i], &progress, kMaxProblems, &results[i]);
      // A table with problems does not stop the loop: every table is checked, so one run reports
      // all of them.
      if (!results[i].problems.empty()) ok = false;
    }
    // Set-level checks run only for a set, after every table is checked, and share the same cap on
    // problems.
    if (set) VerifySet(paths, context.format, kMaxProblems, &set_problems);
  }
  if (!set_problems.empty()) ok = false;
  if (context.json) {
    WriteJson(context, paths, results, set_problems, ok);
  } else {
    for (size_t i = 0; i < paths.size(); ++i) {
      const VerifyResult& result = results[i];
      if (result.problems.empty()) {
        // OK lines appear only when every table and the set are sound. Once anything fails, sound
        // tables are not listed, leaving just the problem lines.
        if (ok) WriteLine(context.out, OkLine(paths[i], result));
        continue;
      }
      for (size_t j = 0; j < result.problems.size(); ++j) {
        WriteLine(context.out, paths[i] + ": " + result.problems[j]);
      }
    }
    for (size_t j = 0; j < set_problems.size(); ++j) {
      // The "set: " prefix keeps set-level problems apart from the per-table lines, which start
      // with a path.
      WriteLine(context.out, "set: " + set_problems[j]);
    }
  }
  FlushOutput(context.out);
  if (ok) return kExitOk;
  // A table that is not there is not damaged: the summary says which are
  // missing, and calls the set damaged only for the problems of the others.
  std::string missing;
  bool damaged = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Only ENOENT counts as missing. A path that access rejects for another reason is judged by
    // its problems alone.
    if (access(paths[i].c_str(), F_OK) != 0 && errno == ENOENT) {
      missing += (missing.empty() ? "" : ", ") + paths[i];
    } else if (!results[i].problems.empty()) {
      damaged = true;
    }
  }
  // For a single table a missing file takes precedence: "t.sst does not exist" rather than "t.sst
  // is damaged".
  if (!set) {
    return missing.empty() ? Report(context.err, kExitFailure, "%s is damaged", paths[0].c_str())
                           : Report(context.err, kExitFailure, "%s does not exist",
                                    missing.c_str());
  }
  if (missing.empty()) {
    return Report(context.err, kExitFailure, "table set %s is damaged", args[0].c_str());
  }
  // With a.sst missing and another table damaged, this prints "table set s* is damaged: a.sst does
  // not exist". With only missing tables, the " is damaged" part is left out.
  return Report(context.err, kExitFailure, "table set %s%s: %s does not exist", args[0].c_str(),
                damaged ? " is damaged" : "", missing.c_str());
}

}  // namespace varotable
