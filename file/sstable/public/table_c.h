/*
 * C interface to key/value tables, for programs in C and for the
 * foreign-function layers of other languages. Usable from C (C99 or later)
 * and C++. (Record tables, addressed by a 32-bit index, have their own older
 * interface in file/sstable/public/varotable_c.h.)
 *
 * Keys and values are arbitrary byte strings passed as a pointer and a
 * size_t length; nothing is cut at a zero byte. A table is sorted by key,
 * byte-wise (unsigned, a proper prefix first).
 *
 *   char* err = NULL;
 *   varotable_t* t = varotable_open("/data/t.sst", 0, &err);
 *   if (err != NULL) { fprintf(stderr, "%s\n", err); varotable_free(err); }
 *   size_t len;
 *   char* v = varotable_get(t, "key", 3, &len, &err);
 *   ...
 *   varotable_free(v);
 *   varotable_close(t);
 *
 * Errors: a function that can fail for reasons outside the caller's control
 * takes char** errptr, which must not be null. On failure it frees the
 * message already stored in *errptr (if any) and stores a new malloc'd
 * message; on success *errptr is left as it was. The message is the text
 * the library logs for the failure (which names the file), after a word for
 * its kind and ": ":
 *   "NotFound: "         the file or directory does not exist;
 *   "Corruption: "       the file is not a table or is damaged;
 *   "IOError: "          the file could not be read, written or renamed;
 *   "InvalidArgument: "  a bad name, count, size or key order;
 *   "NotSupported: "     an operation the kind of table does not offer.
 * Release a message with varotable_free. The failure is also logged, at
 * WARNING (not ERROR: the caller has it as an error; see "Log lines").
 * When the system reported the failure (a missing or unreadable file, a
 * failed write), varotable_error_os_errno gives its error number. 
 *
 * Misuse is not reported but stops the process: a null handle, a null
 * errptr, a null pointer with a non-zero length, an iterator used after its
 * table was closed.
 *
 * Ownership: every pointer returned to the caller belongs to the caller
 * and is released with the function named in its description; returned
 * byte strings and messages with varotable_free. Pointers into an iterator
 * (its key and value) stay valid until the iterator moves or is destroyed.
 *
 * Thread safety: an opened table may be read from any number of threads at
 * once, each with its own iterators. An iterator, a builder and an options
 * object serve one thread at a time.
 */
#ifndef FILE_SSTABLE_PUBLIC_TABLE_C_H_
#define FILE_SSTABLE_PUBLIC_TABLE_C_H_

#include <stddef.h>
#include <stdint.h>

/* The version of the library this header belongs to. */
#define VAROTABLE_VERSION_MAJOR 1
#define VAROTABLE_VERSION_MINOR 0
#define VAROTABLE_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

typedef struct varotable_t varotable_t;
typedef struct varotable_iterator_t varotable_iterator_t;
typedef struct varotable_metadata_t varotable_metadata_t;
typedef struct varotable_options_t varotable_options_t;
typedef struct varotable_builder_t varotable_builder_t;

/* ---- Library ---- */

/* The library's version, "MAJOR.MINOR.PATCH"; static text. Compare it, or
 * varotable_major_version, with this header's macros to detect a mismatch. */
const char* varotable_version(void);
int varotable_major_version(void);
int varotable_minor_version(void);

/* Releases memory returned by this interface (values, keys, messages).
 * Null is ignored. */
void varotable_free(void* ptr);

/* The system's error number (an errno value such as ENOENT or EACCES) behind
 * the failure that the calling thread's last failing call stored through
 * errptr, or 0 when that failure did not come from the system (a damaged
 * table, a bad argument) or no call of this thread has failed. Read it right
 * after the failing call, as errno: the next failure replaces it. */
int varotable_error_os_errno(void);

/* ---- Tables ---- */

/* Opens the table file at path. With in_memory zero the table stays on disk
 * (blocks are read on demand through a block cache); otherwise all of it is
 * read into memory now. Returns null and sets *errptr when the file is
 * missing, unreadable or not a sound table. Release with varotable_close. */
varotable_t* varotable_open(const char* path, unsigned char in_memory, char** errptr);

/* Flags of varotable_open_flags. */
/* A table read into memory asks its key filter before it searches for a
 * key: an absent key is then answered in about two thirds of the time, a
 * present one costs about a quarter more (the filter's probes). For lookups
 * that mostly miss; without it such a table searches for every key. No
 * effect on a table on disk, which always asks its filter first (that saves
 * a block read). */
#define VAROTABLE_FILTER_IN_MEMORY 2u

/* varotable_open with flags, a combination of the VAROTABLE_FILTER_* flags
 * (0: as varotable_open). Any other bit, VAROTABLE_ALLOW_INCOMPLETE_SETS
 * included: null with an "InvalidArgument" message. */
varotable_t* varotable_open_flags(const char* path, unsigned char in_memory, unsigned int flags,
                                  char** errptr);

/* Opens count table files as one merged table (file::MergedSSTable): its
 * iterators yield the entries of every table in key order (equal keys all
 * come, none dropped); a lookup asks, for each set of shards (tables built
 * by one sharding builder), only the shard the set's policy names, and
 * tables without a set in turn; the entry count is the sum and the
 * metadata lists the items of every table in order. Every table must open
 * and hold entries, and the shards of a set must agree, or this returns
 * null and sets *errptr (also for count 0). in_memory as for varotable_open.
 * Release with varotable_close.
 *
 * A set of shards is read only when it is whole: its shards 0..N-1 each
 * there once, none from another set, none under another shard's name
 * (PATH-SSSSS-of-NNNNN). Otherwise this returns null with a "Corruption"
 * message naming what is missing, foreign, duplicated or misnamed, e.g.
 * "Corruption: set /d/out-*-of-00004 is incomplete: shard 2 of 4 is
 * missing". A set whose publication a crash interrupted is finished
 * first. */
varotable_t* varotable_open_merged(const char* const* paths, size_t count, unsigned char in_memory,
                                   char** errptr);

/* As varotable_open_merged, for the files matching patterns: paths with
 * shell wildcards in their last component, separated by commas
 * ("/data/out-*-of-00016"). No match: null with a "NotFound" message. */
varotable_t* varotable_open_merged_patterns(const char* patterns, unsigned char in_memory,
                                            char** errptr);

/* Flags of the varotable_open_merged*_flags functions. */
/* Read sets of shards that are not whole instead of refusing them: each
 * such open logs a WARNING naming the problems (also given by
 * varotable_set_problems); a missing shard's keys are then not found. */
#define VAROTABLE_ALLOW_INCOMPLETE_SETS 1u

/* varotable_open_merged and varotable_open_merged_patterns with flags, a
 * combination of the VAROTABLE_ALLOW_* flags above (0: as without flags).
 * Any other bit: null with an "InvalidArgument" message. */
varotable_t* varotable_open_merged_flags(const char* const* paths, size_t count,
                                         unsigned char in_memory, unsigned int flags,
                                         char** errptr);
varotable_t* varotable_open_merged_patterns_flags(const char* patterns, unsigned char in_memory,
                                                  unsigned int flags, char** errptr);

/* What was wrong with the sets of a merged table that was opened with
 * VAROTABLE_ALLOW_INCOMPLETE_SETS: a malloc'd message (release with
 * varotable_free), or null when its sets are whole or the table is not a
 * merged one. */
char* varotable_set_problems(const varotable_t* table);

/* Closes the table. Its iterators must have been destroyed. Null is
 * ignored. */
void varotable_close(varotable_t* table);

/* Looks key up. Returns a malloc'd copy of the value of the first entry with
 * that key (never null when found, even for an empty value) and its length
 * in *vallen; null when there is none. A key whose block cannot be read
 * gives null and sets *errptr. */
char* varotable_get(const varotable_t* table, const char* key, size_t keylen, size_t* vallen,
                    char** errptr);

/* As varotable_get, without allocating: copies the value into buf when it
 * fits in bufsize bytes. Returns 1 when the key is present (*vallen = the
 * value's full length; the value is in buf only if *vallen <= bufsize),
 * 0 when it is absent or on failure (*errptr set). */
unsigned char varotable_get_into(const varotable_t* table, const char* key, size_t keylen,
                                 char* buf, size_t bufsize, size_t* vallen, char** errptr);

/* The length reported for a key the table does not have. */
#define VAROTABLE_ABSENT ((size_t)-1)

/* Looks up many keys in one call. The keys lie one after another at keys,
 * key i being keylens[i] bytes long. Answers keys in order: the value of
 * key i is copied into buf after the values before it and its length
 * stored in vallens[i] (VAROTABLE_ABSENT when there is none). Stops after
 * count keys, before a value that does not fit in what is left of
 * bufsize, or at a key whose block cannot be read (*errptr set; the keys
 * before it are answered). Returns the number of keys answered and the
 * bytes used in *used; when the first value alone does not fit, returns 0
 * with its size in *used. Call again from the first key not answered. */
size_t varotable_get_many(const varotable_t* table, const char* keys, const size_t* keylens,
                          size_t count, char* buf, size_t bufsize, size_t* vallens, size_t* used,
                          char** errptr);

/* The number of entries, as recorded by the table (for a merged table, the
 * exact sum over its tables). */
uint64_t varotable_entry_count(const varotable_t* table);

/* The table's user metadata items in file order (the reserved "hfile."
 * items are not among them). Release with varotable_metadata_destroy. */
varotable_metadata_t* varotable_metadata(const varotable_t* table);
size_t varotable_metadata_count(const varotable_metadata_t* metadata);
/* Item i (below the count): its key and value, valid until the list is
 * destroyed. */
const char* varotable_metadata_key(const varotable_metadata_t* metadata, size_t i, size_t* keylen);
const char* varotable_metadata_value(const varotable_metadata_t* metadata, size_t i,
                                     size_t* vallen);
void varotable_metadata_destroy(varotable_metadata_t* metadata);

/* The value of the first user metadata item named key: a malloc'd copy
 * (never null when present) and its length, or null when there is none. */
char* varotable_metadata_get(const varotable_t* table, const char* key, size_t keylen,
                             size_t* vallen);

/* ---- Iterators ---- */

/* A new iterator standing on the first entry whose key is not less than
 * key (keylen 0: the first entry), moving forward. Release with
 * varotable_iter_destroy before the table is closed. */
varotable_iterator_t* varotable_iter_seek(const varotable_t* table, const char* key,
                                          size_t keylen);

/* A new iterator standing on the last entry, moving backward. Null with
 * *errptr set ("NotSupported") for a table that cannot iterate backward: one
 * opened in memory. */
varotable_iterator_t* varotable_iter_reverse(const varotable_t* table, char** errptr);

void varotable_iter_destroy(varotable_iterator_t* it);

/* 1 while the iterator stands on an entry. An iterator becomes invalid at
 * the end of the table, or at a block it could not read: then
 * varotable_iter_get_error reports it. */
unsigned char varotable_iter_valid(const varotable_iterator_t* it);

/* Moves to the next entry (toward the first one for a backward iterator).
 * On an invalid iterator it does nothing. */
void varotable_iter_next(varotable_iterator_t* it);

/* Repositions a forward iterator on the first entry whose key is not less
 * than key (a backward iterator cannot seek: a fatal check). */
void varotable_iter_seek_key(varotable_iterator_t* it, const char* key, size_t keylen);

/* The current entry's key and value (the iterator must be valid). */
const char* varotable_iter_key(const varotable_iterator_t* it, size_t* keylen);
const char* varotable_iter_value(const varotable_iterator_t* it, size_t* vallen);

/* Sets *errptr when the iterator stopped at a block it could not read;
 * leaves it alone while the iterator is valid or has reached the end. */
void varotable_iter_get_error(const varotable_iterator_t* it, char** errptr);

/* Copies entries from the current one on into buf, one after another (key,
 * then value, for each), stores their lengths in lengths[2i] and
 * lengths[2i+1], and moves past each entry copied; stops after max_entries
 * entries, when the next entry does not fit in what is left of bufsize, or
 * when the iterator becomes invalid. Returns the number of entries copied
 * and the bytes used in *used. When the current entry alone needs more
 * than bufsize bytes, copies nothing, returns 0 and stores that size in
 * *used; at the end (or a failure) returns 0 with *used 0. lengths needs
 * room for 2 * max_entries values. For bindings that want to cross into the
 * library once for many entries. */
size_t varotable_iter_next_batch(varotable_iterator_t* it, char* buf, size_t bufsize,
                                 size_t* lengths, size_t max_entries, size_t* used);

/* ---- Building ---- */

/* Build options. Defaults: codec "snappy", block size 65536 bytes, block
 * checksums on, a 10-bit key filter. */
varotable_options_t* varotable_options_create(void);
void varotable_options_destroy(varotable_options_t* options);
/* The codec of the data blocks, by name: "snappy", "lzo", "zlib", "gzip" or
 * "none" (also the enumerator names "kSnappy", "kLzo", "kZlib", "kGzip",
 * "kUnCompress"). An unknown name is refused when a builder is created. */
void varotable_options_set_codec(varotable_options_t* options, const char* name);
/* A data block is closed once its content reaches this many bytes; 1 to
 * 2^31 - 1, checked when a builder is created. */
void varotable_options_set_block_size(varotable_options_t* options, size_t block_size);
/* Whether the table stores a CRC-32C of every data block, checked by readers
 * (default on; 0 turns it off). */
void varotable_options_set_checksums(varotable_options_t* options, unsigned char on);
/* Bits per key of the table's key filter, which answers most lookups of
 * missing keys without reading a block (default 10; 0 or less writes none). */
void varotable_options_set_filter_bits(varotable_options_t* options, int bits_per_key);
/* The external-sort and sharded builders' intermediate tables (sorted
 * batches, merged when the builder finishes): the existing directory that
 * holds them (the output's file system is best), and their codec, "none",
 * "lzo" or "zlib". Empty (the default): the process-wide defaults (the
 * flags tmp_dir_and_prefix, "/tmp/tmp_sstable", and codec, "lzo"). A
 * directory that is missing ("NotFound") or not one ("InvalidArgument"), or
 * another codec name ("InvalidArgument"), is refused when a builder is
 * created. */
void varotable_options_set_temp_dir(varotable_options_t* options, const char* dir);
void varotable_options_set_intermediate_codec(varotable_options_t* options, const char* name);

/* A builder that keeps every entry in memory, sorts them by key (equal keys
 * keep their order) and writes the table at path when finished. Entries may
 * come in any order. Null with *errptr set for an empty path, an unknown
 * codec or a bad block size. Options may be null (the defaults); they are
 * copied. Release with varotable_builder_destroy. */
varotable_builder_t* varotable_builder_create(const char* path, const varotable_options_t* options,
                                              char** errptr);

/* A builder for entries given in ascending key order (equal keys allowed),
 * written as they arrive: memory holds one data block. A key below the
 * one before it is refused through *errptr and not added. Otherwise as
 * varotable_builder_create. */
varotable_builder_t* varotable_builder_create_sorted(const char* path,
                                                     const varotable_options_t* options,
                                                     char** errptr);

/* A builder for entries in any order that need not fit in memory (an
 * external sort): batches of at most memory bytes of keys and values are
 * sorted into temporary tables, merged into the output when finished.
 * memory 0 is refused. Otherwise as varotable_builder_create. */
varotable_builder_t* varotable_builder_create_external(const char* path,
                                                       const varotable_options_t* options,
                                                       uint64_t memory, char** errptr);

/* A builder that splits the entries (in any order) into shards tables, at
 * the paths varotable_shard_path gives for path, placing each key where
 * varotable_shard_of(key, policy, shards) says (for "KeyRangeSharding":
 * contiguous key ranges chosen from a sample of the keys at the finish and
 * stored in every shard). The shards share one external sort with batches
 * of memory bytes (0: 512 MiB).
 * Each shard records its number, the count, the policy and the set id, so
 * that a merged table over them asks one shard per lookup. The shards are
 * written beside the path in a private directory and published together
 * when all are written (as varotable_commit_shard_set does): a failed or
 * interrupted build leaves the previous set as it was. A shard that
 * receives no entry fails the finish ("InvalidArgument", naming the empty
 * shards) before anything is written. Null with *errptr set for a shard
 * count of 0 or above 2^31 - 1 or a policy that is not registered
 * ("FingerprintSharding", "DocIDSharding", "DocIDRangeSharding",
 * "SerowWordIDSharding", "KeyRangeSharding"). */
varotable_builder_t* varotable_builder_create_sharded(const char* path,
                                                      const varotable_options_t* options,
                                                      uint32_t shards, const char* policy,
                                                      uint64_t memory, char** errptr);

/* The set id a sharded builder records (by default one made from the path
 * and the time). A builder of another kind: a fatal check. */
void varotable_builder_set_set_id(varotable_builder_t* builder, int64_t set_id);

/* The path of shard number shard of shards for the output path
 * ("PATH-00003-of-00016"), malloc'd; release with varotable_free. A shard
 * not below shards, or a count of 0 or above 2^31 - 1, returns null with
 * *errptr set ("InvalidArgument: ..."). */
char* varotable_shard_path_checked(const char* path, uint32_t shard, uint32_t shards,
                                   char** errptr);

/* As varotable_shard_path_checked, for callers without errptr: a shard or
 * count it refuses returns null (the reason is logged). */
char* varotable_shard_path(const char* path, uint32_t shard, uint32_t shards);

/* Publishes shard files already written (and closed) elsewhere as the set
 * of shards shards at path: staged[i] becomes varotable_shard_path(path, i,
 * shards), and a NULL staged[i] marks shard i absent (its old file, if any,
 * is removed). The set changes as one unit: a commit record
 * (PATH-of-NNNNN.commit) is written, synced and linked beside the set
 * first, then the files are renamed, so a crash leaves the old set or a
 * record that the next build or open of the set finishes into the new one;
 * a record of an interrupted commit found here is finished first. The
 * staged files must lie on the output's file system (the output's directory
 * is best). Sets *errptr, with nothing at the final names changed unless the
 * record was already linked, when a staged file is missing ("NotFound"), a
 * count or path is bad ("InvalidArgument"), or a file cannot be synced,
 * linked or renamed ("IOError"). */
void varotable_commit_shard_set(const char* path, uint32_t shards, const char* const* staged,
                                char** errptr);

/* The shard, below shards, that the named policy places key in: the
 * mapping the sharding builder and merged tables use. An unknown policy, a
 * count of 0, or "KeyRangeSharding" (whose key ranges are stored in the
 * set, not given by name and count: a merged table of the set routes by
 * them) returns 0 with *errptr set. */
uint64_t varotable_shard_of(const char* key, size_t keylen, const char* policy, uint64_t shards,
                            char** errptr);

/* The shard of a built set that holds key, by the shard items stored in
 * shard_path, any one shard of the set: its policy, its shard count and,
 * for "KeyRangeSharding", its key ranges. Works for every policy. Returns 0
 * with *errptr set when the table cannot be opened ("IOError", "NotFound",
 * "Corruption") or its shard items are missing or unusable
 * ("InvalidArgument", naming the item). */
uint64_t varotable_shard_of_set(const char* shard_path, const char* key, size_t keylen,
                                char** errptr);

/* Adds one entry (copied). Returns 1, or 0 with *errptr set when the builder
 * refuses it (an entry the format cannot hold, keys out of order for a
 * builder that needs sorted input); the builder stays usable and the entry
 * is not added. */
unsigned char varotable_builder_add(varotable_builder_t* builder, const char* key, size_t keylen,
                                    const char* val, size_t vallen, char** errptr);

/* Adds a user metadata item (copied); a key added twice keeps its first
 * value. */
void varotable_builder_add_metadata(varotable_builder_t* builder, const char* key, size_t keylen,
                                    const char* val, size_t vallen);

/* Writes the table (or the shards): under a temporary name, then renamed
 * onto the path. Returns 1, or 0 with *errptr set (no entries, a file that
 * cannot be written or renamed); no new table is then left at the path
 * (a sharded build leaves the previous set as it was). A builder is
 * finished once: a second call fails. Destroy the builder afterwards. */
unsigned char varotable_builder_finish(varotable_builder_t* builder, char** errptr);

/* Destroys the builder; one never finished writes nothing. Null is
 * ignored. */
void varotable_builder_destroy(varotable_builder_t* builder);

/* ---- Distributed sharded builds ----
 *
 * The per-entry work of a sharded build spread over many processes (the
 * tasks of python/varotable/distributed.py) that share a directory on the
 * output's file system:
 *
 *   run directory  varotable_run_dir_create, by the process that drives the
 *                  build, which owns it until varotable_run_dir_destroy;
 *   phase 1        one task per part of the input routes its entries to the
 *                  shards and sorts them into one run table, PREFIX.sst in
 *                  the run directory, each key behind its shard's number
 *                  (varotable_write_text_runs for a byte range of a text
 *                  file, or a run writer fed batches of pairs);
 *   phase 2        one task per shard merges its stretch of every run into
 *                  the shard file, in the run directory under the shard's
 *                  final file name (varotable_merge_shard_runs);
 *   commit         varotable_run_dir_commit publishes the shards as one set.
 *
 * "KeyRangeSharding" places keys by boundaries chosen from a sample of the
 * whole input, so its runs hold the keys alone, and each phase 1 task
 * writes its part's sample beside its run (PREFIX-sample.sst); between the
 * phases the driver chooses the boundaries from all the samples
 * (varotable_plan_key_ranges), and in phase 2 each shard merges its key
 * range of every task's run. The
 * boundaries are those the sharding builder chooses for the same entries.
 *
 * The shards equal, byte for byte, those varotable_builder_create_sharded
 * (and `varotable build --shards`) writes for the same entries, options,
 * policy and set id, when no key repeats. Every file is written under a
 * temporary name and renamed into place: a task run again (after a lost
 * worker) replaces its outputs with the same content. */

typedef struct varotable_run_dir_t varotable_run_dir_t;
typedef struct varotable_run_writer_t varotable_run_writer_t;

/* Makes the run directory of a distributed build of shards shards at path:
 * a private ".varotable-tmp-XXXXXX" directory in path's directory, owned by
 * this process (through a locked owner file) until it is destroyed. Run
 * directories and staging directories there whose owner is gone (a killed
 * build) are removed first, as every sharded build does. Null with *errptr
 * set for an empty path or a bad count ("InvalidArgument") or a directory
 * that cannot be made ("IOError"). Release with varotable_run_dir_destroy. */
varotable_run_dir_t* varotable_run_dir_create(const char* path, uint32_t shards, char** errptr);

/* The directory's path, valid until the directory is destroyed. Shard i is
 * merged to this path, "/" and the file name of varotable_shard_path(path,
 * i, shards). */
const char* varotable_run_dir_path(const varotable_run_dir_t* dir);

/* Publishes the merged shards in the directory as the set at path, as
 * varotable_commit_shard_set does (a commit record, then the renames), and
 * removes the directory. Errors as varotable_commit_shard_set's ("NotFound"
 * when a shard file is missing: nothing at the final names changes). */
void varotable_run_dir_commit(varotable_run_dir_t* dir, char** errptr);

/* Removes the directory and everything in it, unless a commit that failed
 * after its record was linked still needs the shards in it (the record's
 * recovery renames them; a later build removes the directory once that is
 * done). Null is ignored. */
void varotable_run_dir_destroy(varotable_run_dir_t* dir);

/* Phase 1: a writer of the run named prefix in dir (an existing
 * directory), dir/PREFIX.sst, written when it receives an entry. Entries
 * are routed as varotable_shard_of(key, policy, shards) says (for
 * "KeyRangeSharding": not yet, and sampled, as above); up to memory bytes
 * of keys and values are held before they are written out as sorted parts
 * of the run, merged by the finish. Null
 * with *errptr set ("InvalidArgument") for a bad count, policy or memory
 * (0), or a missing directory ("NotFound"). Release with
 * varotable_run_writer_destroy. */
varotable_run_writer_t* varotable_run_writer_create(const char* dir, const char* prefix,
                                                    uint32_t shards, const char* policy,
                                                    uint64_t memory, char** errptr);

/* The codec of the run (and of the sample): a name varotable_options_set_codec
 * takes ("none", "snappy", ...); "none" by default, since a run is read
 * once, soon after it is written, and compressing it pays only where its
 * bytes cross a network. Returns 1, or 0 with *errptr set
 * ("InvalidArgument") for an unknown name or after the first entry. */
unsigned char varotable_run_writer_set_codec(varotable_run_writer_t* writer, const char* codec,
                                             char** errptr);

/* Adds count entries packed one after another at data: key i, then value
 * i, with their lengths in lengths[2i] and lengths[2i+1]. Returns 1, or 0
 * with *errptr set at the first entry no table can hold ("InvalidArgument",
 * naming its place in the batch; the entries before it are added) or when a
 * run part cannot be written ("IOError"; the writer is then failed). */
unsigned char varotable_run_writer_add_batch(varotable_run_writer_t* writer, const char* data,
                                             const size_t* lengths, size_t count, char** errptr);

/* Adds the entries of the lines of the text file input that start in the
 * byte range [begin, end): a range that starts inside a line skips to the
 * next line start, and a line that runs past end belongs to this range,
 * so ranges that cut a file anywhere read each line once. A line ends at
 * "\n" (a "\r" before it is part of the value, as the varotable tool
 * reads it); the last line needs none. format: "text" (the tool's escaped
 * form) or "hex". A malformed line, or one whose entry no table can hold,
 * stops the reading: 0 with "InvalidArgument: FILE:LINE: malformed line:
 * REASON" (LINE the exact line number in the file). A file that cannot be
 * read: "NotFound" or "IOError". */
unsigned char varotable_run_writer_add_text(varotable_run_writer_t* writer, const char* input,
                                            uint64_t begin, uint64_t end, const char* format,
                                            char** errptr);

/* Writes the run; entries[s] (room for shards values) gets the number of
 * entries of shard s (for "KeyRangeSharding" all are counted in shard 0).
 * Returns 1, or 0 with *errptr set ("IOError"); the run is then removed.
 * Once only. */
unsigned char varotable_run_writer_finish(varotable_run_writer_t* writer, uint64_t* entries,
                                          char** errptr);

/* Destroys the writer; the runs of one not finished are removed. Null is
 * ignored. */
void varotable_run_writer_destroy(varotable_run_writer_t* writer);

/* All of phase 1 for one byte range of a text file, in one call: a run
 * writer over dir and prefix, the lines of [begin, end) of input, and the
 * finish; arguments, results and errors as those three functions'. */
unsigned char varotable_write_text_runs(const char* input, uint64_t begin, uint64_t end,
                                        const char* format, const char* dir, const char* prefix,
                                        uint32_t shards, const char* policy, uint64_t memory,
                                        uint64_t* entries, char** errptr);

/* Phase 2: merges the stretch of shard shard of shards of the count run
 * tables runs (all present) in key order into the table at path, written with options (null:
 * the defaults) and the metadata of a shard: the caller's metadata_count
 * items (key i then value i packed at metadata, lengths in
 * metadata_lengths[2i] and [2i+1]; a repeated key keeps its last value),
 * then "ShardID", "NumShard", "ShardingPolicy" and "SSTableSetID", which
 * replace caller items of those keys. The runs serve every shard and are
 * not removed (the run directory's removal takes them). For
 * "KeyRangeSharding" the metadata must hold the "ShardKeyRanges" item of
 * varotable_plan_key_ranges (else "InvalidArgument"), whose boundaries
 * cut the runs. Returns 1, or 0 with *errptr set: "InvalidArgument" for bad
 * options, counts or policy, "NotFound" for a missing run, "IOError" for a
 * run that cannot be read (the message says why) or a table that cannot be
 * written; nothing is then left at path and the runs stay. The table is
 * not synced to the disk here (its writeback is started):
 * varotable_run_dir_commit syncs every shard before it publishes them. */
unsigned char varotable_merge_shard_runs(const char* const* runs, size_t count, const char* path,
                                         const varotable_options_t* options,
                                         const char* metadata, const size_t* metadata_lengths,
                                         size_t metadata_count, uint32_t shard, uint32_t shards,
                                         const char* policy, int64_t set_id, char** errptr);

/* Between the phases of a "KeyRangeSharding" build: the boundaries of
 * shards shards chosen from the count samples that phase 1 wrote (one for
 * every task that received an entry), as the "ShardKeyRanges" item every
 * shard records, malloc'd (release with varotable_free). empty (room for
 * shards values; may be null when none is empty) gets the shards that will
 * receive no entry, ascending, and *empty_count their number: the shards
 * the sharding builder finds empty. Null with *errptr set for a bad count
 * ("InvalidArgument"), a missing sample ("NotFound") or one that cannot be
 * read ("IOError"). */
char* varotable_plan_key_ranges(const char* const* samples, size_t count, uint32_t shards,
                                uint32_t* empty, uint32_t* empty_count, char** errptr);

/* ---- Batches for bindings ---- */

/* As varotable_iter_next_batch, within a key range, and describing the
 * batch for slicing: entries are copied one after another into buf (key,
 * then value), and offsets[0] = 0, offsets[2i+1] = the end of key i and
 * offsets[2i+2] = the end of value i, so piece j of the batch is the bytes
 * from offsets[j] to offsets[j+1]. offsets needs room for 2 * max_entries
 * + 1 values. When layout is not null, the pieces' lengths are also written
 * there as text, each in decimal followed by 's' ("3s0s5s..."), then a zero
 * byte: the batch's layout in the notation of Python's struct module, which
 * cuts the pieces in one call. layout needs room for 42 * max_entries + 1
 * bytes.
 *
 * The range is lower <= key < upper; a null lower or upper leaves that side
 * open (a non-null one with length 0 is the empty key). Entries before the
 * range in the iterator's direction (keys below lower for a forward
 * iterator, keys not below upper for a backward one) are passed over; the
 * first entry past it (a key not below upper going forward, below lower
 * going backward) ends the range: the iterator stays on it and every later
 * call returns 0 with *used 0, as at the end of the table. After a failure
 * too (varotable_iter_get_error says which). When the next entry alone
 * needs more than bufsize bytes, copies nothing, returns 0 and stores that
 * size in *used. */
size_t varotable_iter_next_range(varotable_iterator_t* it, const char* lower, size_t lowerlen,
                                 const char* upper, size_t upperlen, char* buf, size_t bufsize,
                                 size_t* offsets, char* layout, size_t max_entries, size_t* used);

/* A lookup with as little work per call as a binding can get: the length of
 * the value of the first entry with key when the table has one (the value
 * is copied into buf when that length is at most bufsize), -1 when it has
 * none (a key the table's key filter rules out costs no block read), and
 * -2 when the key's block cannot be read; varotable_get_into for the same
 * key then gives the message. For bindings whose calls cost more than a
 * lookup ruled out by the filter. */
int64_t varotable_get_or_absent(const varotable_t* table, const char* key, size_t keylen,
                                char* buf, size_t bufsize);

/* ---- Log lines ----
 *
 * The library logs one line for each failure it meets and a few lines of
 * information (the classes it registers when it is loaded, shards read
 * without a set id). By default they go to standard error, ERROR and above
 * always; the lines of load time are held (the first 64) until a callback
 * is set. A failure that a function of this header returns through errptr
 * is logged at VAROTABLE_LOG_WARNING, never at ERROR. */

/* Severities, as the callback receives them. */
#define VAROTABLE_LOG_INFO 0
#define VAROTABLE_LOG_WARNING 1
#define VAROTABLE_LOG_ERROR 2
#define VAROTABLE_LOG_ERROR_REPORT 3
#define VAROTABLE_LOG_FATAL 4

/* Receives one line: its severity, the library's source file and line that
 * logged it, and the text (zero-terminated, without a newline, valid only
 * during the call). Must not call into the library. */
typedef void (*varotable_log_fn)(void* arg, int level, const char* file, int line,
                                 const char* message);

/* Sends every line of the library (at or above the level) to fn with arg,
 * instead of standard error, starting with the lines held since loading.
 * Calls are serialised, from whichever thread logs. Once this returns, a
 * previous callback is no longer called. NULL restores standard error.
 * Call it from one thread at a time (typically once, at start-up). */
void varotable_set_log_callback(varotable_log_fn fn, void* arg);

/* Lines below level are dropped (default VAROTABLE_LOG_INFO; FATAL lines
 * are always kept). A negative level -n keeps INFO and above and adds the
 * library's verbose lines up to detail n. Applies to the callback and to
 * standard error alike. */
void varotable_set_log_level(int level);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FILE_SSTABLE_PUBLIC_TABLE_C_H_ */
