// file::sstable::Block is the base of every block of a table file: it turns a
// block into its on-disk bytes (ToString) and back (FromString), and carries
// the integer encodings that all block formats share. file::sstable::BlockInfo
// holds the 8-byte magics that open the data, index, meta and trailer blocks.
//
// Integers of the table format are big-endian whatever the machine. The
// variable-length integer is Hadoop's WritableUtils VInt applied to 32-bit
// values.
//
// The cursor readers (ReadInt32, ReadInt64, ReadVint) do not know where their
// buffer ends; a parser must check the bytes are inside its block first
// (coding::VintLength tells how many bytes a variable-length integer
// occupies). The encodings themselves live in file/sstable/internal/coding.h.
//
// Thread safety: the static functions have no state. A block object is used
// by one thread at a time; a parsed block that is no longer modified may be
// read from many threads.
#ifndef FILE_SSTABLE_INTERNAL_BLOCK_H_
#define FILE_SSTABLE_INTERNAL_BLOCK_H_

#include <stddef.h>

#include <string>

#include "base/basictypes.h"

namespace file {

class FileBase;

namespace sstable {

class BlockInfo {
 public:
  enum Type { kData = 0, kIndex = 1, kMeta = 2, kTrailer = 3, kUnknown = 4 };

  // Length of every magic. The arrays hold no terminating NUL.
  static const int kMagicSize = 8;
  static const char kDataBlockMagic[kMagicSize];     // "DATABLK*"
  static const char kIndexBlockMagic[kMagicSize];    // "IDXBLK)+"
  static const char kMetaBlockMagic[kMagicSize];     // "METABLKc", reserved
  static const char kTrailerBlockMagic[kMagicSize];  // "TRABLK\"$"

  // True when the first 8 of the size bytes at data equal magic. A shorter
  // buffer never matches.
  static bool MatchMagic(const char* data, size_t size, const char* magic);

  // The kind of block whose bytes start with one of the magics, else kUnknown.
  static Type GetBlockType(const std::string& block);

 private:
  BlockInfo() = delete;
  DISALLOW_COPY_AND_ASSIGN(BlockInfo);
};

class Block {
 public:
  Block() {}
  virtual ~Block() = 0;

  // The block's complete on-disk bytes. The base returns the empty string.
  virtual const std::string ToString() const;

  // Replaces the parsed content by what str holds; true on success. The base
  // returns false and changes nothing.
  virtual bool FromString(const std::string& str);

  // Writes the serialised bytes at the current position of fb (which stays
  // the caller's). A block that serialises to nothing writes nothing and
  // returns true; a failed write logs a WARNING and returns false.
  bool WriteToFile(FileBase* fb);
  // The same; when crc32c is not null, also stores there the CRC-32C of the
  // bytes written.
  bool WriteToFile(FileBase* fb, uint32* crc32c);

  // The encodings of the table format (see file/sstable/internal/coding.h).
  // Exactly 4 (8) bytes: the two's-complement value, big-endian.
  static const std::string WriteInt32(int32 value);
  static const std::string WriteInt64(int64 value);
  // 1 to 5 bytes.
  static const std::string WriteVint(int32 value);

  // Decode at *buffer and advance it past what was read. ReadVint consumes 1
  // to 9 bytes (coding::VintLength of the first); payloads wider than 32
  // bits keep their low 32 bits.
  static int32 ReadInt32(const char** buffer);
  static int64 ReadInt64(const char** buffer);
  static int32 ReadVint(const char** buffer);

 protected:
  // Bytes that WriteToFile writes. The default serialises into *scratch
  // through ToString; a block may instead return its own buffer to spare a
  // copy, with the same bytes and the same side effects as ToString.
  virtual const std::string* SerializeForWrite(std::string* scratch) const;

 private:
  DISALLOW_COPY_AND_ASSIGN(Block);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_BLOCK_H_
