// cache::LRUCache<K, V> keeps at most max_size values, evicting the least
// recently used one when an insertion goes over capacity.
// cache::ThreadSafeLRUCache<K, V> is the same cache behind one mutex.
//
// Values are held through base::shared_ptr<V>: Get hands out a share, so a
// value evicted or replaced while a caller still holds it stays alive until
// the last share goes. Capacity counts entries, not bytes; a capacity of 0
// keeps nothing. Get, Put and eviction take constant expected time (one hash
// lookup and a few list relinks); a hit allocates nothing.
//
// Thread safety: LRUCache is not synchronised, and even Get changes it (the
// recency order). ThreadSafeLRUCache holds its mutex for the whole of each
// operation and may be used from any number of threads.
//
// Example, the block cache of an on-disk table (parsed blocks by number):
//   cache::ThreadSafeLRUCache<int, file::sstable::BlockView> cache(128);
//   base::shared_ptr<file::sstable::BlockView> block;
//   if (!cache.Get(block_id, &block)) { ...load...; cache.Put(block_id, block); }
#ifndef UTIL_CACHE_LRU_CACHE_H_
#define UTIL_CACHE_LRU_CACHE_H_

#include <list>
#include <unordered_map>
#include <utility>

#include "base/basictypes.h"
#include "base/logging.h"
#include "base/mutex.h"
#include "base/scoped_ptr.h"
#include "base/shared_ptr.h"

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
    typename Map::iterator it = index_.find(key);
    if (it == index_.end()) return base::shared_ptr<V>();
    // splice relinks the node in place, so the map's iterator stays valid.
    if (it->second != value_list_.begin()) {
      value_list_.splice(value_list_.begin(), value_list_, it->second);
    }
    return it->second->second;
  }

  // Caches value under key as the most recently used entry, replacing what
  // key held. Putting the very pointer already cached under key changes
  // nothing, not even its recency. When the cache then holds more than
  // max_size entries, the least recently used one is dropped. An empty
  // pointer may be put; Get reports it as absent.
  void Put(const K& key, base::shared_ptr<V> value) {
    typename Map::iterator it = index_.find(key);
    if (it != index_.end()) {
      if (value.get() != NULL && it->second->second.get() == value.get()) return;
      value_list_.erase(it->second);
      index_.erase(it);
    }
    value_list_.push_front(Entry(key, base::shared_ptr<V>()));
    // Swap rather than copy: the cache takes the caller's share as it is.
    value_list_.front().second.swap(value);
    index_[key] = value_list_.begin();
    if (static_cast<uint32>(value_list_.size()) > max_size_) {
      iterator last = value_list_.end();
      --last;
      index_.erase(last->first);
      value_list_.erase(last);
    }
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
  explicit ThreadSafeLRUCache(uint32 max_size) : cache_(new LRUCache<K, V>(max_size)) {}

  ~ThreadSafeLRUCache() {
    base::MutexLock lock(&mu_);
    cache_->Clear();
  }

  // Stores a share of the cached value in *value; true on a hit.
  bool Get(const K& key, base::shared_ptr<V>* value) {
    SpinningLock lock(&mu_);
    *value = cache_->Get(key);
    return value->get() != NULL;
  }

  void Put(const K& key, base::shared_ptr<V> value) {
    // The share of a value this Put may evict is taken first and dropped
    // after the lock, so deleting the value never runs under mu_ and other
    // threads wait only for the list and map updates.
    base::shared_ptr<V> evicted;
    SpinningLock lock(&mu_);
    if (cache_->Size() > 0) evicted = (--cache_->end())->second;
    cache_->Put(key, value);
  }

  uint32 Size() {
    base::MutexLock lock(&mu_);
    return static_cast<uint32>(cache_->Size());
  }

  void Clear() {
    base::MutexLock lock(&mu_);
    cache_->Clear();
  }

 private:
  // Holds mu_ for a scope. Get and Put keep it for well under a
  // microsecond, so a contender first retries briefly instead of sleeping
  // in the kernel at once (a sleep and wake-up costs far more than the wait).
  class SpinningLock {
   public:
    explicit SpinningLock(base::Mutex* mu) : mu_(mu) {
      for (int i = 0; i < 64; ++i) {
        if (mu_->TryLock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      mu_->Lock();
    }
    ~SpinningLock() { mu_->Unlock(); }

   private:
    base::Mutex* const mu_;
    DISALLOW_COPY_AND_ASSIGN(SpinningLock);
  };

  scoped_ptr<LRUCache<K, V> > cache_;
  base::Mutex mu_;

  DISALLOW_COPY_AND_ASSIGN(ThreadSafeLRUCache);
};

}  // namespace cache

#endif  // UTIL_CACHE_LRU_CACHE_H_
