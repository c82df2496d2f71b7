#include "tools/command_util.h"

namespace varotable {

int MergeCommand(const CommandContext& context, const std::vector<std::string>& args) {
  return Report(context.err, kExitUsage, "merge: not yet");
}

}  // namespace varotable
