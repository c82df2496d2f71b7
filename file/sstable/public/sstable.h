// file::SSTable is an opened, immutable sorted string table: key lookup,
// iteration in key order (forward from any key; backward over the whole
// table where the kind supports it), the table's user metadata and its entry
// count.
//
// Tables are obtained from SSTable::Open, which picks the kind:
//   ON_DISK    keeps the trailer, file info and block index in memory and
//              reads data blocks on demand through a per-table block cache
//              (flag --on_disk_sstable_block_cache, in blocks);
//   IN_MEMORY  reads every entry when it is opened and answers from memory.
// The caller owns the table and deletes it; deleting it closes the file.
//
// Table files are immutable: an ON_DISK table maps its file into memory, and
// if someone else truncates the file while the table is open, the next read
// of a cut-off part raises SIGBUS, which ends the process. With the flag
// --on_disk_sstable_mmap=false (taken when a table is opened) the file is
// read with pread instead, and such a read fails like a damaged block.
//
// Keys and values are arbitrary byte strings, ordered byte-wise (unsigned,
// a proper prefix first). Equal keys may occur; they keep file order.
//
// Errors: a file that cannot be opened, or whose trailer, file info or index
// is damaged, makes Open return null after one ERROR line; so does a trailer
// whose counts and sizes cannot be those of the index and the data. A data
// block that cannot be read or parsed, or whose first key is not the one the
// index records (a damaged index), later ends an iteration there (the
// iterator is done, and its status() says why) and makes Lookup report the
// key absent (GetStatus tells it from a missing key); nothing crashes or
// reads outside what the file holds. A key filter that fails its check
// value is not used (one WARNING at open), so it never hides a key.
//
// This header includes only the standard library and the declarations it
// needs: no logging or flags macros, so it can sit beside other libraries'.
//
// Thread safety: an opened table may be used by any number of threads at
// once, each with its own iterators. An iterator belongs to one thread at a
// time and must be deleted before its table.
#ifndef FILE_SSTABLE_PUBLIC_SSTABLE_H_
#define FILE_SSTABLE_PUBLIC_SSTABLE_H_

#include <memory>
#include <string>

#include "base/callback_spec.h"
#include "file/status.h"

namespace file {

class SSTable {
 public:
  enum Type {
    ON_DISK = 0,
    IN_MEMORY = 1,
    ON_HADOOP = 2,  // Declared only: Open refuses it.
  };

  // A position in a table. Contract, common to every kind:
  // - From Seek(key) the iterator stands on the first entry whose key is
  //   >= key (the first of several equal keys), or is done when none is.
  // - While !done(), key() and value() give the current entry; Next() moves
  //   to the following entry and makes the iterator done after the last.
  //   Next() on a done iterator leaves it done.
  // - A backward iterator starts on the last entry; Next() moves toward the
  //   first.
  // - status() tells a table that ended from one whose next block could not
  //   be read. SeekKey starts afresh (OK unless a block fails on the way).
  class Iterator {
   public:
    Iterator() : done_(true) {}
    virtual ~Iterator() {}
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

    virtual void Next() = 0;
    // Repositions on the first entry whose key is >= key.
    virtual void SeekKey(const std::string& key) = 0;

    // The current entry. The references stay valid until the iterator
    // moves or is deleted; copy them to keep them longer.
    const std::string& key() const { return key_; }
    const std::string& value() const { return value_; }
    bool done() const { return done_; }
    // OK until a data block could not be read or parsed; then an error
    // whose message names the table's path, the block and its offset
    // ("PATH: data block N at offset OFFSET: REASON"), and the iterator is
    // done. A done iterator with an OK status has reached the end of the
    // table.
    Status status() const { return status_; }

   protected:
    bool done_;
    Status status_;
    std::string key_;
    std::string value_;
  };

  class Impl;

  virtual ~SSTable();
  SSTable(const SSTable&) = delete;
  SSTable& operator=(const SSTable&) = delete;

  // Opens the table file at path as a table of the given kind. Returns a
  // new table owned by the caller, or null after an ERROR line when the
  // file cannot be opened or its trailer, file info or index is unusable.
  // A type other than ON_DISK and IN_MEMORY is a fatal check.
  static SSTable* Open(const std::string& path, Type type);
  // The same, and when it returns null, *status (if not null) says why: the
  // system's reason when the file cannot be opened, else the region, field
  // and offset of the table that is unusable.
  static SSTable* Open(const std::string& path, Type type, Status* status);

  // Reads the user metadata item key of the table file at path without
  // opening a table. True when the item exists with a non-empty value.
  static bool GetMetaData(const std::string& path, const std::string& key,
                          std::string* value);
  // Reads the entry count from the trailer of the table file at path.
  static bool GetEntryCount(const std::string& path, int* count);

  // Called once by Open after the file has loaded.
  virtual void Init();

  // The value of the first user item named key, or "" when there is none.
  // The reserved "hfile." items are not visible.
  virtual const std::string GetMetaData(const std::string& key) const;
  // Runs callback with each user item in file order, stopping after the
  // first run that returns false. The callback stays the caller's.
  virtual void IterMetaData(
      base::ResultCallback2<bool, const std::string&, const std::string&>* callback) const;
  // The entry count recorded in the trailer.
  virtual int EntryCount() const;

  // A new iterator, owned by the caller, on the first entry >= key.
  virtual Iterator* Seek(const std::string& key) const = 0;
  // A new iterator on the first entry.
  virtual Iterator* NewIterator() const;
  // A new iterator on the last entry, moving backward. Kinds without
  // backward iteration stop the process.
  virtual Iterator* NewReverseIterator() const;
  // Stores the value of the first entry whose key equals key in *value and
  // returns true; returns false with *value unchanged when there is none.
  virtual bool Lookup(const std::string& key, std::string* value) const;
  // false when the table's key filter rules key out: no entry has that key,
  // known without reading a block. true when it may be present, always for
  // a table without a filter, and always while the flag use_key_filters is
  // off (Lookup then reads the block for every key). Safe from any thread.
  bool MayContain(const std::string& key) const;

  std::string GetPath() const;
  // The last failure to read or parse a data block of this table, through
  // any iterator or lookup (the same status an iterator reports), or OK
  // while every block read so far was sound. It stays set once a block has
  // failed; another failure replaces it. Safe from any thread; while other
  // threads read, "last" is one of theirs.
  Status GetStatus() const;

 protected:
  SSTable();

  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_SSTABLE_H_
