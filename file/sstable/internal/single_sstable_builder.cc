#include <string.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/entry_arena.h"
#include "file/sstable/internal/mapped_vector.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/synced_file.h"
#include "file/sstable/internal/table_writer.h"

namespace file {

namespace coding = sstable::coding;

namespace {
// The key bytes a reference's prefix holds, which the arena leaves out.
const size_t kPrefixBytes = 8;

size_t TailSize(size_t key_size) { return key_size > kPrefixBytes ? key_size - kPrefixBytes : 0; }

// Fewer references than this are sorted on the calling thread alone.
const size_t kMinParallelSort = 1 << 16;
// The most sort threads used, whatever the flag says.
const int kMaxSortThreads = 16;

// The sort of the references, most significant key bytes first. A batch's
// keys often share their first bytes (a common word, a shard number), so
// comparing whole keys would reach into the arena, a cache miss each time,
// for most of the sort's comparisons. Instead the references are sorted by
// the 8-byte digit their prefix holds, and each run of equal digits whose
// keys go on is sorted again by the next 8 key bytes, loaded once per entry
// into the prefix field (the run's shared digit is put back afterwards):
// one arena read per entry and digit instead of one per comparison. The
// order is EntryLess's, exactly.
//
// Keys that share more than kMaxDigits digits are left to comparisons of
// their remaining bytes, which bounds the recursion.
const int kMaxDigits = 16;
// Below this many references the comparisons are cheaper than a pass that
// loads digits.
const size_t kMinDigitSort = 16;

// The order of references whose prefix fields hold digit `level` (key bytes
// [8 level, 8 level + 8), zero-padded) of keys that share their first
// 8 level bytes: by digit; a key that ends within the digit before one
// that goes on (it is a proper prefix of it); keys that end in it by
// length (a proper prefix first), then by number.
// (Templates: the reference type is the builder's own.)
template <typename Ref>
struct DigitLess {
  explicit DigitLess(uint32_t level) : end(8 * (level + 1)) {}
  bool operator()(const Ref& a, const Ref& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const uint32_t as = std::min(a.key_size, end + 1), bs = std::min(b.key_size, end + 1);
    if (as != bs) return as < bs;
    return a.number < b.number;
  }
  uint32_t end;  // keys of up to this many bytes end within the digit
};

// The order of references to keys that share their first skip bytes (at
// least 8): by the rest of the key bytes in the arena, then length, number.
template <typename Ref>
struct RestLess {
  explicit RestLess(size_t skip) : tail_skip(skip - kPrefixBytes) {}
  bool operator()(const Ref& a, const Ref& b) const {
    const int c = coding::CompareBytes(a.data + tail_skip, TailSize(a.key_size) - tail_skip,
                                       b.data + tail_skip, TailSize(b.key_size) - tail_skip);
    if (c != 0) return c < 0;
    if (a.key_size != b.key_size) return a.key_size < b.key_size;
    return a.number < b.number;
  }
  size_t tail_skip;
};

}  // namespace

// Sorts [begin, end), whose prefix fields hold digit `level` of keys that
// share their first 8 level bytes, into EntryLess's order.
void SingleSSTableBuilder::SortDigits(EntryRef* begin, EntryRef* end, uint32_t level) {
  std::sort(begin, end, DigitLess<EntryRef>(level));
  const uint32_t key_end = 8 * (level + 1);
  for (EntryRef* run = begin; run != end;) {
    EntryRef* run_end = run + 1;
    while (run_end != end && run_end->prefix == run->prefix) ++run_end;
    // Keys that end within the digit sort first and are in place; the rest
    // go on to the next digit.
    EntryRef* rest = run;
    while (rest != run_end && rest->key_size <= key_end) ++rest;
    if (run_end - rest > 1) SortRest(rest, run_end, level + 1);
    run = run_end;
  }
}

void SingleSSTableBuilder::SortRest(EntryRef* begin, EntryRef* end, uint32_t level) {
  const size_t n = static_cast<size_t>(end - begin);
  if (n < kMinDigitSort || level >= static_cast<uint32_t>(kMaxDigits)) {
    std::sort(begin, end, RestLess<EntryRef>(8 * level));
    return;
  }
  // Digit `level` starts 8 (level - 1) bytes into the tail, which every key
  // here reaches (each is longer than 8 level bytes).
  const uint64_t shared = begin->prefix;
  const size_t offset = 8 * (level - 1);
  const size_t kAhead = 8;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(begin[i + kAhead].data + offset);
    EntryRef& e = begin[i];
    e.prefix = coding::BigEndianPrefix64(e.data + offset, TailSize(e.key_size) - offset);
  }
  SortDigits(begin, end, level);
  // Only the first digit is kept (the key's first 8 bytes live nowhere
  // else); the later ones were scratch.
  if (level == 1) {
    for (EntryRef* e = begin; e != end; ++e) e->prefix = shared;
  }
}

bool SingleSSTableBuilder::EntryLess::operator()(const EntryRef& a,
                                                 const EntryRef& b) const {
  // Byte order: unsigned bytes from the first, a proper prefix first.
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  // Equal zero-padded prefixes: the keys share their first 8 bytes, or the
  // shorter is a proper prefix of the longer (its padding matches zero
  // bytes). The tails decide, then the lengths, then the order added.
  const int c = coding::CompareBytes(a.data, TailSize(a.key_size), b.data, TailSize(b.key_size));
  if (c != 0) return c < 0;
  if (a.key_size != b.key_size) return a.key_size < b.key_size;
  return a.number < b.number;
}

SingleSSTableBuilder::SingleSSTableBuilder(const SSTableBuildOption& option)
    : SSTableBuilder(option),
      data_index_(new sstable::MappedVector<EntryRef>),
      arena_(new sstable::EntryArena),
      sorted_(true),
      writer_(new sstable::TableWriter(
          static_cast<Compression_Codec::CompressionCodec>(option.GetCompressionCodec()),
          option.GetBlockSize())),
      flushed_(false),
      flush_ok_(false) {
  CHECK(!option_.GetPath().empty());
  writer_->EnableExtensions(option_.GetBlockChecksums(), option_.GetFilterBitsPerKey());
  writer_->SetSync(option_.GetSyncOnFlush());
}

void SingleSSTableBuilder::Reuse(const std::string& path) {
  CHECK(flush_ok_) << "a builder is reused only after a successful Flush: " << option_.GetPath();
  CHECK(!path.empty());
  option_.SetPath(path);
  data_index_->clear();
  arena_->Reset();
  sorted_ = true;
  file_info_meta_.clear();
  writer_.reset(new sstable::TableWriter(
      static_cast<Compression_Codec::CompressionCodec>(option_.GetCompressionCodec()),
      option_.GetBlockSize()));
  writer_->EnableExtensions(option_.GetBlockChecksums(), option_.GetFilterBitsPerKey());
  writer_->SetSync(option_.GetSyncOnFlush());
  flushed_ = false;
  flush_ok_ = false;
}

SingleSSTableBuilder::~SingleSSTableBuilder() {}

size_t SingleSSTableBuilder::HeldBytes(size_t key_size, size_t value_size) {
  char length[coding::kMaxVintBytes];
  const int length_size = coding::EncodeVint(static_cast<int32>(value_size), length);
  return sizeof(EntryRef) + TailSize(key_size) + length_size + value_size;
}

bool SingleSSTableBuilder::Add(const std::string& key, const std::string& value) {
  return Add(nullptr, 0, key.data(), key.size(), value.data(), value.size());
}

bool SingleSSTableBuilder::Add(const char* head, size_t head_size, const char* key,
                               size_t key_size, const char* value, size_t value_size) {
  const size_t full_size = head_size + key_size;
  if (!sstable::TableWriter::EntryFits(full_size, value_size, data_index_->size())) {
    return false;
  }
  // The key's first 8 bytes go into the reference only; the value's length
  // goes into the arena between key tail and value (one byte for values
  // under 128 bytes), which leaves room in the reference for the entry's
  // number.
  char first[kPrefixBytes];
  size_t first_size = std::min(head_size, kPrefixBytes);
  if (first_size > 0) memcpy(first, head, first_size);
  const size_t from_key = std::min(key_size, kPrefixBytes - first_size);
  if (from_key > 0) memcpy(first + first_size, key, from_key);
  first_size += from_key;
  const size_t tail = TailSize(full_size);
  char length[coding::kMaxVintBytes];
  const int length_size = coding::EncodeVint(static_cast<int32>(value_size), length);
  char* data = arena_->Allocate(tail + length_size + value_size);
  if (tail > 0) {
    // The tail: what is left of the head past 8 bytes, then of the key.
    const size_t head_tail = head_size > kPrefixBytes ? head_size - kPrefixBytes : 0;
    if (head_tail > 0) memcpy(data, head + kPrefixBytes, head_tail);
    if (tail > head_tail) memcpy(data + head_tail, key + from_key, tail - head_tail);
  }
  memcpy(data + tail, length, length_size);
  if (value_size > 0) memcpy(data + tail + length_size, value, value_size);
  EntryRef ref;
  ref.data = data;
  ref.key_size = static_cast<uint32>(full_size);
  ref.number = static_cast<uint32>(data_index_->size());  // below 2^31: EntryFits
  ref.prefix = coding::BigEndianPrefix64(first, first_size);
  // Input that arrives in key order (the common case: a table rebuilt from
  // another) needs no sort; one comparison per entry finds out.
  if (sorted_ && !data_index_->empty() && EntryLess()(ref, data_index_->back())) sorted_ = false;
  data_index_->push_back(ref);
  return true;
}

void SingleSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_.insert(std::make_pair(key, value));  // the first value stays
}

void SingleSSTableBuilder::SortEntries() {
  if (sorted_) return;
  // No two references are equal under EntryLess (the numbers differ), so an
  // unstable sort gives the stable order; std::sort works in place, where
  // std::stable_sort would allocate a buffer of half the references.
  EntryRef* const begin = data_index_->begin();
  EntryRef* const end = data_index_->end();
  const size_t n = data_index_->size();
  const int threads = static_cast<int>(std::min<size_t>(
      std::min(std::max(FLAGS_sstable_sort_threads, 1), kMaxSortThreads), n / kMinParallelSort));
  if (threads < 2) {
    SortDigits(begin, end, 0);
    return;
  }
  // In place on several threads: the references are partitioned around
  // splitters drawn from an even sample, and each part is sorted on a
  // thread of its own. EntryLess is a total order, so the result is the one
  // a single std::sort gives, whatever the number of parts.
  std::vector<EntryRef> sample;
  const size_t sample_size = 64 * static_cast<size_t>(threads);
  for (size_t i = 0; i < sample_size; ++i) sample.push_back(begin[i * (n / sample_size)]);
  std::sort(sample.begin(), sample.end(), EntryLess());
  std::vector<EntryRef*> cuts(1, begin);
  for (int t = 1; t < threads; ++t) {
    const EntryRef splitter = sample[t * sample_size / threads];
    cuts.push_back(std::partition(cuts.back(), end, [&splitter](const EntryRef& r) {
      return EntryLess()(r, splitter);
    }));
  }
  cuts.push_back(end);
  std::vector<std::thread> sorters;
  for (int t = 1; t < threads; ++t) {
    sorters.emplace_back([&cuts, t] { SortDigits(cuts[t], cuts[t + 1], 0); });
  }
  SortDigits(cuts[0], cuts[1], 0);
  for (size_t i = 0; i < sorters.size(); ++i) sorters[i].join();
}

bool SingleSSTableBuilder::WriteTable(const std::string& temp_path) {
  // The count is known before the first entry is written: the key filter
  // is filled as the entries go by, holding no hash per entry.
  writer_->ExpectEntries(static_cast<int64_t>(data_index_->size()));
  std::string key;  // each key put back together: its prefix bytes, its tail
  const EntryRef* refs = data_index_->data();
  const size_t count = data_index_->size();
  // Sorted, the entries are read from all over the arena: each would be a
  // cache (and TLB) miss, so the first lines of the entry kAhead places on
  // are fetched while this one is written.
  const size_t kAhead = 8;
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) {
      __builtin_prefetch(refs[i + kAhead].data);
      __builtin_prefetch(refs[i + kAhead].data + 64);
    }
    const EntryRef& e = refs[i];
    const size_t tail = TailSize(e.key_size);
    if (key.size() < kPrefixBytes + tail) key.resize(kPrefixBytes + tail);
    coding::StoreBigEndian64(e.prefix, &key[0]);
    if (tail > 0) memcpy(&key[kPrefixBytes], e.data, tail);
    const char* length = e.data + tail;
    const char* value = length + coding::VintLength(*length);
    if (!writer_->Add(file_base_.get(), key.data(), e.key_size, value,
                      coding::DecodeVint(length))) {
      return false;
    }
  }
  return writer_->Finish(file_base_.get(), file_info_meta_, temp_path);
}

bool SingleSSTableBuilder::Flush() {
  CHECK(!flushed_) << "do not flush twice!";
  flushed_ = true;

  SortEntries();
  const std::string path = option_.GetPath();
  const std::string temp_path = GetTempSSTablePath(path);
  if (data_index_->empty()) {
    LOG(WARNING) << "SingleSSTableBuilder flush with no data, just ignore.";
    // A file an ended build left at the name goes with the name taken and
    // released; one a running build holds stays.
    Status ignored;
    delete sstable::TableWriter::CreateTableFile(temp_path, path, &ignored);
    return false;
  }

  Status status;
  file_base_.reset(sstable::TableWriter::CreateTableFile(temp_path, path, &status));
  if (file_base_.get() == nullptr) {
    // The status names the path and the system's reason, or the build that
    // holds the name (whose file stays untouched).
    LOG(ERROR) << "open file error: " << status.message();
    return false;
  }
  // The rename happens while the file still holds the name; releasing it
  // removes the partial or complete file that a failure left there.
  const bool ok = WriteTable(temp_path) && MoveToRealPath(path);
  file_base_.reset();
  flush_ok_ = ok;
  return ok;
}

}  // namespace file
