// Low-level atomic operations on pointer-sized and 32-bit integers, in
// base::subtle. Most code wants base::Mutex, base/atomic.h or Singleton
// instead; these are the building blocks.
//
//   NoBarrier_*   atomic, with no ordering of other memory accesses.
//   Acquire_*     later accesses are not moved before the operation.
//   Release_*     earlier accesses are not moved after the operation.
//
// The read-modify-write operations are locked instructions on x86. Some AMD
// Opteron processors (family 15, models 32 to 63) may let a later load pass a
// locked instruction; on those Acquire_CompareAndSwap adds a load fence. The
// processor is probed once during static initialisation; until then the
// record reads as zero (no erratum).
#ifndef BASE_ATOMICOPS_H_
#define BASE_ATOMICOPS_H_

#include <stdint.h>

// Processor features that the atomic operations depend on.
struct AtomicOps_x86CPUFeatureStruct {
  bool has_amd_lock_mb_bug;  // AMD family 15, models 32-63: lfence after CAS
  bool has_sse2;             // CPUID leaf 1, EDX bit 26
};

// Filled once at static initialisation from the processor identification.
extern struct AtomicOps_x86CPUFeatureStruct AtomicOps_Internalx86CPUFeatures;

namespace base {
namespace subtle {

typedef int32_t Atomic32;
typedef intptr_t AtomicWord;

namespace internal {

// The feature record for a processor with this vendor text (12 characters)
// and the EAX and EDX values of identification leaf 1. Exposed for tests.
AtomicOps_x86CPUFeatureStruct DecodeCPUFeatures(const char* vendor, uint32_t eax,
                                                uint32_t edx);

inline void LoadFenceIfAmdLockBug() {
#if defined(__x86_64__) || defined(__i386__)
  if (AtomicOps_Internalx86CPUFeatures.has_amd_lock_mb_bug) {
    __asm__ __volatile__("lfence" : : : "memory");
  }
#endif
}

}  // namespace internal

// Generic operations, instantiated below for Atomic32 and AtomicWord.
#define VAROTABLE_DEFINE_ATOMIC_OPS(T)                                               \
  /* Returns the previous value; stores new_value only when it was old_value. */    \
  inline T NoBarrier_CompareAndSwap(volatile T* ptr, T old_value, T new_value) {    \
    __atomic_compare_exchange_n(ptr, &old_value, new_value, false, __ATOMIC_RELAXED, \
                                __ATOMIC_RELAXED);                                   \
    return old_value;                                                                \
  }                                                                                  \
  inline T Acquire_CompareAndSwap(volatile T* ptr, T old_value, T new_value) {      \
    __atomic_compare_exchange_n(ptr, &old_value, new_value, false, __ATOMIC_ACQUIRE, \
                                __ATOMIC_ACQUIRE);                                   \
    internal::LoadFenceIfAmdLockBug();                                               \
    return old_value;                                                                \
  }                                                                                  \
  inline T Release_CompareAndSwap(volatile T* ptr, T old_value, T new_value) {      \
    __atomic_compare_exchange_n(ptr, &old_value, new_value, false, __ATOMIC_RELEASE, \
                                __ATOMIC_RELAXED);                                   \
    return old_value;                                                                \
  }                                                                                  \
  /* Stores new_value and returns the previous value. */                            \
  inline T NoBarrier_AtomicExchange(volatile T* ptr, T new_value) {                 \
    return __atomic_exchange_n(ptr, new_value, __ATOMIC_RELAXED);                    \
  }                                                                                  \
  /* Adds increment and returns the new value. */                                   \
  inline T NoBarrier_AtomicIncrement(volatile T* ptr, T increment) {                \
    return __atomic_add_fetch(ptr, increment, __ATOMIC_RELAXED);                     \
  }                                                                                  \
  inline T Barrier_AtomicIncrement(volatile T* ptr, T increment) {                  \
    return __atomic_add_fetch(ptr, increment, __ATOMIC_SEQ_CST);                     \
  }                                                                                  \
  inline void NoBarrier_Store(volatile T* ptr, T value) {                           \
    __atomic_store_n(ptr, value, __ATOMIC_RELAXED);                                  \
  }                                                                                  \
  inline void Release_Store(volatile T* ptr, T value) {                             \
    __atomic_store_n(ptr, value, __ATOMIC_RELEASE);                                  \
  }                                                                                  \
  inline T NoBarrier_Load(volatile const T* ptr) {                                  \
    return __atomic_load_n(ptr, __ATOMIC_RELAXED);                                   \
  }                                                                                  \
  inline T Acquire_Load(volatile const T* ptr) {                                    \
    return __atomic_load_n(ptr, __ATOMIC_ACQUIRE);                                   \
  }

VAROTABLE_DEFINE_ATOMIC_OPS(Atomic32)
VAROTABLE_DEFINE_ATOMIC_OPS(AtomicWord)
#undef VAROTABLE_DEFINE_ATOMIC_OPS

// A full two-way fence.
inline void MemoryBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

}  // namespace subtle
}  // namespace base

#endif  // BASE_ATOMICOPS_H_
