#include "file/sstable/internal/block_buffer.h"

#include <string.h>

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

TEST(BlockBufferTest, ReleasedBufferIsReusedForAFittingSize) {
  BlockBuffer first = TakeRecycledBlockBuffer(4100);
  ASSERT_GE(first.get_deleter().capacity, 4100u);
  memset(first.get(), 'x', 4100);
  char* const bytes = first.get();
  first.reset();
  // Blocks of one table differ by an entry or so and share the spare.
  BlockBuffer second = TakeRecycledBlockBuffer(4090);
  EXPECT_EQ(bytes, second.get());
  // One much smaller does not take a spare far larger than it needs.
  BlockBuffer big = TakeRecycledBlockBuffer(60000);
  char* const big_bytes = big.get();
  big.reset();
  BlockBuffer small = TakeRecycledBlockBuffer(4000);
  EXPECT_NE(big_bytes, small.get());
}

TEST(BlockBufferTest, BufferReleasedOnAnotherThreadJoinsThatThreadsSpares) {
  BlockBuffer mine = TakeRecycledBlockBuffer(8000);
  char* const bytes = mine.get();
  char* taken_there = nullptr;
  std::thread other([&] {
    mine.reset();
    BlockBuffer again = TakeRecycledBlockBuffer(8000);
    taken_there = again.get();
  });
  other.join();
  EXPECT_EQ(bytes, taken_there);
}

TEST(BlockBufferTest, LargeAndPlainBuffersAreNotRecycled) {
  EXPECT_EQ(0u, TakeRecycledBlockBuffer(kMaxRecycledSize + 1).get_deleter().capacity);
  EXPECT_EQ(0u, NewBlockBuffer(100).get_deleter().capacity);
  EXPECT_NE(nullptr, NewBlockBuffer(0).get());
  // More releases than a thread keeps: the extra ones are freed (a leak
  // checker sees any that are not).
  std::vector<BlockBuffer> many;
  for (int i = 0; i < 3 * kMaxSpares; ++i) many.push_back(TakeRecycledBlockBuffer(1000 + i));
  many.clear();
}

}  // namespace
}  // namespace sstable
}  // namespace file
