#include "base/env.h"

#include <map>

#include "base/mutex.h"

DEFINE_bool(is_unit_test, false, "");

namespace base {

namespace {

typedef std::map<std::string, std::string> BuildingEnvMap;

// Made on first use and never destroyed, so that entries may be set from
// static initialisers of any file and read at exit.
Mutex* BuildingEnvLock() {
  static Mutex* const mu = new Mutex;
  return mu;
}

BuildingEnvMap* BuildingEnv() {
  static BuildingEnvMap* const g_building_env = new BuildingEnvMap;
  return g_building_env;
}

}  // namespace

void SetBuildingEnv(const std::string& key, const std::string& value) {
  MutexLock l(BuildingEnvLock());
  (*BuildingEnv())[key] = value;
}

bool GetBuildingEnv(const std::string& key, std::string* value) {
  MutexLock l(BuildingEnvLock());
  BuildingEnvMap::const_iterator it = BuildingEnv()->find(key);
  if (it == BuildingEnv()->end()) return false;
  *value = it->second;
  return true;
}

void ListBuildingEnvs(std::vector<std::pair<std::string, std::string> >* vec) {
  vec->clear();
  MutexLock l(BuildingEnvLock());
  for (BuildingEnvMap::const_iterator it = BuildingEnv()->begin();
       it != BuildingEnv()->end(); ++it) {
    vec->push_back(*it);
  }
}

bool is_unit_test() { return FLAGS_is_unit_test; }

}  // namespace base
