// varotable verify TABLE: reads and checks every block (see
// tools/table_verifier.h). Prints one line per problem, or one line saying
// the table is sound.

#include <string>
#include <vector>

#include "tools/command_util.h"
#include "tools/progress.h"
#include "tools/table_verifier.h"

namespace varotable {

namespace {

// Enough to see what is wrong without flooding the terminal.
const size_t kMaxProblems = 100;

}  // namespace

int VerifyCommand(const CommandContext& context, const std::vector<std::string>& args) {
  const std::string& path = args[0];
  VerifyResult result;
  {
    QuietLibraryLog quiet;
    Progress progress(context.err, "verify: " + path, context.options->progress);
    VerifyTable(path, &progress, kMaxProblems, &result);
  }
  if (result.problems.empty()) {
    fprintf(context.out, "%s: OK, %lld entries in %lld blocks", path.c_str(),
            static_cast<long long>(result.entries + result.empty_entries),
            static_cast<long long>(result.blocks));
    if (result.empty_entries > 0) {
      fprintf(context.out, " (the count includes %lld %s with an empty key and value, "
              "which no block stores)",
              static_cast<long long>(result.empty_entries),
              result.empty_entries == 1 ? "entry" : "entries");
    }
    if (!result.has_checksums) fputs(", no block checksums to check", context.out);
    fputc('\n', context.out);
    FlushOutput(context.out);
    return kExitOk;
  }
  for (size_t i = 0; i < result.problems.size(); ++i) {
    fprintf(context.out, "%s: %s\n", path.c_str(), result.problems[i].c_str());
  }
  FlushOutput(context.out);
  return Report(context.err, kExitFailure, "%s is damaged", path.c_str());
}

}  // namespace varotable
