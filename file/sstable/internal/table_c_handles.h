// The handles of the key/value C interface (file/sstable/public/table_c.h)
// as the library's sources that implement it see them: a table, an
// iterator and a metadata listing wrap the library's own objects. Callers
// of the interface only ever hold pointers to them.
//
// Ownership and thread safety are the interface's: a table owns its
// file::SSTable; an iterator owns its file::SSTable::Iterator and serves
// one thread at a time.
#ifndef FILE_SSTABLE_INTERNAL_TABLE_C_HANDLES_H_
#define FILE_SSTABLE_INTERNAL_TABLE_C_HANDLES_H_

#include <string>
#include <utility>
#include <vector>

#include "base/scoped_ptr.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable.h"

struct varotable_t {
  scoped_ptr<file::SSTable> table;
  // Kinds without backward iteration stop the process when asked for it;
  // the interface refuses instead.
  bool backward = false;
  // Set for a merged table (also owned by table): its exact entry count.
  const file::MergedSSTable* merged = nullptr;
};

struct varotable_iterator_t {
  scoped_ptr<file::SSTable::Iterator> it;
  std::string path;  // for messages
  bool backward = false;
};

struct varotable_metadata_t {
  std::vector<std::pair<std::string, std::string> > items;
};

#endif  // FILE_SSTABLE_INTERNAL_TABLE_C_HANDLES_H_
