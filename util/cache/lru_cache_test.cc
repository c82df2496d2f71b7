#include "util/cache/lru_cache.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace cache {
namespace {

typedef base::shared_ptr<std::string> Value;

Value V(const char* s) { return Value(new std::string(s)); }

// The keys of the cache from the most to the least recently used.
std::vector<int> Order(LRUCache<int, std::string>* c) {
  std::vector<int> keys;
  for (LRUCache<int, std::string>::iterator it = c->begin(); it != c->end(); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

TEST(LRUCacheTest, GetRefreshesSoTheOtherEntryIsEvicted) {
  LRUCache<int, std::string> c(2);
  c.Put(1, V("one"));
  c.Put(2, V("two"));
  EXPECT_EQ("one", *c.Get(1));
  c.Put(3, V("three"));
  EXPECT_EQ(NULL, c.Get(2).get());
  EXPECT_EQ("one", *c.Get(1));
  EXPECT_EQ("three", *c.Get(3));
  EXPECT_EQ(2, c.Size());
}

TEST(LRUCacheTest, PuttingTheSamePointerAgainDoesNotRefresh) {
  LRUCache<int, std::string> c(2);
  Value a = V("a");
  c.Put(1, a);
  c.Put(2, V("b"));
  c.Put(1, a);
  EXPECT_EQ((std::vector<int>{2, 1}), Order(&c));
  c.Put(3, V("c"));
  EXPECT_EQ(NULL, c.Get(1).get());
  EXPECT_EQ((std::vector<int>{3, 2}), Order(&c));
}

TEST(LRUCacheTest, PuttingAnotherPointerReplacesAndRefreshes) {
  LRUCache<int, std::string> c(3);
  Value a = V("a");
  c.Put(1, a);
  c.Put(2, V("x"));
  Value b = V("b");
  c.Put(1, b);
  EXPECT_EQ(2, c.Size());
  EXPECT_EQ((std::vector<int>{1, 2}), Order(&c));
  EXPECT_EQ(b.get(), c.Get(1).get());
  EXPECT_EQ(1, a.use_count());  // The cache let go of the old value.
}

// A full cache reuses the evicted entry's nodes: the map must still find
// every key after many rounds, and each dropped value is handed back.
TEST(LRUCacheTest, DroppedValuesAreHandedBackAndTheIndexStaysRight) {
  LRUCache<int, std::string> c(3);
  for (int k = 0; k < 50; ++k) {
    Value dropped = V("stale");
    c.Put(k, V(std::to_string(k).c_str()), &dropped);
    if (k < 3) {
      EXPECT_EQ(NULL, dropped.get()) << k;
    } else {
      ASSERT_NE(nullptr, dropped.get()) << k;
      EXPECT_EQ(std::to_string(k - 3), *dropped);
      EXPECT_EQ(1, dropped.use_count());
    }
  }
  EXPECT_EQ((std::vector<int>{49, 48, 47}), Order(&c));
  for (int k = 0; k < 47; ++k) EXPECT_EQ(NULL, c.Get(k).get()) << k;
  EXPECT_EQ("48", *c.Get(48));
  Value dropped;
  Value replacement = V("again");
  c.Put(47, replacement, &dropped);
  EXPECT_EQ("47", *dropped);
  EXPECT_EQ((std::vector<int>{47, 48, 49}), Order(&c));
  EXPECT_EQ(3, c.Size());
}

TEST(LRUCacheTest, CapacityZeroKeepsNothing) {
  LRUCache<int, std::string> c(0);
  Value a = V("a");
  c.Put(1, a);
  EXPECT_EQ(NULL, c.Get(1).get());
  EXPECT_EQ(0, c.Size());
  EXPECT_EQ("a", *a);  // The caller's share is untouched.
  EXPECT_EQ(1, a.use_count());
}

TEST(LRUCacheTest, CapacityOneKeepsTheLastPut) {
  LRUCache<int, std::string> c(1);
  c.Put(1, V("a"));
  c.Put(2, V("b"));
  EXPECT_EQ(NULL, c.Get(1).get());
  EXPECT_EQ("b", *c.Get(2));
  EXPECT_EQ(1, c.Size());
}

TEST(LRUCacheTest, EmptyPointerIsReportedAbsent) {
  LRUCache<int, std::string> c(2);
  c.Put(1, Value());
  EXPECT_EQ(NULL, c.Get(1).get());
  EXPECT_EQ(1, c.Size());
  c.Put(1, V("a"));  // Replaces the empty entry.
  EXPECT_EQ("a", *c.Get(1));
  EXPECT_EQ(1, c.Size());
}

TEST(LRUCacheTest, EvictedValueLivesWhileShared) {
  LRUCache<int, std::string> c(1);
  c.Put(1, V("kept"));
  Value held = c.Get(1);
  c.Put(2, V("b"));
  EXPECT_EQ(NULL, c.Get(1).get());
  EXPECT_EQ("kept", *held);
  EXPECT_EQ(1, held.use_count());
}

TEST(LRUCacheTest, RemoveValueAndClear) {
  LRUCache<int, std::string> c(4);
  c.Put(1, V("a"));
  c.Put(2, V("b"));
  c.RemoveValue(1);
  EXPECT_EQ(NULL, c.Get(1).get());
  EXPECT_EQ(1, c.Size());
  c.Clear();
  EXPECT_EQ(0, c.Size());
  EXPECT_EQ(NULL, c.Get(2).get());
}

TEST(LRUCacheDeathTest, RemoveValueOfAbsentKeyIsFatal) {
  LRUCache<int, std::string> c(4);
  EXPECT_DEATH(c.RemoveValue(7), "Check failed: iter != index_.end\\(\\). ");
}

TEST(ThreadSafeLRUCacheTest, GetReportsHits) {
  ThreadSafeLRUCache<int, std::string> c(2);
  Value v;
  EXPECT_FALSE(c.Get(1, &v));
  EXPECT_EQ(NULL, v.get());
  c.Put(1, V("a"));
  EXPECT_TRUE(c.Get(1, &v));
  EXPECT_EQ("a", *v);
  EXPECT_EQ(1u, c.Size());
  c.Clear();
  EXPECT_EQ(0u, c.Size());
  EXPECT_EQ("a", *v);
}

// Every miss is worth a put while the cache has room or hits often enough;
// a full cache that keeps missing asks for every kSampling-th put only, and
// asks for all again once its hits come back.
TEST(ThreadSafeLRUCacheTest, AdmissionFollowsTheHitRecord) {
  typedef ThreadSafeLRUCache<int, std::string> Cache;
  Cache c(4);  // one shard
  Value v;
  bool admit = false;
  for (int key = 0; key < 4; ++key) {
    EXPECT_FALSE(c.Get(key, &v, &admit));
    EXPECT_TRUE(admit) << "room left for " << key;
    c.Put(key, V("x"));
  }
  // The rest of the first window but its last lookup: misses on keys never
  // seen.
  int admitted = 0;
  for (uint32 i = 4; i + 1 < Cache::kWindow; ++i) {
    EXPECT_FALSE(c.Get(100 + i, &v, &admit));
    admitted += admit;
    if (admit) c.Put(100 + i, V("y"));
  }
  EXPECT_EQ(static_cast<int>(Cache::kWindow) - 5, admitted) << "the first window admits all";
  // The window's last lookup ends it without a hit: puts are sampled.
  admitted = 0;
  for (uint32 i = 0; i < 2 * Cache::kWindow; ++i) {
    EXPECT_FALSE(c.Get(1000 + i, &v, &admit));
    admitted += admit;
    if (admit) c.Put(1000 + i, V("z"));
  }
  EXPECT_EQ(static_cast<int>(2 * Cache::kWindow / Cache::kSampling), admitted);
  // Hits on a cached key: after a window of them every miss is admitted.
  int cached = -1;
  for (uint32 i = 0; i < 2 * Cache::kWindow && cached < 0; ++i) {
    if (c.Get(1000 + i, &v, &admit)) cached = 1000 + i;
  }
  ASSERT_GE(cached, 0);
  for (uint32 i = 0; i < Cache::kWindow; ++i) EXPECT_TRUE(c.Get(cached, &v, &admit));
  EXPECT_FALSE(c.Get(5000, &v, &admit));
  EXPECT_TRUE(admit);
}

// A cache large enough to be split into shards still holds exactly its
// capacity over all shards, keeps what was just put, and a capacity of 0
// keeps nothing.
TEST(ThreadSafeLRUCacheTest, ShardedCapacity) {
  // 8 entries a shard (kept in SmallLRUCache) and 63 (kept in LRUCache).
  Value v;
  for (uint32 capacity : {128u, 1000u}) {
    ThreadSafeLRUCache<int, std::string> c(capacity);
    for (int i = 0; i < 5000; ++i) c.Put(i, V(std::to_string(i).c_str()));
    EXPECT_EQ(capacity, c.Size());
    ASSERT_TRUE(c.Get(4999, &v));
    EXPECT_EQ("4999", *v);
    EXPECT_FALSE(c.Get(0, &v));
    c.Clear();
    EXPECT_EQ(0u, c.Size());
  }

  ThreadSafeLRUCache<int, std::string> none(0);
  none.Put(1, V("a"));
  EXPECT_FALSE(none.Get(1, &v));
  EXPECT_EQ(0u, none.Size());
}

// Many threads putting and getting overlapping keys in a small cache: every
// value seen must be the one put under its key (run under ThreadSanitizer).
TEST(ThreadSafeLRUCacheTest, ConcurrentPutAndGet) {
  ThreadSafeLRUCache<int, std::string> c(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 5000; ++i) {
        int key = (i * 7 + t) % 8;
        Value v;
        if (c.Get(key, &v)) {
          ASSERT_EQ(std::to_string(key), *v);
        } else {
          c.Put(key, Value(new std::string(std::to_string(key))));
        }
      }
    });
  }
  for (size_t i = 0; i < threads.size(); ++i) threads[i].join();
  EXPECT_LE(c.Size(), 3u);
}

}  // namespace
}  // namespace cache
