#include "file/sstable/internal/block.h"

#include <string.h>

#include "base/logging.h"
#include "file/file_base.h"

namespace file {
namespace sstable {

const char BlockInfo::kDataBlockMagic[kMagicSize] = {'D', 'A', 'T', 'A', 'B', 'L', 'K', '*'};
const char BlockInfo::kIndexBlockMagic[kMagicSize] = {'I', 'D', 'X', 'B', 'L', 'K', ')', '+'};
const char BlockInfo::kMetaBlockMagic[kMagicSize] = {'M', 'E', 'T', 'A', 'B', 'L', 'K', 'c'};
const char BlockInfo::kTrailerBlockMagic[kMagicSize] = {'T', 'R', 'A', 'B', 'L', 'K', '"', '$'};

bool BlockInfo::MatchMagic(const char* data, size_t size, const char* magic) {
  return size >= static_cast<size_t>(kMagicSize) && memcmp(data, magic, kMagicSize) == 0;
}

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

bool Block::WriteToFile(FileBase* fb) {
  std::string scratch;
  const std::string* bytes = SerializeForWrite(&scratch);
  if (bytes->empty()) return true;
  Status status = fb->Write(bytes->data(), bytes->size());
  if (!status.ok()) {
    LOG(WARNING) << status.ToString();
    return false;
  }
  return true;
}

void Block::AppendInt32(int32 value, std::string* out) {
  uint32 v = static_cast<uint32>(value);
  char buf[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 8), static_cast<char>(v)};
  out->append(buf, sizeof(buf));
}

void Block::AppendInt64(int64 value, std::string* out) {
  uint64 v = static_cast<uint64>(value);
  char buf[8];
  for (int i = 7; i >= 0; --i) {
    buf[i] = static_cast<char>(v);
    v >>= 8;
  }
  out->append(buf, sizeof(buf));
}

void Block::AppendVint(int32 value, std::string* out) {
  if (value >= -112 && value <= 127) {
    out->push_back(static_cast<char>(value));
    return;
  }
  int marker = -112;
  uint32 v = static_cast<uint32>(value);
  if (value < 0) {
    v = ~v;
    marker = -120;
  }
  int n = 0;
  for (uint32 tmp = v; tmp != 0; tmp >>= 8) ++n;
  char buf[5];
  buf[0] = static_cast<char>(marker - n);
  for (int i = 0; i < n; ++i) buf[1 + i] = static_cast<char>(v >> (8 * (n - 1 - i)));
  out->append(buf, 1 + n);
}

const std::string Block::WriteInt32(int32 value) {
  std::string out;
  AppendInt32(value, &out);
  return out;
}

const std::string Block::WriteInt64(int64 value) {
  std::string out;
  AppendInt64(value, &out);
  return out;
}

const std::string Block::WriteVint(int32 value) {
  std::string out;
  AppendVint(value, &out);
  return out;
}

int32 Block::ReadInt32(const char** buffer) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*buffer);
  uint32 v = (static_cast<uint32>(p[0]) << 24) | (static_cast<uint32>(p[1]) << 16) |
             (static_cast<uint32>(p[2]) << 8) | static_cast<uint32>(p[3]);
  *buffer += 4;
  return static_cast<int32>(v);
}

int64 Block::ReadInt64(const char** buffer) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*buffer);
  uint64 v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  *buffer += 8;
  return static_cast<int64>(v);
}

int Block::VintLength(char first_byte) {
  int b = static_cast<int8>(first_byte);
  if (b >= -112) return 1;
  return b < -120 ? -119 - b : -111 - b;
}

int32 Block::ReadVint(const char** buffer) {
  int b = static_cast<int8>(**buffer);
  int length = VintLength(**buffer);
  ++*buffer;
  if (length == 1) return b;
  uint32 acc = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*buffer);
  for (int i = 0; i < length - 1; ++i) acc = (acc << 8) | p[i];
  *buffer += length - 1;
  return static_cast<int32>(b < -120 ? ~acc : acc);
}

bool Block::ReadVintChecked(const char** cursor, const char* end, int32* value) {
  if (*cursor >= end || end - *cursor < VintLength(**cursor)) return false;
  *value = ReadVint(cursor);
  return true;
}

}  // namespace sstable
}  // namespace file
