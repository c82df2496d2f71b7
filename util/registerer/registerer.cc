#include "util/registerer/registerer.h"

#include "base/logging.h"

namespace registerer {

BaseClassMap& global_factory_map() {
  // Leaked on purpose: registrations run from load-time constructors and
  // lookups may come from other objects' destructors at exit.
  static BaseClassMap* map = new BaseClassMap();
  return *map;
}

bool RegisterFactory(const std::string& base_name, const std::string& name,
                     ObjectFactory* factory) {
  FactoryMap& factories = global_factory_map()[base_name];
  if (factories.find(name) != factories.end()) {
    LOG(ERROR) << "register instance " << name << " fail.";
    delete factory;
    return false;
  }
  {
    // Registrations run while the library is loaded, before a program can
    // route the library's lines: the line waits for the program's log sink
    // rather than appearing on the standard error of every program.
    logging::ScopedHoldForSink hold;
    LOG(INFO) << "register instance " << name << " suc.";
  }
  factories[name] = factory;
  return true;
}

namespace {

// Lookups never insert: they run without a lock from any thread, so they
// must not modify the maps.
const FactoryMap* FindBase(const std::string& base_name) {
  const BaseClassMap& bases = global_factory_map();
  BaseClassMap::const_iterator it = bases.find(base_name);
  return it == bases.end() ? NULL : &it->second;
}

}  // namespace

ObjectFactory* GetFactory(const std::string& base_name, const std::string& name) {
  const FactoryMap* factories = FindBase(base_name);
  if (factories != NULL) {
    FactoryMap::const_iterator it = factories->find(name);
    if (it != factories->end()) return it->second;
  }
  LOG(ERROR) << "Get instance " << name << " failed.";
  return NULL;
}

std::string GetUniqFactoryName(const std::string& base_name) {
  const FactoryMap* factories = FindBase(base_name);
  const size_t count = factories == NULL ? 0 : factories->size();
  if (count != 1) {
    LOG(ERROR) << "Get unique instance of " << base_name << " failed: " << count
               << " registered.";
    return std::string();
  }
  return factories->begin()->first;
}

bool IsRegistered(const std::string& base_name, const std::string& name) {
  const FactoryMap* factories = FindBase(base_name);
  return factories != NULL && factories->count(name) != 0;
}

}  // namespace registerer
