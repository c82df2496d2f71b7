// varotable clean DIR: removes the private temporary directories
// (".varotable-tmp-XXXXXX") in DIR that no live process owns, the ones a
// build killed outright (kill -9, a crash, a power cut) leaves behind, and
// prints one line per directory removed. Directories of builds still
// running are kept: their process holds their owner lock. Builds clean
// their own temporary and output directories this way before they start, so
// the command is for directories no build writes to again.

#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "file/sstable/internal/shard_set_commit.h"
#include "tools/command_util.h"

namespace varotable {

int CleanCommand(const CommandContext& context, const std::vector<std::string>& args) {
  const std::string& dir = args[0];
  // The reason a directory cannot be read, which the removal does not give.
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) {
    return Report(context.err, kExitFailure, "cannot read directory %s: %s", dir.c_str(),
                  strerror(errno));
  }
  closedir(handle);
  std::vector<std::string> removed;
  int count;
  {
    LibraryLogCapture capture(logging::LOG_ERROR);
    count = file::sstable::RemoveAbandonedTempDirs(dir, &removed);
    if (count < 0) {
      const std::string why = LibraryLogCapture::last();
      return Report(context.err, kExitFailure, "cannot clean %s%s%s", dir.c_str(),
                    why.empty() ? "" : ": ", why.c_str());
    }
  }
  for (size_t i = 0; i < removed.size(); ++i) WriteLine(context.out, "removed " + removed[i]);
  if (removed.empty()) WriteLine(context.out, "nothing to remove in " + dir);
  return kExitOk;
}

}  // namespace varotable
