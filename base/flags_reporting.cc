#include "base/flags_reporting.h"

#include "base/flags.h"
#include "base/flags_internal.h"

namespace base {

uint32 ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags) {
  return flags_internal::ParseCommandLineFlagsInternal(argc, argv, remove_flags, true);
}

void HandleCommandLineHelpFlags() {}

}  // namespace base
