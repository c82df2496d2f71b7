#include "file/sstable/internal/table_writer.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "file/sstable/internal/data_block.h"
#include "file/sstable/internal/data_index.h"
#include "file/sstable/internal/file_info.h"
#include "file/sstable/internal/file_trailer.h"
#include "file/sstable/internal/synced_file.h"
#include "file/sstable/internal/table_extensions.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/crc32c.h"
#include "util/compression/compression.h"

DEFINE_bool(sstable_writer_thread, false,
            "let a table writer compress and write its blocks on a thread of its own once a "
            "table outgrows one batch of blocks (the file's bytes are the same)");

namespace file {
namespace sstable {

namespace {

const int64_t kMaxLength = std::numeric_limits<int32_t>::max();
// A batch is handed over once its cut blocks reach this size: large enough
// that handing over costs nothing next to compressing, small enough that
// the batches in flight stay a few MiB.
const size_t kBatchBytes = 1 << 20;
// A writer without the thread writes each batch as soon as it is cut: a
// smaller batch is still in the core's cache when the kernel copies it.
const size_t kSoloBatchBytes = 256 << 10;
// Batches in existence: one being cut, the others queued or being written.
const int kBatches = 3;

// A batch is handed over once it holds batch_bytes of cut blocks, so it
// holds at most that plus one block (plus one entry, which may be larger).
size_t BatchReserve(size_t batch_bytes, size_t block_size) {
  return batch_bytes + std::min(block_size, batch_bytes);
}

}  // namespace

// Blocks cut and not yet written: their uncompressed forms back to back, the
// end of each, and their first keys back to back with the end of each.
struct TableWriter::Batch {
  // Room for a full batch from the start: the buffer is filled once, never
  // copied to a larger one while it grows (unless one entry outgrows it).
  explicit Batch(size_t reserve)
      : data(new char[std::max<size_t>(reserve, 1)]), size(0),
        capacity(std::max<size_t>(reserve, 1)) {}

  // Appends n bytes to data, to be written at the pointer returned. An
  // entry is written in place, with one check of the room per entry.
  char* Extend(size_t n) {
    if (capacity - size < n) Grow(n);
    char* at = data.get() + size;
    size += n;
    return at;
  }

  void Grow(size_t n) {
    const size_t capacity_needed = std::max(size + n, capacity * 2);
    std::unique_ptr<char[]> grown(new char[capacity_needed]);
    memcpy(grown.get(), data.get(), size);
    data.swap(grown);
    capacity = capacity_needed;
  }

  std::unique_ptr<char[]> data;
  size_t size;      // bytes of data in use
  size_t capacity;  // bytes of data allocated
  std::vector<size_t> ends;
  std::string first_keys;
  std::vector<size_t> key_ends;

  // With the writing thread and a codec, either thread may compress a
  // block of a queued batch (see BlockThread); guarded by its mutex but for
  // compressed[i], which only the thread that claimed block i writes until
  // it is marked done, and only the writing thread reads after that.
  std::vector<std::string> compressed;  // block i's compressed form
  std::vector<char> state;              // block i: kOpen, kClaimed, kDone, kBroken
  // The blocks in [front, back) are unclaimed: the writing thread claims
  // from the front, the cutting thread from the back.
  size_t front = 0;
  size_t back = 0;

  // Readies the compression state for the blocks cut (before the batch is
  // handed over, while one thread has it).
  void OpenBlocks() {
    if (compressed.size() < ends.size()) compressed.resize(ends.size());
    state.assign(ends.size(), 0);
    front = 0;
    back = ends.size();
  }

  // The uncompressed form of block i.
  const char* Block(size_t i, size_t* length) const {
    const size_t start = i == 0 ? 0 : ends[i - 1];
    *length = ends[i] - start;
    return data.get() + start;
  }

  void Clear() {  // keeps the memory for the next batch
    size = 0;
    ends.clear();
    first_keys.clear();
    key_ends.clear();
  }
};

namespace {

// Where a block of a shared batch stands.
enum BlockState { kOpen = 0, kClaimed = 1, kDone = 2, kBroken = 3 };

}  // namespace

// The writing thread: takes full batches in order, writes them through
// TableWriter::WriteBatch and hands the emptied batches back. After a failed
// batch it writes nothing more but still hands batches back, so the cutting
// thread never waits forever.
//
// Compressing is most of the work with a codec, and the cutting thread
// would otherwise wait idle whenever the writing thread is behind: while it
// waits for an empty batch (and in Close), it compresses blocks of the
// queued batches itself, with a codec object of its own, one block at a
// time from the end of the newest batch. The writing thread alone writes,
// in file order, compressing blocks from the front of the queue; it meets
// the other thread's blocks only once every block is claimed, and then
// compresses a block it needs that is still being compressed again itself
// rather than wait (a descheduled cutting thread would stall it). The bytes
// written are the same whoever compresses a block.
class TableWriter::BlockThread {
 public:
  BlockThread(TableWriter* writer, SyncedFile* file, size_t reserve)
      : writer_(writer),
        file_(file),
        helper_codec_(writer->compression_ == nullptr
                          ? nullptr
                          : DataBlock::NewCodec(
                                static_cast<Compression_Codec::CompressionCodec>(writer->codec_))) {
    for (int i = 1; i < kBatches; ++i) free_.emplace_back(new Batch(reserve));
    thread_ = std::thread(&BlockThread::Run, this);
  }

  // Without Close: what is queued is dropped, not written.
  ~BlockThread() {
    if (thread_.joinable()) Stop(/*write_rest=*/false);
  }

  // Queues full and returns an empty batch, compressing queued blocks while
  // all are in flight. *ok is false once a batch has failed.
  std::unique_ptr<Batch> Exchange(std::unique_ptr<Batch> full, bool* ok, std::string* error) {
    std::unique_lock<std::mutex> lock(mu_);
    Queue(std::move(full));
    while (free_.empty()) {
      if (!HelpOnce(&lock)) cv_.wait(lock);
    }
    std::unique_ptr<Batch> empty = std::move(free_.back());
    free_.pop_back();
    *ok = !failed_;
    if (failed_) *error = error_;
    return empty;
  }

  // Queues last (without waiting for it to be written).
  void QueueLast(std::unique_ptr<Batch> last) {
    std::lock_guard<std::mutex> lock(mu_);
    Queue(std::move(last));
  }

  // Compresses queued blocks until none is left to claim, waits until
  // everything queued is written and ends the thread; false, with why in
  // *error, when a batch failed.
  bool Close(std::string* error) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      while (HelpOnce(&lock)) {
      }
    }
    if (Stop(/*write_rest=*/true)) return true;
    *error = error_;
    return false;
  }

  // On the writing thread: the compressed form of block i of batch (the
  // front of the queue), compressed by whichever thread claimed it; null
  // when compressing failed.
  const std::string* Compressed(Batch* batch, size_t i) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (batch->state[i] == kDone) return &batch->compressed[i];
      if (batch->state[i] == kBroken) return nullptr;
      // Block i is unclaimed (then the first of the queue) or still being
      // compressed by the cutting thread.
      if (CompressFront(&lock)) continue;
      lock.unlock();
      size_t length;
      const char* bytes = batch->Block(i, &length);
      std::string* out = &writer_->compressed_;
      return writer_->compression_->Compress(bytes, length, out) ? out : nullptr;
    }
  }

 private:
  // Under mu_.
  void Queue(std::unique_ptr<Batch> batch) {
    if (helper_codec_ != nullptr) batch->OpenBlocks();
    queue_.push_back(std::move(batch));
    cv_.notify_all();
  }

  static bool CompressBlock(util::Compression* codec, Batch& batch, size_t i) {
    size_t length;
    const char* bytes = batch.Block(i, &length);
    return codec->Compress(bytes, length, &batch.compressed[i]);
  }

  // On the cutting thread, under *lock: compresses the last unclaimed block
  // of the newest batch that has one; false when there is none (or nothing
  // is compressed).
  bool HelpOnce(std::unique_lock<std::mutex>* lock) {
    if (helper_codec_ == nullptr || failed_) return false;
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
      Batch* batch = it->get();
      if (batch->front < batch->back) {
        CompressClaimed(helper_codec_.get(), batch, --batch->back, lock);
        return true;
      }
    }
    return false;
  }

  // On the writing thread, under *lock: compresses the first unclaimed
  // block of the queue; false when every block is claimed.
  bool CompressFront(std::unique_lock<std::mutex>* lock) {
    for (const std::unique_ptr<Batch>& queued : queue_) {
      Batch* batch = queued.get();
      if (batch->front < batch->back) {
        CompressClaimed(writer_->compression_.get(), batch, batch->front++, lock);
        return true;
      }
    }
    return false;
  }

  // Under *lock, which is released meanwhile: compresses block j of batch,
  // just claimed, with codec (the calling thread's), and marks it.
  void CompressClaimed(util::Compression* codec, Batch* batch, size_t j,
                       std::unique_lock<std::mutex>* lock) {
    batch->state[j] = kClaimed;
    lock->unlock();
    const bool ok = CompressBlock(codec, *batch, j);
    lock->lock();
    batch->state[j] = ok ? kDone : kBroken;
    // Neither thread waits for a block (blocks are small next to a wake-up),
    // only for a batch: one released here is the only news.
    if (ReleaseOrphans()) cv_.notify_all();
  }

  bool Stop(bool write_rest) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      if (!write_rest) failed_ = true;  // the queued batches are skipped
    }
    cv_.notify_all();
    thread_.join();
    return !failed_;
  }

  void Run() {
    for (;;) {
      Batch* batch;
      bool skip;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        // Stays queued while it is written: the cutting thread finds its
        // blocks there.
        batch = queue_.front().get();
        skip = failed_;
      }
      std::string error;
      const bool ok = skip || writer_->WriteBatch(file_, batch, this, &error);
      {
        std::lock_guard<std::mutex> lock(mu_);
        std::unique_ptr<Batch> done = std::move(queue_.front());
        queue_.pop_front();
        // A block the cutting thread still compresses: it marks it under
        // the lock, so the batch is emptied only after that.
        done->front = done->back;
        if (!ok && !failed_) error_ = error;
        if (!ok) failed_ = true;
        if (!HelperBusyWith(done.get())) {
          done->Clear();
          free_.push_back(std::move(done));
        } else {
          orphans_.push_back(std::move(done));
        }
        ReleaseOrphans();
      }
      cv_.notify_all();
    }
  }

  // Under mu_: whether a block of batch is claimed and not yet marked (by
  // the cutting thread: the writing thread marks its own before it goes on).
  static bool HelperBusyWith(const Batch* batch) {
    for (char s : batch->state) {
      if (s == kClaimed) return true;
    }
    return false;
  }

  // Under mu_: hands back the written batches whose last claimed block the
  // cutting thread has since marked; whether it handed back any.
  bool ReleaseOrphans() {
    bool released = false;
    for (size_t i = 0; i < orphans_.size();) {
      if (HelperBusyWith(orphans_[i].get())) {
        ++i;
        continue;
      }
      orphans_[i]->Clear();
      free_.push_back(std::move(orphans_[i]));
      orphans_.erase(orphans_.begin() + i);
      released = true;
    }
    return released;
  }

  TableWriter* const writer_;
  SyncedFile* const file_;
  const std::unique_ptr<util::Compression> helper_codec_;  // the cutting thread's
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Batch> > queue_;    // full, in file order; the front is being written
  std::vector<std::unique_ptr<Batch> > free_;    // emptied
  std::vector<std::unique_ptr<Batch> > orphans_;  // written, a block still being compressed
  bool stop_ = false;    // no batch comes after those queued
  bool failed_ = false;  // a batch failed, or the rest is dropped
  std::string error_;    // why the first batch failed
  std::thread thread_;
};

TableWriter::TableWriter(Compression_Codec::CompressionCodec codec, size_t block_size)
    : codec_(codec),
      block_size_(block_size),
      batch_bytes_(FLAGS_sstable_writer_thread ? kBatchBytes : kSoloBatchBytes),
      compression_(DataBlock::NewCodec(codec)),
      batch_(new Batch(BatchReserve(batch_bytes_, block_size))),
      block_start_(0),
      last_entry_(0),
      failed_(false),
      entry_count_(0),
      key_length_(0),
      value_length_(0),
      expected_entries_(-1),
      index_(new DataIndex),
      total_bytes_(0),
      index_offset_(0),
      index_count_(0),
      checksums_on_(false),
      sync_(true) {}

TableWriter::~TableWriter() {
  // The thread uses the index and the codec: it ends first.
  thread_.reset();
}

void TableWriter::EnableExtensions(bool block_checksums, int filter_bits_per_key) {
  checksums_on_ = block_checksums;
  filter_.reset(filter_bits_per_key > 0 ? new KeyFilterBuilder(filter_bits_per_key) : nullptr);
}

void TableWriter::ExpectEntries(int64_t count) {
  CHECK(entry_count_ == 0 && expected_entries_ < 0 && count >= 0)
      << "entries announced once, before the first is added, and not negative";
  expected_entries_ = count;
  if (filter_ != nullptr) filter_->SizeFor(count);
}

SyncedFile* TableWriter::CreateTableFile(const std::string& path, const std::string& output,
                                         Status* status) {
  return SyncedFile::CreateLocked(path, output, status);
}

bool TableWriter::EntryRefused(size_t key_size, size_t value_size, int64_t entries) {
  // A data block drops such an entry, so counting it would make the entry
  // count, first key and averages disagree with the blocks.
  if (key_size == 0 && value_size == 0) {
    LOG(ERROR) << "entry with an empty key and an empty value refused";
    return false;
  }
  // Lengths and the entry count are stored as signed 32-bit numbers; an
  // entry beyond them could only be written as a corrupt table.
  if (key_size > static_cast<uint64_t>(kMaxLength) ||
      value_size > static_cast<uint64_t>(kMaxLength) || entries >= kMaxLength) {
    LOG(ERROR) << "entry too large for a table, key size: " << key_size
               << ", value size: " << value_size << ", entries: " << entries;
    return false;
  }
  return true;
}

void TableWriter::CutBlock() {
  const char* data = batch_->data.get();
  if (batch_->size > block_start_) {
    // The first and last keys are read back from the block once per block
    // rather than copied for every entry.
    const char* first = data + block_start_ + BlockInfo::kMagicSize;
    batch_->first_keys.append(first + 8, coding::LoadBigEndian32(first));
    last_key_.assign(data + last_entry_ + 8, coding::LoadBigEndian32(data + last_entry_));
  }
  batch_->key_ends.push_back(batch_->first_keys.size());
  batch_->ends.push_back(batch_->size);
  block_start_ = batch_->size;
}

bool TableWriter::SubmitBatch(SyncedFile* file) {
  bool ok = true;
  static const bool kSecondCore = std::thread::hardware_concurrency() > 1;
  if (thread_ == nullptr && kSecondCore && FLAGS_sstable_writer_thread) {
    // The table outgrew one batch: worth a thread from here on.
    thread_.reset(new BlockThread(this, file, BatchReserve(batch_bytes_, block_size_)));
  }
  std::string error;
  if (thread_ != nullptr) {
    batch_ = thread_->Exchange(std::move(batch_), &ok, &error);
  } else {
    ok = WriteBatch(file, batch_.get(), nullptr, &error);
    batch_->Clear();
  }
  block_start_ = 0;
  if (!ok) {
    LOG(ERROR) << error;
    failed_ = true;
  }
  return ok;
}

bool TableWriter::WriteBatch(SyncedFile* file, Batch* batch, BlockThread* shared,
                             std::string* error) {
  // A file that Finish syncs is on its way to the disk while it is written.
  file->SetWriteBehind(sync_);
  const char* data = batch->data.get();
  size_t start = 0;
  size_t key_start = 0;
  for (size_t i = 0; i < batch->ends.size(); ++i) {
    const size_t uncompressed = batch->ends[i] - start;
    // A block holding nothing (only the last one of a table without
    // entries) is the codec's output for empty input.
    const char* bytes = data + start;
    size_t compressed = uncompressed;
    if (compression_ != nullptr) {
      const std::string* out = &compressed_;
      if (shared != nullptr) {
        out = shared->Compressed(batch, i);
      } else if (!compression_->Compress(bytes, uncompressed, &compressed_)) {
        out = nullptr;
      }
      if (out == nullptr) {
        *error = "compress failed!";
        return false;
      }
      bytes = out->data();
      compressed = out->size();
    }
    // The index stores both sizes as signed 32-bit numbers.
    if (compressed > static_cast<uint64_t>(kMaxLength) ||
        uncompressed > static_cast<uint64_t>(kMaxLength)) {
      *error = "data block too large: " + std::to_string(uncompressed);
      return false;
    }
    // Uncompressed blocks are written together, straight from the batch.
    if (compression_ != nullptr && compressed > 0 && !file->Write(bytes, compressed).ok()) {
      *error = "fwrite error: " + file->last_error().message();
      return false;
    }
    if (checksums_on_) checksums_.push_back(crc32c::Value(bytes, compressed));
    first_key_.assign(batch->first_keys, key_start, batch->key_ends[i] - key_start);
    index_->AddDataBlockInfo(static_cast<int>(compressed), static_cast<int>(uncompressed),
                             first_key_);
    total_bytes_ += uncompressed;
    index_offset_ += compressed;
    ++index_count_;
    start = batch->ends[i];
    key_start = batch->key_ends[i];
  }
  if (compression_ == nullptr && start > 0 && !file->Write(data, start).ok()) {
    *error = "fwrite error: " + file->last_error().message();
    return false;
  }
  return true;
}

bool TableWriter::Add(SyncedFile* file, const char* key, size_t key_size, const char* value,
                      size_t value_size) {
  if (failed_) return false;
  const size_t size = batch_->size - block_start_;
  if (size > 0 && size >= block_size_) {
    CutBlock();
    if (block_start_ >= batch_bytes_ && !SubmitBatch(file)) return false;
  }
  // The block does not store an entry whose key and value are both empty.
  const size_t entry_size = DataBlock::EntrySize(key_size, value_size);
  if (entry_size != 0) {
    const bool opens_block = batch_->size == block_start_;
    char* out = batch_->Extend(entry_size + (opens_block ? BlockInfo::kMagicSize : 0));
    if (opens_block) {
      memcpy(out, BlockInfo::kDataBlockMagic, BlockInfo::kMagicSize);
      out += BlockInfo::kMagicSize;
    }
    last_entry_ = out - batch_->data.get();
    DataBlock::EncodeEntry(key, key_size, value, value_size, out);
  }
  if (filter_ != nullptr) filter_->AddKey(key, key_size);
  key_length_ += key_size;
  value_length_ += value_size;
  ++entry_count_;
  return true;
}

bool TableWriter::Finish(SyncedFile* file, const std::map<std::string, std::string>& meta,
                         const std::string& temp_path) {
  if (failed_) return false;  // logged when it happened
  if (expected_entries_ >= 0 && expected_entries_ != entry_count_) {
    LOG(ERROR) << "table of " << expected_entries_ << " entries announced, " << entry_count_
               << " added";
    failed_ = true;
    return false;
  }
  CutBlock();  // the last block, even one holding nothing
  if (thread_ != nullptr) thread_->QueueLast(std::move(batch_));
  // The filter's bits are set while the writing thread writes the last
  // batches.
  std::string filter_value;
  if (filter_ != nullptr) filter_value = filter_->Finish();
  bool written;
  std::string error;
  if (thread_ != nullptr) {
    written = thread_->Close(&error);
    thread_.reset();
    batch_.reset(new Batch(0));
  } else {
    written = WriteBatch(file, batch_.get(), nullptr, &error);
  }
  if (!written) {
    LOG(ERROR) << error;
    failed_ = true;
    return false;
  }

  FileInfo file_info;
  for (const auto& item : meta) {
    // The library's own names would be taken for its items by readers.
    if (IsExtensionItem(item.first)) {
      LOG(WARNING) << "metadata item with the reserved prefix dropped: " << item.first;
      continue;
    }
    file_info.AddItem(item.first, item.second);
  }
  if (checksums_on_ || filter_ != nullptr) {
    // The integrity item vouches for the other two and for the trailer.
    TableIntegrity integrity;
    if (checksums_on_) {
      std::string value;
      for (uint32_t crc : checksums_) coding::AppendBigEndian32(crc, &value);
      integrity.checksums_crc = crc32c::Value(value.data(), value.size());
      file_info.AddItem(kBlockChecksumsItem, value);
    }
    if (filter_ != nullptr) {
      integrity.filter_crc = crc32c::Value(filter_value.data(), filter_value.size());
      file_info.AddItem(kKeyFilterItem, filter_value);
    }
    integrity.trailer.file_info_offset = index_offset_;
    integrity.trailer.data_index_count = index_count_;
    integrity.trailer.total_uncompressed_bytes = total_bytes_;
    integrity.trailer.entry_count = static_cast<int32_t>(entry_count_);
    integrity.trailer.codec = codec_;
    file_info.AddItem(kIntegrityItem, integrity.Encode());
  }
  file_info.set_last_key(last_key_);
  if (entry_count_ != 0) {
    file_info.set_avg_key_len(static_cast<int32_t>(key_length_ / entry_count_));
    file_info.set_avg_value_len(static_cast<int32_t>(value_length_ / entry_count_));
  }
  const int64_t file_info_offset = index_offset_;
  {
    // Serialised once: with a key filter it is megabytes.
    const std::string info = file_info.ToString();
    index_offset_ += info.size();
    if (!file->Write(info.data(), info.size()).ok()) {
      LOG(ERROR) << "fwrite error: " << file->last_error().message();
      return false;
    }
  }
  if (!index_->WriteToFile(file)) {
    LOG(ERROR) << "fwrite error, size: " << index_->ToString().size() << ": "
               << file->last_error().message();
    return false;
  }

  FileTrailer trailer;
  trailer.set_file_info_offset(file_info_offset);
  trailer.set_data_index_offset(index_offset_);
  trailer.set_data_index_count(index_count_);
  trailer.set_total_uncompressed_bytes(total_bytes_);
  trailer.set_entry_count(static_cast<int32_t>(entry_count_));
  trailer.set_compression_codec(codec_);
  if (!trailer.WriteToFile(file)) {
    LOG(ERROR) << "fwrite error: " << file->last_error().message();
    return false;
  }

  // The table may become visible only once every byte is on the disk: a
  // failed flush of the stream's buffer (a full disk) or close must not read
  // as success.
  Status status = sync_ ? file->Sync() : Status::OK();
  if (status.ok()) status = file->Close();
  if (!status.ok()) {
    LOG(ERROR) << "sync error: " << temp_path << " (" << status.ToString() << ")";
    return false;
  }
  return true;
}

}  // namespace sstable
}  // namespace file
