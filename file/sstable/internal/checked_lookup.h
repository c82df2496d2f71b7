// Key lookup that tells an absent key from one lost to damage.
//
// SSTable::Lookup reports a key whose data block cannot be read or parsed as
// absent. Callers across a language boundary must hear about the damage, so
// a miss is confirmed with an iterator, whose status names the unreadable
// block. Hits cost what Lookup costs; a miss costs one more seek, unless the
// table's key filter rules the key out.
#ifndef FILE_SSTABLE_INTERNAL_CHECKED_LOOKUP_H_
#define FILE_SSTABLE_INTERNAL_CHECKED_LOOKUP_H_

#include <string>

#include "file/sstable/public/sstable.h"

namespace file {

// Stores the value of the first entry whose key equals key in *value and
// returns true. Otherwise returns false, with *status OK when the key is
// absent, or the error of the block that could not be read. Safe to call
// from several threads on one table, like Lookup.
bool CheckedLookup(const SSTable& table, const std::string& key, std::string* value,
                   Status* status);

}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_CHECKED_LOOKUP_H_
