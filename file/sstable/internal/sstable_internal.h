// The table format: the block base with its integer encodings and magics,
// and the four block classes (data block, data index, file info, trailer).
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_INTERNAL_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_INTERNAL_H_

#include "file/sstable/internal/block.h"
#include "file/sstable/internal/data_block.h"
#include "file/sstable/internal/data_index.h"
#include "file/sstable/internal/file_info.h"
#include "file/sstable/internal/file_trailer.h"

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_INTERNAL_H_
