#include "util/compression/adler32.h"

#include <zlib.h>

#include <random>
#include <string>

#include "gtest/gtest.h"

namespace util {
namespace {

uint32 ZlibAdler(uint32 adler, const std::string& s) {
  return static_cast<uint32>(
      adler32(adler, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Lengths around the vector width and the reduction round, all-0xff bytes
// (the largest sums), random bytes, and a checksum continued from another.
TEST(Adler32Test, AgreesWithZlib) {
  std::mt19937 rng(5);
  for (size_t size : {0, 1, 31, 32, 33, 63, 64, 100, 5535, 5536, 5537, 5552, 11072, 65536,
                      65537, 300001}) {
    std::string random(size, '\0');
    for (size_t i = 0; i < size; ++i) random[i] = static_cast<char>(rng());
    const std::string high(size, '\xff');
    for (const std::string* s : {static_cast<const std::string*>(&random), &high}) {
      EXPECT_EQ(ZlibAdler(1, *s), Adler32(1, s->data(), s->size())) << size;
      EXPECT_EQ(ZlibAdler(0xfff0fff0u, *s), Adler32(0xfff0fff0u, s->data(), s->size())) << size;
    }
    // Unaligned starts.
    if (size > 3) {
      EXPECT_EQ(ZlibAdler(1, random.substr(3)), Adler32(1, random.data() + 3, size - 3)) << size;
    }
  }
}

}  // namespace
}  // namespace util
