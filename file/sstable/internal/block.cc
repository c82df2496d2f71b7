/*
 * Defines the four block magics and the base behaviour of Block. A block's type is read from its
 * first 8 bytes. Writing goes through SerializeForWrite, so a subclass can hand over its own
 * buffer. The static helpers encode and decode the format's big-endian and variable-length
 * integers through coding.
 */
#include "file/sstable/internal/block.h"

#include <string.h>

#include "base/logging.h"
#include "file/sstable/internal/crc32c.h"
#include "file/file_base.h"
#include "file/sstable/internal/coding.h"

namespace file {
namespace sstable {

const char BlockInfo::kDataBlockMagic[kMagicSize] = {'D', 'A', 'T', 'A', 'B', 'L', 'K', '*'};
const char BlockInfo::kIndexBlockMagic[kMagicSize] = {'I', 'D', 'X', 'B', 'L', 'K', ')', '+'};
const char BlockInfo::kMetaBlockMagic[kMagicSize] = {'M', 'E', 'T', 'A', 'B', 'L', 'K', 'c'};
const char BlockInfo::kTrailerBlockMagic[kMagicSize] = {'T', 'R', 'A', 'B', 'L', 'K', '"', '$'};

// The size test comes first, so memcmp never reads past a buffer shorter than a magic.
bool BlockInfo::MatchMagic(const char* data, size_t size, const char* magic) {
  return size >= static_cast<size_t>(kMagicSize) && memcmp(data, magic, kMagicSize) == 0;
}

// The four magics differ in their first byte, so at most one can match and the order of these
// tests does not change the answer.
BlockInfo::Type BlockInfo::GetBlockType(const std::string& block) {
  if (MatchMagic(block.data(), block.size(), kDataBlockMagic)) return kData;
  if (MatchMagic(block.data(), block.size(), kIndexBlockMagic)) return kIndex;
  if (MatchMagic(block.data(), block.size(), kMetaBlockMagic)) return kMeta;
  if (MatchMagic(block.data(), block.size(), kTrailerBlockMagic)) return kTrailer;
  return kUnknown;
}

// Still defined so that derived destructors can run it.
Block::~Block() {}

const std::string Block::ToString() const { return std::string(); }

bool Block::FromString(const std::string& str) { return false; }

const std::string* Block::SerializeForWrite(std::string* scratch) const {
  *scratch = ToString();
  return scratch;
}

bool Block::WriteToFile(FileBase* fb) { return WriteToFile(fb, nullptr); }

bool Block::WriteToFile(FileBase* fb, uint32* crc32c) {
  std::string scratch;
  const std::string* bytes = SerializeForWrite(&scratch);
  // The CRC is stored before the empty check and before the write, so it is set even for an empty
  // block and even when the write then fails.
  if (crc32c != nullptr) *crc32c = sstable::crc32c::Value(bytes->data(), bytes->size());
  if (bytes->empty()) return true;
  Status status = fb->Write(bytes->data(), bytes->size());
  if (!status.ok()) {
    LOG(WARNING) << status.ToString();
    return false;
  }
  return true;
}

const std::string Block::WriteInt32(int32 value) {
  std::string out;
  // The cast keeps the two's-complement bits, so -2 becomes FF FF FF FE and ReadInt32 turns it
  // back into -2.
  coding::AppendBigEndian32(static_cast<uint32>(value), &out);
  return out;
}

const std::string Block::WriteInt64(int64 value) {
  std::string out;
  coding::AppendBigEndian64(static_cast<uint64>(value), &out);
  return out;
}

const std::string Block::WriteVint(int32 value) {
  std::string out;
  coding::AppendVint(value, &out);
  return out;
}

int32 Block::ReadInt32(const char** buffer) {
  const int32 v = static_cast<int32>(coding::LoadBigEndian32(*buffer));
  *buffer += 4;
  return v;
}

int64 Block::ReadInt64(const char** buffer) {
  const int64 v = static_cast<int64>(coding::LoadBigEndian64(*buffer));
  *buffer += 8;
  return v;
}

int32 Block::ReadVint(const char** buffer) {
  const int32 v = coding::DecodeVint(*buffer);
  *buffer += coding::VintLength(**buffer);
  return v;
}

}  // namespace sstable
}  // namespace file
