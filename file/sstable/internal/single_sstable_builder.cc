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
}  // namespace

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
      flushed_(false) {
  CHECK(!option_.GetPath().empty());
  writer_->EnableExtensions(option_.GetBlockChecksums(), option_.GetFilterBitsPerKey());
  writer_->SetSync(option_.GetSyncOnFlush());
}

SingleSSTableBuilder::~SingleSSTableBuilder() {}

size_t SingleSSTableBuilder::HeldBytes(size_t key_size, size_t value_size) {
  char length[coding::kMaxVintBytes];
  const int length_size = coding::EncodeVint(static_cast<int32>(value_size), length);
  return sizeof(EntryRef) + TailSize(key_size) + length_size + value_size;
}

bool SingleSSTableBuilder::Add(const std::string& key, const std::string& value) {
  if (!sstable::TableWriter::EntryFits(key.size(), value.size(), data_index_->size())) {
    return false;
  }
  // The key's first 8 bytes go into the reference only; the value's length
  // goes into the arena between key tail and value (one byte for values
  // under 128 bytes), which leaves room in the reference for the entry's
  // number.
  const size_t tail = TailSize(key.size());
  char length[coding::kMaxVintBytes];
  const int length_size = coding::EncodeVint(static_cast<int32>(value.size()), length);
  char* data = arena_->Allocate(tail + length_size + value.size());
  if (tail > 0) memcpy(data, key.data() + kPrefixBytes, tail);
  memcpy(data + tail, length, length_size);
  if (!value.empty()) memcpy(data + tail + length_size, value.data(), value.size());
  EntryRef ref;
  ref.data = data;
  ref.key_size = static_cast<uint32>(key.size());
  ref.number = static_cast<uint32>(data_index_->size());  // below 2^31: EntryFits
  ref.prefix = coding::BigEndianPrefix64(key.data(), key.size());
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
    std::sort(begin, end, EntryLess());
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
    sorters.emplace_back([&cuts, t] { std::sort(cuts[t], cuts[t + 1], EntryLess()); });
  }
  std::sort(cuts[0], cuts[1], EntryLess());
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
  return ok;
}

}  // namespace file
