/*
 * Checks that a ScopedReadSettings overrides the flags on its own thread, and that an inner scope
 * gives way to the outer one when it ends. Also checks that another thread, and the flags
 * themselves, still show the flag values.
 */
#include "file/sstable/internal/read_settings.h"

#include <thread>

#include "base/flags.h"
#include "gtest/gtest.h"

DECLARE_int32(on_disk_sstable_block_cache);
DECLARE_bool(on_disk_sstable_mmap);

namespace file {
namespace sstable {
namespace {

// A scope changes what this thread's tables take, nests, restores, and
// leaves other threads and the flags alone.
TEST(ReadSettingsTest, ScopeAppliesToItsThreadOnly) {
  // Restores the flags changed here when the test ends.
  base::FlagSaver saver;
  FLAGS_on_disk_sstable_block_cache = 77;
  FLAGS_on_disk_sstable_mmap = true;
  {
    ScopedReadSettings outer(ReadSettings{0, false});
    EXPECT_EQ(0, CurrentReadSettings().block_cache_blocks);
    EXPECT_FALSE(CurrentReadSettings().use_mapping);
    {
      ScopedReadSettings inner(ReadSettings{5, true});
      EXPECT_EQ(5, CurrentReadSettings().block_cache_blocks);
    }
    EXPECT_EQ(0, CurrentReadSettings().block_cache_blocks);

    // The value -1 shows whether the other thread really assigned seen.
    ReadSettings seen{-1, false};
    // A new thread starts with no override, so it reads the flags, 77 and true.
    std::thread other([&seen] { seen = CurrentReadSettings(); });
    other.join();
    EXPECT_EQ(77, seen.block_cache_blocks);
    EXPECT_TRUE(seen.use_mapping);
    EXPECT_EQ(77, FLAGS_on_disk_sstable_block_cache);
    EXPECT_TRUE(FLAGS_on_disk_sstable_mmap);
  }
  EXPECT_EQ(77, CurrentReadSettings().block_cache_blocks);
  EXPECT_TRUE(CurrentReadSettings().use_mapping);
}

}  // namespace
}  // namespace sstable
}  // namespace file
