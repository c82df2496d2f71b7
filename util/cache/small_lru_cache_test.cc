#include "util/cache/small_lru_cache.h"

#include <random>
#include <string>

#include "gtest/gtest.h"
#include "util/cache/lru_cache.h"

namespace cache {
namespace {

typedef base::shared_ptr<std::string> Value;

// Random Finds and Puts (new values, the cached pointer again, empty
// pointers) on a SmallLRUCache and an LRUCache of the same capacity: every
// answer, every value handed back and every size must be the same.
TEST(SmallLRUCacheTest, AnswersAsLRUCacheDoes) {
  for (uint32 capacity : {0u, 1u, 2u, 5u, 8u, 16u}) {
    SCOPED_TRACE(capacity);
    SmallLRUCache<int, std::string> small(capacity);
    LRUCache<int, std::string> model(capacity);
    std::mt19937 rng(capacity);
    for (int i = 0; i < 20000; ++i) {
      const int key = static_cast<int>(rng() % (capacity * 2 + 3));
      const int op = static_cast<int>(rng() % 10);
      if (op < 5) {
        const Value* got = small.Find(key);
        const Value* want = model.Find(key);
        ASSERT_EQ(want == NULL, got == NULL) << "step " << i;
        if (want != NULL) {
          ASSERT_EQ(want->get(), got->get()) << "step " << i;
        }
        continue;
      }
      Value value;
      if (op == 9) {
        // The pointer cached under key, when there is one: no change at all.
        const Value* cached = model.Find(key);
        if (cached != NULL) {
          value = *cached;
          small.Find(key);  // the same refresh in both
        }
      } else if (op != 8) {
        value = Value(new std::string(std::to_string(i)));
      }
      Value dropped_small, dropped_model;
      small.Put(key, value, &dropped_small);
      model.Put(key, value, &dropped_model);
      ASSERT_EQ(dropped_model.get(), dropped_small.get()) << "step " << i;
      ASSERT_EQ(model.Size(), small.Size()) << "step " << i;
    }
    small.Clear();
    EXPECT_EQ(0, small.Size());
    EXPECT_EQ(NULL, small.Find(0));
  }
}

// A value stays alive while a share of it is held outside the cache.
TEST(SmallLRUCacheTest, EvictedValueLivesWhileShared) {
  SmallLRUCache<int, std::string> c(1);
  c.Put(1, Value(new std::string("one")));
  const Value held = *c.Find(1);
  c.Put(2, Value(new std::string("two")));
  EXPECT_EQ(NULL, c.Find(1));
  EXPECT_EQ("one", *held);
}

TEST(SmallLRUCacheDeathTest, CapacityAboveTheMaximumIsFatal) {
  typedef SmallLRUCache<int, std::string> Cache;
  EXPECT_DEATH(Cache c(Cache::kMaxCapacity + 1), "Check failed");
}

}  // namespace
}  // namespace cache
