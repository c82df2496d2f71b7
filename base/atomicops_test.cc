/*
 * Tests the compare-and-swap, exchange, load and store operations on one word, the int additions
 * of base/atomic.h under four threads, and the decoding of processor identification that sets the
 * AMD lock erratum flag.
 */
#include "base/atomicops.h"

#include <thread>
#include <vector>

#include "base/atomic.h"
#include "gtest/gtest.h"

namespace {

using base::subtle::AtomicWord;

TEST(AtomicOpsTest, CompareAndSwapAndExchangeReturnThePreviousValue) {
  AtomicWord w = 5;
  EXPECT_EQ(5, base::subtle::NoBarrier_CompareAndSwap(&w, 5, 6));
  EXPECT_EQ(6, w);
  // Expected 5 differs from the stored 6, so nothing is stored and 6 is returned.
  EXPECT_EQ(6, base::subtle::Acquire_CompareAndSwap(&w, 5, 7));  // no match
  EXPECT_EQ(6, w);
  EXPECT_EQ(6, base::subtle::NoBarrier_AtomicExchange(&w, 9));
  EXPECT_EQ(9, base::subtle::NoBarrier_Load(&w));
  base::subtle::Release_Store(&w, 11);
  EXPECT_EQ(11, base::subtle::Acquire_Load(&w));
}

TEST(AtomicOpsTest, IncrementAndDecrementFromManyThreads) {
  int counter = 0;
  const int kThreads = 4;
  const int kRounds = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < kRounds; ++i) {
        base::AtomicIncrement(&counter, 3);
        base::AtomicDecrement(&counter);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Each round adds 3 and subtracts 1, net 2, so 4 threads of 50000 rounds leave 400000.
  EXPECT_EQ(kThreads * kRounds * 2, counter);
  EXPECT_EQ(kThreads * kRounds * 2 + 1, base::AtomicIncrement(&counter));
  // 400001 minus 400000 leaves 1, which is returned as the new value.
  EXPECT_EQ(1, base::AtomicDecrement(&counter, kThreads * kRounds * 2));
}

// Builds leaf-1 EAX from its fields.
uint32_t Eax(int ext_family, int ext_model, int family, int model) {
  // Model goes in bits 4-7, family in 8-11, extended model in 16-19 and extended family from bit
  // 20.
  return (ext_family << 20) | (ext_model << 16) | (family << 8) | (model << 4);
}

TEST(AtomicOpsTest, AmdLockErratumDetection) {
  using base::subtle::internal::DecodeCPUFeatures;
  // Eax(0, 2, 15, 0) decodes to family 15 and model 0 + (2 << 4) = 32; with base family 6 the
  // extended fields are not added, and Eax(1, 2, 15, 0) gives family 16.
  struct Case {
    const char* vendor;
    uint32_t eax;
    bool bug;
  } cases[] = {
      {"AuthenticAMD", Eax(0, 2, 15, 0), true},    // model 32
      {"AuthenticAMD", Eax(0, 3, 15, 15), true},   // model 63
      {"AuthenticAMD", Eax(0, 1, 15, 15), false},  // model 31
      {"AuthenticAMD", Eax(0, 4, 15, 0), false},   // model 64
      {"AuthenticAMD", Eax(1, 2, 15, 0), false},   // family 16
      {"AuthenticAMD", Eax(0, 2, 6, 0), false},    // extended model ignored
      {"GenuineIntel", Eax(0, 2, 15, 0), false},
  };
  for (const Case& c : cases) {
    // EDX is 0 here, so only the erratum flag is compared.
    EXPECT_EQ(c.bug, DecodeCPUFeatures(c.vendor, c.eax, 0).has_amd_lock_mb_bug)
        << c.vendor << " eax " << std::hex << c.eax;
  }
  EXPECT_TRUE(DecodeCPUFeatures("GenuineIntel", 0, 1u << 26).has_sse2);
  EXPECT_FALSE(DecodeCPUFeatures("GenuineIntel", 0, ~(1u << 26)).has_sse2);
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2, and the probe ran at start-up.
  EXPECT_TRUE(AtomicOps_Internalx86CPUFeatures.has_sse2);
#endif
}

}  // namespace
