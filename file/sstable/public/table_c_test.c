/* The key/value C interface driven from plain C: compiled as strict C11
 * against table_c.h and linked with libvarotable.so. Every function and
 * every error path is called; everything received is freed, so a leak
 * checker run over it must stay silent. Exits non-zero on the first failed
 * expectation's count. */
#define _POSIX_C_SOURCE 200809L

#include "file/sstable/public/table_c.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Counts failed checks across all tests. EXPECT and ExpectError raise it, and so does main when
   the temporary directory cannot be removed. Only whether it is zero decides the exit status. */
static int failures = 0;

/* Records a failure and carries on rather than aborting, so later checks still run. Callers
   therefore guard a NULL handle themselves before using it. The do/while(0) wrapper lets the macro
   stand as the single body of an unbraced if or for, as it does where a loop body is one EXPECT. */
#define EXPECT(cond)                                                      \
  do {                                                                    \
    if (!(cond)) {                                                        \
      fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

/* Filled by mkdtemp in main. Every file the tests create lives under this directory, so main's
   final rmdir succeeds only if all of them were removed. */
static char dir[256];

/* The result points into one static buffer that the next call overwrites. A path that must outlive
   another PathOf call is first copied into the caller's own array, as the occupied, ranged,
   committed and staged paths are. */
static const char* PathOf(const char* name) {
  static char path[512];
  snprintf(path, sizeof(path), "%s/%s", dir, name);
  return path;
}

/* stat also succeeds for directories, so this checks the run directory's existence as well as that
   of table files. */
static int Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

/* Expects *err to start with prefix and mention text (null: anything), then
 * frees it. */
static void ExpectError(char** err, const char* prefix, const char* text) {
  /* A missing message counts as one failure and returns, since there is nothing to free. */
  EXPECT(*err != NULL);
  if (*err == NULL) return;
  /* The prefix must match at the very start and the text may appear anywhere after it. A NULL text
     accepts any message of that kind. */
  if (strncmp(*err, prefix, strlen(prefix)) != 0 || (text != NULL && strstr(*err, text) == NULL)) {
    fprintf(stderr, "unexpected message: %s (wanted %s ... %s)\n", *err, prefix,
            text ? text : "");
    ++failures;
  }
  /* Freeing and resetting here means the next call starts from NULL, so a later plain `err ==
     NULL` check is not fooled by a message that was already checked. */
  varotable_free(*err);
  *err = NULL;
}

/* The length test runs first, and a zero length returns before memcmp. Returned pointers for empty
   values may therefore be anything, NULL included, without passing NULL to memcmp, which the C
   standard does not allow even with a zero count. */
static int SameBytes(const char* a, size_t alen, const char* b, size_t blen) {
  return alen == blen && (alen == 0 || memcmp(a, b, alen) == 0);
}

/* Entries with binary keys: zero bytes inside, an empty key, and a value
 * that is empty. Given out of order; the table holds them sorted. */
static const struct {
  /* Lengths are stored explicitly because keys and values hold zero bytes. strlen would cut "b\0z"
     down to "b" and "one\0one" down to "one". */
  const char* key;
  size_t keylen;
  const char* val;
  size_t vallen;
} kEntries[] = {
    {"b\0z", 3, "two", 3},
    {"", 0, "first", 5},
    {"a", 1, "", 0},
    {"b\0a", 3, "one\0one", 7},
    {"\xff", 1, "last", 4},
};
/* An enum constant, unlike a const int, is a constant expression in C, so it can size kSorted at
   file scope. */
enum { kCount = sizeof(kEntries) / sizeof(kEntries[0]) };
/* kEntries indices in key order. */
static const int kSorted[kCount] = {1, 2, 3, 0, 4};

/* Writes the five entries out of order into a fresh table, adds three metadata calls, and checks
   the finish rules. The path must not exist beforehand, because the absence check before finish
   relies on that; this is why callers unlink it first. */
static void BuildSample(const char* path, const char* codec) {
  char* err = NULL;
  varotable_options_t* options = varotable_options_create();
  varotable_options_set_codec(options, codec);
  varotable_options_set_block_size(options, 8); /* a block or two per entry */
  varotable_builder_t* builder = varotable_builder_create(path, options, &err);
  varotable_options_destroy(options); /* the builder keeps a copy */
  EXPECT(builder != NULL && err == NULL);
  if (builder == NULL) return;
  for (int i = 0; i < kCount; ++i) {
    EXPECT(varotable_builder_add(builder, kEntries[i].key, kEntries[i].keylen, kEntries[i].val,
                                 kEntries[i].vallen, &err));
  }
  /* The metadata key and value carry zero bytes, so the lengths alone delimit them. */
  varotable_builder_add_metadata(builder, "k\0x", 3, "v\0w", 3);
  varotable_builder_add_metadata(builder, "empty", 5, NULL, 0);
  varotable_builder_add_metadata(builder, "empty", 5, "second", 6); /* first value stays */
  /* Nothing appears at the path until finish. Adding entries and metadata writes no table there. */
  EXPECT(!Exists(path));
  EXPECT(varotable_builder_finish(builder, &err) == 1 && err == NULL);
  EXPECT(Exists(path));
  /* A builder finishes once. */
  EXPECT(varotable_builder_finish(builder, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "already finished");
  /* After finish, adding is refused with the same message as a second finish. */
  EXPECT(varotable_builder_add(builder, "late", 4, "", 0, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "already finished");
  varotable_builder_destroy(builder);
}

/* Builds "major.minor.patch" from the header's macros and compares it with the library's string.
   This catches a header and shared library that do not match. */
static void TestVersion(void) {
  char expected[32];
  snprintf(expected, sizeof(expected), "%d.%d.%d", VAROTABLE_VERSION_MAJOR,
           VAROTABLE_VERSION_MINOR, VAROTABLE_VERSION_PATCH);
  EXPECT(strcmp(varotable_version(), expected) == 0);
  EXPECT(varotable_major_version() == VAROTABLE_VERSION_MAJOR);
  EXPECT(varotable_minor_version() == VAROTABLE_VERSION_MINOR);
}

/* Checks every sample entry by point lookup, then absent keys, then the caller-buffer variant.
   Lookups go by full byte length, so prefixes and embedded zero bytes matter. */
static void CheckLookups(const varotable_t* table) {
  char* err = NULL;
  for (int i = 0; i < kCount; ++i) {
    /* Preset to 99 so the test can tell that each lookup really writes the length. */
    size_t len = 99;
    char* value = varotable_get(table, kEntries[i].key, kEntries[i].keylen, &len, &err);
    EXPECT(value != NULL && err == NULL);
    EXPECT(value != NULL && SameBytes(value, len, kEntries[i].val, kEntries[i].vallen));
    varotable_free(value);
  }
  size_t len = 99;
  /* "b" is a prefix of "b\0a" and "b\0z" but not itself a key. Absence is NULL with err left NULL
     and len set to 0, which keeps it apart from a failed read. */
  EXPECT(varotable_get(table, "b", 1, &len, &err) == NULL && len == 0 && err == NULL);
  /* "b\0" shares the first two bytes of both "b\0" keys, yet it is absent. This shows that the
     lookup compares whole lengths, not C strings. */
  EXPECT(varotable_get(table, "b\0", 2, &len, &err) == NULL && err == NULL);

  /* Into a buffer: fits, too small (the length is still told), absent. */
  char buf[8];
  EXPECT(varotable_get_into(table, "b\0a", 3, buf, sizeof(buf), &len, &err) == 1);
  EXPECT(SameBytes(buf, len, "one\0one", 7));
  /* With room for only 2 of the 7 bytes, the call still reports the key as found and gives len 7.
     The caller can then retry with a buffer that large; the contents of buf are not checked. */
  EXPECT(varotable_get_into(table, "b\0a", 3, buf, 2, &len, &err) == 1 && len == 7);
  /* An empty value needs no buffer, so NULL with capacity 0 is accepted and found. */
  EXPECT(varotable_get_into(table, "a", 1, NULL, 0, &len, &err) == 1 && len == 0);
  EXPECT(varotable_get_into(table, "zz", 2, buf, sizeof(buf), &len, &err) == 0 && len == 0);
  /* Checked once after all five calls. None of them may set a message, and one that did would
     still be here. */
  EXPECT(err == NULL);
}

/* Reads the user metadata through an enumerating handle and through single-key lookups. The count
   of 2 shows that the second "empty" call in BuildSample added nothing. "empty" sorts before
   "k\0x" because 'e' < 'k'. */
static void CheckMetadata(const varotable_t* table) {
  varotable_metadata_t* metadata = varotable_metadata(table);
  EXPECT(varotable_metadata_count(metadata) == 2);
  size_t klen, vlen;
  /* User items in key order, as the builder writes them. */
  const char* key = varotable_metadata_key(metadata, 0, &klen);
  const char* val = varotable_metadata_value(metadata, 0, &vlen);
  EXPECT(SameBytes(key, klen, "empty", 5) && vlen == 0);
  key = varotable_metadata_key(metadata, 1, &klen);
  val = varotable_metadata_value(metadata, 1, &vlen);
  EXPECT(SameBytes(key, klen, "k\0x", 3) && SameBytes(val, vlen, "v\0w", 3));
  varotable_metadata_destroy(metadata);

  /* Unlike the handle's pointers, this lookup returns a value the caller frees. */
  char* value = varotable_metadata_get(table, "k\0x", 3, &vlen);
  EXPECT(value != NULL && SameBytes(value, vlen, "v\0w", 3));
  varotable_free(value);
  value = varotable_metadata_get(table, "empty", 5, &vlen);
  EXPECT(value != NULL && vlen == 0); /* present and empty */
  varotable_free(value);
  /* "k" is a prefix of "k\0x", not a key. Absence is NULL with the length set to 0. */
  EXPECT(varotable_metadata_get(table, "k", 1, &vlen) == NULL && vlen == 0);
  /* The test expects this name not to be found through the user metadata lookup. */
  EXPECT(varotable_metadata_get(table, "hfile.LASTKEY", 13, &vlen) == NULL);
}

/* Walks forward from the start, seeks to a key, goes backward where the table allows it, and reads
   in batches. Each pass is checked against kSorted. */
static void CheckIterators(const varotable_t* table, unsigned char in_memory) {
  char* err = NULL;
  size_t klen, vlen;

  /* Forward from the start, every entry in key order. */
  varotable_iterator_t* it = varotable_iter_seek(table, NULL, 0);
  for (int i = 0; i < kCount; ++i) {
    EXPECT(varotable_iter_valid(it));
    if (!varotable_iter_valid(it)) break;
    const char* k = varotable_iter_key(it, &klen);
    const char* val = varotable_iter_value(it, &vlen);
    EXPECT(SameBytes(k, klen, kEntries[kSorted[i]].key, kEntries[kSorted[i]].keylen));
    EXPECT(SameBytes(val, vlen, kEntries[kSorted[i]].val, kEntries[kSorted[i]].vallen));
    varotable_iter_next(it);
  }
  EXPECT(!varotable_iter_valid(it));
  varotable_iter_next(it); /* harmless at the end */
  /* The message pointer is written only on failure. A clean end leaves err NULL. */
  varotable_iter_get_error(it, &err);
  EXPECT(err == NULL); /* the end is no error */

  /* Repositioned, then from a key between entries, then past the end. */
  varotable_iter_seek_key(it, "b", 1);
  EXPECT(varotable_iter_valid(it));
  const char* key = varotable_iter_key(it, &klen);
  EXPECT(SameBytes(key, klen, "b\0a", 3));
  varotable_iter_destroy(it);
  /* "\xff\xff" is above the last key "\xff", so nothing is at or after it. */
  it = varotable_iter_seek(table, "\xff\xff", 2);
  EXPECT(!varotable_iter_valid(it));
  varotable_iter_destroy(it);

  /* Backward from the last entry; tables read into memory cannot. */
  it = varotable_iter_reverse(table, &err);
  if (in_memory) {
    EXPECT(it == NULL);
    ExpectError(&err, "NotSupported: ", "backward");
  } else {
    EXPECT(it != NULL && err == NULL);
    /* Walks kSorted from index 4 down to 0, so the keys come "\xff", "b\0z", "b\0a", "a", "". The
       it != NULL guard stops the loop if the reverse iterator could not be made. */
    for (int i = kCount - 1; i >= 0 && it != NULL; --i) {
      EXPECT(varotable_iter_valid(it));
      if (!varotable_iter_valid(it)) break;
      key = varotable_iter_key(it, &klen);
      EXPECT(SameBytes(key, klen, kEntries[kSorted[i]].key, kEntries[kSorted[i]].keylen));
      varotable_iter_next(it);
    }
    EXPECT(it == NULL || !varotable_iter_valid(it));
    varotable_iter_destroy(it);
  }

  /* In batches: a buffer too small for one entry tells the size needed;
   * then two entries per call until the end. */
  it = varotable_iter_seek(table, NULL, 0);
  char buf[64];
  size_t lengths[4];
  size_t used = 0;
  /* The first entry is "" with value "first", which needs 0 + 5 = 5 bytes. A 4-byte buffer fits no
     entry, so the call returns 0 and used reports 5. It must not move the iterator, because the
     loop below still expects kSorted[0] first. */
  EXPECT(varotable_iter_next_batch(it, buf, 4, lengths, 2, &used) == 0 && used == 5);
  size_t seen = 0;
  size_t got;
  /* Each batch packs key then value for each entry back to back in buf, and puts their lengths in
     lengths[2i] and lengths[2i+1]. With at most 2 entries per call, the batches are {"", "a"}
     (used 6), {"b\0a", "b\0z"} (used 16) and {"\xff"} (used 5). A fourth call returns 0. */
  while ((got = varotable_iter_next_batch(it, buf, sizeof(buf), lengths, 2, &used)) > 0) {
    size_t at = 0;
    for (size_t i = 0; i < got; ++i, ++seen) {
      const int e = kSorted[seen];
      EXPECT(SameBytes(buf + at, lengths[2 * i], kEntries[e].key, kEntries[e].keylen));
      at += lengths[2 * i];
      EXPECT(SameBytes(buf + at, lengths[2 * i + 1], kEntries[e].val, kEntries[e].vallen));
      at += lengths[2 * i + 1];
    }
    EXPECT(at == used);
  }
  /* At the end the call returns 0 and sets used to 0, which sets it apart from the too-small case
     that returned 0 with used 5. */
  EXPECT(seen == kCount && used == 0);
  varotable_iter_destroy(it);
  /* Destroying NULL is accepted. */
  varotable_iter_destroy(NULL);
}

static void TestRoundTrip(const char* codec, unsigned char in_memory) {
  /* Removed first because BuildSample checks that nothing is at the path before finish. Each codec
     and mode rebuilds the same file. */
  const char* path = PathOf("sample.sst");
  unlink(path);
  BuildSample(path, codec);
  char* err = NULL;
  varotable_t* table = varotable_open(path, in_memory, &err);
  EXPECT(table != NULL && err == NULL);
  if (table == NULL) return;
  EXPECT(varotable_entry_count(table) == kCount);
  CheckLookups(table);
  CheckMetadata(table);
  CheckIterators(table, in_memory);
  varotable_close(table);

  /* Asking the key filter first changes no answer, present or absent. */
  table = varotable_open_flags(path, in_memory, VAROTABLE_FILTER_IN_MEMORY, &err);
  EXPECT(table != NULL && err == NULL);
  if (table != NULL) CheckLookups(table);
  varotable_close(table);
  /* ALLOW_INCOMPLETE_SETS belongs to merged opens. A single-table open rejects it as an unknown
     flag. */
  EXPECT(varotable_open_flags(path, in_memory, VAROTABLE_ALLOW_INCOMPLETE_SETS, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "unknown table open flags");
}

static void WriteFile(const char* path, const char* bytes, size_t length) {
  FILE* f = fopen(path, "wb");
  EXPECT(f != NULL);
  if (f == NULL) return;
  EXPECT(fwrite(bytes, 1, length, f) == length);
  fclose(f);
}

/* Each failed open also leaves the OS error number behind, read through varotable_error_os_errno.
   It is ENOENT for a missing file or directory, 0 for damaged content, and EISDIR for a directory. */
static void TestOpenErrors(void) {
  char* err = NULL;
  EXPECT(varotable_open(PathOf("missing.sst"), 0, &err) == NULL);
  EXPECT(varotable_error_os_errno() == ENOENT);
  ExpectError(&err, "NotFound: ", PathOf("missing.sst"));
  EXPECT(varotable_open(PathOf("missing/t.sst"), 1, &err) == NULL);
  EXPECT(varotable_error_os_errno() == ENOENT);
  ExpectError(&err, "NotFound: ", "missing/t.sst");

  /* The rest of the 100 bytes is zero-filled by the initializer, so the file is 100 bytes of
     content that is not a table. */
  const char garbage[100] = "not a table";
  WriteFile(PathOf("garbage.sst"), garbage, sizeof(garbage));
  EXPECT(varotable_open(PathOf("garbage.sst"), 0, &err) == NULL);
  EXPECT(varotable_error_os_errno() == 0); /* damage, not the system */
  ExpectError(&err, "Corruption: ", PathOf("garbage.sst"));
  /* A file with no bytes at all is also reported as corruption, not as missing. */
  WriteFile(PathOf("empty.sst"), "", 0);
  EXPECT(varotable_open(PathOf("empty.sst"), 1, &err) == NULL);
  ExpectError(&err, "Corruption: ", "empty.sst");

  /* Opening the test directory itself reports an IOError naming it. */
  EXPECT(varotable_open(dir, 0, &err) == NULL);
  EXPECT(varotable_error_os_errno() == EISDIR);
  ExpectError(&err, "IOError: ", dir);

  /* A message already in *errptr is freed and replaced. */
  err = strdup("stale");
  EXPECT(varotable_open(PathOf("missing.sst"), 0, &err) == NULL);
  ExpectError(&err, "NotFound: ", NULL);
  /* Both accept NULL without effect. */
  varotable_free(NULL);
  varotable_close(NULL);
}

/* One options object is reused through every case. Each refused create leaves it usable, and only
   the setting under test changes. */
static void TestBuilderErrors(void) {
  char* err = NULL;
  const char* path = PathOf("refused.sst");
  varotable_options_t* options = varotable_options_create();
  /* An unknown codec name is refused when the builder is created, and the name is repeated in the
     message. */
  varotable_options_set_codec(options, "brotli");
  EXPECT(varotable_builder_create(path, options, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "unknown compression codec: brotli");
  varotable_options_set_codec(options, "kGzip"); /* enumerator names work too */
  /* Both 0 and 2^31 are refused as block sizes, while 4096 is then accepted. */
  varotable_options_set_block_size(options, 0);
  EXPECT(varotable_builder_create(path, options, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "block size");
  varotable_options_set_block_size(options, (size_t)1 << 31);
  EXPECT(varotable_builder_create(path, options, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "block size");
  varotable_options_set_block_size(options, 4096);
  EXPECT(varotable_builder_create("", options, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "path");

  /* No entries: nothing written. */
  varotable_builder_t* builder = varotable_builder_create(path, options, &err);
  EXPECT(builder != NULL && err == NULL);
  EXPECT(varotable_builder_finish(builder, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "no entries");
  /* Destroying a builder whose finish failed is allowed, and no file is left behind. */
  varotable_builder_destroy(builder);
  EXPECT(!Exists(path));

  /* An entry the format refuses (empty key and value). */
  builder = varotable_builder_create(path, options, &err);
  /* The sample holds an empty key with a value and a key with an empty value, and both are
     accepted. Only the pair with both empty is refused. */
  EXPECT(varotable_builder_add(builder, "", 0, "", 0, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", NULL);
  varotable_builder_destroy(builder);

  /* A directory that does not exist: the write fails, no table appears. */
  const char* nowhere = PathOf("no/such/t.sst");
  /* Creation succeeds even though the directory is missing. The failure shows up only at finish,
     as an IOError naming the path. */
  builder = varotable_builder_create(nowhere, options, &err);
  EXPECT(varotable_builder_add(builder, "k", 1, "v", 1, &err) == 1);
  EXPECT(varotable_builder_finish(builder, &err) == 0);
  ExpectError(&err, "IOError: ", "no/such/t.sst");
  varotable_builder_destroy(builder);
  EXPECT(!Exists(nowhere));

  /* An output that is a directory: every kind of builder fails at the
   * rename and leaves no temporary file. */
  char occupied[512];
  /* Copied out of PathOf's shared buffer so the path stays fixed through the loop. */
  snprintf(occupied, sizeof(occupied), "%s", PathOf("occupied"));
  EXPECT(mkdir(occupied, 0755) == 0);
  char temp[600];
  /* The name that, going by the expectation below, must not remain after a failed finish. */
  snprintf(temp, sizeof(temp), "%s.sstmp", occupied);
  for (int kind = 0; kind < 3; ++kind) {
    /* Kind 0 is the plain builder, kind 1 the one that needs sorted input, and kind 2 the external
       one with a budget of 1. The keys "k" then "l" are already in order, so all three kinds
       accept them. */
    builder = kind == 0   ? varotable_builder_create(occupied, options, &err)
              : kind == 1 ? varotable_builder_create_sorted(occupied, options, &err)
                          : varotable_builder_create_external(occupied, options, 1, &err);
    EXPECT(varotable_builder_add(builder, "k", 1, "v", 1, &err) == 1);
    EXPECT(varotable_builder_add(builder, "l", 1, "v", 1, &err) == 1);
    EXPECT(varotable_builder_finish(builder, &err) == 0);
    ExpectError(&err, "IOError: ", "occupied");
    varotable_builder_destroy(builder);
    EXPECT(!Exists(temp));
  }
  /* rmdir succeeds only on an empty directory, which also shows that no builder wrote anything
     inside it. */
  EXPECT(rmdir(occupied) == 0);

  /* Destroyed before finishing: nothing written. */
  builder = varotable_builder_create(path, NULL, &err);
  EXPECT(builder != NULL && err == NULL);
  EXPECT(varotable_builder_add(builder, "k", 1, "v", 1, &err) == 1);
  varotable_builder_destroy(builder);
  EXPECT(!Exists(path));
  varotable_builder_destroy(NULL);
  varotable_options_destroy(options);
  varotable_options_destroy(NULL);
}

/* Builds the sample with one of the other builder kinds. sorted_input gives
 * the entries in key order (the streaming builder needs it). */
static void AddSample(varotable_builder_t* builder, int sorted_input) {
  char* err = NULL;
  for (int i = 0; i < kCount; ++i) {
    const int e = sorted_input ? kSorted[i] : i;
    EXPECT(varotable_builder_add(builder, kEntries[e].key, kEntries[e].keylen, kEntries[e].val,
                                 kEntries[e].vallen, &err) == 1);
  }
  EXPECT(err == NULL);
  /* Only two items, with no duplicate, so the count of 2 in CheckMetadata holds here too. */
  varotable_builder_add_metadata(builder, "k\0x", 3, "v\0w", 3);
  varotable_builder_add_metadata(builder, "empty", 5, NULL, 0);
}

/* Opens from disk (in_memory 0) so the backward pass in CheckIterators runs as well. */
static void CheckSample(const char* path) {
  char* err = NULL;
  EXPECT(Exists(path));
  varotable_t* table = varotable_open(path, 0, &err);
  EXPECT(table != NULL && err == NULL);
  if (table == NULL) return;
  EXPECT(varotable_entry_count(table) == kCount);
  CheckLookups(table);
  CheckMetadata(table);
  CheckIterators(table, 0);
  varotable_close(table);
}

static void TestSortedBuilder(void) {
  char* err = NULL;
  const char* path = PathOf("sorted.sst");
  varotable_builder_t* builder = varotable_builder_create_sorted(path, NULL, &err);
  EXPECT(builder != NULL && err == NULL);
  AddSample(builder, 1);
  /* A key below the last one is refused; an equal one is not. */
  EXPECT(varotable_builder_add(builder, "b", 1, "x", 1, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "out of order");
  EXPECT(!Exists(path));
  /* The refused key leaves the builder usable. Finish succeeds, and CheckSample then finds exactly
     the five sample entries. */
  EXPECT(varotable_builder_finish(builder, &err) == 1 && err == NULL);
  varotable_builder_destroy(builder);
  CheckSample(path);
  /* Removed so the next part can check that nothing was written at the path. */
  unlink(path);

  /* Destroyed unfinished after a refused key: no table at the path. */
  builder = varotable_builder_create_sorted(path, NULL, &err);
  EXPECT(varotable_builder_add(builder, "b", 1, "", 0, &err) == 1);
  EXPECT(varotable_builder_add(builder, "a", 1, "", 0, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "out of order");
  varotable_builder_destroy(builder);
  EXPECT(!Exists(path));
}

static void TestExternalBuilder(void) {
  char* err = NULL;
  const char* path = PathOf("external.sst");
  varotable_options_t* options = varotable_options_create();
  varotable_options_set_codec(options, "zlib");
  /* A memory budget of 0 is refused at creation. */
  EXPECT(varotable_builder_create_external(path, options, 0, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "memory");
  /* A budget of 8 bytes: several sorted batches, merged when finished. */
  varotable_builder_t* builder = varotable_builder_create_external(path, options, 8, &err);
  varotable_options_destroy(options);
  EXPECT(builder != NULL && err == NULL);
  /* Entries go in unsorted (index order). The external builder still yields the sorted table that
     CheckSample expects. */
  AddSample(builder, 0);
  EXPECT(varotable_builder_finish(builder, &err) == 1 && err == NULL);
  varotable_builder_destroy(builder);
  CheckSample(path);
  unlink(path);
}

/* Keys "key000".."key199" for the sharded build, each value its key. */
enum { kShardKeys = 200, kShards = 3 };
/* Writes "key" and three digits, 7 bytes with the terminator, so callers use char[8] buffers and
   pass length 6. For example, i = 7 gives "key007". */
static void ShardKey(int i, char* key) { snprintf(key, 8, "key%03d", i); }

/* A key range set: varotable_shard_of refuses the policy, a shard of the
 * set tells where each key is, by the ranges stored in it. */
static void TestKeyRangeShardedBuilder(void) {
  char* err = NULL;
  /* Without a built set, shard_of cannot answer for key ranges and refuses the policy. */
  EXPECT(varotable_shard_of("k", 1, "KeyRangeSharding", 2, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "key ranges");
  char ranged[600];
  snprintf(ranged, sizeof(ranged), "%s", PathOf("ranged"));
  varotable_builder_t* builder =
      varotable_builder_create_sharded(ranged, NULL, kShards, "KeyRangeSharding", 0, &err);
  EXPECT(builder != NULL && err == NULL);
  if (builder == NULL) return;
  char key[8];
  /* Keys go in from key199 down to key000, so the builder must place them in range order itself. */
  for (int i = kShardKeys - 1; i >= 0; --i) {
    ShardKey(i, key);
    EXPECT(varotable_builder_add(builder, key, 6, key, 6, &err) == 1);
  }
  EXPECT(varotable_builder_finish(builder, &err) == 1 && err == NULL);
  varotable_builder_destroy(builder);
  char* last = varotable_shard_path(ranged, kShards - 1, kShards);
  /* As keys rise, their owning shard must never go down, so each shard holds one contiguous key
     range. previous is reset for each shard at the end of its loop. */
  uint64_t previous = 0;
  for (uint32_t s = 0; s < kShards; ++s) {
    char* shard_path = varotable_shard_path(ranged, s, kShards);
    varotable_t* shard = varotable_open(shard_path, 0, &err);
    EXPECT(shard != NULL && err == NULL);
    for (int i = 0; shard != NULL && i < kShardKeys; ++i) {
      ShardKey(i, key);
      /* Asked of the last shard: every shard carries the ranges. */
      const uint64_t owner = varotable_shard_of_set(last, key, 6, &err);
      EXPECT(owner < kShards && owner >= previous && err == NULL);
      previous = owner;
      size_t len;
      char* value = varotable_get(shard, key, 6, &len, &err);
      /* A key is present in a shard exactly when the stored ranges name that shard as its owner. */
      EXPECT((value != NULL) == (owner == s));
      varotable_free(value);
    }
    previous = 0;
    varotable_close(shard);
    unlink(shard_path);
    varotable_free(shard_path);
  }
  varotable_free(last);
  /* A path that is not a shard gives 0 with some message. Its wording is not checked, so it is
     freed by hand. */
  EXPECT(varotable_shard_of_set(PathOf("no-such-shard"), "k", 1, &err) == 0);
  EXPECT(err != NULL);
  varotable_free(err);
  err = NULL;
}

static void TestShardedBuilder(void) {
  char* err = NULL;
  const char* base = PathOf("sharded");
  /* A shard count of 0 is refused when the builder is created, and again by shard_of. */
  EXPECT(varotable_builder_create_sharded(base, NULL, 0, "FingerprintSharding", 0, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "shard count");
  EXPECT(varotable_builder_create_sharded(base, NULL, 2, "NoSuchSharding", 0, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "unknown sharding policy: NoSuchSharding");
  EXPECT(varotable_shard_of("k", 1, "NoSuchSharding", 2, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "NoSuchSharding");
  EXPECT(varotable_shard_of("k", 1, "FingerprintSharding", 0, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "shard count");

  varotable_builder_t* builder =
      varotable_builder_create_sharded(base, NULL, kShards, "FingerprintSharding", 1 << 20, &err);
  EXPECT(builder != NULL && err == NULL);
  if (builder == NULL) return;
  /* Stored in each shard as the metadata item "SSTableSetID" with the decimal text "42". */
  varotable_builder_set_set_id(builder, 42);
  char key[8];
  for (int i = kShardKeys - 1; i >= 0; --i) { /* any order */
    ShardKey(i, key);
    EXPECT(varotable_builder_add(builder, key, 6, key, 6, &err) == 1);
  }
  varotable_builder_add_metadata(builder, "origin", 6, "test", 4);
  EXPECT(varotable_builder_finish(builder, &err) == 1 && err == NULL);
  varotable_builder_destroy(builder);

  /* Each shard holds exactly the keys varotable_shard_of gives it. */
  char* paths[kShards];
  /* The shard entry counts must add up to 200, so each key was written to exactly one shard. */
  uint64_t total = 0;
  for (uint32_t s = 0; s < kShards; ++s) {
    paths[s] = varotable_shard_path(base, s, kShards);
    varotable_t* shard = varotable_open(paths[s], 0, &err);
    EXPECT(shard != NULL && err == NULL);
    if (shard == NULL) continue;
    total += varotable_entry_count(shard);
    size_t len;
    char* id = varotable_metadata_get(shard, "SSTableSetID", 12, &len);
    EXPECT(id != NULL && SameBytes(id, len, "42", 2));
    varotable_free(id);
    for (int i = 0; i < kShardKeys; ++i) {
      ShardKey(i, key);
      const uint64_t owner = varotable_shard_of(key, 6, "FingerprintSharding", kShards, &err);
      EXPECT(owner < kShards && err == NULL);
      char* value = varotable_get(shard, key, 6, &len, &err);
      EXPECT((value != NULL) == (owner == s));
      varotable_free(value);
    }
    varotable_close(shard);
  }
  EXPECT(total == kShardKeys);
  char name[600];
  /* Shard names are the base, the shard index, then "-of-" and the count, each as five zero-padded
     digits. */
  snprintf(name, sizeof(name), "%s-00001-of-00003", base);
  EXPECT(strcmp(paths[1], name) == 0);
  char* checked = varotable_shard_path_checked(base, 1, kShards, &err);
  EXPECT(checked != NULL && strcmp(checked, name) == 0 && err == NULL);
  varotable_free(checked);
  /* A shard that does not exist, or a bad count, is an error, not a stop. */
  const uint32_t kBadShards[][2] = {{3, 3}, {7, 3}, {0, 0}, {0, 0x80000000u}};
  for (size_t i = 0; i < sizeof(kBadShards) / sizeof(kBadShards[0]); ++i) {
    EXPECT(varotable_shard_path_checked(base, kBadShards[i][0], kBadShards[i][1], &err) == NULL);
    ExpectError(&err, "InvalidArgument: ", i < 2 ? "does not exist" : "shard count");
    EXPECT(varotable_shard_path(base, kBadShards[i][0], kBadShards[i][1]) == NULL);
  }

  /* Read back as one table, from the paths and from a pattern. */
  char pattern[600];
  snprintf(pattern, sizeof(pattern), "%s-*-of-00003", base);
  /* Way 0 opens from the path list, way 1 from the pattern, and way 2 from the pattern with 1 as
     its second argument. Only way 2 then refuses backward iteration. */
  for (int way = 0; way < 3; ++way) {
    varotable_t* merged =
        way == 0 ? varotable_open_merged((const char* const*)paths, kShards, 0, &err)
                 : varotable_open_merged_patterns(pattern, (unsigned char)(way == 2), &err);
    EXPECT(merged != NULL && err == NULL);
    if (merged == NULL) continue;
    EXPECT(varotable_entry_count(merged) == kShardKeys);
    size_t len;
    /* A step of 7 looks up key000, key007, … key196: 29 keys spread over all shards. */
    for (int i = 0; i < kShardKeys; i += 7) {
      ShardKey(i, key);
      char* value = varotable_get(merged, key, 6, &len, &err);
      EXPECT(value != NULL && SameBytes(value, len, key, 6));
      varotable_free(value);
    }
    EXPECT(varotable_get(merged, "key", 3, &len, &err) == NULL && err == NULL);
    char* origin = varotable_metadata_get(merged, "origin", 6, &len);
    EXPECT(origin != NULL && SameBytes(origin, len, "test", 4));
    varotable_free(origin);
    /* Forward in key order over all shards; backward on disk only. */
    varotable_iterator_t* it = varotable_iter_seek(merged, "key100", 6);
    for (int i = 100; i < kShardKeys; ++i, varotable_iter_next(it)) {
      ShardKey(i, key);
      EXPECT(varotable_iter_valid(it));
      if (!varotable_iter_valid(it)) break;
      const char* k = varotable_iter_key(it, &len);
      EXPECT(SameBytes(k, len, key, 6));
    }
    EXPECT(!varotable_iter_valid(it));
    varotable_iter_get_error(it, &err);
    EXPECT(err == NULL);
    varotable_iter_destroy(it);
    it = varotable_iter_reverse(merged, &err);
    if (way == 2) {
      ExpectError(&err, "NotSupported: ", NULL);
    } else {
      /* Backward reading starts at the largest key of all shards, key199. */
      ShardKey(kShardKeys - 1, key);
      const char* k = varotable_iter_key(it, &len);
      EXPECT(SameBytes(k, len, key, 6));
    }
    varotable_iter_destroy(it);
    varotable_close(merged);
  }

  /* Merged opening errors. */
  EXPECT(varotable_open_merged(NULL, 0, 0, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", NULL);
  /* A pattern that matches no file is reported as NotFound with the pattern text. */
  snprintf(pattern, sizeof(pattern), "%s-*-of-00009", base);
  EXPECT(varotable_open_merged_patterns(pattern, 0, &err) == NULL);
  ExpectError(&err, "NotFound: ", "of-00009");
  const char* with_missing[] = {paths[0], PathOf("missing.sst")};
  EXPECT(varotable_open_merged(with_missing, 2, 0, &err) == NULL);
  ExpectError(&err, "NotFound: ", "missing.sst");

  for (uint32_t s = 0; s < kShards; ++s) {
    unlink(paths[s]);
    varotable_free(paths[s]);
  }
}

static void CopyFile(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  FILE* out = fopen(to, "wb");
  EXPECT(in != NULL && out != NULL);
  char buf[4096];
  size_t n;
  while (in != NULL && out != NULL && (n = fread(buf, 1, sizeof(buf), in)) > 0) {
    EXPECT(fwrite(buf, 1, n, out) == n);
  }
  if (in != NULL) fclose(in);
  if (out != NULL) fclose(out);
}

/* Builds the shards of base (set id) with the sample keys; paths[s] gets
 * shard s's path, to be freed. */
static void BuildShards(const char* base, int64_t set_id, char** paths) {
  char* err = NULL;
  varotable_builder_t* builder =
      varotable_builder_create_sharded(base, NULL, kShards, "FingerprintSharding", 1 << 20, &err);
  EXPECT(builder != NULL && err == NULL);
  if (builder == NULL) return;
  varotable_builder_set_set_id(builder, set_id);
  char key[8];
  for (int i = 0; i < kShardKeys; ++i) {
    ShardKey(i, key);
    EXPECT(varotable_builder_add(builder, key, 6, key, 6, &err) == 1);
  }
  EXPECT(varotable_builder_finish(builder, &err) == 1 && err == NULL);
  varotable_builder_destroy(builder);
  for (uint32_t s = 0; s < kShards; ++s) paths[s] = varotable_shard_path(base, s, kShards);
}

/* A set that is not whole is refused, and read only with the flag. */
static void TestIncompleteSets(void) {
  char* err = NULL;
  char* set[kShards];
  char* other[kShards];
  BuildShards(PathOf("whole"), 42, set);
  BuildShards(PathOf("other"), 43, other);
  char copy[600];
  /* The copy is named "whole-x-00001-of-00003", which the pattern below also matches, with "*"
     covering "x-00001". That is why it is removed before the pattern is used. */
  snprintf(copy, sizeof(copy), "%s-x-00001-of-00003", PathOf("whole"));
  CopyFile(set[1], copy);
  char pattern[600];
  snprintf(pattern, sizeof(pattern), "%s-*-of-00003", PathOf("whole"));
  /* The unused tail of paths is zero-filled by the initializer. count says how many entries are
     real. */
  struct {
    const char* paths[kShards + 1];
    size_t count;
    const char* problem;
    uint64_t entries_read;  /* with the flag */
  } cases[] = {
      {{set[0], set[2]}, 2, "whole-*-of-00003 is incomplete: shard 1 of 3 is missing", 0},
      {{set[0], set[1], set[2], copy}, 4, "shard 1 of 3 of set ", kShardKeys},
      {{set[0], other[1], set[2]}, 3, "shard 1 of 3 is missing", kShardKeys},
  };
  for (size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
    EXPECT(varotable_open_merged(cases[c].paths, cases[c].count, 0, &err) == NULL);
    ExpectError(&err, "Corruption: ", cases[c].problem);
    /* Flags 0 behaves exactly like the plain merged open. */
    EXPECT(varotable_open_merged_flags(cases[c].paths, cases[c].count, 0, 0, &err) == NULL);
    ExpectError(&err, "Corruption: ", cases[c].problem);
    varotable_t* table = varotable_open_merged_flags(cases[c].paths, cases[c].count, 0,
                                                     VAROTABLE_ALLOW_INCOMPLETE_SETS, &err);
    EXPECT(table != NULL && err == NULL);
    if (table == NULL) continue;
    /* With the flag, the problems that would have refused the open stay readable as text. A whole
       set returns NULL instead. */
    char* problems = varotable_set_problems(table);
    EXPECT(problems != NULL && strstr(problems, cases[c].problem) != NULL);
    varotable_free(problems);
    if (cases[c].entries_read != 0) {
      EXPECT(varotable_entry_count(table) == cases[c].entries_read);
    } else {
      EXPECT(varotable_entry_count(table) < kShardKeys);
    }
    varotable_close(table);
  }
  /* Whole: no problems. Unknown flags are refused. */
  varotable_t* whole =
      varotable_open_merged_flags((const char* const*)set, kShards, 0, 0, &err);
  EXPECT(whole != NULL && err == NULL && varotable_set_problems(whole) == NULL);
  varotable_close(whole);
  /* 2 and 4 are not accepted flag values for either merged open. */
  EXPECT(varotable_open_merged_flags((const char* const*)set, kShards, 0, 2, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "flags");
  EXPECT(varotable_open_merged_patterns_flags(pattern, 0, 4, &err) == NULL);
  ExpectError(&err, "InvalidArgument: ", "flags");
  /* A shard of the other set under the name of shard 1, found by a
   * pattern; the stray copy is gone. */
  unlink(copy);
  /* Set 43's shard 1 now carries the name of set 42's shard 1, so only the stored set id reveals
     the mismatch. */
  EXPECT(rename(other[1], set[1]) == 0);
  EXPECT(varotable_open_merged_patterns(pattern, 0, &err) == NULL);
  ExpectError(&err, "Corruption: ", "whole-00001-of-00003 belongs to another set (set id 43, not 42)");
  whole = varotable_open_merged_patterns_flags(pattern, 1, VAROTABLE_ALLOW_INCOMPLETE_SETS, &err);
  EXPECT(whole != NULL && err == NULL);
  if (whole != NULL) EXPECT(varotable_entry_count(whole) == kShardKeys);
  varotable_close(whole);
  for (uint32_t s = 0; s < kShards; ++s) {
    unlink(set[s]);
    unlink(other[s]);
    varotable_free(set[s]);
    varotable_free(other[s]);
  }
}

/* Publishing staged files as a set, and a sharded rebuild that fails on an
 * empty shard leaving the old set. */
static void TestShardSetCommit(void) {
  char* err = NULL;
  char base[512];
  snprintf(base, sizeof(base), "%s", PathOf("committed"));
  char* finals[3];
  for (uint32_t s = 0; s < 3; ++s) finals[s] = varotable_shard_path(base, s, 3);
  /* A stale shard 1 that the commit must remove, since the staged list gives shard 1 no file. */
  WriteFile(finals[1], "old", 3);
  char staged0[512], staged2[512];
  snprintf(staged0, sizeof(staged0), "%s", PathOf("staged0"));
  snprintf(staged2, sizeof(staged2), "%s", PathOf("staged2"));
  WriteFile(staged0, "new0", 4);
  const char* staged[] = {staged0, NULL, staged2};

  /* staged2 has not been written yet. The commit fails without creating shard 0 or removing the
     old shard 1, so the staged files are checked before any are moved. */
  varotable_commit_shard_set(base, 3, staged, &err); /* staged2 is missing */
  ExpectError(&err, "NotFound: ", "staged2");
  EXPECT(Exists(finals[1]) && !Exists(finals[0]));
  varotable_commit_shard_set(base, 0, staged, &err);
  ExpectError(&err, "InvalidArgument: ", "shard count");
  /* An empty base path is refused. */
  varotable_commit_shard_set("", 3, staged, &err);
  ExpectError(&err, "InvalidArgument: ", NULL);

  WriteFile(staged2, "new2", 4);
  varotable_commit_shard_set(base, 3, staged, &err);
  EXPECT(err == NULL);
  EXPECT(Exists(finals[0]) && !Exists(finals[1]) && Exists(finals[2]));
  /* Committed files are moved, not copied, out of their staged names. */
  EXPECT(!Exists(staged0) && !Exists(staged2));
  for (uint32_t s = 0; s < 3; ++s) {
    unlink(finals[s]);
    varotable_free(finals[s]);
  }

  /* Keys "0".."3" under DocIDSharding go to shards 0..3; a rebuild without
   * "1" and "2" fails before writing and the old shards stay. */
  const char* set = PathOf("docid");
  varotable_builder_t* builder = varotable_builder_create_sharded(set, NULL, 4, "DocIDSharding",
                                                                  0, &err);
  EXPECT(builder != NULL);
  if (builder == NULL) return;
  const char* keys[] = {"0", "1", "2", "3"};
  for (int i = 0; i < 4; ++i) EXPECT(varotable_builder_add(builder, keys[i], 1, "v", 1, &err));
  EXPECT(varotable_builder_finish(builder, &err) == 1);
  varotable_builder_destroy(builder);
  builder = varotable_builder_create_sharded(set, NULL, 4, "DocIDSharding", 0, &err);
  EXPECT(builder != NULL);
  if (builder == NULL) return;
  EXPECT(varotable_builder_add(builder, "0", 1, "new", 3, &err));
  EXPECT(varotable_builder_add(builder, "3", 1, "new", 3, &err));
  /* Shards 1 and 2 would get no key, so finish fails before writing. Each old shard still holds
     its "v", not "new". */
  EXPECT(varotable_builder_finish(builder, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "2 of 4 shards would receive no entry (1, 2)");
  varotable_builder_destroy(builder);
  for (uint32_t s = 0; s < 4; ++s) {
    char* path = varotable_shard_path(set, s, 4);
    varotable_t* shard = varotable_open(path, 0, &err);
    EXPECT(shard != NULL && err == NULL);
    if (shard != NULL) {
      size_t len = 0;
      char* value = varotable_get(shard, keys[s], 1, &len, &err);
      EXPECT(value != NULL && SameBytes(value, len, "v", 1));
      varotable_free(value);
      varotable_close(shard);
    }
    unlink(path);
    varotable_free(path);
  }
}

/* A distributed build's tasks by hand: two text ranges that cut a line,
 * one shard merge each, the commit; and their errors. */
static void TestDistributedTasks(void) {
  char* err = NULL;
  char out[512], input[512];
  snprintf(out, sizeof(out), "%s", PathOf("dist"));
  snprintf(input, sizeof(input), "%s", PathOf("dist.tsv"));
  /* Keys "0".."3" go to shards 0..3 under DocIDSharding (mod 2: 0,1,0,1). */
  const char text[] = "0\tzero\n1\tone\r\n2\ttwo\n3\tthree";
  WriteFile(input, text, sizeof(text) - 1);
  /* Creates a run directory beside out whose path holds "/.varotable-tmp-". Runs and staged shards
     go there until commit. */
  varotable_run_dir_t* run_dir = varotable_run_dir_create(out, 2, &err);
  EXPECT(run_dir != NULL && err == NULL);
  if (run_dir == NULL) return;
  const char* dir_path = varotable_run_dir_path(run_dir);
  EXPECT(strstr(dir_path, "/.varotable-tmp-") != NULL && Exists(dir_path));
  uint64_t counts[2][2];
  /* The "a" range is bytes [0, 9) and the "b" range is [9, end). Each writes a run named by its
     prefix, "a.sst" or "b.sst", and fills one count per shard. */
  EXPECT(varotable_write_text_runs(input, 0, 9, "text", dir_path, "a", 2, "DocIDSharding",
                                   1 << 20, counts[0], &err) == 1);
  EXPECT(varotable_write_text_runs(input, 9, sizeof(text) - 1, "text", dir_path, "b", 2,
                                   "DocIDSharding", 1 << 20, counts[1], &err) == 1);
  EXPECT(err == NULL);
  /* [0, 9) owns "0" and "1" (the line that runs past 9). */
  EXPECT(counts[0][0] == 1 && counts[0][1] == 1 && counts[1][0] == 1 && counts[1][1] == 1);
  /* One metadata item, split by the lengths into key "source" and value "test". */
  const char meta[] = "sourcetest";
  const size_t meta_lengths[] = {6, 4};
  for (uint32_t s = 0; s < 2; ++s) {
    char run_a[600], run_b[600], run_c[600], staged[600];
    snprintf(run_a, sizeof(run_a), "%s/a.sst", dir_path);
    snprintf(run_b, sizeof(run_b), "%s/b.sst", dir_path);
    snprintf(run_c, sizeof(run_c), "%s/c.sst", dir_path);
    snprintf(staged, sizeof(staged), "%s/dist-%05u-of-00002", dir_path, s);
    const char* runs[] = {run_a, run_b};
    /* Merges shard s's part of both runs into a staged file under the given set id 7. That id
       appears later as SSTableSetID "7". */
    EXPECT(varotable_merge_shard_runs(runs, 2, staged, NULL, meta, meta_lengths, 1, s, 2,
                                      "DocIDSharding", 7, &err) == 1);
    /* Every shard reads both runs: they stay until the commit. */
    EXPECT(err == NULL && Exists(run_a) && Exists(run_b));
    const char* with_missing[] = {run_a, run_c};
    EXPECT(varotable_merge_shard_runs(with_missing, 2, staged, NULL, NULL, NULL, 0, s, 2,
                                      "DocIDSharding", 7, &err) == 0);
    ExpectError(&err, "NotFound: ", "c.sst");
  }
  /* Moves the staged shards to out's shard names and removes the run directory with the runs in
     it. */
  varotable_run_dir_commit(run_dir, &err);
  EXPECT(err == NULL && !Exists(dir_path));
  varotable_run_dir_destroy(run_dir);
  char pattern[600];
  snprintf(pattern, sizeof(pattern), "%s-*-of-00002", out);
  varotable_t* table = varotable_open_merged_patterns(pattern, 0, &err);
  EXPECT(table != NULL && err == NULL);
  if (table != NULL) {
    size_t len = 0;
    char* value = varotable_get(table, "1", 1, &len, &err);
    /* Only the newline ends a line, so the carriage return stays in the value. */
    EXPECT(value != NULL && SameBytes(value, len, "one\r", 4));
    varotable_free(value);
    value = varotable_metadata_get(table, "SSTableSetID", 12, &len);
    EXPECT(value != NULL && SameBytes(value, len, "7", 1));
    varotable_free(value);
    EXPECT(varotable_entry_count(table) == 4);
    varotable_close(table);
  }

  /* Errors: a malformed line by file and line, a bad form, a missing
   * directory or input. */
  const char bad[] = "a\tb\nno tab\n";
  WriteFile(input, bad, sizeof(bad) - 1);
  uint64_t one[1];
  const char* here = dir;
  EXPECT(varotable_write_text_runs(input, 2, 100, "text", here, "c", 1, "DocIDSharding", 1 << 20,
                                   one, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "dist.tsv:2: malformed line: no tab");
  /* "xml" is not an accepted input form. */
  EXPECT(varotable_write_text_runs(input, 0, 100, "xml", here, "c", 1, "DocIDSharding", 1 << 20,
                                   one, &err) == 0);
  ExpectError(&err, "InvalidArgument: ", "xml");
  EXPECT(varotable_write_text_runs(input, 0, 100, "text", PathOf("gone"), "c", 1,
                                   "DocIDSharding", 1 << 20, one, &err) == 0);
  ExpectError(&err, "NotFound: ", "gone");
  EXPECT(varotable_write_text_runs(PathOf("absent.tsv"), 0, 100, "text", here, "c", 1,
                                   "DocIDSharding", 1 << 20, one, &err) == 0);
  ExpectError(&err, "NotFound: ", "absent.tsv");
  varotable_run_writer_t* writer =
      varotable_run_writer_create(here, "d", 1, "NoSuchPolicy", 1 << 20, &err);
  EXPECT(writer == NULL);
  ExpectError(&err, "InvalidArgument: ", "NoSuchPolicy");
  writer = varotable_run_writer_create(here, "d", 1, "DocIDSharding", 1 << 20, &err);
  EXPECT(writer != NULL);
  if (writer != NULL) {
    /* A batch of ("k", "v") and ("", ""): the second is refused. */
    const size_t lengths[] = {1, 1, 0, 0};
    EXPECT(varotable_run_writer_add_batch(writer, "kv", lengths, 2, &err) == 0);
    ExpectError(&err, "InvalidArgument: ", "entry 1 of the batch");
    /* The refused entry does not undo the first one: finish reports 1 entry for the only shard. */
    EXPECT(varotable_run_writer_finish(writer, one, &err) == 1 && one[0] == 1);
    varotable_run_writer_destroy(writer);
  }
  unlink(PathOf("d.sst"));
  unlink(input);
  for (uint32_t s = 0; s < 2; ++s) {
    char* path = varotable_shard_path(out, s, 2);
    unlink(path);
    varotable_free(path);
  }
}

/* Looks up several packed keys in one call. Found values are copied back to back into buf, and
   absent keys are marked VAROTABLE_ABSENT in vallens. */
static void TestGetMany(void) {
  const char* path = PathOf("sample.sst");
  unlink(path);
  BuildSample(path, "snappy");
  char* err = NULL;
  varotable_t* table = varotable_open(path, 1, &err);
  EXPECT(table != NULL);
  if (table == NULL) return;
  /* "b\0a" (7 bytes), "zz" (absent), "a" (empty), "" (5 bytes). */
  const char keys[] = "b\0azza";
  /* Splits "b\0azza" into "b\0a", "zz", "a" and "". */
  const size_t keylens[] = {3, 2, 1, 0};
  size_t vallens[4];
  char buf[16];
  size_t used = 0;
  EXPECT(varotable_get_many(table, keys, keylens, 4, buf, sizeof(buf), vallens, &used, &err) == 4);
  /* Values of 7, 0 and 5 bytes fill 12 of the 16 bytes. The absent key takes no room. */
  EXPECT(err == NULL && used == 12);
  EXPECT(vallens[0] == 7 && vallens[1] == VAROTABLE_ABSENT && vallens[2] == 0 && vallens[3] == 5);
  EXPECT(SameBytes(buf, 7, "one\0one", 7) && SameBytes(buf + 7, 5, "first", 5));
  /* A buffer of 9 bytes: the last value waits for the next call; one of
   * 3 bytes tells what the first value needs. */
  EXPECT(varotable_get_many(table, keys, keylens, 4, buf, 9, vallens, &used, &err) == 3);
  EXPECT(used == 7);
  /* With 3 bytes not even the first value fits. 0 keys are answered, and used reports the 7 it
     needs. */
  EXPECT(varotable_get_many(table, keys, keylens, 4, buf, 3, vallens, &used, &err) == 0);
  EXPECT(used == 7 && err == NULL);
  /* Zero keys with all-NULL arrays is accepted and answers nothing. */
  EXPECT(varotable_get_many(table, NULL, NULL, 0, NULL, 0, NULL, &used, &err) == 0 && used == 0);
  varotable_close(table);
}

/* A table whose middle data blocks are broken: reads and iterations report
 * it instead of looking like a shorter table. */
static void TestDamagedTable(unsigned char in_memory) {
  const char* path = PathOf("damaged.sst");
  unlink(path);
  char* err = NULL;
  varotable_options_t* options = varotable_options_create();
  /* No compression keeps each block's "DATABLK*" marker as plain bytes that the scan below can
     find. Entries of 8-byte keys and 64-byte values in 256-byte blocks give many blocks. */
  varotable_options_set_codec(options, "none");
  varotable_options_set_block_size(options, 256);
  varotable_builder_t* builder = varotable_builder_create(path, options, &err);
  varotable_options_destroy(options);
  char key[16], val[64];
  memset(val, 'v', sizeof(val));
  for (int i = 0; i < 200; ++i) {
    snprintf(key, sizeof(key), "key%05d", i);
    EXPECT(varotable_builder_add(builder, key, strlen(key), val, sizeof(val), &err));
  }
  EXPECT(varotable_builder_finish(builder, &err));
  varotable_builder_destroy(builder);

  /* Overwrite the magic of every data block after the third. */
  FILE* f = fopen(path, "r+b");
  EXPECT(f != NULL);
  if (f == NULL) return;
  char bytes[65536];
  /* Reads at most 64 KiB. The 200 entries of 72 bytes each take about 14 KB before block overhead. */
  const size_t size = fread(bytes, 1, sizeof(bytes), f);
  int blocks = 0;
  for (size_t at = 0; at + 8 <= size; ++at) {
    if (memcmp(bytes + at, "DATABLK*", 8) == 0 && ++blocks > 3) {
      /* C requires a positioning call before switching a stream from reading to writing, and this
         fseek also moves to the marker. */
      fseek(f, (long)at, SEEK_SET);
      fputs("XXXXXXXX", f);
    }
  }
  fclose(f);
  /* More than 6 markers means at least three intact blocks are followed by several broken ones. */
  EXPECT(blocks > 6);

  varotable_t* table = varotable_open(path, in_memory, &err);
  if (table == NULL) {
    /* Reading it all into memory may refuse the file at once: as good. */
    EXPECT(in_memory);
    ExpectError(&err, "Corruption: ", path);
    return;
  }
  size_t len;
  /* key00000 lies in the first, untouched block. */
  char* value = varotable_get(table, "key00000", 8, &len, &err); /* an intact block */
  EXPECT(value != NULL && err == NULL);
  varotable_free(value);
  /* key00199 lies in a broken block. The lookup must report corruption rather than answer absent. */
  value = varotable_get(table, "key00199", 8, &len, &err);
  EXPECT(value == NULL);
  ExpectError(&err, "Corruption: ", path);
  EXPECT(varotable_get_into(table, "key00199", 8, val, sizeof(val), &len, &err) == 0);
  ExpectError(&err, "Corruption: ", path);

  varotable_iterator_t* it = varotable_iter_seek(table, NULL, 0);
  int read = 0;
  for (; varotable_iter_valid(it); varotable_iter_next(it)) ++read;
  /* Iteration stops early at the first broken block, and get_error then reports the damage. */
  EXPECT(read > 0 && read < 200);
  varotable_iter_get_error(it, &err);
  ExpectError(&err, "Corruption: ", path);
  varotable_iter_destroy(it);

  it = varotable_iter_seek(table, NULL, 0);
  char buf[4096];
  size_t lengths[64], used;
  size_t got = 0, total = 0;
  while ((got = varotable_iter_next_batch(it, buf, sizeof(buf), lengths, 32, &used)) > 0) {
    total += got;
  }
  /* The batch reader stops at the same place as the plain iterator, then reports the same kind of
     error. */
  EXPECT(total == (size_t)read && used == 0);
  varotable_iter_get_error(it, &err);
  ExpectError(&err, "Corruption: ", NULL);
  varotable_iter_destroy(it);

  if (!in_memory) {
    it = varotable_iter_reverse(table, &err);
    EXPECT(it != NULL && err == NULL);
    /* The backward iterator starts in the last block, which is broken, so it is invalid from the
       start with an error. */
    EXPECT(!varotable_iter_valid(it)); /* the last block is broken */
    varotable_iter_get_error(it, &err);
    ExpectError(&err, "Corruption: ", NULL);
    varotable_iter_destroy(it);
  }
  varotable_close(table);
}

/* The batch functions for bindings: a range in both directions with its
 * offsets and struct layout, and the lookup that answers with a length. */
static void TestBatchFunctions(unsigned char in_memory) {
  const char* path = PathOf("sample.sst");
  unlink(path);
  BuildSample(path, "snappy");
  char* err = NULL;
  varotable_t* table = varotable_open(path, in_memory, &err);
  EXPECT(table != NULL && err == NULL);
  if (table == NULL) return;

  /* "a" <= key < "b\0z": the entries "a" and "b\0a". */
  varotable_iterator_t* it = varotable_iter_seek(table, NULL, 0);
  char buf[64];
  /* Holds up to 4 entries with two pieces each, plus one end offset: 9 slots. */
  size_t offsets[2 * 4 + 1];
  char layout[42 * 4 + 1];
  size_t used = 0;
  /* The bounds are lower "a" inclusive and upper "b\0z" exclusive. The key "" falls below the
     lower bound and is skipped. With 0 bytes of room, the 1 byte that "a" needs is reported
     through used. */
  EXPECT(varotable_iter_next_range(it, "a", 1, "b\0z", 3, buf, 0, offsets, layout, 4, &used) ==
             0 && used == 1); /* the key "" is passed over; "a" needs a byte */
  EXPECT(varotable_iter_next_range(it, "a", 1, "b\0z", 3, buf, sizeof(buf), offsets, layout, 4,
                                   &used) == 2);
  /* The pieces are "a" at [0,1), its empty value at [1,1), "b\0a" at [1,4) and "one\0one" at
     [4,11). The layout gives each piece's length followed by 's'. */
  EXPECT(used == 11 && offsets[0] == 0 && offsets[1] == 1 && offsets[2] == 1 &&
         offsets[3] == 4 && offsets[4] == 11);
  EXPECT(strcmp(layout, "1s0s3s7s") == 0);
  EXPECT(SameBytes(buf, used, "ab\0aone\0one", 11));
  /* The range has ended: the iterator stays on "b\0z", and its own calls
   * read on from there. */
  EXPECT(varotable_iter_next_range(it, "a", 1, "b\0z", 3, buf, sizeof(buf), offsets, NULL, 4,
                                   &used) == 0 && used == 0);
  EXPECT(varotable_iter_valid(it));
  size_t length = 0;
  const char* piece = varotable_iter_key(it, &length);
  EXPECT(SameBytes(piece, length, "b\0z", 3));
  /* A full batch leaves it on the entry after the last one copied. */
  EXPECT(varotable_iter_next_range(it, NULL, 0, NULL, 0, buf, sizeof(buf), offsets, NULL, 1,
                                   &used) == 1 && SameBytes(buf, used, "b\0ztwo", 6));
  piece = varotable_iter_key(it, &length);
  EXPECT(SameBytes(piece, length, "\xff", 1));
  piece = varotable_iter_value(it, &length);
  EXPECT(SameBytes(piece, length, "last", 4));
  varotable_iter_next(it);
  EXPECT(!varotable_iter_valid(it));
  /* An empty upper bound is a bound: nothing lies below the empty key. */
  varotable_iter_seek_key(it, NULL, 0);
  EXPECT(varotable_iter_next_range(it, NULL, 0, "", 0, buf, sizeof(buf), offsets, layout, 4,
                                   &used) == 0 && used == 0);
  varotable_iter_destroy(it);

  if (!in_memory) {
    /* Backward over key >= "a" and below "\xff": "b\0z", "b\0a", "a". */
    it = varotable_iter_reverse(table, &err);
    EXPECT(it != NULL && err == NULL);
    /* Going backward, "\xff" is the exclusive upper bound and is skipped. The first 2 entries
       inside are "b\0z" and "b\0a", whose pieces are 3, 3, 3 and 7 bytes. */
    EXPECT(varotable_iter_next_range(it, "a", 1, "\xff", 1, buf, sizeof(buf), offsets, layout,
                                     2, &used) == 2);
    EXPECT(strcmp(layout, "3s3s3s7s") == 0 && SameBytes(buf, 3, "b\0z", 3));
    piece = varotable_iter_key(it, &length);
    EXPECT(SameBytes(piece, length, "a", 1));
    EXPECT(varotable_iter_next_range(it, "a", 1, "\xff", 1, buf, sizeof(buf), offsets, layout,
                                     2, &used) == 1);
    EXPECT(strcmp(layout, "1s0s") == 0 && used == 1 && buf[0] == 'a');
    /* The entry after "a" going backward is "", below the lower bound, so the range is done. */
    EXPECT(varotable_iter_next_range(it, "a", 1, "\xff", 1, buf, sizeof(buf), offsets, layout,
                                     2, &used) == 0 && used == 0);
    varotable_iter_destroy(it);
  }

  char value[8];
  /* The call returns the value length, copies the value when it fits, and returns -1 when the key
     is absent. */
  EXPECT(varotable_get_or_absent(table, "b\0a", 3, value, sizeof(value)) == 7);
  EXPECT(SameBytes(value, 7, "one\0one", 7));
  EXPECT(varotable_get_or_absent(table, "a", 1, NULL, 0) == 0);
  /* A capacity of 2 cannot hold "first", but its length 5 is still returned. */
  EXPECT(varotable_get_or_absent(table, "", 0, value, 2) == 5); /* too long to copy */
  EXPECT(varotable_get_or_absent(table, "zz", 2, value, sizeof(value)) == -1);
  /* "b", a prefix of two keys, is absent. */
  EXPECT(varotable_get_or_absent(table, "b", 1, value, sizeof(value)) == -1);
  varotable_close(table);
}

int main(void) {
  const char* tmp = getenv("TMPDIR");
  /* An empty TMPDIR is treated like an unset one. mkdtemp replaces the XXXXXX suffix in place. */
  snprintf(dir, sizeof(dir), "%s/table_c_test_XXXXXX", tmp != NULL && *tmp ? tmp : "/tmp");
  if (mkdtemp(dir) == NULL) {
    perror("mkdtemp");
    /* Exit status 2 marks a setup failure, apart from the 1 for failed checks. */
    return 2;
  }
  TestVersion();
  /* "kSnappy" is the enumerator-style name and is accepted alongside the plain names. Each codec
     runs both on disk and in memory. */
  const char* codecs[] = {"snappy", "lzo", "zlib", "gzip", "none", "kSnappy"};
  for (size_t i = 0; i < sizeof(codecs) / sizeof(codecs[0]); ++i) {
    TestRoundTrip(codecs[i], 0);
    TestRoundTrip(codecs[i], 1);
  }
  TestOpenErrors();
  TestBuilderErrors();
  TestDamagedTable(0);
  TestDamagedTable(1);
  TestSortedBuilder();
  TestExternalBuilder();
  TestShardedBuilder();
  TestKeyRangeShardedBuilder();
  TestIncompleteSets();
  TestShardSetCommit();
  TestDistributedTasks();
  TestGetMany();
  TestBatchFunctions(0);
  TestBatchFunctions(1);

  /* These files are left in place by the tests that make them. All others are removed where they
     are created, so rmdir below succeeds only if nothing else is left. */
  const char* names[] = {"sample.sst", "garbage.sst", "empty.sst", "damaged.sst", "sorted.sst",
                         "external.sst"};
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) unlink(PathOf(names[i]));
  if (rmdir(dir) != 0) {
    fprintf(stderr, "left files in %s\n", dir);
    ++failures;
  }
  if (failures > 0) fprintf(stderr, "%d failed expectations\n", failures);
  return failures == 0 ? 0 : 1;
}
