// base::AtExitManager: a stack of callbacks run when the manager is destroyed,
// a scoped replacement for atexit() with a defined order.
//
// A program creates one manager, normally as the first local object of main:
//
//   int main(int argc, char** argv) {
//     base::AtExitManager exit_manager;
//     ...
//   }
//
// Callbacks registered with RegisterCallback (for example by Singleton, to
// destroy its instance) run in the reverse order of registration when the
// manager is destroyed or ProcessCallbacksNow is called, each exactly once.
// A shadow manager (AtExitManager(true)) hides the current one until it is
// destroyed; tests use it to run a group of callbacks early.
//
// Misuse is a FATAL check: a second non-shadow manager, registering or
// processing with no manager, destroying a manager that is not the current
// one, or a null callback.
//
// Thread safety: RegisterCallback may be called from any thread; registration
// and processing are serialised by the manager's mutex. Callbacks run on the
// thread that processes them, without that mutex held, so a callback may
// register further callbacks (they run before the older ones that remain).
// Creating and destroying managers is not synchronised and belongs to one
// thread (normally main).
#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include <stack>

#include "base/basictypes.h"
#include "base/mutex.h"

namespace base {

class AtExitManager {
 public:
  typedef void (*AtExitCallbackType)(void*);

  // Becomes the current manager; no manager may exist yet.
  AtExitManager();
  // Becomes the current manager; with shadow false no manager may exist yet.
  explicit AtExitManager(bool shadow);
  // Runs this manager's callbacks and makes the previous manager current.
  ~AtExitManager();

  // Pushes (func, param) on the current manager's stack.
  static void RegisterCallback(AtExitCallbackType func, void* param);

  // Runs and removes the current manager's callbacks, newest first.
  static void ProcessCallbacksNow();

 private:
  struct CallbackAndParam {
    CallbackAndParam(AtExitCallbackType func, void* param) : func_(func), param_(param) {}
    AtExitCallbackType func_;
    void* param_;
  };

  // Runs and removes this manager's callbacks, newest first.
  void RunCallbacks();

  Mutex mu_;
  std::stack<CallbackAndParam> stack_;
  AtExitManager* next_manager_;  // the manager this one shadows, or null

  DISALLOW_COPY_AND_ASSIGN(AtExitManager);
};

}  // namespace base

#endif  // BASE_AT_EXIT_H_
