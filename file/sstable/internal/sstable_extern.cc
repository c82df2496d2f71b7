#include "file/sstable/internal/sstable_extern.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/callback_spec.h"
#include "base/logging.h"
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
                                                           const char* compression_codec) {
  CHECK(path != NULL);
  const int codec = StringToCodec(compression_codec);
  CHECK(codec >= 0) << "unknown compression codec: "
                    << (compression_codec ? compression_codec : "(null)");
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(kRecordBlockSize);
  option.SetCompressionCodec(codec);
  return option;
}

RecordSSTableBuilder::RecordSSTableBuilder(const char* path, const char* compression_codec)
    : file::SingleSSTableBuilder(CreateOption(path, compression_codec)), nextKey(0) {}

int32 RecordSSTableBuilder::Write(const char* value, size_t length) {
  std::string record = length > 0 ? std::string(value, length) : std::string();
  // Take the next index, but never move the counter past MAX_KEY + 1: a
  // wrapped counter would hand out index 0 again.
  uint32 index = nextKey.load();
  do {
    if (index > MAX_KEY) return -1;
  } while (!nextKey.compare_exchange_weak(index, index + 1));
  Add(SystemKey(index), record);
  return 0;
}

// ---- Exported functions ----

VaroTable* VaroTableOpen(const char* path) {
  if (path == NULL) {
    LOG(ERROR) << "open sstable failed: null path";
    return NULL;
  }
  return file::SSTable::Open(path, file::SSTable::ON_DISK);
}

void VaroTableClose(VaroTable* table) { delete table; }

ByteArray* VaroTableRead(VaroTable* table, uint32_t index) {
  CHECK(table != NULL);
  std::string value;
  if (!table->Lookup(SystemKey(index), &value)) return NewMissingByteArray();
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
  return table->Seek(SystemKey(index));
}

ByteArray* IteratorGetRecord(VaroTableIterator* it) {
  CHECK(it != NULL);
  if (it->done()) return NewMissingByteArray();
  return NewByteArray(it->value());
}

bool IteratorHasNext(VaroTableIterator* it) {
  CHECK(it != NULL);
  return !it->done();
}

void IteratorNext(VaroTableIterator* it) {
  CHECK(it != NULL);
  it->Next();
}

void IteratorDelete(VaroTableIterator* it) { delete it; }

void FreeByteArray(ByteArray* record) {
  if (record == NULL) return;
  delete[] record->data;
  delete record;
}

VaroTableBuilder* VaroTableBuilderCreate(const char* path, const char* compression_codec) {
  // The builder itself treats these as programming errors; here they come
  // from another language's caller and are refused with a logged line.
  if (path == NULL || path[0] == '\0') {
    LOG(ERROR) << "record table builder needs a non-empty output path";
    return NULL;
  }
  if (compression_codec == NULL) {
    LOG(ERROR) << "record table builder needs a compression codec name";
    return NULL;
  }
  if (StringToCodec(compression_codec) < 0) {
    LOG(ERROR) << "unknown compression codec: " << compression_codec
               << " (expected kLzo, kZlib, kUnCompress, kGzip or kSnappy)";
    return NULL;
  }
  return new RecordSSTableBuilder(path, compression_codec);
}

int32_t VaroTableBuilderWrite(VaroTableBuilder* builder, ByteArray* record) {
  CHECK(builder != NULL);
  CHECK(record != NULL);
  CHECK(record->data != NULL || record->length == 0);
  return builder->Write(record->data, record->length);
}

void VaroTableBuilderAddMetaData(VaroTableBuilder* builder, const char* key, const char* value) {
  CHECK(builder != NULL);
  CHECK(key != NULL);
  CHECK(value != NULL);
  builder->AddMetaData(key, value);
}

bool VaroTableBuilderBuild(VaroTableBuilder* builder) {
  if (builder == NULL) return false;
  const bool written = builder->Flush();
  delete builder;
  return written;
}

void VaroTableBuilderDelete(VaroTableBuilder* builder) { delete builder; }
