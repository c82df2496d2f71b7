#include "file/sstable/internal/sstable_extern.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/callback_spec.h"
#include "base/log_capture.h"
#include "base/logging.h"
#include "file/sstable/internal/checked_lookup.h"
#include "file/sstable/public/codec_table.h"

namespace {

// Record tables use small blocks: records are read one at a time by index,
// so a smaller block means less to read and decompress per lookup.
const int kRecordBlockSize = 4096;

// Initial room of the metadata array handed to C callers.
const int32 kInitialMetaDataCapacity = 256;

ByteArray* NewByteArray(const std::string& bytes) {
  ByteArray* record = new ByteArray;
  record->length = bytes.size();
  record->data = new char[bytes.size()];  // non-null even when empty
  if (!bytes.empty()) memcpy(record->data, bytes.data(), bytes.size());
  return record;
}

ByteArray* NewMissingByteArray() {
  ByteArray* record = new ByteArray;
  record->data = NULL;
  record->length = 0;
  return record;
}

// The array grows by doubling from kInitialMetaDataCapacity, so its capacity
// follows from the count alone: the smallest such size holding count items.
int64 MetaDataCapacity(int32 count) {
  int64 capacity = kInitialMetaDataCapacity;
  while (capacity < count) capacity *= 2;
  return capacity;
}

// Appends strdup copies of one item to list, growing the array when it is
// full. Stops the visit (returns false) only when memory runs out.
bool CollectMetaData(const std::string& key, const std::string& value, MetaDataList* list) {
  if (list->count == MetaDataCapacity(list->count)) {
    if (list->count > INT32_MAX / 2) {
      LOG(ERROR) << "too many metadata items: " << list->count;
      return false;
    }
    const size_t bytes = sizeof(MetaDataEntry) * static_cast<size_t>(list->count) * 2;
    MetaDataEntry* grown = static_cast<MetaDataEntry*>(realloc(list->entries, bytes));
    if (grown == NULL) {
      LOG(ERROR) << "out of memory collecting metadata, items: " << list->count;
      return false;
    }
    list->entries = grown;
  }
  char* key_copy = strdup(key.c_str());
  char* value_copy = strdup(value.c_str());
  if (key_copy == NULL || value_copy == NULL) {
    free(key_copy);
    free(value_copy);
    LOG(ERROR) << "out of memory collecting metadata, items: " << list->count;
    return false;
  }
  list->entries[list->count].key = key_copy;
  list->entries[list->count].value = value_copy;
  ++list->count;
  return true;
}

// The reason of the calling thread's last failed call, for
// VaroTableLastError.
thread_local std::string last_error;

// Lives for one call that can fail: clears the thread's last error and
// captures what the call logs, so that a failure can store it.
class CallErrors {
 public:
  CallErrors() { last_error.clear(); }
  // Stores the logged reasons, or fallback when nothing was logged.
  void Fail(const std::string& fallback) { last_error = capture_.empty() ? fallback : capture_.Text(); }
  // Stores a reason the call has at hand.
  void Set(const std::string& reason) { last_error = reason; }
  // For calls whose result cannot tell a failure (a missing record, an
  // ended iteration): a failure only if something was logged.
  void FailIfLogged() {
    if (!capture_.empty()) last_error = capture_.Text();
  }
  // An iterator that ended: its status when it carries an error, else what
  // the call logged (nothing: the table ended normally).
  void CheckIterator(const VaroTableIterator* it) {
    if (!it->done()) return;
    if (!it->status().ok()) {
      Set(it->status().message());
    } else {
      FailIfLogged();
    }
  }

 private:
  logging::ScopedLogCapture capture_;
};

}  // namespace

std::string SystemKey(uint32 index) {
  char key[MAX_KEY_LEN + 1];
  snprintf(key, sizeof(key), "%010u", index);
  return std::string(key, MAX_KEY_LEN);
}

// The C interface names codecs by their enumerators ("kLzo", ...).
int StringToCodec(const char* name) {
  if (name == nullptr) return -1;
  const file::CodecInfo* info = file::FindCodecByEnumerator(name);
  return info == nullptr ? -1 : static_cast<int>(info->codec);
}

file::SSTableBuildOption RecordSSTableBuilder::CreateOption(const char* path,
                                                           const char* compression_codec,
                                                           bool checksums, int filter_bits) {
  CHECK(path != NULL);
  const int codec = StringToCodec(compression_codec);
  CHECK(codec >= 0) << "unknown compression codec: "
                    << (compression_codec ? compression_codec : "(null)");
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(kRecordBlockSize);
  option.SetCompressionCodec(codec);
  option.SetBlockChecksums(checksums);
  option.SetFilterBitsPerKey(filter_bits);
  return option;
}

RecordSSTableBuilder::RecordSSTableBuilder(const char* path, const char* compression_codec,
                                           bool checksums, int filter_bits)
    : file::SingleSSTableBuilder(CreateOption(path, compression_codec, checksums, filter_bits)),
      nextKey(0) {}

int32 RecordSSTableBuilder::Write(const char* value, size_t length) {
  std::string record = length > 0 ? std::string(value, length) : std::string();
  // Take the next index, but never move the counter past MAX_KEY + 1: a
  // wrapped counter would hand out index 0 again.
  uint32 index = nextKey.load();
  do {
    if (index > MAX_KEY) {
      LOG(ERROR) << "record table " << option_.GetPath() << " is full: no index after "
                 << MAX_KEY;
      return -1;
    }
  } while (!nextKey.compare_exchange_weak(index, index + 1));
  if (!Add(SystemKey(index), record)) {
    // Add has logged why. Give the index back, so that indices stay those of
    // the records actually kept (the builder serves one thread at a time, so
    // nobody has taken a later one).
    uint32 taken = index + 1;
    nextKey.compare_exchange_strong(taken, index);
    return -1;
  }
  return 0;
}

// ---- Exported functions ----

const char* VaroTableLastError(void) { return last_error.c_str(); }

VaroTable* VaroTableOpen(const char* path) {
  CallErrors errors;
  if (path == NULL) {
    LOG(ERROR) << "open sstable failed: null path";
    errors.Fail("null path");
    return NULL;
  }
  VaroTable* table = file::SSTable::Open(path, file::SSTable::ON_DISK);
  if (table == NULL) errors.Fail(std::string("cannot open table ") + path);
  return table;
}

void VaroTableClose(VaroTable* table) { delete table; }

ByteArray* VaroTableRead(VaroTable* table, uint32_t index) {
  CHECK(table != NULL);
  CallErrors errors;
  std::string value;
  file::Status status;
  if (!file::CheckedLookup(*table, SystemKey(index), &value, &status)) {
    // A record lost to damage reads as missing; the last error tells.
    if (!status.ok()) {
      errors.Set(status.message());
    } else {
      errors.FailIfLogged();
    }
    return NewMissingByteArray();
  }
  return NewByteArray(value);
}

ByteArray* VaroTableGetMetaData(VaroTable* table, const char* key) {
  CHECK(table != NULL);
  CHECK(key != NULL);
  return NewByteArray(table->GetMetaData(key));
}

void VaroTableGetAllMetaData(VaroTable* table, MetaDataList* metaList) {
  CHECK(table != NULL);
  CHECK(metaList != NULL);
  metaList->count = 0;
  metaList->entries =
      static_cast<MetaDataEntry*>(malloc(sizeof(MetaDataEntry) * kInitialMetaDataCapacity));
  if (metaList->entries == NULL) {
    LOG(ERROR) << "out of memory collecting metadata";
    return;
  }
  base::ResultCallback2<bool, const std::string&, const std::string&>* collect =
      base::NewPermanentCallback(&CollectMetaData, metaList);
  table->IterMetaData(collect);
  delete collect;
  // Hand back exactly count entries; an empty list has no array at all
  // (realloc to zero bytes would leave that to the C library).
  if (metaList->count == 0) {
    free(metaList->entries);
    metaList->entries = NULL;
    return;
  }
  MetaDataEntry* shrunk = static_cast<MetaDataEntry*>(
      realloc(metaList->entries, sizeof(MetaDataEntry) * static_cast<size_t>(metaList->count)));
  if (shrunk != NULL) metaList->entries = shrunk;  // else the larger array stays valid
}

int32_t VaroTableGetEntryCount(VaroTable* table) {
  CHECK(table != NULL);
  return table->EntryCount();
}

VaroTableIterator* VaroTableCreateIterator(VaroTable* table, uint32_t index) {
  CHECK(table != NULL);
  CallErrors errors;
  VaroTableIterator* it = table->Seek(SystemKey(index));
  errors.CheckIterator(it);
  return it;
}

ByteArray* IteratorGetRecord(VaroTableIterator* it) {
  CHECK(it != NULL);
  if (it->done()) return NewMissingByteArray();
  return NewByteArray(it->value());
}

bool IteratorHasNext(VaroTableIterator* it) {
  CHECK(it != NULL);
  CallErrors errors;
  errors.CheckIterator(it);
  return !it->done();
}

void IteratorNext(VaroTableIterator* it) {
  CHECK(it != NULL);
  CallErrors errors;
  it->Next();
  errors.CheckIterator(it);
}

void IteratorDelete(VaroTableIterator* it) { delete it; }

void FreeByteArray(ByteArray* record) {
  if (record == NULL) return;
  delete[] record->data;
  delete record;
}

VaroTableBuilder* VaroTableBuilderCreate(const char* path, const char* compression_codec) {
  return VaroTableBuilderCreateWithExtensions(path, compression_codec, false, 0);
}

VaroTableBuilder* VaroTableBuilderCreateWithExtensions(const char* path,
                                                       const char* compression_codec,
                                                       bool checksums, int32_t filter_bits) {
  CallErrors errors;
  // The builder itself treats these as programming errors; here they come
  // from another language's caller and are refused with a logged line.
  if (path == NULL || path[0] == '\0') {
    LOG(ERROR) << "record table builder needs a non-empty output path";
  } else if (compression_codec == NULL) {
    LOG(ERROR) << "record table builder needs a compression codec name";
  } else if (StringToCodec(compression_codec) < 0) {
    LOG(ERROR) << "unknown compression codec: " << compression_codec
               << " (expected kLzo, kZlib, kUnCompress, kGzip or kSnappy)";
  } else {
    return new RecordSSTableBuilder(path, compression_codec, checksums, filter_bits);
  }
  errors.Fail("cannot create a record table builder");
  return NULL;
}

int32_t VaroTableBuilderWrite(VaroTableBuilder* builder, ByteArray* record) {
  CHECK(builder != NULL);
  CHECK(record != NULL);
  CHECK(record->data != NULL || record->length == 0);
  CallErrors errors;
  const int32 result = builder->Write(record->data, record->length);
  if (result != 0) errors.Fail("record refused");
  return result;
}

void VaroTableBuilderAddMetaData(VaroTableBuilder* builder, const char* key, const char* value) {
  CHECK(builder != NULL);
  CHECK(key != NULL);
  CHECK(value != NULL);
  builder->AddMetaData(key, value);
}

bool VaroTableBuilderBuild(VaroTableBuilder* builder) {
  CallErrors errors;
  if (builder == NULL) {
    errors.Fail("null builder");
    return false;
  }
  const bool written = builder->Flush();
  delete builder;
  if (!written) errors.Fail("cannot build the record table");
  return written;
}

void VaroTableBuilderDelete(VaroTableBuilder* builder) { delete builder; }
