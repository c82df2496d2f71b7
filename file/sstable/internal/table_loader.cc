#include "file/sstable/internal/table_loader.h"

#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/file_posix.h"
#include "file/sstable/internal/data_index.h"
#include "file/sstable/internal/file_info.h"
#include "file/sstable/internal/file_trailer.h"
#include "file/sstable/internal/table_extensions.h"

namespace file {
namespace sstable {

namespace {

std::string Number(int64 n) { return StringPrintf("%lld", static_cast<long long>(n)); }

// The one ERROR line of a failure: the loader's established text, then the
// reason. Returns status.
Status Fail(const std::string& log_text, const Status& status) {
  LOG(ERROR) << log_text << " (" << status.message() << ")";
  return status;
}

// Reads length bytes at offset into buffer; *got tells how many arrived.
// Regular files are read straight into buffer with a positioned read, other
// files through Seek and Read.
Status ReadAt(FileBase* file, int64 offset, int64 length, char* buffer, int64* got) {
  *got = 0;
  FilePosix* posix = dynamic_cast<FilePosix*>(file);
  if (posix != nullptr && posix->ReadDescriptor() >= 0) {
    FileBase::size_type read = 0;
    Status status = posix->ReadAt(offset, length, buffer, &read);
    *got = read;
    return status;
  }
  Status status = file->Seek(offset, FileBase::kSeekSet);
  if (!status.ok()) return status;
  std::string bytes;
  status = file->Read(length, &bytes);
  *got = static_cast<int64>(bytes.size());
  if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
  return status;
}

// The file's size, and the trailer from its last bytes.
Status ReadTrailer(FileBase* file, FileTrailer* trailer, TableExtents* extents) {
  const int64 trailer_size = FileTrailer::TrailerSize();
  Status status = file->Seek(0, FileBase::kSeekEnd);
  extents->file_size = status.ok() ? static_cast<int64>(file->Position()) : -1;
  if (extents->file_size < 0) {
    return Fail("Read file trailer failed.",
                Status::IOError("cannot tell the file's size: " + status.ToString()));
  }
  if (extents->file_size < trailer_size) {
    return Fail("Read file trailer failed.",
                Status::Corruption("file of " + Number(extents->file_size) +
                                   " bytes is shorter than the " + Number(trailer_size) +
                                   "-byte trailer"));
  }
  extents->data_end = extents->file_size - trailer_size;
  char bytes[64];
  int64 got = 0;
  status = ReadAt(file, extents->data_end, trailer_size, bytes, &got);
  if (!status.ok() || got != trailer_size) {
    return Fail("Read file trailer failed.",
                Status::IOError("cannot read the trailer at offset " +
                                Number(extents->data_end) +
                                (status.ok() ? ": short read" : ": " + status.ToString())));
  }
  if (!trailer->FromString(std::string(bytes, trailer_size))) {
    return Fail("parse file trailer failed, invalid format!",
                Status::Corruption("trailer: no trailer magic in the last " +
                                   Number(trailer_size) + " bytes"));
  }
  // No table has a negative count or size; printing or using one would
  // pass the damage on.
  const struct {
    const char* field;
    int64 value;
  } counts[] = {{"entry count", trailer->get_entry_count()},
                {"data index count", trailer->get_data_index_count()},
                {"total uncompressed bytes", trailer->get_total_uncompressed_bytes()}};
  for (const auto& count : counts) {
    if (count.value >= 0) continue;
    return Fail("parse file trailer failed, invalid format!",
                Status::Corruption(std::string("trailer: ") + count.field + " " +
                                   Number(count.value) + " is negative"));
  }
  return Status::OK();
}

// Checks one offset of the trailer against the data region [0, data_end].
Status CheckOffset(const char* field, int64 offset, int64 data_end) {
  if (offset >= 0 && offset <= data_end) return Status::OK();
  return Fail(std::string(field) + " offset outside the file: " + Number(offset),
              Status::Corruption(std::string("trailer: ") + field + " offset " + Number(offset) +
                                 " lies outside the file's data region [0, " +
                                 Number(data_end) + "]"));
}

// Checks the extent of the file info, [file info offset, data index offset).
Status CheckInfoExtent(const FileTrailer& trailer, const TableExtents& extents) {
  const int64 info_offset = trailer.get_file_info_offset();
  const int64 index_offset = trailer.get_data_index_offset();
  Status status = CheckOffset("file info", info_offset, extents.data_end);
  if (status.ok()) status = CheckOffset("data index", index_offset, extents.data_end);
  if (!status.ok() || index_offset >= info_offset) return status;
  return Fail("get invalid file info length: " + Number(index_offset - info_offset),
              Status::Corruption("trailer: file info offset " + Number(info_offset) +
                                 " lies after the data index offset " + Number(index_offset)));
}

// Sets extents->index_end, where the data index ends: at the meta index when
// there is one, else at the trailer. OK when the index's extent is valid.
// Logs nothing: the caller reports the failure once the file info, which
// comes first in the file, has been read.
Status FindIndexEnd(const FileTrailer& trailer, TableExtents* extents, std::string* log_text) {
  const int64 index_offset = trailer.get_data_index_offset();
  const int64 meta_offset = trailer.get_meta_index_offset();
  extents->index_end = meta_offset > 0 ? meta_offset : extents->data_end;
  if (meta_offset > extents->data_end) {
    *log_text = "meta index offset outside the file: " + Number(meta_offset);
    return Status::Corruption("trailer: meta index offset " + Number(meta_offset) +
                              " lies outside the file's data region [0, " +
                              Number(extents->data_end) + "]");
  }
  if (meta_offset <= 0) VLOG(4) << "data index offset: " << index_offset;
  const int64 index_length = extents->index_end - index_offset;
  VLOG(2) << "index_length: " << index_length;
  if (index_length < 0) {
    *log_text = "get invalid data index length: " + Number(index_length);
    return Status::Corruption("trailer: meta index offset " + Number(meta_offset) +
                              " lies before the data index offset " + Number(index_offset));
  }
  return Status::OK();
}

// Reads [begin, end) into *bytes, which it allocates; what names the region.
Status ReadRegion(FileBase* file, int64 begin, int64 end, const char* what, const char* log_text,
                  std::unique_ptr<char[]>* bytes) {
  // The length is bounded by the file's size; an allocation that fails
  // anyway is a read that failed.
  const int64 length = end - begin;
  bytes->reset(new (std::nothrow) char[length > 0 ? length : 1]);
  int64 got = 0;
  Status status = bytes->get() == nullptr
                      ? Status::IOError("out of memory")
                      : ReadAt(file, begin, length, bytes->get(), &got);
  if (status.ok() && got == length) return Status::OK();
  return Fail(log_text, Status::IOError(std::string("cannot read the ") + what + " at offset " +
                                        Number(begin) + ": " +
                                        (status.ok() ? "short read, " + Number(got) + " of " +
                                                           Number(length) + " bytes"
                                                     : status.ToString())));
}

Status ParseFileInfo(const char* bytes, int64 length, int64 offset, FileInfo* file_info) {
  if (file_info->FromBytes(bytes, static_cast<size_t>(length))) return Status::OK();
  return Fail("parse file info failed, invalid format!",
              Status::Corruption("file info at offset " + Number(offset) + " does not parse"));
}

// The trailer against the facts the integrity item of the file info
// recorded when the table was written, when it has a sound one (a damaged
// item is the extension loader's to report).
Status CheckTrailerFacts(const FileTrailer& trailer, const FileInfo& file_info) {
  TableIntegrity integrity;
  bool sound = false;
  std::string why;
  if (!FindTableIntegrity(file_info.meta_items, &integrity, &sound, &why) || !sound) {
    return Status::OK();
  }
  const TrailerFacts& facts = integrity.trailer;
  const struct {
    const char* field;
    int64 found, written;
  } fields[] = {
      {"entry count", trailer.get_entry_count(), facts.entry_count},
      {"data index count", trailer.get_data_index_count(), facts.data_index_count},
      {"total uncompressed bytes", trailer.get_total_uncompressed_bytes(),
       facts.total_uncompressed_bytes},
      {"codec number", trailer.get_compression_codec_number(), facts.codec},
      {"file info offset", trailer.get_file_info_offset(), facts.file_info_offset},
  };
  for (const auto& field : fields) {
    if (field.found == field.written) continue;
    return Fail("parse file trailer failed, invalid format!",
                Status::Corruption(std::string("trailer: ") + field.field + " " +
                                   Number(field.found) + ", but the table was written with " +
                                   Number(field.written) + " (file info integrity item)"));
  }
  return Status::OK();
}

Status ParseDataIndex(std::unique_ptr<char[]>* bytes, int64 size, int64 begin, int64 offset,
                      int32 expected_count, DataIndex* data_index) {
  // The trailer's count only sizes the entry array; a wrong one is harmless.
  if (data_index->FromBuffer(bytes, static_cast<size_t>(size), static_cast<size_t>(begin),
                             expected_count > 0 ? static_cast<size_t>(expected_count) : 0)) {
    return Status::OK();
  }
  return Fail("parse data index failed, invalid format.",
              Status::Corruption("data index at offset " + Number(offset) + " does not parse"));
}

}  // namespace

Status LoadTableBlocks(FileBase* file, FileTrailer* trailer, FileInfo* file_info,
                       DataIndex* data_index, TableExtents* extents) {
  TableExtents local;
  if (extents == nullptr) extents = &local;
  Status status = ReadTrailer(file, trailer, extents);
  if (!status.ok() || file_info == nullptr) return status;
  status = CheckInfoExtent(*trailer, *extents);
  if (!status.ok()) return status;
  std::string index_log_text;
  const Status index_extent = FindIndexEnd(*trailer, extents, &index_log_text);

  // The data index directly follows the file info, so when its extent is
  // valid both come in one read, and the index keeps that buffer. Faults
  // are still reported in file order: the file info's first.
  const int64 info_offset = trailer->get_file_info_offset();
  const int64 index_offset = trailer->get_data_index_offset();
  const bool with_index = data_index != nullptr && index_extent.ok();
  const int64 read_end = with_index ? extents->index_end : index_offset;
  std::unique_ptr<char[]> bytes;
  status = ReadRegion(file, info_offset, read_end, with_index ? "file info and data index" : "file info",
                      with_index ? "fread failed." : "read file info failed", &bytes);
  if (status.ok()) {
    status = ParseFileInfo(bytes.get(), index_offset - info_offset, info_offset, file_info);
  }
  if (status.ok()) status = CheckTrailerFacts(*trailer, *file_info);
  if (!status.ok() || data_index == nullptr) return status;
  if (!index_extent.ok()) return Fail(index_log_text, index_extent);
  return ParseDataIndex(&bytes, read_end - info_offset, index_offset - info_offset,
                        index_offset, trailer->get_data_index_count(), data_index);
}

// The entry count cannot be that of the data.
namespace {

Status CountFailure(const FileTrailer& trailer, const FileInfo& file_info, int64 blocks) {
  return Fail("parse file trailer failed, invalid format!",
              Status::Corruption("trailer: entry count " + Number(trailer.get_entry_count()) +
                                 " and file info: average key and value lengths " +
                                 Number(file_info.get_avg_key_len()) + " and " +
                                 Number(file_info.get_avg_value_len()) +
                                 " cannot describe " + Number(blocks) + " data blocks of " +
                                 Number(trailer.get_total_uncompressed_bytes()) +
                                 " uncompressed bytes"));
}

}  // namespace

// Each bound below holds for every table the format allows, so a value
// outside them is damage.
Status CheckTrailerCounts(const FileTrailer& trailer, const FileInfo& file_info,
                          const DataIndex& index) {
  const int64 blocks = index.GetBlockSize();
  if (trailer.get_data_index_count() != blocks) {
    return Fail("parse data index failed, invalid format.",
                Status::Corruption("trailer: " + Number(trailer.get_data_index_count()) +
                                   " data blocks, but the index lists " + Number(blocks)));
  }
  // Each block's uncompressed size as the index records it; the trailer's
  // total is their sum. Readers take a size of 0 or less as unknown.
  int64 uncompressed = 0;
  bool sizes_known = true;
  for (int64 b = 0; b < blocks; ++b) {
    uncompressed += index.GetDataSize(b);
    sizes_known = sizes_known && index.GetDataSize(b) > 0;
  }
  const int64 total = trailer.get_total_uncompressed_bytes();
  if (total != uncompressed) {
    return Fail("parse file trailer failed, invalid format!",
                Status::Corruption("trailer: " + Number(total) +
                                   " uncompressed bytes, but the index records " +
                                   Number(uncompressed)));
  }
  // The entry count against the data. A stored entry takes 8 bytes of
  // lengths plus its key and value, a block 8 bytes of magic; an entry with
  // an empty key and value is counted but not stored. With n entries and
  // the file info's averages a = floor(keys / n) and v = floor(values / n),
  // the keys and values take at least (a + v) n bytes, and the stored
  // entries less than (a + v + 10) n.
  const int64 n = trailer.get_entry_count();
  const int64 entry_bytes = total - 8 * blocks;  // at most: blocks may hold no magic
  if (n == 0 && entry_bytes > 0) return CountFailure(trailer, file_info, blocks);
  // Averages stored by a user item under a reserved name replace the
  // writer's: those bound nothing.
  int averages = 0;
  for (const FileInfo::Item& item : file_info.parsed_items()) {
    if (item.key == FileInfo::AVG_KEY_LEN || item.key == FileInfo::AVG_VALUE_LEN) ++averages;
  }
  const int64 avg_key = file_info.get_avg_key_len();
  const int64 avg_value = file_info.get_avg_value_len();
  // Averages that are both 0 may come from a writer that did not compute
  // them: they then bound the count from above only.
  if (n == 0 || !sizes_known || averages != 2 || avg_key < 0 || avg_value < 0) {
    return Status::OK();
  }
  const __int128 least = static_cast<__int128>(avg_key + avg_value) * n;
  const __int128 most = static_cast<__int128>(avg_key + avg_value + 10) * n;
  if (least > total || (avg_key + avg_value > 0 && entry_bytes >= most)) {
    return CountFailure(trailer, file_info, blocks);
  }
  return Status::OK();
}

}  // namespace sstable
}  // namespace file
