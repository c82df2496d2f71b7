#include "file/sstable/internal/checked_lookup.h"

#include "base/scoped_ptr.h"

namespace file {

bool CheckedLookup(const SSTable& table, const std::string& key, std::string* value,
                   Status* status) {
  *status = Status::OK();
  if (table.Lookup(key, value)) return true;
  // A key the filter rules out is absent without a doubt: no block to read.
  if (!table.MayContain(key)) return false;
  // Lookup says "absent" for a damaged block too; a seek to the key meets
  // the same block and keeps its error in the iterator's status.
  scoped_ptr<SSTable::Iterator> it(table.Seek(key));
  if (!it->status().ok()) {
    *status = it->status();
    return false;
  }
  if (!it->done() && it->key() == key) {
    // The seek read the block the lookup could not: a block that fails only
    // sometimes (a read error) is reported with what the seek found.
    *value = it->value();
    return true;
  }
  return false;
}

}  // namespace file
