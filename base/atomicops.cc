#include "base/atomicops.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

struct AtomicOps_x86CPUFeatureStruct AtomicOps_Internalx86CPUFeatures = {false, false};

namespace base {
namespace subtle {
namespace internal {

AtomicOps_x86CPUFeatureStruct DecodeCPUFeatures(const char* vendor, uint32_t eax,
                                                uint32_t edx) {
  AtomicOps_x86CPUFeatureStruct features = {false, false};
  int family = (eax >> 8) & 0xf;
  int model = (eax >> 4) & 0xf;
  if (family == 0xf) {
    // The extended fields only count for base family 15.
    family += (eax >> 20) & 0xff;
    model += ((eax >> 16) & 0xf) << 4;
  }
  features.has_amd_lock_mb_bug = memcmp(vendor, "AuthenticAMD", 12) == 0 &&
                                 family == 15 && model >= 32 && model <= 63;
  features.has_sse2 = (edx >> 26) & 1;
  return features;
}

}  // namespace internal
}  // namespace subtle
}  // namespace base

namespace {

void AtomicOps_ProbeCPUFeatures() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax, ebx, ecx, edx;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return;
  // The vendor text is EBX, EDX, ECX in that order.
  char vendor[12];
  memcpy(vendor, &ebx, 4);
  memcpy(vendor + 4, &edx, 4);
  memcpy(vendor + 8, &ecx, 4);
  if (eax < 1 || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return;
  AtomicOps_Internalx86CPUFeatures =
      base::subtle::internal::DecodeCPUFeatures(vendor, eax, edx);
#endif
}

// Runs the probe during static initialisation.
struct AtomicOpsProber {
  AtomicOpsProber() { AtomicOps_ProbeCPUFeatures(); }
} g_atomic_ops_prober;

}  // namespace
