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
  if (!status.ok() || data_index == nullptr) return status;
  if (!index_extent.ok()) return Fail(index_log_text, index_extent);
  return ParseDataIndex(&bytes, read_end - info_offset, index_offset - info_offset,
                        index_offset, trailer->get_data_index_count(), data_index);
}

}  // namespace sstable
}  // namespace file
