// The reading side of a data block as the on-disk table uses it. A data
// block's uncompressed form is "DATABLK*" followed by entries of key length,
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
// Parsing accepts and rejects exactly what DataBlock does, with the same log
// lines; a damaged block is rejected whole, so no entry of it is ever seen.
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

namespace file {
namespace sstable {

class BlockLayout {
 public:
  static const int kSampleInterval = 16;

  // Walks the uncompressed form data[0, size). A new layout, released with
  // Delete, or null after one log line when the block is damaged.
  static BlockLayout* Make(const char* data, size_t size);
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
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data + offset);
    *key_size = Load32(p);
    *value_size = Load32(p + 4);
    *key = data + offset + 8;
    return offset + 8 + *key_size + *value_size;
  }

  // The offset of the first entry whose key is >= key[0, key_size) in byte
  // order, or size when there is none: a binary search when the keys
  // ascend, a walk from the first entry otherwise (the same answer).
  uint32 LowerBound(const char* data, size_t size, const char* key, size_t key_size) const;

  // The offsets of all entries, in order, into *offsets.
  void Offsets(const char* data, size_t size, std::vector<uint32>* offsets) const;

  // Byte order of a[0, a_size) against b[0, b_size): <0, 0 or >0.
  static int Compare(const char* a, size_t a_size, const char* b, size_t b_size) {
    if (a_size >= 8 && b_size >= 8) {
      uint64 x, y;
      memcpy(&x, a, 8);
      memcpy(&y, b, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    const size_t n = a_size < b_size ? a_size : b_size;
    const int r = n == 0 ? 0 : memcmp(a, b, n);
    if (r != 0) return r;
    return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
  }

 private:
  BlockLayout() {}
  static uint32 Load32(const unsigned char* p) {
    uint32 v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
  }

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
  bool ParseBuffer(std::unique_ptr<char[]> buffer, size_t size);

  // Only after a successful parse.
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  const BlockLayout* layout() const { return layout_; }
  int GetDataItemSize() const { return layout_->count(); }

 private:
  bool Parse();

  std::string owned_;               // the bytes when the view owns them,
  std::unique_ptr<char[]> buffer_;  // or these
  const char* data_;
  size_t size_;
  BlockLayout* layout_;

  DISALLOW_COPY_AND_ASSIGN(BlockView);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_BLOCK_VIEW_H_
