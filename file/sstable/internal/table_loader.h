// file::sstable::LoadTableBlocks reads the fixed blocks of a table file: the
// trailer from the last 60 bytes, then the file info and the data index at
// the offsets the trailer gives. It is the one loader of those blocks, used
// by SSTable::Impl (opening a table, the static metadata and entry-count
// reads) and by the varotable tool.
//
// Every offset and length taken from the file is checked against the file's
// size before it is used, so a damaged or hostile file gives an error, never
// a read outside the file or an allocation larger than the file.
//
// A table whose file info has an integrity item (table_extensions.h) must
// have the trailer facts it records: the entry count, data index count,
// total uncompressed bytes, codec and file info offset. A trailer that
// differs is refused, naming the field. Negative counts and sizes are
// refused too.
//
// Errors: a failure logs one ERROR line (the loader's established texts,
// such as "Read file trailer failed." or "parse file info failed, invalid
// format!", followed by the reason in parentheses) and returns a Status
// whose message names the region, the field and the offset, in words meant
// for a user ("trailer: data index offset 9000 lies outside the file's data
// region [0, 4000]"). The codec number is not checked here: a reader that
// makes data blocks refuses an unknown one itself.
//
// Thread safety: uses only the file it is given, which moves; one thread per
// file.
#ifndef FILE_SSTABLE_INTERNAL_TABLE_LOADER_H_
#define FILE_SSTABLE_INTERNAL_TABLE_LOADER_H_

#include "base/basictypes.h"
#include "file/status.h"

namespace file {

class FileBase;

namespace sstable {

class DataIndex;
class FileInfo;
class FileTrailer;

// Where the regions of a loaded table lie.
struct TableExtents {
  TableExtents() : file_size(0), data_end(0), index_end(0) {}

  int64 file_size;  // bytes in the file
  int64 data_end;   // where the trailer starts: everything else lies before
  int64 index_end;  // where the data index ends (set once the file info is
                    // requested)
};

// Reads the trailer of file into *trailer; then, when file_info is not null,
// the file info; then, when data_index is not null too, the data index (read
// together with the file info in one read). extents may be null. OK, or the
// first failure in that order.
Status LoadTableBlocks(FileBase* file, FileTrailer* trailer, FileInfo* file_info,
                       DataIndex* data_index, TableExtents* extents);

// The trailer's counts and sizes of a loaded table against its index and
// file info: the data index count must be the number of index entries, the
// total uncompressed bytes the sum of the sizes the index records, and the
// entry count one that entries of the file info's average lengths can have
// in that many bytes (an entry takes 8 bytes besides its key and value, a
// block 8; entries with an empty key and value are counted but not
// stored). OK, or a Corruption naming the fields after one ERROR line.
// Readers check this at open; a checker that compares the counts with the
// blocks themselves reports the difference in its own words instead.
Status CheckTrailerCounts(const FileTrailer& trailer, const FileInfo& file_info,
                          const DataIndex& index);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_TABLE_LOADER_H_
