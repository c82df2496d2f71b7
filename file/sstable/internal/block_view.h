// The reading side of a data block: the one parser of data blocks, used by
// the on-disk and in-memory tables, by DataBlock's reading side and by the
// tool's verifier. A data block's uncompressed form is "DATABLK*" followed by entries of key length,
// value length (both 32-bit big-endian), key and value, and nothing else.
//
// file::sstable::BlockLayout is what one walk over a sound block learns: the
// entry count, whether the keys ascend, and the offset of every
// kSampleInterval-th entry. With it a search is a binary search over the
// samples and a walk of at most kSampleInterval entries, and entries can be
// visited by offset without checking their framing again. A layout refers
// to no bytes: it is valid with exactly the bytes it was made from.
//
// file::sstable::BlockView is a block's bytes, owned (decompressed or read
// from the file) or only pointed at (mapped), together with their layout.
//
// ParseDiskBlock turns a block's on-disk bytes (compressed with the table's
// codec) into a view. Parsing logs one line for a damaged block: "invalid
// data block header." (INFO) when the magic is missing, "not a complete data
// block, begin: %p, end: %p" (ERROR) when an entry runs past the end,
// "uncompress failed!" (ERROR) when the codec refuses the bytes. A damaged
// block is rejected whole, so no table ever serves an entry of it.
//
// Thread safety: layouts and parsed views are read-only and may be read from
// any number of threads. The bytes of an in-place view must outlive it.
#ifndef FILE_SSTABLE_INTERNAL_BLOCK_VIEW_H_
#define FILE_SSTABLE_INTERNAL_BLOCK_VIEW_H_

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/basictypes.h"
#include "file/sstable/internal/block_buffer.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/public/compression_codec.h"

namespace util {
class Compression;
}

namespace file {
namespace sstable {

class BlockLayout {
 public:
  static const int kSampleInterval = 16;

  // Largest uncompressed form a block can have: its size is recorded in the
  // data index as a signed 32-bit number.
  static const int64 kMaxUncompressedSize = 0x7fffffff;

  // Walks the uncompressed form data[0, size). A new layout, released with
  // Delete, or null after one log line when the block is damaged. When
  // complete_end is not null it receives the offset where the whole entries
  // from the start end (0 when the magic is missing, size for a sound
  // block), for a caller that keeps the entries before the damage.
  static BlockLayout* Make(const char* data, size_t size, uint32* complete_end = nullptr);
  static void Delete(BlockLayout* layout);

  int count() const { return static_cast<int>(count_); }
  bool sorted() const { return sorted_ != 0; }

  // Offset of the first entry, and the offset every walk ends at.
  static uint32 FirstOffset() { return 8; }

  // The entry at offset of a block this layout was made from: its key, key
  // size and value size; returns the next entry's offset (the block size
  // after the last entry).
  static uint32 Decode(const char* data, uint32 offset, const char** key, uint32* key_size,
                       uint32* value_size) {
    const char* p = data + offset;
    *key_size = coding::LoadBigEndian32(p);
    *value_size = coding::LoadBigEndian32(p + 4);
    *key = data + offset + 8;
    return offset + 8 + *key_size + *value_size;
  }

  // The offset of the first entry whose key is >= key[0, key_size) in byte
  // order, or size when there is none: a binary search when the keys
  // ascend, a walk from the first entry otherwise (the same answer).
  uint32 LowerBound(const char* data, size_t size, const char* key, size_t key_size) const;

  // The offsets of all entries, in order, into *offsets.
  void Offsets(const char* data, size_t size, std::vector<uint32>* offsets) const;

  // The offsets of the entries in [FirstOffset(), end), where end is a
  // complete_end from Make (entries checked by that walk), into *offsets.
  static void OffsetsBefore(const char* data, uint32 end, std::vector<uint32>* offsets);

 private:
  BlockLayout() {}

  uint32 count_;
  uint32 sorted_;
  uint32 sample_count_;
  uint32 samples_[1];  // sample_count_ offsets: entries 0, 16, 32, ...

  DISALLOW_COPY_AND_ASSIGN(BlockLayout);
};

class BlockView {
 public:
  BlockView();
  ~BlockView();

  // Parses the uncompressed form data[0, size) in place. False after one
  // log line when the block is damaged.
  bool ParseInPlace(const char* data, size_t size);
  // Takes over *bytes, an uncompressed form, and parses it. *bytes is left
  // unspecified.
  bool ParseOwned(std::string* bytes);
  // Takes over buffer, whose first size bytes are an uncompressed form, and
  // parses them.
  bool ParseBuffer(BlockBuffer buffer, size_t size);

  // Only after a successful parse.
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  const BlockLayout* layout() const { return layout_; }
  int GetDataItemSize() const { return layout_->count(); }
  // After any parse: where the whole entries from the start end (see
  // BlockLayout::Make); data() stays valid for them after a failed parse.
  uint32 complete_end() const { return complete_end_; }

 private:
  bool Parse();

  std::string owned_;               // the bytes when the view owns them,
  BlockBuffer buffer_;              // or these
  const char* data_;
  size_t size_;
  BlockLayout* layout_;
  uint32 complete_end_;

  DISALLOW_COPY_AND_ASSIGN(BlockView);
};

// This thread's codec object for codec (made on first use and kept: a codec
// keeps working memory between calls); null for kUnCompress. codec must
// name a codec (0 to 4; fatal check otherwise).
util::Compression* ThreadCodec(Compression_Codec::CompressionCodec codec);

// Parses the on-disk bytes data[0, size) of a data block into *view,
// decompressing them with compression first (null: the bytes are the
// uncompressed form). With owned, data is *owned, which may be taken over
// (and is left unspecified). data_size is the uncompressed size the data
// index records for the block, 0 or less when none is known: a block that
// decompresses to more is refused ("uncompress failed!") before more than
// that is allocated. With recycle_buffer, the block is decompressed into a
// buffer recycled among this thread's spares (block_buffer.h), for blocks
// that threads share through a cache. False after the one log line of the
// failure.
bool ParseDiskBlock(util::Compression* compression, const char* data, size_t size,
                    int32 data_size, std::string* owned, BlockView* view,
                    bool recycle_buffer = false);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_BLOCK_VIEW_H_
