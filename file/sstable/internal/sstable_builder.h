// Flags of the table builders, defined in sstable_builder.cc. Each is read
// when the operation that uses it runs; none is copied into the options.
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_BUILDER_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_BUILDER_H_

#include "base/flags.h"
#include "file/sstable/public/sstable_builder.h"

// Directory and name prefix of the composited builder's intermediate tables.
DECLARE_string(tmp_dir_and_prefix);
// Directory of temporary tables when output_path_as_temp_sstable_dir is off.
DECLARE_string(temp_sstable_dir);
// Codec name of the composited builder's intermediate tables.
DECLARE_string(codec);
// Whether a table's temporary file sits beside its output path.
DECLARE_bool(output_path_as_temp_sstable_dir);
// Threads on which a single builder sorts its entries.
DECLARE_int32(sstable_sort_threads);
// Threads on which the sharding builder flushes its shards.
DECLARE_int32(sharding_builder_flush_threads);
// Most intermediate tables the external sort merges at once; 0: as many as
// the open-file limit leaves room for (defined with the external sort).
DECLARE_int32(sstable_merge_fan_in);

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_BUILDER_H_
