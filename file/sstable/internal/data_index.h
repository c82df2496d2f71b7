// file::sstable::DataIndex maps block numbers to block positions: one entry
// per data block, in file order, with the block's file offset, its
// uncompressed size and its first key.
//
// On disk: the magic "IDXBLK)+", then per block the offset (signed 64-bit
// big-endian), the uncompressed size (signed 32-bit big-endian), the first
// key's length (variable-length integer) and the key. The count is kept by
// the trailer. The index is never compressed.
//
// The writing side (AddDataBlockInfo, ToString) and the reading side
// (FromString or FromBuffer, and the getters) are independent.
//
// A parsed index keeps the index bytes in one buffer and a flat array of
// entries pointing into it, so opening a table costs two allocations however
// many blocks it has (one with FromBuffer, which keeps the caller's buffer).
//
// Errors: a damaged index makes FromString (or FromBuffer) return false with
// one log line, keeping the entries parsed before the damage; an index out of
// range in GetOffset, GetDataSize or GetKey is a fatal check.
//
// Thread safety: a parsed index is read-only and may be read from any number
// of threads.
#ifndef FILE_SSTABLE_INTERNAL_DATA_INDEX_H_
#define FILE_SSTABLE_INTERNAL_DATA_INDEX_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "base/basictypes.h"
#include "file/sstable/internal/block.h"

namespace file {
namespace sstable {

class DataIndex : public Block {
 public:
  DataIndex();
  virtual ~DataIndex();

  // Records the block just written: it starts where the previous one ended
  // (the sum of the compressed sizes added before it).
  void AddDataBlockInfo(int compress_data_size, int uncompress_data_size,
                        const std::string& first_key);

  // The index built so far; empty when nothing was added.
  virtual const std::string ToString() const;
  virtual bool FromString(const std::string& str);
  // As FromString on the bytes [begin, size) of *buffer, taking the buffer
  // over instead of copying it (the bytes before begin are kept with it):
  // the caller must not rely on what *buffer holds afterwards.
  // expected_count is the number of entries the caller expects (the
  // trailer's count), so that the entry array is sized once; 0 means
  // unknown. A wrong expectation costs time or memory, never the result.
  // begin beyond the buffer's size is a fatal check.
  bool FromBuffer(std::unique_ptr<char[]>* buffer, size_t size, size_t begin,
                  size_t expected_count);

  // Forgets the parsed entries (the index then lists no block).
  void Clear() { block_info_.clear(); }

  // Number of parsed entries.
  int GetBlockSize() const { return static_cast<int>(block_info_.size()); }
  int64 GetOffset(size_t index) const;
  int32 GetDataSize(size_t index) const;
  // A copy of the first key of block index.
  const std::string GetKey(size_t index) const;
  // In-place view of the same key, valid until the next FromString or the
  // index's destruction (checked like GetKey).
  const char* KeyData(size_t index) const;
  size_t KeySize(size_t index) const;

  // The block where a search for key starts: the last block whose first key
  // is less than key, or 0 when there is none. A key equal to the first key
  // of block m > 0 gives m - 1, so that a seek finds the first of equal keys
  // that straddle a block boundary. The index must hold an entry.
  int FindMinimalBlock(const std::string& key) const;
  int FindMinimalBlock(const char* key, size_t size) const;

 protected:
  virtual const std::string* SerializeForWrite(std::string* scratch) const;

 private:
  // One parsed entry; its first key is key_size_ bytes at key_offset_ in
  // keys_.
  struct DataBlockInfo {
    DataBlockInfo() {}  // fields left unset: Parse writes each one
    int64 offset_;       // the block's file offset
    uint64 key_offset_;  // where the first key starts in keys_
    int32 data_size_;    // the block's uncompressed size, as stored
    uint32 key_size_;    // length of the first key
  };

  // Parses the index that starts at begin in keys_ (its magic checked).
  bool Parse(size_t begin, size_t expected_count);

  // Byte order of first key index against key[0, size): true when less.
  bool KeyLess(size_t index, const char* key, size_t size) const;

  std::vector<DataBlockInfo> block_info_;  // parsed entries
  std::unique_ptr<char[]> keys_;           // holds the parsed index bytes
  size_t keys_size_;                       // bytes in keys_
  std::string buffer_;                     // the index being built
  int64 last_offset_;                      // offset the next added block gets

  DISALLOW_COPY_AND_ASSIGN(DataIndex);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_DATA_INDEX_H_
