// What the C interface (table_c*.cc) reaches inside the C++ entry point
// (file/sstable/public/varotable.h), which its handles wrap: the library
// table under a Table for its metadata listing, the iterator under an
// Iterator for the batch copies, the sharded builder under a TableBuilder
// for its set id. Everything else goes through the entry point's own calls,
// so that C reports the same kinds and texts as C++.
//
// Ownership stays with the entry point's objects; the pointers returned
// live as long as they do. Thread safety is theirs.
#ifndef FILE_SSTABLE_INTERNAL_C_API_ENTRY_POINT_H_
#define FILE_SSTABLE_INTERNAL_C_API_ENTRY_POINT_H_

#include <memory>
#include <string>
#include <string_view>

#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "file/sstable/public/varotable.h"

namespace file {
namespace c_api {

struct EntryPoint {
  static const SSTable& TableOf(const varotable::Table& table) { return *table.table_; }
  // Null unless the table is a set of tables.
  static const MergedSSTable* MergedOf(const varotable::Table& table) { return table.merged_; }

  // A forward iterator standing on the first entry whose key is >= key,
  // found with one seek.
  static std::unique_ptr<varotable::Iterator> Seek(const varotable::Table& table,
                                                   std::string_view key);
  // The library iterator an Iterator moves; null when the Iterator was
  // refused (its status() says why).
  static SSTable::Iterator* Raw(varotable::Iterator* it);
  static bool Reverse(const varotable::Iterator& it);

  // Null unless the builder is a sharded one.
  static ShardingSSTableBuilder* Sharded(varotable::TableBuilder* builder) {
    return builder->sharded_;
  }
};

}  // namespace c_api
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_C_API_ENTRY_POINT_H_
