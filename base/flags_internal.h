// Glue between base/flags.cc and base/flags_reporting.cc; not for other
// callers.
#ifndef BASE_FLAGS_INTERNAL_H_
#define BASE_FLAGS_INTERNAL_H_

#include "base/basictypes.h"

namespace base {
namespace flags_internal {

// The command-line parse shared by ParseCommandLineNonHelpFlags and
// ParseCommandLineFlags; with handle_help_flags the help flags are acted on
// after the arguments have been rearranged and before validation.
uint32 ParseCommandLineFlagsInternal(int* argc, char*** argv, bool remove_flags,
                                     bool handle_help_flags);

// Deepest nesting of flag files and environment flags that a parse follows;
// a flag file that names itself would otherwise recurse without bound.
const int kMaxFlagfileDepth = 64;

}  // namespace flags_internal
}  // namespace base

#endif  // BASE_FLAGS_INTERNAL_H_
