// file::MergedSSTable presents many table files as one file::SSTable:
// iteration over the entries of all tables in key order (a k-way merge that
// returns every entry of every table, duplicates included), lookup routed by
// the sharding metadata of the tables, and metadata and entry count over all
// of them.
//
//   file::MergedSSTable merged;
//   if (!merged.OpenByPatterns("/data/out-*-of-00016", file::SSTable::ON_DISK,
//                              false)) { ... }
//   std::string value;
//   merged.Lookup(key, &value);              // opens exactly one shard
//   std::unique_ptr<file::SSTable::Iterator> it(merged.NewIterator());
//
// Grouping: every table is read for the four items of
// file/sstable/public/types.h. Tables with the same "SSTableSetID" form one
// set of shards, indexed by "ShardID", with the set's "ShardingPolicy" and
// "NumShard"; a lookup in such a set asks only the shard that the policy
// names. Tables without a set id (plain tables) form the set with the empty
// id; a set without a usable policy answers a lookup by asking every table
// of the set (and logs a WARNING each time, as that is slow). Sets are
// asked in ascending byte order of their ids; the first that has the key
// answers.
//
// Opening rules (Open, LoadSSTable):
// - A table that cannot be opened, or has no entries, makes loading fail
//   ("Failed to open sstable:PATH", "sstable PATH is empty."), whatever
//   ignore_bad_files says.
// - A table without a set id logs "sstable with empty set id" and joins the
//   set with the empty id.
// - A "NumShard" or "ShardID" that is not a decimal number in a table with
//   a set id makes it bad: loading fails, or with ignore_bad_files the table
//   is kept for iteration, metadata and entry count but never looked up.
// - A shard already loaded for its set is dropped (the first copy wins);
//   loading goes on. The same file listed twice is loaded once.
// - A shard whose policy or shard count disagrees with its set, or whose
//   number is taken or outside [0, NumShard), makes loading fail; the table
//   stays loaded until the next Open.
// Each failure logs one line saying why. The flag --ignore_sstable_setid
// gives the set of plain tables the first plain table's policy and count.
//
// Whole sets (Open, OpenByPatterns): a set of shards is read only when it
// is whole. Before loading, a set whose files are named like shards
// (BASE-SSSSS-of-NNNNN) has an interrupted commit finished
// (file/sstable/internal/shard_set_commit.h); a failure to finish it fails
// the open. After loading, every set must hold its shards 0..NumShard-1
// exactly once, no file may carry a shard of another set than the other
// files of its name, nor another shard number or count than its name says,
// and no shard may come from two different files. Otherwise Open fails
// after one ERROR line naming every problem, e.g.
//   "set /d/out-*-of-00004 is incomplete: shard 2 of 4 is missing"
// and nothing stays loaded. When incomplete sets are allowed
// (AllowIncompleteSets, or the flag --allow_incomplete_sets) the same text
// is logged as a WARNING at every Open, which then reads what is there as
// described above (the first copy of a duplicated shard wins, a foreign
// shard forms a set of its own). Plain tables have no set to check. A bad
// table tolerated with ignore_bad_files is in no set, so its set lacks it.
// LoadSSTable alone checks nothing of this.
//
// Iterators: the forward iterator of Seek(key) yields every entry of every
// table whose key is >= key, in ascending key order; among the current
// entries of the tables the smallest (key, value) is taken at each step, and
// tables whose current entries are equal come out in the order in which
// they were queued. The backward iterator is the mirror image from the last
// entry; it needs tables that iterate backward (ON_DISK), and its SeekKey
// stops the process. A member table whose data block cannot be read ends
// there; the merge goes on with the other tables and status() reports the
// first such failure. A second SeekKey on a forward iterator starts afresh.
//
// Ownership: the merged table owns the tables it loaded. Iterators are
// owned by the caller and must be deleted before the next Open and before
// the merged table.
//
// Thread safety: Open, OpenByPatterns and LoadSSTable must not run beside
// any other operation on the object. Once loaded, the queries take no lock
// and change nothing, so any number of threads may look up and iterate at
// once, each with its own iterators.
//
// This header includes only the standard library and the declarations it
// needs, so it can sit beside other libraries' logging and flags macros.
#ifndef FILE_SSTABLE_PUBLIC_MERGED_SSTABLE_H_
#define FILE_SSTABLE_PUBLIC_MERGED_SSTABLE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "file/sstable/public/sstable.h"

namespace file {

class MergedSSTable : public SSTable {
 public:
  class Impl;

  // An empty merged table: no tables, every iterator done, no key found.
  MergedSSTable();
  // Deletes every loaded table.
  ~MergedSSTable() override;
  MergedSSTable(const MergedSSTable&) = delete;
  MergedSSTable& operator=(const MergedSSTable&) = delete;

  // Replaces whatever was loaded by the tables at paths, loaded in order
  // with LoadSSTable. False at the first table that fails to load (those
  // loaded before it stay until the next Open), and false for an empty
  // list.
  bool Open(const std::vector<std::string>& paths, SSTable::Type type,
            bool ignore_bad_files);
  // Open of the files that file::MatchFile finds for patterns (a
  // comma-separated list of path patterns, each matched against the files
  // directly in its directory). Patterns that match no file give false
  // after one ERROR line naming them.
  bool OpenByPatterns(const std::string& patterns, SSTable::Type type,
                      bool ignore_bad_files);
  // Loads one more table beside those loaded, by the opening rules above.
  // True when the table was kept, or dropped as a duplicate shard. Whether
  // its set is whole is not checked.
  bool LoadSSTable(const std::string& path, SSTable::Type type, bool ignore_bad_files);

  // Whether Open reads sets that are not whole, after a WARNING, instead of
  // failing. Until this is called the flag --allow_incomplete_sets decides,
  // at each Open.
  void AllowIncompleteSets(bool allow);
  // Whether the tables are the library's own intermediate tables (the
  // sorted batches of an external sort, the runs of a sharded build), which
  // have no set id by design: then a table without one is loaded without
  // the "sstable with empty set id" WARNING. Off by default.
  void SetIntermediateTables(bool intermediate);
  // What the last Open found wrong with its sets: "" when they were whole
  // (or it failed before checking them), else the text it logged.
  const std::string& set_problems() const;

  // The paths of the loaded tables, in load order (replaces *paths).
  void GetPaths(std::vector<std::string>* paths) const;

  // The first non-empty value of key among the tables in load order, or "".
  const std::string GetMetaData(const std::string& key) const override;
  // IterMetaData(callback) of every table in load order. A false return
  // ends the items of the current table only, so the callback must be a
  // permanent one; it stays the caller's.
  void IterMetaData(base::ResultCallback2<bool, const std::string&, const std::string&>*
                        callback) const override;
  // The sum of the tables' entry counts, at most 2^31 - 1.
  int EntryCount() const override;
  // The exact sum of the tables' entry counts.
  int64_t EntryCount64() const;

  // A new forward iterator (file::MergedIterator) on the first entry >= key.
  Iterator* Seek(const std::string& key) const override;
  // A new backward iterator (file::MergedReverseIterator) on the last entry.
  Iterator* NewReverseIterator() const override;
  // Asks the sets in ascending order of set id; true with *value from the
  // first that has key. False when none has it; *value may then have been
  // cleared by a set without a usable policy.
  bool Lookup(const std::string& key, std::string* value) const override;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_MERGED_SSTABLE_H_
