/* The record-table C interface driven from plain C: compiled as C11 against
 * varotable_c.h and linked with libvarotable.so. Frees every record and
 * metadata string it receives, so a leak checker run over it must stay
 * silent. Exits non-zero on the first failed expectation. */
#define _POSIX_C_SOURCE 200809L

#include "file/sstable/public/varotable_c.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Pins the struct layouts that the header documents as 16 bytes, so that foreign-function layers
   can rely on them; on a target whose pointers or size_t are not 8 bytes these asserts stop
   compilation. */
_Static_assert(sizeof(ByteArray) == 16, "ByteArray is 16 bytes");
_Static_assert(offsetof(ByteArray, data) == 0 && offsetof(ByteArray, length) == 8,
               "ByteArray layout");
_Static_assert(sizeof(MetaDataEntry) == 16 && offsetof(MetaDataEntry, value) == 8,
               "MetaDataEntry layout");
/* count sits at offset 8, and the 4 bytes after it are padding that makes up the 16. */
_Static_assert(sizeof(MetaDataList) == 16 && offsetof(MetaDataList, count) == 8,
               "MetaDataList layout");

/* Counts failed expectations; main turns any non-zero count into exit status 1. */
static int failures = 0;

/* Reports the failing condition with its file and line, then lets the test carry on, so one run
   can report every failed expectation. */
#define EXPECT(cond)                                                 \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

static char dir[256];

static const char* PathOf(const char* name) {
  /* Static buffer: each call overwrites the text that an earlier returned pointer shows, so a
     caller must finish with one path before asking for another. */
  static char path[512];
  snprintf(path, sizeof(path), "%s/%s", dir, name);
  return path;
}

static int Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

/* The cast drops const only because ByteArray.data is char*; the header says the builder appends a
   copy, so the caller's bytes are not kept. */
static int Write(VaroTableBuilder* builder, const char* text, size_t length) {
  ByteArray record;
  record.data = (char*)text;
  record.length = length;
  return VaroTableBuilderWrite(builder, &record);
}

/* Checks a returned record against expected (null: a missing record) and
 * frees it. */
static void ExpectRecord(ByteArray* record, const char* expected, size_t length) {
  EXPECT(record != NULL);
  /* Returns after reporting, so a null record is never dereferenced. */
  if (record == NULL) return;
  if (expected == NULL) {
    EXPECT(record->data == NULL);
    EXPECT(record->length == 0);
  } else {
    EXPECT(record->data != NULL);
    EXPECT(record->length == length);
    /* memcmp runs only when the lengths match, so it never reads past the returned bytes. */
    EXPECT(record->length != length || memcmp(record->data, expected, length) == 0);
  }
  FreeByteArray(record);
}

/* Follows the ownership rule for metadata: each key and value first, then the array. With no
   items, entries is null and count is 0, so the loop is skipped and free(NULL) does nothing. */
static void FreeMetaData(MetaDataList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    free(list->entries[i].key);
    free(list->entries[i].value);
  }
  free(list->entries);
}

static void TestThreeRecords(const char* codec) {
  const char* path = PathOf("three.sst");
  /* Each codec run writes the same file name, so the previous run's table is removed first;
     without this, the Exists check before Build would see the old file. */
  unlink(path);
  VaroTableBuilder* builder = VaroTableBuilderCreate(path, codec);
  EXPECT(builder != NULL);
  EXPECT(Write(builder, "a", 1) == 0);
  /* A null data pointer is allowed because the length is 0. */
  EXPECT(Write(builder, NULL, 0) == 0);
  /* The embedded zero byte checks that records are handled by length and not as C strings. */
  EXPECT(Write(builder, "c\0d", 3) == 0);
  VaroTableBuilderAddMetaData(builder, "k", "first");
  /* The second value for "k" is dropped, so later reads expect "first". */
  VaroTableBuilderAddMetaData(builder, "k", "second");
  VaroTableBuilderAddMetaData(builder, "j", "");
  /* The builder writes nothing until Build. */
  EXPECT(!Exists(path));
  EXPECT(VaroTableBuilderBuild(builder));

  VaroTable* table = VaroTableOpen(path);
  EXPECT(table != NULL);
  if (table == NULL) return;
  EXPECT(VaroTableGetEntryCount(table) == 3);
  ExpectRecord(VaroTableRead(table, 0), "a", 1);
  /* A present empty record must come back with non-null data, which tells it apart from the
     missing index 3 two lines below. */
  ExpectRecord(VaroTableRead(table, 1), "", 0);
  ExpectRecord(VaroTableRead(table, 2), "c\0d", 3);
  ExpectRecord(VaroTableRead(table, 3), NULL, 0);
  /* The largest uint32_t index also reads as a missing record. */
  ExpectRecord(VaroTableRead(table, 4294967295u), NULL, 0);

  VaroTableIterator* it = VaroTableCreateIterator(table, 1);
  EXPECT(IteratorHasNext(it));
  ExpectRecord(IteratorGetRecord(it), "", 0);
  IteratorNext(it);
  EXPECT(IteratorHasNext(it));
  ExpectRecord(IteratorGetRecord(it), "c\0d", 3);
  IteratorNext(it);
  EXPECT(!IteratorHasNext(it));
  /* Past the last record, GetRecord gives null data and length 0 rather than a null record. */
  ExpectRecord(IteratorGetRecord(it), NULL, 0);
  /* Calling Next again at the end keeps HasNext false. */
  IteratorNext(it);
  EXPECT(!IteratorHasNext(it));
  IteratorDelete(it);
  /* Index 5 lies beyond the three records, so the new iterator starts at the end. */
  it = VaroTableCreateIterator(table, 5);
  EXPECT(!IteratorHasNext(it));
  IteratorDelete(it);
  IteratorDelete(NULL);

  ExpectRecord(VaroTableGetMetaData(table, "k"), "first", 5);
  /* A key that was never added gives an empty value whose data is non-null, which ExpectRecord
     checks because expected is "". */
  ExpectRecord(VaroTableGetMetaData(table, "never-added"), "", 0);
  MetaDataList list;
  VaroTableGetAllMetaData(table, &list);
  EXPECT(list.count == 2);
  if (list.count == 2) {
    /* Items come in ascending key order. */
    EXPECT(strcmp(list.entries[0].key, "j") == 0 && strcmp(list.entries[0].value, "") == 0);
    EXPECT(strcmp(list.entries[1].key, "k") == 0 && strcmp(list.entries[1].value, "first") == 0);
  }
  FreeMetaData(&list);
  VaroTableClose(table);
  VaroTableClose(NULL);
}

static void TestManyMetaData(void) {
  const char* path = PathOf("meta.sst");
  VaroTableBuilder* builder = VaroTableBuilderCreate(path, "kSnappy");
  EXPECT(Write(builder, "x", 1) == 0);
  char key[32], value[32];
  /* The %04d padding makes the text order of the keys match their numeric order (key0009 before
     key0010), so entry i can be compared with key i. */
  for (int i = 0; i < 600; ++i) {
    snprintf(key, sizeof(key), "key%04d", i);
    snprintf(value, sizeof(value), "value%d", i);
    VaroTableBuilderAddMetaData(builder, key, value);
  }
  EXPECT(VaroTableBuilderBuild(builder));
  VaroTable* table = VaroTableOpen(path);
  EXPECT(table != NULL);
  if (table == NULL) return;
  MetaDataList list;
  VaroTableGetAllMetaData(table, &list);
  EXPECT(list.count == 600);
  for (int32_t i = 0; i < list.count; ++i) {
    snprintf(key, sizeof(key), "key%04d", i);
    snprintf(value, sizeof(value), "value%d", i);
    EXPECT(strcmp(list.entries[i].key, key) == 0);
    EXPECT(strcmp(list.entries[i].value, value) == 0);
  }
  FreeMetaData(&list);
  VaroTableClose(table);
}

static void TestRefusals(void) {
  const char* path = PathOf("refused.sst");
  /* Codec names must match exactly: a different case or a name without the prefix is refused. */
  EXPECT(VaroTableBuilderCreate(path, "snappy") == NULL);
  EXPECT(VaroTableBuilderCreate(path, "KSNAPPY") == NULL);
  EXPECT(VaroTableBuilderCreate(path, "kUnknown") == NULL);
  EXPECT(VaroTableBuilderCreate(path, NULL) == NULL);
  EXPECT(VaroTableBuilderCreate("", "kZlib") == NULL);
  EXPECT(VaroTableBuilderCreate(NULL, "kZlib") == NULL);
  EXPECT(!VaroTableBuilderBuild(NULL));
  VaroTableBuilderDelete(NULL);

  /* An empty builder writes nothing and says so. */
  EXPECT(!VaroTableBuilderBuild(VaroTableBuilderCreate(path, "kZlib")));
  /* Build consumes the builder even when it fails, so no Delete is needed, and the failed build
     left no file behind. */
  EXPECT(!Exists(path));

  /* A discarded builder writes nothing. */
  VaroTableBuilder* builder = VaroTableBuilderCreate(path, "kZlib");
  EXPECT(Write(builder, "lost", 4) == 0);
  /* Deleting a builder that holds a record still writes nothing. */
  VaroTableBuilderDelete(builder);
  EXPECT(!Exists(path));

  /* The path was never written, so opening it fails. */
  EXPECT(VaroTableOpen(path) == NULL);
  EXPECT(VaroTableOpen(NULL) == NULL);
}

int main(void) {
  const char* tmp = getenv("TMPDIR");
  /* mkdtemp replaces the trailing XXXXXX; an unset or empty TMPDIR falls back to /tmp. */
  snprintf(dir, sizeof(dir), "%s/varotable_c_XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (mkdtemp(dir) == NULL) {
    perror("mkdtemp");
    return 2;
  }
  static const char* const kCodecs[] = {"kLzo", "kZlib", "kUnCompress", "kGzip", "kSnappy"};
  for (size_t i = 0; i < sizeof(kCodecs) / sizeof(kCodecs[0]); ++i) TestThreeRecords(kCodecs[i]);
  TestManyMetaData();
  TestRefusals();

  unlink(PathOf("three.sst"));
  unlink(PathOf("meta.sst"));
  /* rmdir fails on a directory that is not empty, so any file a test left, such as a refused.sst,
     counts as a failure. */
  if (rmdir(dir) != 0) {
    fprintf(stderr, "left files behind in %s\n", dir);
    ++failures;
  }
  if (failures) fprintf(stderr, "%d expectation(s) failed\n", failures);
  return failures ? 1 : 0;
}
