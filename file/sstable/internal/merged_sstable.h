// The parts of file::MergedSSTable (file/sstable/public/merged_sstable.h):
// its Impl (the loaded tables and their sets), file::SSTableSet (one group
// of shards and its sharding policy) and the merged iterators with their
// orderings.
//
// Ownership: Impl owns its tables and sets; a set refers to tables that Impl
// owns. An iterator refers to Impl and owns its per-table iterators.
//
// Thread safety: loading changes Impl and must run alone; afterwards Impl
// and its sets are read-only, and lookups and iterators may run from any
// number of threads (an iterator belongs to one thread).
#ifndef FILE_SSTABLE_INTERNAL_MERGED_SSTABLE_H_
#define FILE_SSTABLE_INTERNAL_MERGED_SSTABLE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/basictypes.h"
#include "base/flags.h"
#include "base/log_throttle.h"
#include "file/sstable/internal/in_place_entry.h"
#include "file/sstable/internal/shard_set_check.h"
#include "file/sstable/public/merged_sstable.h"
#include "file/sstable/public/sstable.h"
#include "util/sharding/sharding.h"

DECLARE_bool(ignore_sstable_setid);
DECLARE_bool(tolerate_sstable_open_failure);
DECLARE_bool(allow_incomplete_sets);

namespace file {

// Forward merge order: a before b when key(a) < key(b), or the keys are
// equal and value(a) < value(b), byte-wise (unsigned, a prefix first).
// Compares the current entries in place.
struct IteratorComp {
  // Whether the order is descending (the queue's prefixes then compare the
  // other way round).
  static const bool kDescending = false;
  bool operator()(const SSTable::Iterator* a, const SSTable::Iterator* b) const {
    const int c = a->key().compare(b->key());
    return c < 0 || (c == 0 && a->value().compare(b->value()) < 0);
  }
};

// Backward merge order: a before b when key(a) > key(b), or the keys are
// equal and value(a) > value(b).
struct ReverseIteratorComp {
  static const bool kDescending = true;
  bool operator()(const SSTable::Iterator* a, const SSTable::Iterator* b) const {
    const int c = a->key().compare(b->key());
    return c > 0 || (c == 0 && a->value().compare(b->value()) > 0);
  }
};

// The shards of one sharded output (or the plain tables, under the empty
// set id), indexed by shard number, with an instance of their policy.
class SSTableSet {
 public:
  // Creates the policy named sharding_policy (when not empty) through
  // util::ShardingPolicyRegisterer and gives it num_shard. An unknown name
  // leaves the set without a policy, after the ERROR line
  // "Can get inst of sharding_polity named:NAME".
  SSTableSet(const std::string& set_id, const std::string& sharding_policy, int num_shard);
  ~SSTableSet();
  SSTableSet(const SSTableSet&) = delete;
  SSTableSet& operator=(const SSTableSet&) = delete;

  // Whether shard index is already in the set (never for the empty set id).
  // A policy or shard count that differs from the set's is logged
  // ("sharding policy mismatch!", "sharding number mismatch!"); a shard
  // present logs "index N is already in!". set_id must be the set's own
  // (fatal check).
  bool AlreadyIn(const std::string& set_id, const std::string& sharding_policy,
                 int num_shard, int index) const;
  // Adds sstable (not owned) under index, or under the next number for the
  // empty set id. False after one WARNING when the policy or count differs
  // from the set's, the index is taken, or it lies outside [0, num_shard)
  // ("index out of range: 7[0, 4]"). set_id must be the set's own (fatal
  // check).
  bool AddSSTable(SSTable* sstable, const std::string& set_id,
                  const std::string& sharding_policy, int num_shard, int index);
  // Gives the policy the item it keeps in the shards' metadata (the key
  // range policy's boundaries), read from table, a shard of the set; does
  // nothing for a policy that keeps none. A value that does not fit leaves
  // the set without a policy (lookups then ask every table), after one
  // ERROR line with the reason.
  void ConfigurePolicy(const SSTable& table);

  // With a usable policy (one was created and the count is at least 1):
  // the lookup of the one shard that ShardIndex names; false, *value
  // untouched, when that shard is not loaded. Otherwise every table is
  // asked in shard order and the smallest value found wins, an empty value
  // counting as none. That slow path logs the WARNING "invalid sharding
  // policy: ..." at its first lookup in the set and then at most once a
  // minute, with the number of slow lookups since the line before.
  bool Lookup(const std::string& key, std::string* value) const;

  const std::string& set_id() const { return set_id_; }
  int num_shard() const { return num_shard_; }
  size_t size() const { return tables_.size(); }

 private:
  void CheckSetId(const std::string& set_id) const;
  bool LookupEveryTable(const std::string& key, std::string* value) const;

  const std::string set_id_;
  const std::string sharding_policy_;
  const int num_shard_;
  std::map<int, SSTable*> tables_;
  // The values of tables_, in its order: the slow path walks them.
  std::vector<SSTable*> in_order_;
  std::unique_ptr<util::ShardingPolicy> sharding_man_;
  // Decides which slow lookups log their warning.
  mutable base::LogThrottle slow_path_log_;
};

class MergedSSTable::Impl {
 public:
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Deletes every set and table.
  void Reset();
  // MergedSSTable::LoadSSTable.
  bool LoadSSTable(const std::string& path, SSTable::Type type, bool ignore_bad_files);
  // The whole-set check of MergedSSTable::Open over the tables loaded since
  // the last Reset: true when every set is whole, or when it is not and
  // incomplete sets are allowed (then after a WARNING).
  bool CheckSets();
  // MergedSSTable::Lookup.
  bool Lookup(const std::string& key, std::string* value) const;
  int64 EntryCount64() const;

  // Every table kept, in load order.
  const std::vector<std::unique_ptr<SSTable> >& tables() const { return tables_; }
  const std::map<std::string, std::unique_ptr<SSTableSet> >& sets() const { return sets_; }

  // MergedSSTable::AllowIncompleteSets.
  void AllowIncompleteSets(bool allow) { allow_incomplete_ = allow ? 1 : 0; }
  // MergedSSTable::SetIntermediateTables.
  void SetIntermediateTables(bool intermediate) { intermediate_ = intermediate; }
  // What the last CheckSets found wrong ("" after Reset).
  const std::string& set_problems() const { return set_problems_; }
  void KeepSetProblems(const std::string& problems) { set_problems_ = problems; }

 private:
  // -1 while the flag --allow_incomplete_sets decides, else 0 or 1.
  int allow_incomplete_;
  bool intermediate_ = false;
  std::string set_problems_;
  std::map<std::string, std::unique_ptr<SSTableSet> > sets_;
  std::vector<std::unique_ptr<SSTable> > tables_;
  // The shard items of every table with a set id that was loaded, kept or
  // dropped as a duplicate, in load order.
  std::vector<sstable::ShardSetMember> members_;
};

// The queue of per-table iterators of a merged iterator. It hands out
// their current entries in the order of Comp (compared in place) and, among
// equal entries, in the order in which their iterators were queued (an
// iterator is queued again each time it advances). It therefore takes
// entries exactly as an ordered multiset under Comp that inserts after its
// equals would. Owns the iterators it holds. Keeps the first failure of an
// iterator that ends.
//
// An iterator that shows its entries in place (sstable::InPlaceEntries) is
// told to stop copying them when it is queued, and is read in place.
template <typename Comp>
class MergeQueue {
 public:
  MergeQueue() : live_(0), winner_(0), leaves_(0), built_(false), next_seq_(0) {}
  ~MergeQueue() { Clear(); }
  MergeQueue(const MergeQueue&) = delete;
  MergeQueue& operator=(const MergeQueue&) = delete;

  // Deletes every iterator; the status stays.
  void Clear();
  bool empty() const { return live_ == 0; }
  // Queues it (taking ownership) unless it is done; a done one is deleted
  // and its failure, if any, kept.
  void Push(SSTable::Iterator* it);
  // Puts the first current entry into *key and *value, advances its
  // iterator and queues it again (or deletes it when done). Not empty.
  // An entry in place is copied; an entry in an iterator's key() and
  // value() is moved instead (the strings are exchanged, and the iterator
  // overwrites the old buffers as it advances), so a per-table iterator's
  // Next() must not read its own key_ and value_; none of the table kinds
  // does.
  void Pop(std::string* key, std::string* value);
  // OK, or the failure of the first iterator that ended on one.
  const Status& status() const { return status_; }
  void ResetStatus() { status_ = Status(); }

 private:
  // One queued iterator. Ended iterators come after all others; among the
  // others, their ranks order them as Comp does wherever they differ, then
  // their entries and seq do.
  struct Member {
    // Null once the iterator has ended (it is then deleted).
    SSTable::Iterator* it;
    // The iterator's entry in place, or null when it is read through
    // key() and value().
    const sstable::EntryRef* in_place;
    // Queueing order, unique: the last tie-break.
    uint64 seq;
    // Whether it is the on-disk table's iterator for Comp's direction,
    // which is stepped inline within a block (OnDiskStep in the .cc).
    bool on_disk;
    // For on_disk: whether the iterator's next step stays in its block,
    // and then the rank of the entry it reaches. Looked up one step ahead,
    // so that the step's outcome is known before its bytes are read.
    bool next_known;
    uint64 next_rank;
  };
  // The current entry of m's iterator.
  static sstable::EntryRef Current(const Member& m);
  // The rank of m's current entry; m has not ended.
  static uint64 Rank(const Member& m);
  static uint64 RankOf(const char* key, size_t key_size);
  // Whether a comes before b, for members whose ranks are equal.
  static bool BeforeOnTie(const Member& a, const Member& b);
  void Retire(SSTable::Iterator* it);
  // Pop's steps other than the common one.
  void PopSlowly(std::string* key, std::string* value);
  // Sets m's next_known and next_rank; m is on disk and not ended.
  static void LookAhead(Member* m);
  // Plays every match of the tree again.
  void Build();
  // Member m, the winner, has a new entry of the given rank (or has ended,
  // with rank all ones): plays its matches again, from its leaf to the
  // root, and sets winner_.
  void Replay(size_t m, uint64 rank);

  std::vector<Member> members_;
  // A tournament tree over the members ("loser tree"): leaf i, member i,
  // is node members_.size() + i; node n's children are 2n and 2n + 1, and
  // losers_[n] (n >= 1) is the member that lost the match at internal node
  // n, loser_ranks_[n] its rank. A rank is the first 8 key bytes,
  // big-endian and zero-padded, as a number, inverted for a descending
  // Comp; all ones once the iterator has ended. winner_ is the member that
  // won them all. Advancing the winner replays only the matches on its
  // leaf's path, whose opponents and their ranks are known before any
  // comparison: one comparison per level, no branch on its outcome, and no
  // member read unless two ranks tie (most matches end on the ranks
  // without touching the keys). Two arrays, so that each is a cache line
  // or two for 16 members.
  std::vector<uint32> losers_;
  std::vector<uint64> loser_ranks_;
  size_t live_;  // members not ended
  size_t winner_;
  size_t leaves_;  // members_.size() when the tree was built
  bool built_;
  uint64 next_seq_;
  Status status_;
};

// Forward merge over all tables of a merged table, from a start key.
class MergedIterator : public SSTable::Iterator {
 public:
  // Positioned on the first entry >= key of any table, or done.
  MergedIterator(const MergedSSTable::Impl* sstable, const std::string& key);
  ~MergedIterator() override;

  void Next() override;
  // Discards the queued per-table iterators, seeks every table again and
  // stands on the first entry >= key: the same as a fresh iterator.
  void SeekKey(const std::string& key) override;

 private:
  void LoadItem();

  const MergedSSTable::Impl* sstable_;
  MergeQueue<IteratorComp> iter_queue_;
};

// Backward merge over all tables of a merged table, from the last entry.
class MergedReverseIterator : public SSTable::Iterator {
 public:
  // Positioned on the last entry of all tables, or done. Every table must
  // iterate backward (an IN_MEMORY table stops the process here).
  explicit MergedReverseIterator(const MergedSSTable::Impl* sstable);
  ~MergedReverseIterator() override;

  void Next() override;
  // Not supported: stops the process with "Not supported!".
  void SeekKey(const std::string& key) override;

 private:
  void LoadItem();

  const MergedSSTable::Impl* sstable_;
  MergeQueue<ReverseIteratorComp> iter_queue_;
};

}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_MERGED_SSTABLE_H_
