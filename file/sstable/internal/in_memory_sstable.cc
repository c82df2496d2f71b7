#include "file/sstable/internal/in_memory_sstable.h"

#include <pthread.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>

#include "base/logging.h"
#include "file/sstable/internal/block.h"
#include "file/sstable/internal/block_view.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/prefix_search.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"
#include "util/compression/compression.h"

DEFINE_bool(in_memory_sstable_parallel_load, false,
            "load an in-memory table's blocks on two threads, the opening one and one more "
            "(the entries loaded are the same)");

namespace file {
namespace sstable {

namespace {

// Block sizes the index records above this are not trusted for placing
// the entries (the block reader decompresses them with a growing output).
const int32 kMaxPlacedBlock = 16 << 20;
// The first reserve of the one-thread load, guessed from the file, is
// capped: a hostile index must not reserve terabytes.
const size_t kMaxGuess = size_t{1} << 30;

// Room for total bytes of entries, or null. A buffer of some megabytes is
// placed on huge pages from its first byte to its last: lookups reach
// anywhere in it, and with 4 KiB pages nearly every one of them misses the
// TLB as well as the caches. (Where malloc puts a buffer would otherwise
// decide how much of it huge pages can cover, so that the same table could
// be looked up at different speeds from one open to the next.) Freed with
// free().
char* AllocateEntries(size_t total) {
#ifdef MADV_HUGEPAGE
  const size_t kHuge = size_t{2} << 20;
  if (total >= 4 * kHuge) {
    const size_t rounded = (total + kHuge - 1) & ~(kHuge - 1);
    void* memory = nullptr;
    if (posix_memalign(&memory, kHuge, rounded) != 0) return nullptr;
    // Fewer page faults while the buffer fills, too.
    madvise(memory, rounded, MADV_HUGEPAGE);
    return static_cast<char*>(memory);
  }
#endif
  return static_cast<char*>(malloc(total));
}

}  // namespace

// Where one loader puts entries: base[0, room), of which used bytes are
// filled; group offsets, relative to base, go to *groups.
struct InMemorySSTable::Part {
  Part() : base(nullptr), room(0), used(0), groups(nullptr), has_last(false), last_key(0),
           last_key_size(0), next_block(0), stop(nullptr) {}

  char* base;
  size_t room;
  size_t used;
  std::vector<uint64>* groups;
  // The key of the last group, as an offset into base.
  bool has_last;
  size_t last_key;
  uint32 last_key_size;
  // The first block not loaded.
  int next_block;
  // Set by the other loader when this part's blocks will not be used.
  const std::atomic<bool>* stop;
};

InMemorySSTable::InMemorySSTable() : size_(0), capacity_(0) {}

InMemorySSTable::~InMemorySSTable() {}

bool InMemorySSTable::AppendBlock(const char* data, size_t size, Part* part) {
  // The framing checks of BlockLayout::Make, without its log lines: the
  // reporting reader reads a block that fails here again and logs then.
  if (!BlockInfo::MatchMagic(data, size, BlockInfo::kDataBlockMagic) || size > UINT32_MAX) {
    return false;
  }
  const size_t n = size - BlockLayout::FirstOffset();
  if (n == 0) return true;
  if (n > part->room - part->used) return false;
  char* const out = part->base + part->used;
  memcpy(out, data + BlockLayout::FirstOffset(), n);
  const size_t saved_groups = part->groups->size();
  const bool saved_has_last = part->has_last;
  const size_t saved_last_key = part->last_key;
  const uint32 saved_last_key_size = part->last_key_size;
  for (size_t offset = 0; offset < n;) {
    bool ok = n - offset >= kEntryHeader;
    uint32 key_size = 0, value_size = 0;
    if (ok) {
      key_size = coding::LoadBigEndian32(out + offset);
      value_size = coding::LoadBigEndian32(out + offset + 4);
      // Lengths are signed on disk: a value of 2^31 or more is negative.
      ok = key_size <= INT32_MAX && value_size <= INT32_MAX &&
           n - offset - kEntryHeader >= static_cast<uint64>(key_size) + value_size;
    }
    if (!ok) {
      part->groups->resize(saved_groups);
      part->has_last = saved_has_last;
      part->last_key = saved_last_key;
      part->last_key_size = saved_last_key_size;
      return false;
    }
    const char* key = out + offset + kEntryHeader;
    const size_t entry = part->used + offset;
    if (!part->has_last || coding::CompareBytes(key, key_size, part->base + part->last_key,
                                                part->last_key_size) != 0) {
      part->groups->push_back(entry);
      part->has_last = true;
      part->last_key = entry + kEntryHeader;
      part->last_key_size = key_size;
    }
    offset += kEntryHeader + key_size + static_cast<size_t>(value_size);
  }
  part->used += n;
  return true;
}

void InMemorySSTable::LoadRange(int begin, int end, Part* part) const {
  const Impl* impl = this->impl();
  util::Compression* const compression =
      ThreadCodec(impl->file_trailer()->get_compression_codec());
  std::unique_ptr<char[]> scratch;
  size_t scratch_size = 0;
  std::string grown;
  int b = begin;
  for (; b < end; ++b) {
    if (part->stop != nullptr && part->stop->load(std::memory_order_relaxed)) break;
    const char* data;
    size_t size;
    if (!impl->MappedDataBlock(b, &data, &size) || !impl->ChecksumMatches(b, data, size)) break;
    if (compression != nullptr) {
      // The bounds of ParseDiskBlock: a block may not decompress to more
      // than the size its index entry records.
      const int32 data_size = impl->data_index()->GetDataSize(b);
      uint64 out_size = 0;
      if (data_size > 0 && data_size <= kMaxPlacedBlock) {
        if (scratch_size < static_cast<size_t>(data_size)) {
          scratch.reset(new char[data_size]);
          scratch_size = data_size;
        }
        if (!compression->UncompressInto(data, size, scratch.get(), data_size, &out_size)) break;
        data = scratch.get();
        size = out_size;
      } else {
        const int64 limit = data_size > 0 ? data_size : BlockLayout::kMaxUncompressedSize;
        if (!compression->UncompressWithLimit(data, size, limit, &grown)) break;
        data = grown.data();
        size = grown.size();
      }
    }
    if (!AppendBlock(data, size, part)) break;
  }
  part->next_block = b;
}

namespace {

struct RangeJob {
  const InMemorySSTable* table;
  int begin, end;
  void* part;
  void (*run)(RangeJob*);
};

void* RunRangeJob(void* arg) {
  RangeJob* job = static_cast<RangeJob*>(arg);
  job->run(job);
  return nullptr;
}

}  // namespace

void InMemorySSTable::Init() {
  Impl* impl = this->impl();
  // The walk covers the index entries, whatever the trailer's block count
  // says.
  const int block_count = impl->data_index()->GetBlockSize();
  if (block_count == 0) return;

  // The index records each block's uncompressed size, the magic plus the
  // entries this table keeps: with sizes that are all plausible, the
  // entries of every block have a known place, and the two halves of the
  // block range can be loaded at once, each into its own part of the one
  // buffer. The buffer is reserved, not touched: pages are only faulted in
  // where entries land.
  std::vector<size_t> room(block_count);
  size_t total = 0;
  bool placed = true;
  for (int b = 0; b < block_count && placed; ++b) {
    const int32 data_size = impl->data_index()->GetDataSize(b);
    placed = data_size >= static_cast<int32>(BlockLayout::FirstOffset()) &&
             data_size <= kMaxPlacedBlock;
    room[b] = placed ? data_size - BlockLayout::FirstOffset() : 0;
    total += room[b];
  }
  const char* unused_data;
  size_t unused_size;
  // Compressed blocks expand, but not beyond what any codec here reaches
  // on real data; an index claiming more is left to the growing load.
  const size_t bound = std::max(kMaxGuess, static_cast<size_t>(
      impl->file_trailer()->get_file_info_offset()) * 64);
  int next = 0;
  if (placed && block_count >= 2 && total > 0 && total <= bound &&
      impl->MappedDataBlock(0, &unused_data, &unused_size)) {
    char* memory = AllocateEntries(total);
    if (memory != nullptr) {
      buffer_.reset(memory);
      capacity_ = total;
      // Split where the bytes are halved.
      size_t first_room = 0;
      int mid = 0;
      while (mid < block_count - 1 && first_room + room[mid] <= total / 2) first_room += room[mid++];
      if (mid == 0) first_room += room[mid++];
      std::atomic<bool> stop(false);
      Part first, second;
      std::vector<uint64> second_groups;
      first.base = memory;
      first.room = first_room;
      first.groups = &groups_;
      second.base = memory + first_room;
      second.room = total - first_room;
      second.groups = &second_groups;
      second.stop = &stop;
      RangeJob job = {this, mid, block_count, &second, [](RangeJob* j) {
                        j->table->LoadRange(j->begin, j->end, static_cast<Part*>(j->part));
                      }};
      pthread_t thread;
      const bool started = FLAGS_in_memory_sstable_parallel_load &&
                           pthread_create(&thread, nullptr, &RunRangeJob, &job) == 0;
      LoadRange(0, mid, &first);
      if (first.next_block < mid) stop.store(true, std::memory_order_relaxed);
      if (started) {
        pthread_join(thread, nullptr);
      } else if (first.next_block == mid) {
        LoadRange(mid, block_count, &second);
      }
      size_ = first.used;
      next = first.next_block;
      if (next == mid) {
        // The first part may have come out shorter than its room (sizes
        // overstated by the index): the second moves up to meet it.
        if (first.used != first_room) memmove(memory + first.used, second.base, second.used);
        size_t g = 0;
        // A run of equal keys across the split is one group.
        if (!second_groups.empty() && first.has_last) {
          const char* key = memory + first.used + kEntryHeader;
          const uint32 key_size = coding::LoadBigEndian32(memory + first.used);
          if (coding::CompareBytes(key, key_size, memory + first.last_key,
                                   first.last_key_size) == 0) {
            g = 1;
          }
        }
        for (; g < second_groups.size(); ++g) groups_.push_back(second_groups[g] + first.used);
        size_ += second.used;
        next = second.next_block;
      }
    }
  }
  if (next < block_count) LoadRest(next);
  groups_.shrink_to_fit();
  // Sizes overstated, or a guess that fell short, leave room unused.
  if (capacity_ > size_ + size_ / 8) {
    char* shrunk = static_cast<char*>(realloc(buffer_.get(), size_ > 0 ? size_ : 1));
    if (shrunk != nullptr) {
      buffer_.release();
      buffer_.reset(shrunk);
      capacity_ = size_;
    }
  }
  BuildSearch();
}

void InMemorySSTable::LoadRest(int first) {
  Impl* impl = this->impl();
  const int block_count = impl->data_index()->GetBlockSize();
  Part part;
  part.base = buffer_.get();
  part.room = capacity_;
  part.used = size_;
  part.groups = &groups_;
  if (!groups_.empty()) {
    part.has_last = true;
    part.last_key = groups_.back() + kEntryHeader;
    part.last_key_size = coding::LoadBigEndian32(buffer_.get() + groups_.back());
  }
  for (int b = first; b < block_count; ++b) {
    BlockView block;
    if (!impl->LoadDataBlock(b, &block, &load_status_)) break;
    const size_t need = block.size() - BlockLayout::FirstOffset();
    if (need > capacity_ - size_) {
      // The first reserve is guessed from this block's share of the file;
      // then the buffer doubles.
      size_t capacity = capacity_ == 0
                            ? std::min(need * (static_cast<size_t>(block_count - b) + 1), kMaxGuess)
                            : capacity_ * 2;
      capacity = std::max(capacity, size_ + need);
      char* grown = static_cast<char*>(realloc(buffer_.get(), capacity));
      if (grown == nullptr) {
        LOG(ERROR) << impl->path() << ": out of memory loading data block " << b;
        load_status_ = impl->BlockFailure(b, Status::kIOError, "out of memory");
        break;
      }
      buffer_.release();
      buffer_.reset(grown);
      capacity_ = capacity;
      part.base = grown;
      part.room = capacity;
    }
    // The block reader has checked the framing as AppendBlock does.
    if (!AppendBlock(block.data(), block.size(), &part)) {
      load_status_ = impl->BlockFailure(b, Status::kCorruption, Impl::kBlockDoesNotParse);
      break;
    }
    size_ = part.used;
  }
}

void InMemorySSTable::BuildSearch() {
  // Tables written by the builders have strictly ascending groups, searched
  // through their prefixes; only a damaged file needs the sorted order.
  bool ascending = true;
  prefixes_.resize(groups_.size());
  for (size_t g = 0; g < groups_.size(); ++g) {
    const char* key;
    uint32 key_size;
    GroupKey(g, &key, &key_size);
    prefixes_[g] = coding::BigEndianPrefix64(key, key_size);
    if (g == 0 || prefixes_[g - 1] < prefixes_[g]) continue;
    const char* previous;
    uint32 previous_size;
    GroupKey(g - 1, &previous, &previous_size);
    if (prefixes_[g - 1] > prefixes_[g] ||
        coding::CompareBytes(previous, previous_size, key, key_size) >= 0) {
      ascending = false;
      break;
    }
  }
  if (ascending) {
    top_.reserve(groups_.size() / kTopInterval + 1);
    for (size_t g = 0; g < groups_.size(); g += kTopInterval) top_.push_back(prefixes_[g]);
    return;
  }
  std::vector<uint64>().swap(prefixes_);
  order_.resize(groups_.size());
  for (size_t g = 0; g < groups_.size(); ++g) order_[g] = static_cast<uint32>(g);
  // Ties by group number, so the first group of a repeated key comes first.
  auto less = [this](uint32 x, uint32 y) {
    const char *a, *b;
    uint32 a_size, b_size;
    GroupKey(x, &a, &a_size);
    GroupKey(y, &b, &b_size);
    int c = coding::CompareBytes(a, a_size, b, b_size);
    return c < 0 || (c == 0 && x < y);
  };
  std::sort(order_.begin(), order_.end(), less);
  // Keep the first group of each key.
  size_t kept = 0;
  for (size_t i = 0; i < order_.size(); ++i) {
    if (kept > 0) {
      const char *a, *b;
      uint32 a_size, b_size;
      GroupKey(order_[kept - 1], &a, &a_size);
      GroupKey(order_[i], &b, &b_size);
      if (coding::CompareBytes(a, a_size, b, b_size) == 0) continue;
    }
    order_[kept++] = order_[i];
  }
  order_.resize(kept);
}

size_t InMemorySSTable::Decode(size_t offset, const char** key, uint32* key_size,
                               const char** value, uint32* value_size) const {
  const char* p = buffer_.get() + offset;
  *key_size = coding::LoadBigEndian32(p);
  *value_size = coding::LoadBigEndian32(p + 4);
  *key = p + kEntryHeader;
  *value = *key + *key_size;
  return offset + kEntryHeader + *key_size + *value_size;
}

void InMemorySSTable::GroupKey(size_t g, const char** key, uint32* key_size) const {
  const char* p = buffer_.get() + groups_[g];
  *key_size = coding::LoadBigEndian32(p);
  *key = p + kEntryHeader;
}

void InMemorySSTable::SampleRange(uint64 prefix, size_t* lo, size_t* hi) const {
  // The first group whose prefix is >= the key's lies after the sample
  // before the first sample that is, and at or before that sample.
  const size_t count = groups_.size();
  const size_t t = std::lower_bound(top_.begin(), top_.end(), prefix) - top_.begin();
  *lo = t == 0 ? 0 : (t - 1) * kTopInterval + 1;
  *hi = t < top_.size() ? t * kTopInterval : count;
  // The search reads these prefixes next and then the offset of the group
  // it finds: both are asked for now, so that the two reads from memory
  // overlap instead of following each other.
  const size_t last = std::min(*hi, count - 1);
  for (size_t g : {*lo, *lo + 8 < last ? *lo + 8 : last, last}) {
    __builtin_prefetch(&prefixes_[g]);
    __builtin_prefetch(&groups_[g]);
  }
}

size_t InMemorySSTable::PrefixSearch(std::string_view key, uint64 prefix, size_t lo,
                                     size_t hi) const {
  return PrefixLowerBound(prefixes_, lo, hi, prefix, [&](size_t g) {
    const char* k;
    uint32 k_size;
    GroupKey(g, &k, &k_size);
    return coding::CompareBytes(k, k_size, key.data(), key.size()) < 0;
  });
}

size_t InMemorySSTable::LowerBound(std::string_view key) const {
  const size_t count = groups_.size();
  if (count == 0) return 0;
  if (!prefixes_.empty()) {
    const uint64 prefix = coding::BigEndianPrefix64(key.data(), key.size());
    size_t lo, hi;
    SampleRange(prefix, &lo, &hi);
    return PrefixSearch(key, prefix, lo, hi);
  }
  size_t lo = 0, hi = order_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const char* k;
    uint32 k_size;
    GroupKey(order_[mid], &k, &k_size);
    if (coding::CompareBytes(k, k_size, key.data(), key.size()) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo >= order_.size()) return count;
  return order_[lo];
}

SSTable::Iterator* InMemorySSTable::Seek(const std::string& key) const {
  return new InMemoryIterator(this, key);
}

bool InMemorySSTable::Lookup(const std::string& key, std::string* value) const {
  return Find(key, value);
}

bool InMemorySSTable::Find(std::string_view key, std::string* value) const {
  return FoundAt(LowerBound(key), key, value);
}

bool InMemorySSTable::FilteredFind(std::string_view key, std::string* value) const {
  if (prefixes_.empty()) return impl()->MayContain(key) && Find(key, value);
  // The filter's probes are made while the first reads of the search are
  // on their way from memory: a key the filter lets through costs little
  // more than Find, one it rules out far less.
  const uint64 prefix = coding::BigEndianPrefix64(key.data(), key.size());
  // A key whose first bytes sort before the first key's or after the last
  // key's is not there: two numbers the search keeps in the cache say so
  // before the filter's probes go out to memory.
  if (prefix < prefixes_.front() || prefix > prefixes_.back()) return false;
  size_t lo, hi;
  SampleRange(prefix, &lo, &hi);
  if (!impl()->MayContain(key)) return false;
  return FoundAt(PrefixSearch(key, prefix, lo, hi), key, value);
}

bool InMemorySSTable::FoundAt(size_t g, std::string_view key, std::string* value) const {
  if (g >= groups_.size()) return false;
  const char *k, *v;
  uint32 k_size, v_size;
  Decode(groups_[g], &k, &k_size, &v, &v_size);
  if (coding::CompareBytes(k, k_size, key.data(), key.size()) != 0) return false;
  value->assign(v, v_size);
  return true;
}

// InMemoryIterator

InMemoryIterator::InMemoryIterator(const InMemorySSTable* sstable, const std::string& key)
    : sstable_(sstable), cur_it_(0), pos_(0), next_pos_(0) {
  SeekKey(key);
}

InMemoryIterator::~InMemoryIterator() {}

void InMemoryIterator::SeekKey(const std::string& key) {
  cur_it_ = sstable_->LowerBound(key);
  done_ = cur_it_ >= sstable_->groups_.size();
  // Past the last entry loaded lies the block that failed, if one did.
  status_ = done_ ? sstable_->load_status_ : Status::OK();
  if (!done_) {
    pos_ = sstable_->groups_[cur_it_];
    LoadItem();
  }
}

bool InMemoryIterator::NextItem() {
  if (next_pos_ < sstable_->GroupEnd(cur_it_)) {
    pos_ = next_pos_;
    return true;
  }
  ++cur_it_;
  if (cur_it_ >= sstable_->groups_.size()) {
    done_ = true;
    status_ = sstable_->load_status_;
    return false;
  }
  pos_ = sstable_->groups_[cur_it_];
  return true;
}

void InMemoryIterator::Next() {
  if (done_) return;
  if (NextItem()) LoadItem();
}

void InMemoryIterator::LoadItem() {
  next_pos_ = sstable_->Decode(pos_, &entry_.key, &entry_.key_size, &entry_.value,
                               &entry_.value_size);
  if (copy_entries_) {
    key_.assign(entry_.key, entry_.key_size);
    value_.assign(entry_.value, entry_.value_size);
  } else {
    Prefetch(sstable_->buffer_.get() + next_pos_);
  }
}

}  // namespace sstable
}  // namespace file
