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

}  // namespace
}  // namespace sstable
}  // namespace file
