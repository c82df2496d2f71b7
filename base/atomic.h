// Atomic additions on int: locked read-modify-write operations that return
// the new value. Safe for any number of threads on the same int.
#ifndef BASE_ATOMIC_H_
#define BASE_ATOMIC_H_

#include "base/atomicops.h"

namespace base {

// Adds amount to *p atomically and returns the result.
inline int AtomicIncrement(volatile int* p, int amount = 1) {
  return __atomic_add_fetch(p, amount, __ATOMIC_SEQ_CST);
}

// Subtracts amount from *p atomically and returns the result.
inline int AtomicDecrement(volatile int* p, int amount = 1) {
  return __atomic_sub_fetch(p, amount, __ATOMIC_SEQ_CST);
}

}  // namespace base

#endif  // BASE_ATOMIC_H_
