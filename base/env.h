// Build information of the program: a process-wide map from key to value
// (for example "target", the program's executable), filled by the program
// and shown by the version and flag-dump output of base/flags_reporting.h.
// The library itself sets no entry.
//
// Thread safety: the map has its own lock; all functions may be called from
// any thread.
#ifndef BASE_ENV_H_
#define BASE_ENV_H_

#include <string>
#include <utility>
#include <vector>

#include "base/flags.h"

DECLARE_bool(is_unit_test);

namespace base {

// Sets (or replaces) the entry for key.
void SetBuildingEnv(const std::string& key, const std::string& value);

// Whether key has an entry; if so, *value gets a copy of it.
bool GetBuildingEnv(const std::string& key, std::string* value);

// Clears *vec and fills it with every entry in key order.
void ListBuildingEnvs(std::vector<std::pair<std::string, std::string> >* vec);

// The value of the flag is_unit_test.
bool is_unit_test();

}  // namespace base

#endif  // BASE_ENV_H_
