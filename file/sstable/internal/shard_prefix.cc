/*
 * Computes the shortest big-endian width for shard numbers and writes a shard number in it.
 */
#include "file/sstable/internal/shard_prefix.h"

#include <stdint.h>

namespace file {
namespace sstable {

int ShardPrefixBytes(int count) {
  int bytes = 1;
  while (bytes < 4 && (static_cast<int64_t>(count) - 1) >> (8 * bytes) != 0) ++bytes;
  return bytes;
}

std::string ShardPrefix(int shard, int bytes) {
  std::string prefix(bytes, '\0');
  for (int i = bytes - 1; i >= 0; --i, shard >>= 8) prefix[i] = static_cast<char>(shard & 0xff);
  return prefix;
}

}  // namespace sstable
}  // namespace file
