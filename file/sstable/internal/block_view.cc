#include "file/sstable/internal/block_view.h"

#include <stdint.h>
#include <stdio.h>

#include <new>
#include <utility>

#include "base/logging.h"
#include "file/sstable/internal/block.h"
#include "file/sstable/public/codec_table.h"
#include "util/compression/compression.h"

namespace file {
namespace sstable {

namespace {

bool MatchHeader(const char* data, size_t size) {
  if (!BlockInfo::MatchMagic(data, size, BlockInfo::kDataBlockMagic)) {
    LOG(INFO) << "invalid data block header.";
    return false;
  }
  return true;
}

// The walk stopped at cursor before end: the same line as DataBlock's.
void ReportIncomplete(const char* cursor, const char* end) {
  char buf[64];
  snprintf(buf, sizeof(buf), "begin: %p, end: %p", static_cast<const void*>(cursor),
           static_cast<const void*>(end));
  LOG(ERROR) << "not a complete data block, " << buf;
}

}  // namespace

// BlockLayout

// One pass checks the framing of every entry (both lengths non-negative and
// the entry inside the block), counts the entries, compares each key with
// the one before and records every kSampleInterval-th offset. The samples
// go to a scratch vector first, since their number is known only at the end.
BlockLayout* BlockLayout::Make(const char* data, size_t size, uint32* complete_end) {
  uint32 ignored;
  if (complete_end == nullptr) complete_end = &ignored;
  *complete_end = 0;
  if (!MatchHeader(data, size)) return nullptr;
  if (size > UINT32_MAX) {
    // Offsets are 32-bit; no builder writes a block this large.
    LOG(ERROR) << "data block too large: " << size;
    return NULL;
  }
  const uint32 end = static_cast<uint32>(size);
  uint32 offset = FirstOffset();
  uint32 count = 0;
  bool sorted = true;
  const char* prev_key = NULL;
  uint32 prev_size = 0;
  uint32 local[64];
  std::vector<uint32> more;
  // Takes the entry at offset, whose framing was checked.
  auto accept = [&](uint32 offset, uint32 key_size) {
    if (count % kSampleInterval == 0) {
      const uint32 n = count / kSampleInterval;
      if (n < 64) {
        local[n] = offset;
      } else {
        if (more.empty()) more.assign(local, local + 64);
        more.push_back(offset);
      }
    }
    const char* key = data + offset + 8;
    if (sorted && prev_key != nullptr &&
        coding::CompareBytes(key, key_size, prev_key, prev_size) < 0) {
      sorted = false;
    }
    prev_key = key;
    prev_size = key_size;
    ++count;
  };
  while (offset < end) {
    if (end - offset < 8) break;
    const char* p = data + offset;
    const uint32 key_size = coding::LoadBigEndian32(p);
    const uint32 value_size = coding::LoadBigEndian32(p + 4);
    // Lengths are signed on disk: a value of 2^31 or more is negative.
    if (key_size > INT32_MAX || value_size > INT32_MAX) break;
    const uint64 need = static_cast<uint64>(key_size) + value_size;
    if (end - offset - 8 < need) break;
    accept(offset, key_size);
    const uint32 stride = 8 + static_cast<uint32>(need);
    offset += stride;
    // Entries often have one size throughout a block. While the next entry
    // has the size of this one, its offset is known before its lengths are
    // read, so the reads of a run of such entries overlap instead of each
    // waiting for the one before. An entry of another size (or a damaged
    // one) ends the run and takes the checks above.
    while (end - offset >= stride) {
      const char* q = data + offset;
      const uint32 run_key_size = coding::LoadBigEndian32(q);
      const uint32 run_value_size = coding::LoadBigEndian32(q + 4);
      if (static_cast<uint64>(run_key_size) + run_value_size != need ||
          (run_key_size | run_value_size) > INT32_MAX) {
        break;
      }
      accept(offset, run_key_size);
      offset += stride;
    }
  }
  *complete_end = offset;
  if (offset != end) {
    ReportIncomplete(data + offset, data + end);
    return nullptr;
  }
  const uint32 samples = (count + kSampleInterval - 1) / kSampleInterval;
  void* memory = ::operator new(sizeof(BlockLayout) + sizeof(uint32) * (samples > 0 ? samples - 1 : 0));
  BlockLayout* layout = new (memory) BlockLayout();
  layout->count_ = count;
  layout->sorted_ = sorted ? 1 : 0;
  layout->sample_count_ = samples;
  memcpy(layout->samples_, more.empty() ? local : more.data(), sizeof(uint32) * samples);
  return layout;
}

void BlockLayout::Delete(BlockLayout* layout) {
  if (layout == NULL) return;
  layout->~BlockLayout();
  ::operator delete(layout);
}

uint32 BlockLayout::LowerBound(const char* data, size_t size, const char* key,
                               size_t key_size) const {
  const uint32 end = static_cast<uint32>(size);
  uint32 offset = FirstOffset();
  const char* entry_key;
  uint32 entry_key_size, value_size;
  if (sorted_ && sample_count_ > 1) {
    // The first sample whose key is >= key; the answer lies after the
    // sample before it and at or before this one.
    uint32 lo = 0, hi = sample_count_;
    while (lo < hi) {
      const uint32 mid = lo + (hi - lo) / 2;
      Decode(data, samples_[mid], &entry_key, &entry_key_size, &value_size);
      if (coding::CompareBytes(entry_key, entry_key_size, key, key_size) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo > 0) offset = samples_[lo - 1];
  }
  while (offset < end) {
    const uint32 next = Decode(data, offset, &entry_key, &entry_key_size, &value_size);
    if (coding::CompareBytes(entry_key, entry_key_size, key, key_size) >= 0) return offset;
    offset = next;
  }
  return end;
}

void BlockLayout::Offsets(const char* data, size_t size, std::vector<uint32>* offsets) const {
  offsets->reserve(count_);
  OffsetsBefore(data, static_cast<uint32>(size), offsets);
}

void BlockLayout::OffsetsBefore(const char* data, uint32 end, std::vector<uint32>* offsets) {
  offsets->clear();
  const char* key;
  uint32 key_size, value_size;
  for (uint32 offset = FirstOffset(); offset < end;) {
    offsets->push_back(offset);
    offset = Decode(data, offset, &key, &key_size, &value_size);
  }
}

// BlockView

BlockView::BlockView() : data_(nullptr), size_(0), layout_(nullptr), complete_end_(0) {}

BlockView::~BlockView() { BlockLayout::Delete(layout_); }

bool BlockView::ParseInPlace(const char* data, size_t size) {
  data_ = data;
  size_ = size;
  return Parse();
}

bool BlockView::ParseOwned(std::string* bytes) {
  owned_.swap(*bytes);
  data_ = owned_.data();
  size_ = owned_.size();
  return Parse();
}

bool BlockView::ParseBuffer(BlockBuffer buffer, size_t size) {
  buffer_ = std::move(buffer);
  data_ = buffer_.get();
  size_ = size;
  return Parse();
}

bool BlockView::Parse() {
  BlockLayout::Delete(layout_);
  layout_ = BlockLayout::Make(data_, size_, &complete_end_);
  return layout_ != nullptr;
}

util::Compression* ThreadCodec(Compression_Codec::CompressionCodec codec) {
  static thread_local std::unique_ptr<util::Compression> codecs[Compression_Codec::kUnknown];
  const CodecInfo* info = FindCodec(codec);
  CHECK(info != nullptr) << "invalid codec number: " << static_cast<int>(codec);
  if (info->algorithm == nullptr) return nullptr;
  std::unique_ptr<util::Compression>& slot = codecs[codec];
  if (slot == nullptr) {
    slot.reset(util::Compression::GetCompressionAlgorithm(info->algorithm));
    CHECK(slot != nullptr) << "invalid compression algorithm: " << info->algorithm;
  }
  return slot.get();
}

namespace {

// Blocks whose recorded uncompressed size is at most this are decompressed
// into a buffer of exactly that size; larger records (or none) make the
// output grow as it comes, so a hostile size never allocates more than the
// block's real content.
const int32 kDirectDecompressLimit = 16 << 20;

}  // namespace

bool ParseDiskBlock(util::Compression* compression, const char* data, size_t size,
                    int32 data_size, std::string* owned, BlockView* view,
                    bool recycle_buffer) {
  if (compression == nullptr) {
    if (owned != nullptr) return view->ParseOwned(owned);
    std::string copy(data, size);
    return view->ParseOwned(&copy);
  }
  if (data_size > 0 && data_size <= kDirectDecompressLimit) {
    // No zero-filling: the codec writes every byte the view will read.
    BlockBuffer buffer =
        recycle_buffer ? TakeRecycledBlockBuffer(data_size) : NewBlockBuffer(data_size);
    uint64 out_size = 0;
    if (!compression->UncompressInto(data, size, buffer.get(), data_size, &out_size)) {
      LOG(ERROR) << "uncompress failed!";
      return false;
    }
    if (out_size != static_cast<uint64>(data_size)) {
      // The index overstated the size; keep only what the block holds.
      BlockBuffer exact = NewBlockBuffer(out_size);
      memcpy(exact.get(), buffer.get(), out_size);
      buffer.swap(exact);
    }
    return view->ParseBuffer(std::move(buffer), out_size);
  }
  // A valid block decompresses to exactly the size its writer recorded, so
  // a larger output (a hostile "zip bomb") is cut off at that size instead
  // of growing until the stream ends.
  std::string out;
  const int64 max_size = data_size > 0 ? data_size : BlockLayout::kMaxUncompressedSize;
  if (!compression->UncompressWithLimit(data, size, max_size, &out)) {
    LOG(ERROR) << "uncompress failed!";
    return false;
  }
  return view->ParseOwned(&out);
}

}  // namespace sstable
}  // namespace file
