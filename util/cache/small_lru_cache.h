// cache::SmallLRUCache<K, V> is cache::LRUCache (util/cache/lru_cache.h)
// for a capacity of at most kMaxCapacity entries, held in three fixed arrays
// inside the object: keys, values and a use stamp per slot. A lookup scans
// the keys; the least recently used entry is the one with the oldest stamp.
// It answers exactly as LRUCache does: the same hits, the same evictions,
// the same values handed back through Put's dropped.
//
// Why it exists: a shard of ThreadSafeLRUCache is usually small (the block
// cache of a table has 8 entries a shard), and two threads that share a
// cache take turns on every shard. LRUCache's entries are list and map
// nodes spread over the heap, and each Get and Put writes several of them,
// each then passed from one processor's cache to the other's; here a shard's
// whole state lies in a few adjacent cache lines, and a Get writes one
// stamp.
//
// Values are held through base::shared_ptr<V>, as in LRUCache.
//
// Thread safety: not synchronised, and Find changes it (the stamps).
#ifndef UTIL_CACHE_SMALL_LRU_CACHE_H_
#define UTIL_CACHE_SMALL_LRU_CACHE_H_

#include "base/basictypes.h"
#include "base/logging.h"
#include "base/shared_ptr.h"

namespace cache {

template <typename K, typename V>
class SmallLRUCache {
 public:
  static constexpr uint32 kMaxCapacity = 16;

  // An empty cache of capacity 0; Reset gives it its capacity.
  SmallLRUCache() : capacity_(0), count_(0), clock_(0) {}
  explicit SmallLRUCache(uint32 capacity) : capacity_(0), count_(0), clock_(0) {
    Reset(capacity);
  }

  // Empties the cache and sets its capacity, at most kMaxCapacity (fatal
  // check).
  void Reset(uint32 capacity) {
    CHECK_LE(capacity, kMaxCapacity);
    Clear();
    capacity_ = capacity;
  }

  // The cached pointer of key, not copied, or null when key is absent;
  // valid until the cache next changes. A hit makes the entry the most
  // recently used.
  const base::shared_ptr<V>* Find(const K& key) {
    const int slot = SlotOf(key);
    if (slot < 0) return NULL;
    stamps_[slot] = ++clock_;
    return &values_[slot];
  }

  // As LRUCache::Put: caches value under key as the most recently used
  // entry, replacing what key held (the very pointer already cached under
  // key changes nothing, not even its recency); a full cache first drops
  // its least recently used entry. The share replaced or dropped goes to
  // *dropped when it is not null.
  void Put(const K& key, base::shared_ptr<V> value, base::shared_ptr<V>* dropped = NULL) {
    base::shared_ptr<V> removed;
    int slot = SlotOf(key);
    if (slot >= 0) {
      if (value.get() != NULL && values_[slot].get() == value.get()) return;
    } else if (capacity_ == 0) {
      // Keeps nothing: the value is dropped at once.
      removed.swap(value);
    } else if (count_ < capacity_) {
      slot = static_cast<int>(count_++);
    } else {
      slot = 0;
      for (uint32 i = 1; i < count_; ++i) {
        if (stamps_[i] < stamps_[slot]) slot = static_cast<int>(i);
      }
    }
    if (slot >= 0) {
      keys_[slot] = key;
      values_[slot].swap(removed);
      values_[slot].swap(value);
      stamps_[slot] = ++clock_;
    }
    if (dropped != NULL) dropped->swap(removed);
  }

  void Clear() {
    for (uint32 i = 0; i < count_; ++i) values_[i].reset();
    count_ = 0;
  }

  int Size() const { return static_cast<int>(count_); }

 private:
  int SlotOf(const K& key) const {
    for (uint32 i = 0; i < count_; ++i) {
      if (keys_[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  uint32 capacity_;
  uint32 count_;
  // Stamps grow with every use; 64 bits never wrap.
  uint64 clock_;
  K keys_[kMaxCapacity];
  uint64 stamps_[kMaxCapacity];
  base::shared_ptr<V> values_[kMaxCapacity];

  DISALLOW_COPY_AND_ASSIGN(SmallLRUCache);
};

}  // namespace cache

#endif  // UTIL_CACHE_SMALL_LRU_CACHE_H_
