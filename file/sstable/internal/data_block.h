// file::sstable::DataBlock is one data block of a table: a run of consecutive
// entries in key order, compressed as a whole with the table's codec.
//
// Uncompressed form: the magic "DATABLK*", then each entry as key length and
// value length (signed 32-bit big-endian), key bytes, value bytes; no count,
// no padding, no checksum. On disk the block is the codec's output for that
// whole form (or the form itself under kUnCompress).
//
// The writing side (AddItem, ClearItems, ToString) and the reading side
// (FromString, GetKey, GetValue) are independent: AddItem never changes what
// was parsed and FromString never touches the block being built.
//
// The reading side is a thin index over a BlockView (block_view.h), the one
// parser of data blocks: a parsed block keeps the decompressed bytes and the
// offset of each entry, so parsing copies no key or value; KeyData/ValueData
// give views into those bytes that stay valid until the next FromString or
// the block's destruction.
//
// Errors: a damaged block makes FromString return false with one log line;
// no input makes it read outside the block. Bytes without the magic (or that
// do not decompress) leave the parsed entries as they were; a block whose
// entries run past its end keeps the whole entries before that point. An invalid codec number or an
// entry index out of range are fatal checks (caller misuse).
//
// Thread safety: not synchronised. A parsed block that is no longer modified
// may be read from many threads at once.
#ifndef FILE_SSTABLE_INTERNAL_DATA_BLOCK_H_
#define FILE_SSTABLE_INTERNAL_DATA_BLOCK_H_

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/basictypes.h"
#include "base/logging.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/block.h"
#include "file/sstable/internal/block_view.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/public/compression_codec.h"

namespace util {
class Compression;
}

namespace file {
namespace sstable {

class DataBlock : public Block {
 public:
  // Creates the codec for codec (none for kUnCompress). A number outside 0..4
  // or a codec the library does not know is a fatal check.
  explicit DataBlock(Compression_Codec::CompressionCodec codec);
  virtual ~DataBlock();

  // Appends one entry to the block being built. An entry whose key and value
  // are both empty is not stored.
  void AddItem(const std::string& key, const std::string& value);
  void AddItem(const char* key, size_t key_size, const char* value, size_t value_size);

  // The encoding AddItem uses, for writers that build blocks in their own
  // buffers: appends one entry's uncompressed form to *out (nothing for an
  // entry whose key and value are both empty). A block's form is the magic
  // (AppendMagic) followed by its entries.
  static void AppendMagic(std::string* out) {
    out->append(BlockInfo::kDataBlockMagic, BlockInfo::kMagicSize);
  }
  static void AppendEntry(const char* key, size_t key_size, const char* value,
                          size_t value_size, std::string* out);
  // The same encoding for writers that manage raw memory: the bytes
  // AppendEntry would add (0 for an entry whose key and value are both
  // empty), and writing them at out, which must have room for them;
  // returns the end of what was written.
  static size_t EntrySize(size_t key_size, size_t value_size) {
    return key_size == 0 && value_size == 0 ? 0 : 8 + key_size + value_size;
  }
  static char* EncodeEntry(const char* key, size_t key_size, const char* value,
                           size_t value_size, char* out) {
    if (key_size == 0 && value_size == 0) return out;
    coding::StoreBigEndian32(static_cast<uint32>(key_size), out);
    coding::StoreBigEndian32(static_cast<uint32>(value_size), out + 4);
    // An empty key or value may come as a null pointer, which memcpy must
    // not see.
    if (key_size > 0) memcpy(out + 8, key, key_size);
    if (value_size > 0) memcpy(out + 8 + key_size, value, value_size);
    return out + 8 + key_size + value_size;
  }

  // A new codec object for codec, owned by the caller; null for
  // kUnCompress. Fatal checks as in the constructor.
  static util::Compression* NewCodec(Compression_Codec::CompressionCodec codec);

  // Empties the block being built (keeping its memory for the next block) and
  // resets the compressed size. The parsed entries stay.
  void ClearItems();

  // Length of the uncompressed form built so far, magic included; 0 when
  // nothing was added.
  int64 GetUncompressedBufferSize() const { return buffer_.size(); }
  // Length of what the last ToString produced; 0 after ClearItems.
  int64 GetCompressedBufferSize() const { return compressed_size_; }

  // The on-disk bytes of the block being built. Records the compressed size.
  // A compression failure logs "compress failed!" and yields the empty string.
  virtual const std::string ToString() const;

  // Largest uncompressed form a block can have: its size is recorded in the
  // data index as a signed 32-bit number.
  static const int64 kMaxUncompressedSize = BlockLayout::kMaxUncompressedSize;

  // Parses on-disk bytes (decompressing them with the codec). A block that
  // decompresses to more than kMaxUncompressedSize bytes is refused.
  virtual bool FromString(const std::string& str);
  // As FromString, but may take over the storage of *str, sparing a copy of
  // an uncompressed block. *str is left unspecified. data_size is the size
  // the data index records for the block: a compressed block that
  // decompresses to more is refused ("uncompress failed!") before more than
  // data_size + 1 bytes are allocated for it. A data_size of 0 or less
  // stands for kMaxUncompressedSize.
  bool FromStringSwap(std::string* str, int32 data_size = 0);
  // Parses an uncompressed form.
  bool FromStringInternal(const std::string& str);

  // Number of parsed entries.
  int GetDataItemSize() const { return static_cast<int>(data_items_.size()); }
  // The parsed block itself, for readers that walk it in place; null before
  // the first parse that found the magic.
  const BlockView* view() const { return view_.get(); }

  // Copies of the key and value of parsed entry index; an index out of range
  // is a fatal check.
  const std::string GetKey(size_t index) const;
  const std::string GetValue(size_t index) const;

  // In-place views of parsed entry index (checked like GetKey).
  const char* KeyData(size_t index) const;
  size_t KeySize(size_t index) const;
  const char* ValueData(size_t index) const;
  size_t ValueSize(size_t index) const;

  // Compares the key of parsed entry index with key[0, size) in byte order:
  // negative, zero or positive as memcmp.
  int CompareKey(size_t index, const char* key, size_t size) const;

 protected:
  virtual const std::string* SerializeForWrite(std::string* scratch) const;

 private:
  void CheckIndex(size_t index) const;
  // Takes view, just parsed with result parsed, as this block's content
  // when it found the magic: all its entries, or those before the damage.
  // Otherwise the previous content stays. Returns parsed.
  bool Adopt(std::unique_ptr<BlockView> view, bool parsed);
  // Compresses buffer_ into *out; false after logging.
  bool CompressInto(std::string* out) const;

  scoped_ptr<util::Compression> compression_;
  std::unique_ptr<BlockView> view_;  // the parsed uncompressed form
  std::vector<uint32> data_items_;   // offset of each parsed entry in view_
  std::string buffer_;               // the uncompressed form being built
  mutable int64 compressed_size_;

  DISALLOW_COPY_AND_ASSIGN(DataBlock);
};

inline void DataBlock::CheckIndex(size_t index) const {
  CHECK(index < data_items_.size() && !data_items_.empty())
      << index << ", " << data_items_.size();
}

inline const char* DataBlock::KeyData(size_t index) const {
  CheckIndex(index);
  return view_->data() + data_items_[index] + 8;
}

inline size_t DataBlock::KeySize(size_t index) const {
  CheckIndex(index);
  return coding::LoadBigEndian32(view_->data() + data_items_[index]);
}

inline const char* DataBlock::ValueData(size_t index) const {
  return KeyData(index) + KeySize(index);
}

inline size_t DataBlock::ValueSize(size_t index) const {
  CheckIndex(index);
  return coding::LoadBigEndian32(view_->data() + data_items_[index] + 4);
}

inline int DataBlock::CompareKey(size_t index, const char* key, size_t size) const {
  return coding::CompareBytes(KeyData(index), KeySize(index), key, size);
}

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_DATA_BLOCK_H_
