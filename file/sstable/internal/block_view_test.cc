#include "file/sstable/internal/block_view.h"

#include <stdio.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace {

typedef std::vector<std::pair<std::string, std::string> > Entries;

std::string Uint32(uint32 v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  return std::string(b, 4);
}

std::string BlockOf(const Entries& entries) {
  std::string out = "DATABLK*";
  for (const auto& e : entries) {
    out += Uint32(e.first.size()) + Uint32(e.second.size()) + e.first + e.second;
  }
  return out;
}

// The answer LowerBound must give: the first entry, in block order, whose
// key is >= key; the block size when none is.
uint32 LinearLowerBound(const Entries& entries, const std::string& key) {
  uint32 offset = 8;
  for (const auto& e : entries) {
    if (e.first >= key) return offset;
    offset += 8 + e.first.size() + e.second.size();
  }
  return offset;
}

// Keys of varied lengths (shorter than, equal to and longer than the 8-byte
// fast comparison), each repeated 1 to 3 times so that runs of equal keys
// cross sample boundaries.
Entries SortedEntries(int n) {
  Entries entries;
  for (int i = 0; static_cast<int>(entries.size()) < n; ++i) {
    char key[32];
    snprintf(key, sizeof(key), "%0*d", 3 + i % 9, i * 3);
    std::string k = std::string(key).substr(0, 2) + key;
    for (int r = 0; r <= i % 3 && static_cast<int>(entries.size()) < n; ++r) {
      entries.push_back(std::make_pair(k, std::string(i % 5, 'v')));
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entries::value_type& a, const Entries::value_type& b) {
                     return a.first < b.first;
                   });
  return entries;
}

// n entries of one size (16-byte keys, 20-byte values), as most tables
// have, except that entry odd_one (when below n) has a value one byte longer.
Entries SameSizeEntries(int n, int odd_one) {
  Entries entries;
  for (int i = 0; i < n; ++i) {
    char key[17];
    snprintf(key, sizeof(key), "%016d", i * 7);
    entries.push_back(std::make_pair(key, std::string(i == odd_one ? 21 : 20, 'v')));
  }
  return entries;
}

void ExpectSameAsLinear(const Entries& entries) {
  const std::string bytes = BlockOf(entries);
  BlockView view;
  ASSERT_TRUE(view.ParseInPlace(bytes.data(), bytes.size()));
  ASSERT_EQ(static_cast<int>(entries.size()), view.GetDataItemSize());
  std::vector<std::string> probes = {"", std::string(1, '\0'), "\xff\xff\xff\xff\xff\xff\xff\xff\xff"};
  for (const auto& e : entries) {
    probes.push_back(e.first);
    probes.push_back(e.first + '\0');
    probes.push_back(e.first.substr(0, e.first.size() - 1));
  }
  for (const std::string& probe : probes) {
    EXPECT_EQ(LinearLowerBound(entries, probe),
              view.layout()->LowerBound(view.data(), view.size(), probe.data(), probe.size()))
        << entries.size() << " entries, probe " << probe;
  }
  std::vector<uint32> offsets;
  view.layout()->Offsets(view.data(), view.size(), &offsets);
  ASSERT_EQ(entries.size(), offsets.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const char* key;
    uint32 key_size, value_size;
    BlockLayout::Decode(view.data(), offsets[i], &key, &key_size, &value_size);
    EXPECT_EQ(entries[i].first, std::string(key, key_size));
    EXPECT_EQ(entries[i].second, std::string(key + key_size, value_size));
  }
}

// Block sizes around the sample interval, and beyond the 64 samples a
// layout gathers before it needs more room.
TEST(BlockLayoutTest, SearchAgreesWithALinearWalk) {
  for (int n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 100, 1023, 1024, 1025, 1500}) {
    SCOPED_TRACE(n);
    ExpectSameAsLinear(SortedEntries(n));
  }
  // Runs of entries of one size, broken by one of another size.
  for (int odd_one : {-1, 0, 1, 16, 50, 99}) {
    SCOPED_TRACE(odd_one);
    ExpectSameAsLinear(SameSizeEntries(100, odd_one));
  }
}

// Keys that do not ascend (no builder writes them) are searched by a walk,
// so the first key >= the sought one in block order still decides.
TEST(BlockLayoutTest, UnsortedBlockIsWalked) {
  Entries entries = SortedEntries(100);
  std::reverse(entries.begin() + 40, entries.begin() + 60);
  const std::string bytes = BlockOf(entries);
  BlockView view;
  ASSERT_TRUE(view.ParseInPlace(bytes.data(), bytes.size()));
  EXPECT_FALSE(view.layout()->sorted());
  ExpectSameAsLinear(entries);
}

// A block parses only when its entries fill it exactly: every cut that
// does not fall on an entry boundary, bad magic, a length of 2^31 or more
// and a length past the end are refused, without reading past the bytes.
TEST(BlockLayoutTest, DamagedBlocksAreRefusedWhole) {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  // Blocks of varied entries and of one-size runs broken by another size.
  for (const Entries& entries : {SortedEntries(40), SameSizeEntries(30, 12)}) {
    const std::string good = BlockOf(entries);
    std::vector<size_t> boundaries;
    for (size_t offset = 8, i = 0; i <= entries.size(); ++i) {
      boundaries.push_back(offset);
      if (i < entries.size()) offset += 8 + entries[i].first.size() + entries[i].second.size();
    }
    std::vector<std::pair<std::string, bool> > cases = {
        {"", false},
        {"DATABLK", false},
        {"DATABLK*", true},
        {"DATABLK-" + good.substr(8), false},
        {good + "x", false},
        {"DATABLK*" + Uint32(0x80000000u) + Uint32(0) + "k", false},
        {"DATABLK*" + Uint32(1) + Uint32(0xffffffffu) + "k", false},
        {"DATABLK*" + Uint32(5) + Uint32(0) + "k", false}};
    for (size_t cut = 8; cut < good.size(); ++cut) {
      cases.push_back(std::make_pair(
          good.substr(0, cut),
          std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end()));
    }
    for (const auto& c : cases) {
      // Heap copies, so that the sanitizers see any read past the end.
      std::unique_ptr<char[]> copy(new char[c.first.size() + 1]);
      memcpy(copy.get(), c.first.data(), c.first.size());
      BlockLayout* layout = BlockLayout::Make(copy.get(), c.first.size());
      EXPECT_EQ(c.second, layout != NULL) << c.first.size();
      BlockLayout::Delete(layout);
    }
  }
  logging::SetMinLogLevel(logging::LOG_INFO);
}

TEST(BlockLayoutTest, CompareIsByteOrder) {
  const char* const ordered[] = {"", "\x01", "a", "a\x00", "abcdefg", "abcdefgh",
                                 "abcdefgh\x00", "abcdefgi", "abcdefh", "b", "\x80", "\xff"};
  const int n = sizeof(ordered) / sizeof(ordered[0]);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const std::string a(ordered[i], i == 3 ? 2 : strlen(ordered[i]) + (i == 6 ? 1 : 0));
      const std::string b(ordered[j], j == 3 ? 2 : strlen(ordered[j]) + (j == 6 ? 1 : 0));
      const int c = coding::CompareBytes(a.data(), a.size(), b.data(), b.size());
      EXPECT_EQ(i < j, c < 0) << i << " " << j;
      EXPECT_EQ(i == j, c == 0) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace sstable
}  // namespace file
