// The handles of the key/value C interface (file/sstable/public/table_c.h)
// as the library's sources that implement it see them: a table and an
// iterator wrap the C++ entry point's (file/sstable/public/varotable.h), so
// that a C caller gets the failures a C++ caller gets, kind and text; a
// metadata listing holds copies. Callers of the interface only ever hold
// pointers to them.
//
// Ownership and thread safety are the interface's: a table owns its
// varotable::Table; an iterator owns its varotable::Iterator and serves
// one thread at a time.
#ifndef FILE_SSTABLE_INTERNAL_TABLE_C_HANDLES_H_
#define FILE_SSTABLE_INTERNAL_TABLE_C_HANDLES_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file/sstable/public/varotable.h"

struct varotable_t {
  std::unique_ptr<varotable::Table> table;
};

struct varotable_iterator_t {
  std::unique_ptr<varotable::Iterator> it;
};

struct varotable_metadata_t {
  std::vector<std::pair<std::string, std::string> > items;
};

#endif  // FILE_SSTABLE_INTERNAL_TABLE_C_HANDLES_H_
