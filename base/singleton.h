// Singleton<Type>: one lazily created, process-wide instance of Type,
// destroyed by the current base::AtExitManager.
//
//   Foo* foo = Singleton<Foo>::get();
//
// The first get() creates the instance with Traits::New() and, when
// Traits::kRegisterAtExit is true, registers its destruction with the current
// AtExitManager; with no manager that registration is a FATAL check. When the
// manager runs its callbacks the instance is deleted with Traits::Delete, and
// a later get() creates a fresh one. DifferentiatingType gives separate
// singletons of the same Type.
//
// Thread safety: get() may be called from any number of threads at once.
// Exactly one thread creates the instance; the others yield the processor
// until it is published and then see the fully built object. Traits::New must
// not call get() of the same singleton (it would wait for itself forever).
#ifndef BASE_SINGLETON_H_
#define BASE_SINGLETON_H_

#include <sched.h>
#include <stddef.h>

#include "base/at_exit.h"
#include "base/atomicops.h"

// How Singleton creates and destroys its instance.
template <typename Type>
struct DefaultSingletonTraits {
  // A new default-constructed object.
  static Type* New() { return new Type(); }
  // Deletes x; nothing for null.
  static void Delete(Type* x) { delete x; }
  // Whether the instance is deleted by the AtExitManager.
  static const bool kRegisterAtExit = true;
};

template <typename Type, typename Traits = DefaultSingletonTraits<Type>,
          typename DifferentiatingType = Type>
class Singleton {
 public:
  // The instance, created on first use. Null only if Traits::New returned
  // null (then the next call tries again).
  static Type* get() {
    // 0: no instance; 1: being created; otherwise the instance's address.
    static const base::subtle::AtomicWord kBeingCreatedMarker = 1;

    base::subtle::AtomicWord value = base::subtle::Acquire_Load(&instance_);
    if (value != 0 && value != kBeingCreatedMarker) {
      return reinterpret_cast<Type*>(value);
    }

    if (base::subtle::Acquire_CompareAndSwap(&instance_, 0, kBeingCreatedMarker) == 0) {
      Type* newval = Traits::New();
      base::subtle::Release_Store(&instance_,
                                  reinterpret_cast<base::subtle::AtomicWord>(newval));
      if (newval != NULL && Traits::kRegisterAtExit) {
        base::AtExitManager::RegisterCallback(OnExit, NULL);
      }
      return newval;
    }

    // Another thread is creating the instance: wait until it is published.
    while (true) {
      value = base::subtle::Acquire_Load(&instance_);
      if (value != kBeingCreatedMarker) break;
      sched_yield();
    }
    return reinterpret_cast<Type*>(value);
  }

  Type& operator*() { return *get(); }
  Type* operator->() { return get(); }

 private:
  // Deletes the instance and returns the singleton to "no instance".
  static void OnExit(void* /*unused*/) {
    Traits::Delete(reinterpret_cast<Type*>(
        base::subtle::NoBarrier_AtomicExchange(&instance_, 0)));
  }

  static base::subtle::AtomicWord instance_;
};

template <typename Type, typename Traits, typename DifferentiatingType>
base::subtle::AtomicWord Singleton<Type, Traits, DifferentiatingType>::instance_ = 0;

#endif  // BASE_SINGLETON_H_
