// How an on-disk table reads its data blocks: the size of its block cache
// and whether it reads them from a mapping of the file. A table takes these
// once, when it is made: from the flags on_disk_sstable_block_cache and
// on_disk_sstable_mmap, unless the thread that opens it holds a
// ScopedReadSettings, whose settings then apply to the tables that thread
// opens until the scope ends. Other threads are not affected, and no flag is
// written, so the scope is safe beside readers opening tables elsewhere.
#ifndef FILE_SSTABLE_INTERNAL_READ_SETTINGS_H_
#define FILE_SSTABLE_INTERNAL_READ_SETTINGS_H_

#include <stdint.h>

namespace file {
namespace sstable {

struct ReadSettings {
  int32_t block_cache_blocks;  // 0: nothing is cached
  bool use_mapping;
};

// The settings a table opened now by this thread takes.
ReadSettings CurrentReadSettings();

// Makes settings those of the tables this thread opens while it lives.
// Scopes nest; each restores what was in force before it.
class ScopedReadSettings {
 public:
  explicit ScopedReadSettings(const ReadSettings& settings);
  ~ScopedReadSettings();

  ScopedReadSettings(const ScopedReadSettings&) = delete;
  ScopedReadSettings& operator=(const ScopedReadSettings&) = delete;

 private:
  const ReadSettings settings_;
  const ReadSettings* const saved_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_READ_SETTINGS_H_
