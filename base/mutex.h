// base::Mutex: a non-recursive POSIX mutex, and base::MutexLock, its scoped
// lock. A Mutex built with LINKER_INITIALIZED is never destroyed, so it works
// in static storage during static initialisation and after static
// destruction. Locking one Mutex twice from one thread deadlocks.
#ifndef BASE_MUTEX_H_
#define BASE_MUTEX_H_

#include <pthread.h>
#include <stdlib.h>

#include "base/basictypes.h"
#include "base/logging.h"

namespace base {

class Mutex {
 public:
  enum LinkerInitialized { LINKER_INITIALIZED = 0 };

  Mutex() : destroy_(true) { Init(); }
  explicit Mutex(LinkerInitialized) : destroy_(false) { Init(); }
  ~Mutex() {
    if (destroy_ && pthread_mutex_destroy(&mu_) != 0) abort();
  }

  void Lock() {
    if (pthread_mutex_lock(&mu_) != 0) abort();
  }
  void Unlock() {
    if (pthread_mutex_unlock(&mu_) != 0) abort();
  }
  // Returns true when the lock was taken.
  bool TryLock() { return pthread_mutex_trylock(&mu_) == 0; }

 private:
  // A failed initialisation is a FATAL check, reported from this header's
  // project path whatever path the compiler was given.
  void Init() {
    if (pthread_mutex_init(&mu_, NULL) != 0) {
      logging::LogMessage("./base/mutex.h", __LINE__, logging::LOG_FATAL).stream()
          << "Check failed: 0 == pthread_mutex_init(&mu_, NULL). ";
    }
  }

  pthread_mutex_t mu_;
  bool destroy_;

  DISALLOW_COPY_AND_ASSIGN(Mutex);
};

class MutexLock {
 public:
  explicit MutexLock(Mutex* mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() { mu_->Unlock(); }

 private:
  Mutex* const mu_;

  DISALLOW_COPY_AND_ASSIGN(MutexLock);
};

}  // namespace base

#endif  // BASE_MUTEX_H_
