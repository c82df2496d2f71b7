#include "file/sstable/internal/mapped_vector.h"

#include <stdint.h>

#include <algorithm>

#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

struct Item {
  uint64_t key;
  uint32_t a;
  uint32_t b;
};

// Growing across many remaps keeps every element, and the array sorts in
// place like any other.
TEST(MappedVectorTest, KeepsElementsAcrossGrowthAndSorts) {
  MappedVector<Item> items;
  EXPECT_TRUE(items.empty());
  const uint32_t kCount = 300000;
  for (uint32_t i = 0; i < kCount; ++i) items.push_back(Item{(i * 7919ull) % kCount, i, ~i});
  ASSERT_EQ(kCount, items.size());
  for (uint32_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(i, items[i].a);
    ASSERT_EQ(~i, items[i].b);
  }
  EXPECT_EQ(kCount - 1, items.back().a);
  std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.key < y.key; });
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(i, items[i].key);
}

}  // namespace
}  // namespace sstable
}  // namespace file
