#include "base/at_exit.h"

#include "base/logging.h"

namespace base {

// The current manager; the others are reached through next_manager_.
static AtExitManager* g_top_manager = NULL;

AtExitManager::AtExitManager() : next_manager_(g_top_manager) {
  CHECK(!g_top_manager);
  g_top_manager = this;
}

AtExitManager::AtExitManager(bool shadow) : next_manager_(g_top_manager) {
  CHECK(shadow || !g_top_manager);
  g_top_manager = this;
}

AtExitManager::~AtExitManager() {
  if (!g_top_manager) {
    CHECK(false) << "Tried to ~AtExitManager without an AtExitManager";
    return;
  }
  CHECK(g_top_manager == this);
  RunCallbacks();
  if (g_top_manager == this) {
    g_top_manager = next_manager_;
    return;
  }
  // Only reached when an assert handler let the check above return: unlink
  // this manager so that no pointer to it is left behind.
  for (AtExitManager* m = g_top_manager; m != NULL; m = m->next_manager_) {
    if (m->next_manager_ == this) {
      m->next_manager_ = next_manager_;
      break;
    }
  }
}

// static
void AtExitManager::RegisterCallback(AtExitCallbackType func, void* param) {
  if (!g_top_manager) {
    CHECK(false) << "Tried to RegisterCallback without an AtExitManager";
    return;
  }
  CHECK(func);
  if (!func) return;
  MutexLock lock(&g_top_manager->mu_);
  g_top_manager->stack_.push(CallbackAndParam(func, param));
}

// static
void AtExitManager::ProcessCallbacksNow() {
  if (!g_top_manager) {
    CHECK(false) << "Tried to ProcessCallbacksNow without an AtExitManager";
    return;
  }
  g_top_manager->RunCallbacks();
}

void AtExitManager::RunCallbacks() {
  // Each callback is popped under the mutex and called without it, so a
  // callback that registers another (a singleton's destructor reaching a
  // second singleton) does not deadlock.
  while (true) {
    CallbackAndParam callback(NULL, NULL);
    {
      MutexLock lock(&mu_);
      if (stack_.empty()) return;
      callback = stack_.top();
      stack_.pop();
    }
    callback.func_(callback.param_);
  }
}

}  // namespace base
