/*
 * Resolves a table's read settings from a thread-local pointer to the innermost live
 * ScopedReadSettings, falling back to the flags. Each scope saves the previous pointer and
 * restores it when it ends, forming a stack per thread.
 */
#include "file/sstable/internal/read_settings.h"

#include "base/flags.h"

DECLARE_int32(on_disk_sstable_block_cache);
DECLARE_bool(on_disk_sstable_mmap);

namespace file {
namespace sstable {

namespace {
thread_local const ReadSettings* current_override = nullptr;
}  // namespace

ReadSettings CurrentReadSettings() {
  if (current_override != nullptr) return *current_override;
  ReadSettings settings;
  settings.block_cache_blocks = FLAGS_on_disk_sstable_block_cache;
  settings.use_mapping = FLAGS_on_disk_sstable_mmap;
  return settings;
}

ScopedReadSettings::ScopedReadSettings(const ReadSettings& settings)
    : settings_(settings), saved_(current_override) {
  current_override = &settings_;
}

// Restoring saved_ rather than null keeps outer scopes in force, so scopes must end in reverse
// order.
ScopedReadSettings::~ScopedReadSettings() { current_override = saved_; }

}  // namespace sstable
}  // namespace file
