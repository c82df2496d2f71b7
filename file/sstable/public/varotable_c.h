/*
 * C interface to record tables, for programs in C and for foreign-function
 * layers of other languages. Usable from C (C99 or later) and C++.
 *
 * A record table is an ordinary table whose keys are record indices: the
 * writer appends opaque byte strings, each gets the next index counted from
 * 0, and a reader fetches a record by index, iterates from an index onwards,
 * reads the record count and the table's metadata. The key of index i is i
 * in decimal, left-padded with '0' to ten characters ("0000000042"), so any
 * other reader of the library sees the records in index order.
 *
 * Ownership: every pointer this interface returns belongs to the caller and
 * is released by the matching function:
 *
 *   VaroTable*             VaroTableOpen           VaroTableClose
 *   VaroTableIterator*     VaroTableCreateIterator IteratorDelete, before
 *                                                  the table is closed
 *   ByteArray*             VaroTableRead,          FreeByteArray (releases
 *                          VaroTableGetMetaData,   the bytes and the record)
 *                          IteratorGetRecord
 *   MetaDataList.entries   VaroTableGetAllMetaData free(), after free() of
 *   and each key/value                             each key and value
 *   VaroTableBuilder*      VaroTableBuilderCreate  VaroTableBuilderBuild or
 *                                                  VaroTableBuilderDelete
 *
 * Errors: functions that can fail for reasons outside the caller's control
 * (a missing or damaged file, a bad codec name, a write error) log one line
 * on standard error and return null, false or -1; VaroTableLastError then
 * gives the same text to the caller. Passing a null handle where a live one
 * is required is a programming error and stops the process.
 *
 * Thread safety: one table may be read from several threads, each with its
 * own iterators. A builder and an iterator serve one thread at a time.
 */
#ifndef FILE_SSTABLE_PUBLIC_VAROTABLE_C_H_
#define FILE_SSTABLE_PUBLIC_VAROTABLE_C_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/*
 * The handle types. C callers see incomplete structs; the library's own C++
 * declarations (file/sstable/internal/sstable_extern.h) define these names as
 * its table, iterator and builder classes before including this header.
 */
#ifndef VAROTABLE_C_HANDLE_TYPES_DEFINED
typedef struct VaroTable VaroTable;
typedef struct VaroTableIterator VaroTableIterator;
typedef struct VaroTableBuilder VaroTableBuilder;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A byte string; data is not terminated by a zero byte. 16 bytes. */
typedef struct ByteArray {
  char* data;
  size_t length;
} ByteArray;

/* One metadata item: zero-terminated copies of its key and value. 16 bytes. */
typedef struct MetaDataEntry {
  char* key;
  char* value;
} MetaDataEntry;

/* An array of count metadata items. 16 bytes. */
typedef struct MetaDataList {
  MetaDataEntry* entries;
  int32_t count;
} MetaDataList;

/* ---- Errors ---- */

/* The reason of the calling thread's last failed call, as the library logged
 * it; "" when that call succeeded. Each function below that can fail clears
 * it on entry and sets it when it fails: VaroTableOpen (null),
 * VaroTableBuilderCreate (null), VaroTableBuilderWrite (-1),
 * VaroTableBuilderBuild (false), and the calls whose result cannot show a
 * failure: VaroTableRead (a missing record because a block could not be
 * read), VaroTableCreateIterator, IteratorHasNext and IteratorNext (the
 * iteration ended at a block that could not be read, not at the end of the
 * table). The text belongs to the library and stays valid until the
 * thread's next call into this interface. */
const char* VaroTableLastError(void);

/* ---- Reading ---- */

/* Opens the table at path, or returns null (after one logged line) when the
 * file is missing or its trailer, metadata or index cannot be loaded. */
VaroTable* VaroTableOpen(const char* path);

/* Closes the table. Null is ignored. */
void VaroTableClose(VaroTable* table);

/* Returns a new record holding a copy of the record at index. A missing
 * record gives data == NULL and length 0; a present empty record gives a
 * non-null data and length 0. Never returns null. */
ByteArray* VaroTableRead(VaroTable* table, uint32_t index);

/* Returns a new record holding a copy of the metadata value of key; a key
 * that is not present gives an empty value. data is never null. */
ByteArray* VaroTableGetMetaData(VaroTable* table, const char* key);

/* Fills *metaList with copies of every user metadata item in file order. The
 * caller frees each key and value and then entries with free(). With no items
 * entries is null and count 0. Keys and values are cut at a zero byte. */
void VaroTableGetAllMetaData(VaroTable* table, MetaDataList* metaList);

/* Number of records in the table. */
int32_t VaroTableGetEntryCount(VaroTable* table);

/* Returns a new iterator standing on the first record whose index is not
 * less than index. Delete it with IteratorDelete before closing the table. */
VaroTableIterator* VaroTableCreateIterator(VaroTable* table, uint32_t index);

/* A new record holding a copy of the current record's bytes; on an iterator
 * that has no current record, data == NULL and length 0. */
ByteArray* IteratorGetRecord(VaroTableIterator* it);

/* True while the iterator stands on a record. */
bool IteratorHasNext(VaroTableIterator* it);

/* Moves to the next record. */
void IteratorNext(VaroTableIterator* it);

/* Destroys the iterator. Null is ignored. */
void IteratorDelete(VaroTableIterator* it);

/* Releases a record returned by this interface: its bytes and the record
 * itself. Null is ignored. */
void FreeByteArray(ByteArray* record);

/* ---- Writing ---- */

/* Returns a new builder for a table at path whose blocks are compressed with
 * the codec named compression_codec: "kLzo", "kZlib", "kUnCompress", "kGzip"
 * or "kSnappy" (exact case). Nothing is written until VaroTableBuilderBuild.
 * A null or empty path, a null or unknown codec name gives null after one
 * logged line. */
VaroTableBuilder* VaroTableBuilderCreate(const char* path, const char* compression_codec);

/* As VaroTableBuilderCreate (which writes neither), and the table also
 * stores a CRC-32C of every data block when checksums is true and a key
 * filter of filter_bits bits per key when filter_bits is 1 or more. */
VaroTableBuilder* VaroTableBuilderCreateWithExtensions(const char* path,
                                                       const char* compression_codec,
                                                       bool checksums, int32_t filter_bits);

/* Appends a copy of the record's length bytes at data as the next record.
 * data may be null when length is 0. Returns 0, or -1 (after one logged
 * line) when the builder has already taken 2147483649 records (indices 0 to
 * 2147483648) or the table cannot hold the record (a record of 2^31 bytes or
 * more); a refused record takes no index. */
int32_t VaroTableBuilderWrite(VaroTableBuilder* builder, ByteArray* record);

/* Adds a metadata item (zero-terminated key and value). When a key is added
 * twice, the first value stays. */
void VaroTableBuilderAddMetaData(VaroTableBuilder* builder, const char* key, const char* value);

/* Writes the table under a temporary name, moves it to the builder's path
 * and destroys the builder; the handle is invalid afterwards, whatever the
 * result. Returns whether the table was written: false (after a logged line)
 * for a builder without records, an unwritable path or a failed rename; no
 * new table then appears at the path. Null is ignored and gives false. */
bool VaroTableBuilderBuild(VaroTableBuilder* builder);

/* Destroys a builder without writing anything. Null is ignored. */
void VaroTableBuilderDelete(VaroTableBuilder* builder);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* FILE_SSTABLE_PUBLIC_VAROTABLE_C_H_ */
