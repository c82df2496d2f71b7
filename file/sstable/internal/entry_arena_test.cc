#include "file/sstable/internal/entry_arena.h"

#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

// Every allocation keeps its bytes while later ones (small ones filling and
// opening chunks, and large ones of their own) are made: no two overlap and
// nothing moves.
TEST(EntryArenaTest, AllocationsNeverOverlapOrMove) {
  EntryArena arena;
  std::vector<std::pair<char*, std::string> > made;
  const size_t kSizes[] = {1, 7, 116, 4096, 300000, 3 << 20, 65, 1 << 20};
  for (int round = 0; round < 40; ++round) {
    for (size_t size : kSizes) {
      char* p = arena.Allocate(size);
      ASSERT_NE(nullptr, p);
      std::string fill(size, static_cast<char>('a' + made.size() % 26));
      memcpy(p, fill.data(), size);
      made.emplace_back(p, fill);
    }
  }
  for (const auto& m : made) ASSERT_EQ(0, memcmp(m.first, m.second.data(), m.second.size()));
  // Chunks grow geometrically: far fewer bytes mapped than twice those used.
  size_t used = 0;
  for (const auto& m : made) used += m.second.size();
  EXPECT_GE(arena.mapped_bytes(), used);
  EXPECT_LE(arena.mapped_bytes(), used * 2);
}

// After Reset the same chunks are handed out again, first to last, so a
// second fill of the same sizes maps nothing new; chunks of single large
// requests are given back. The new allocations still never overlap.
TEST(EntryArenaTest, ResetHandsTheChunksOutAgain) {
  EntryArena arena;
  const size_t kSizes[] = {100, 5000, 200000, 90};
  std::vector<char*> first;
  for (int i = 0; i < 200; ++i) first.push_back(arena.Allocate(kSizes[i % 4]));
  arena.Allocate(40 << 20);  // a chunk of its own (never touched: not resident)
  const size_t mapped = arena.mapped_bytes();
  arena.Reset();
  EXPECT_LE(arena.mapped_bytes() + (40 << 20), mapped);
  const size_t kept = arena.mapped_bytes();
  std::vector<std::pair<char*, std::string> > made;
  for (int i = 0; i < 200; ++i) {
    const size_t size = kSizes[i % 4];
    char* p = arena.Allocate(size);
    if (i == 0) {
      EXPECT_EQ(first[0], p);
    }
    std::string fill(size, static_cast<char>('a' + i % 26));
    memcpy(p, fill.data(), size);
    made.emplace_back(p, fill);
  }
  EXPECT_EQ(kept, arena.mapped_bytes());
  for (const auto& m : made) ASSERT_EQ(0, memcmp(m.first, m.second.data(), m.second.size()));
}

}  // namespace
}  // namespace sstable
}  // namespace file
