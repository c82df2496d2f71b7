// varotable::VerifyTable reads every block of a table file and checks that
// the table is sound:
//   - the trailer, file info and data index are readable and inside the
//     file (file/sstable/internal/table_loader.h), and the trailer names a
//     known codec and the current version, with a meta-index offset and
//     count that agree;
//   - the file info's item count matches its items, every type byte is 01,
//     and the four reserved items come first, in order, each once, the
//     averages with 4-byte values;
//   - the index lists as many blocks as the trailer says, and its extents
//     cover the data region from offset 0 without gaps or overlaps;
//   - every data block decompresses and parses, holds at least one entry,
//     starts with the key the index records, has the uncompressed size the
//     index records, and keeps its keys in order;
//   - keys stay in order across blocks;
//   - the entry count and the total uncompressed size match the trailer,
//     and the reserved file-info values (last key, average key and value
//     lengths) match the entries;
//   - the library's file-info items are sound: the block checksums and the
//     key filter match the integrity item (when the table has one), every
//     block matches its checksum, and the filter rules out none of the
//     table's keys.
// A table that stores no entry, written with one block that holds nothing
// (no bytes, or the codec's output for empty input, recorded as 0 bytes
// uncompressed), is sound.
// Equal keys are allowed (the builders keep duplicates). A table written by
// another implementation may count entries with an empty key and value that
// its blocks do not store: a count above the stored entries is accepted when
// the averages are those of the counted total, and empty_entries says how
// many such entries the count includes.
//
// A damaged or hostile file yields problems, never a crash: every extent is
// checked before it is read, and a block that fails is reported and passed
// over so that the blocks after it are still checked.
#ifndef TOOLS_TABLE_VERIFIER_H_
#define TOOLS_TABLE_VERIFIER_H_

#include <string>
#include <vector>

#include "base/basictypes.h"
#include "tools/progress.h"

namespace varotable {

struct VerifyResult {
  VerifyResult() : entries(0), blocks(0), empty_entries(0), has_checksums(false) {}

  std::vector<std::string> problems;  // one line each, without the path
  int64 entries;                      // entries found in readable blocks
  int64 blocks;                       // data blocks listed by the index
  int64 empty_entries;                // counted entries no block stores
  bool has_checksums;                 // the table carries sound block checksums
};

// Checks the table at path; the table is sound when result->problems is
// empty. progress (may be null) is updated with entries and bytes read.
// After max_problems problems a last line says how many more were found.
void VerifyTable(const std::string& path, Progress* progress, size_t max_problems,
                 VerifyResult* result);

}  // namespace varotable

#endif  // TOOLS_TABLE_VERIFIER_H_
