// Help, version and dump output of the flag registry (base/flags.h).
#ifndef BASE_FLAGS_REPORTING_H_
#define BASE_FLAGS_REPORTING_H_

#include "base/basictypes.h"

namespace base {

uint32 ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags);
void HandleCommandLineHelpFlags();

}  // namespace base

#endif  // BASE_FLAGS_REPORTING_H_
