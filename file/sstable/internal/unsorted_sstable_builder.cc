#include "base/logging.h"
#include "file/sstable/internal/synced_file.h"
#include "file/sstable/internal/table_writer.h"
#include "file/sstable/public/sstable_builder.h"

namespace file {

UnsortedSSTableBuilder::UnsortedSSTableBuilder(const SSTableBuildOption& option)
    : SSTableBuilder(option),
      failed_(false),
      flush_failed_(false),
      writer_(new sstable::TableWriter(
          static_cast<Compression_Codec::CompressionCodec>(option.GetCompressionCodec()),
          option.GetBlockSize())) {
  CHECK(!option_.GetPath().empty());
  writer_->EnableExtensions(option_.GetBlockChecksums(), option_.GetFilterBitsPerKey());
  writer_->SetSync(option_.GetSyncOnFlush());
  Status status;
  file_base_.reset(sstable::TableWriter::CreateTableFile(GetTempSSTablePath(option_.GetPath()),
                                                         option_.GetPath(), &status));
  if (file_base_.get() == nullptr) {
    // A constructor has no result: the failure is latched, and the first Add
    // or Flush that it makes fail logs it (a caller listening for the
    // reason of a failed call hears it there).
    open_error_ = "open file error: " + option_.GetPath() + " (" + status.ToString() + ")";
    failed_ = true;
  }
}

UnsortedSSTableBuilder::~UnsortedSSTableBuilder() {
  // A builder dropped before Flush (the caller gave up, say on input out of
  // order) leaves no partial file behind: the file removes itself.
  writer_.reset();  // its writing thread ends before the file closes
  file_base_.reset();
}

bool UnsortedSSTableBuilder::ReportLatchedFailure() {
  if (!open_error_.empty()) LOG(ERROR) << open_error_;
  open_error_.clear();
  return false;
}

void UnsortedSSTableBuilder::ExpectEntries(int64_t count) {
  writer_->ExpectEntries(count);
}

bool UnsortedSSTableBuilder::Add(const std::string& key, const std::string& value) {
  return Add(key.data(), key.size(), value.data(), value.size());
}

bool UnsortedSSTableBuilder::Add(const char* key, size_t key_size, const char* value,
                                 size_t value_size) {
  if (failed_) return ReportLatchedFailure();
  if (file_base_.get() == nullptr) {
    LOG(ERROR) << "entry added after Flush refused: " << option_.GetPath();
    return false;
  }
  if (!sstable::TableWriter::EntryFits(key_size, value_size, writer_->entry_count())) {
    return false;
  }
  if (!writer_->Add(file_base_.get(), key, key_size, value, value_size)) {
    failed_ = true;
    return false;
  }
  return true;
}

void UnsortedSSTableBuilder::AddMetaData(const std::string& key, const std::string& value) {
  file_info_meta_.insert(std::make_pair(key, value));  // the first value stays
}

bool UnsortedSSTableBuilder::Flush() {
  if (failed_) {
    // Nothing more can make a table of this file: it goes now.
    writer_.reset();
    file_base_.reset();
    return ReportLatchedFailure();
  }
  if (flush_failed_) {
    // The failed attempt advanced offsets the file no longer matches and
    // closed it: nothing can be written that would be a table.
    LOG(ERROR) << "Flush after a failed Flush, nothing written: " << option_.GetPath();
    return false;
  }
  CHECK(file_base_.get()) << "don't call Flush twice!";

  const std::string path = option_.GetPath();
  // The rename happens while the file still holds the name; releasing it
  // removes what a failure left there.
  flush_failed_ = !writer_->Finish(file_base_.get(), file_info_meta_, GetTempSSTablePath(path)) ||
                  !MoveToRealPath(path);
  file_base_.reset();
  return !flush_failed_;
}

}  // namespace file
