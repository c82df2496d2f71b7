// cache::LRUCache<K, V> keeps at most max_size values, evicting the least
// recently used one when an insertion goes over capacity.
// cache::ThreadSafeLRUCache<K, V> splits the same cache into shards by key
// hash, each an LRUCache (a SmallLRUCache when it holds at most 16 entries,
// util/cache/small_lru_cache.h) behind its own mutex (see the class for the
// split).
//
// Values are held through base::shared_ptr<V>: Get hands out a share, so a
// value evicted or replaced while a caller still holds it stays alive until
// the last share goes. Capacity counts entries, not bytes; a capacity of 0
// keeps nothing. Get, Put and eviction take constant expected time (one hash
// lookup and a few list relinks); a hit allocates nothing.
//
// Thread safety: LRUCache is not synchronised, and even Get changes it (the
// recency order). ThreadSafeLRUCache holds the mutex of the key's shard for
// the whole of each operation and may be used from any number of threads;
// with more than one shard, eviction is least recently used within a shard.
//
// Example, the block cache of an on-disk table (parsed blocks by number):
//   cache::ThreadSafeLRUCache<int, file::sstable::BlockView> cache(128);
//   base::shared_ptr<file::sstable::BlockView> block;
//   if (!cache.Get(block_id, &block)) { ...load...; cache.Put(block_id, block); }
#ifndef UTIL_CACHE_LRU_CACHE_H_
#define UTIL_CACHE_LRU_CACHE_H_

#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

#include "base/basictypes.h"
#include "base/logging.h"
#include "base/mutex.h"
#include "base/scoped_ptr.h"
#include "base/shared_ptr.h"
#include "util/cache/small_lru_cache.h"

namespace cache {

template <typename K, typename V>
class LRUCache {
 public:
  typedef std::pair<K, base::shared_ptr<V> > Entry;
  // Most recently used entry first.
  typedef std::list<Entry> List;
  typedef typename List::iterator iterator;
  typedef std::unordered_map<K, iterator> Map;

  explicit LRUCache(uint32 max_size) : index_(100), max_size_(max_size) {}
  ~LRUCache() { Clear(); }

  // A share of the value cached under key, or an empty pointer when key is
  // absent. A hit makes the entry the most recently used.
  base::shared_ptr<V> Get(const K& key) {
    const base::shared_ptr<V>* value = Find(key);
    return value == NULL ? base::shared_ptr<V>() : *value;
  }

  // The cached pointer of key, not copied, or null when key is absent;
  // valid until the cache next changes. A hit makes the entry the most
  // recently used.
  const base::shared_ptr<V>* Find(const K& key) {
    typename Map::iterator it = index_.find(key);
    if (it == index_.end()) return NULL;
    // splice relinks the node in place, so the map's iterator stays valid.
    if (it->second != value_list_.begin()) {
      value_list_.splice(value_list_.begin(), value_list_, it->second);
    }
    return &it->second->second;
  }

  // Caches value under key as the most recently used entry, replacing what
  // key held. Putting the very pointer already cached under key changes
  // nothing, not even its recency. When the cache then holds more than
  // max_size entries, the least recently used one is dropped. An empty
  // pointer may be put; Get reports it as absent. When dropped is not null,
  // the share of the value this Put replaced or evicted is moved there
  // (empty when none), for a caller that releases it later, outside a lock.
  void Put(const K& key, base::shared_ptr<V> value, base::shared_ptr<V>* dropped = NULL) {
    base::shared_ptr<V> removed;
    typename Map::iterator it = index_.find(key);
    if (it != index_.end()) {
      if (value.get() != NULL && it->second->second.get() == value.get()) return;
      // The entry's node is kept: it takes the new value and moves to the
      // front.
      it->second->second.swap(removed);
      it->second->second.swap(value);
      if (it->second != value_list_.begin()) {
        value_list_.splice(value_list_.begin(), value_list_, it->second);
      }
    } else if (max_size_ > 0 && static_cast<uint32>(value_list_.size()) >= max_size_) {
      // Full: the least recently used entry's list and map nodes are
      // reused for the new one, so that a full cache allocates and frees
      // nothing when it takes a value.
      iterator last = value_list_.end();
      --last;
      typename Map::node_type node = index_.extract(last->first);
      node.key() = key;
      last->first = key;
      last->second.swap(removed);
      last->second.swap(value);
      value_list_.splice(value_list_.begin(), value_list_, last);
      index_.insert(std::move(node));
    } else {
      value_list_.push_front(Entry(key, base::shared_ptr<V>()));
      // Swap rather than copy: the cache takes the caller's share as it is.
      value_list_.front().second.swap(value);
      index_[key] = value_list_.begin();
      if (static_cast<uint32>(value_list_.size()) > max_size_) {
        // A capacity of 0 keeps nothing.
        iterator last = value_list_.end();
        --last;
        index_.erase(last->first);
        last->second.swap(removed);
        value_list_.erase(last);
      }
    }
    if (dropped != NULL) dropped->swap(removed);
  }

  // Takes ownership of value.
  void Put(const K& key, V* value) { Put(key, base::shared_ptr<V>(value)); }

  // Removes the entry of key, which must be present.
  void RemoveValue(const K& key) {
    typename Map::iterator iter = index_.find(key);
    CHECK(iter != index_.end());
    value_list_.erase(iter->second);
    index_.erase(iter);
  }

  void Clear() {
    index_.clear();
    value_list_.clear();
  }

  int Size() const { return static_cast<int>(value_list_.size()); }

  // Entries from the most to the least recently used.
  iterator begin() { return value_list_.begin(); }
  iterator end() { return value_list_.end(); }

 private:
  List value_list_;
  Map index_;
  const uint32 max_size_;

  DISALLOW_COPY_AND_ASSIGN(LRUCache);
};

template <typename K, typename V>
class ThreadSafeLRUCache {
 public:
  // Caches of fewer than kMinShardSize * 2 entries have one shard, so small
  // caches keep exact LRU order; larger ones up to kMaxShards.
  static const uint32 kMaxShards = 16;
  static const uint32 kMinShardSize = 8;

  explicit ThreadSafeLRUCache(uint32 max_size)
      : shard_count_(ShardCount(max_size)), shards_(new Shard[shard_count_]) {
    for (uint32 i = 0; i < shard_count_; ++i) {
      // The capacities add up to max_size exactly.
      const uint32 capacity = max_size / shard_count_ + (i < max_size % shard_count_ ? 1 : 0);
      shards_[i].capacity = capacity;
      if (capacity <= SmallLRUCache<K, V>::kMaxCapacity) {
        shards_[i].small.Reset(capacity);
      } else {
        shards_[i].cache.reset(new LRUCache<K, V>(capacity));
      }
    }
  }

  ~ThreadSafeLRUCache() { Clear(); }

  // Stores a share of the cached value in *value; true on a hit.
  bool Get(const K& key, base::shared_ptr<V>* value) { return Get(key, value, NULL); }

  // Get, and on a miss sets *admit (when not null) to whether a Put of key
  // is worth its cost: always while key's shard has room or at least one
  // in kSampling of its recent lookups (the last kWindow) hit, and for
  // every kSampling-th miss otherwise. A shard that keeps missing holds
  // entries that are evicted before they are used again; putting every
  // missed value there changes nothing but costs each thread a write that
  // the other threads must then fetch. Sampled puts still let a new
  // working set in, kSampling times more slowly.
  bool Get(const K& key, base::shared_ptr<V>* value, bool* admit) {
    // The share is taken under the lock with one count increment; the
    // share *value held before is dropped after it.
    base::shared_ptr<V> found;
    {
      Shard& shard = ShardOf(key);
      base::MutexLock lock(&shard.mu);
      const base::shared_ptr<V>* cached =
          shard.cache.get() != NULL ? shard.cache->Find(key) : shard.small.Find(key);
      if (cached != NULL) found = *cached;
      if (admit != NULL) *admit = shard.Admit(cached != NULL);
    }
    value->swap(found);
    return value->get() != NULL;
  }

  // Lookups per window, and the share of them (one in kSampling) that must
  // hit for every miss to be put.
  static const uint32 kWindow = 64;
  static const uint32 kSampling = 8;

  void Put(const K& key, base::shared_ptr<V> value) {
    // The value this Put evicts or replaces is released after the lock, so
    // deleting it never runs under the shard's mutex; and a full shard
    // reuses the evicted entry's nodes, so nothing is allocated or freed
    // under it either. Other threads wait only for the list and map
    // updates.
    base::shared_ptr<V> dropped;
    Shard& shard = ShardOf(key);
    base::MutexLock lock(&shard.mu);
    if (shard.cache.get() != NULL) {
      shard.cache->Put(key, value, &dropped);
    } else {
      shard.small.Put(key, value, &dropped);
    }
  }

  // Entries in all shards; a snapshot that may be stale once returned.
  uint32 Size() {
    uint32 size = 0;
    for (uint32 i = 0; i < shard_count_; ++i) {
      base::MutexLock lock(&shards_[i].mu);
      size += static_cast<uint32>(shards_[i].cache.get() != NULL ? shards_[i].cache->Size()
                                                                 : shards_[i].small.Size());
    }
    return size;
  }

  void Clear() {
    for (uint32 i = 0; i < shard_count_; ++i) {
      base::MutexLock lock(&shards_[i].mu);
      if (shards_[i].cache.get() != NULL) {
        shards_[i].cache->Clear();
      } else {
        shards_[i].small.Clear();
      }
    }
  }

 private:
  // One mutex per shard: threads looking up keys of different shards never
  // wait for each other. Aligned so that two shards never share a cache
  // line. A shard of at most SmallLRUCache::kMaxCapacity entries (the usual
  // case) keeps them in small, inside the shard, where a Get or Put writes
  // few cache lines for the next thread to fetch; a larger one in cache.
  struct alignas(64) Shard {
    Shard() : capacity(0), lookups(0), hits(0), misses(0), admit_all(true) {}

    // Counts a lookup; on a miss, whether to put (see Get).
    bool Admit(bool hit) {
      ++lookups;
      if (hit) ++hits;
      if (lookups == kWindow) {
        admit_all = hits * kSampling >= kWindow;
        lookups = hits = 0;
      }
      if (hit) return false;
      const uint32 size =
          static_cast<uint32>(cache.get() != NULL ? cache->Size() : small.Size());
      return size < capacity || admit_all || ++misses % kSampling == 0;
    }

    base::Mutex mu;
    scoped_ptr<LRUCache<K, V> > cache;  // null for a small shard
    uint32 capacity;
    // The hit record of the current window, and the verdict of the last.
    uint32 lookups;
    uint32 hits;
    uint32 misses;
    bool admit_all;
    SmallLRUCache<K, V> small;
  };

  static uint32 ShardCount(uint32 max_size) {
    uint32 count = max_size / kMinShardSize;
    if (count > kMaxShards) count = kMaxShards;
    return count == 0 ? 1 : count;
  }

  Shard& ShardOf(const K& key) {
    // Mixed, so that keys with patterned hashes (such as consecutive block
    // numbers) still spread over the shards.
    uint64 h = static_cast<uint64>(std::hash<K>()(key)) * 0x9e3779b97f4a7c15ULL;
    return shards_[(h >> 32) % shard_count_];
  }

  const uint32 shard_count_;
  scoped_array<Shard> shards_;

  DISALLOW_COPY_AND_ASSIGN(ThreadSafeLRUCache);
};

}  // namespace cache

#endif  // UTIL_CACHE_LRU_CACHE_H_
