#include "file/sstable/internal/merged_sstable.h"

#include <algorithm>
#include <limits>
#include <typeinfo>
#include <utility>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/file_enumerator.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/public/types.h"

DEFINE_bool(ignore_sstable_setid, false, "If true, ignore sstable's setid");
// Registered for the programs that set it; no operation reads it.
DEFINE_bool(tolerate_sstable_open_failure, false, "whether to tolerate sstable open failure");
DEFINE_bool(allow_incomplete_sets, false,
            "If true, a merged table reads a set of shards that is not whole (a shard missing, "
            "foreign, duplicated or misnamed) after a warning, instead of refusing it");

namespace file {

// ---- SSTableSet -----------------------------------------------------------

SSTableSet::SSTableSet(const std::string& set_id, const std::string& sharding_policy,
                       int num_shard)
    : set_id_(set_id), sharding_policy_(sharding_policy), num_shard_(num_shard) {
  if (sharding_policy_.empty()) return;
  sharding_man_.reset(util::ShardingPolicyRegisterer::GetInstanceByName(sharding_policy_));
  if (sharding_man_ == nullptr) {
    LOG(ERROR) << "Can get inst of sharding_polity named:" << sharding_policy_;
    return;
  }
  // A count below 1 makes the set take the slow path at lookup, so the
  // value the policy holds then never matters.
  sharding_man_->SetShardingNumber(static_cast<uint64>(static_cast<int64>(num_shard_)));
}

SSTableSet::~SSTableSet() {}

void SSTableSet::CheckSetId(const std::string& set_id) const {
  CHECK(set_id == set_id_) << "wrong set id: " << set_id;
}

bool SSTableSet::AlreadyIn(const std::string& set_id, const std::string& sharding_policy,
                           int num_shard, int index) const {
  CheckSetId(set_id);
  if (set_id.empty()) return false;
  if (sharding_policy != sharding_policy_) LOG(WARNING) << "sharding policy mismatch!";
  if (num_shard != num_shard_) LOG(WARNING) << "sharding number mismatch!";
  if (tables_.count(index) != 0) {
    LOG(WARNING) << "index " << index << " is already in!";
    return true;
  }
  return false;
}

bool SSTableSet::AddSSTable(SSTable* sstable, const std::string& set_id,
                            const std::string& sharding_policy, int num_shard, int index) {
  CheckSetId(set_id);
  if (set_id.empty()) {
    const int next = static_cast<int>(tables_.size());
    tables_[next] = sstable;
    in_order_.push_back(sstable);
    return true;
  }
  if (sharding_policy != sharding_policy_) {
    LOG(WARNING) << "sharding policy mismatch!";
    return false;
  }
  if (num_shard != num_shard_) {
    LOG(WARNING) << "sharding number mismatch!";
    return false;
  }
  if (tables_.count(index) != 0) {
    LOG(WARNING) << "index " << index << " is already in!";
    return false;
  }
  if (index < 0 || index >= num_shard) {
    LOG(WARNING) << "index out of range: " << index << "[0, " << num_shard << "]";
    return false;
  }
  tables_[index] = sstable;
  in_order_.clear();
  for (std::map<int, SSTable*>::const_iterator it = tables_.begin(); it != tables_.end(); ++it) {
    in_order_.push_back(it->second);
  }
  return true;
}

void SSTableSet::ConfigurePolicy(const SSTable& table) {
  if (sharding_man_ == nullptr || sharding_man_->MetadataKey() == nullptr) return;
  std::string error;
  if (!sharding_man_->DecodeMetadata(table.GetMetaData(sharding_man_->MetadataKey()), &error)) {
    LOG(ERROR) << "set " << set_id_ << ": " << sharding_man_->MetadataKey() << " unusable: "
               << error;
    sharding_man_.reset();
  }
}

bool SSTableSet::Lookup(const std::string& key, std::string* value) const {
  if (sharding_man_ == nullptr || num_shard_ < 1) return LookupEveryTable(key, value);
  // ShardIndex is below num_shard_, so it fits an int; it is the mapping
  // the sharding builder placed the key with.
  const int shard = static_cast<int>(sharding_man_->ShardIndex(key));
  std::map<int, SSTable*>::const_iterator it = tables_.find(shard);
  if (it == tables_.end()) return false;
  return it->second->Lookup(key, value);
}

// Every lookup of a set without a policy comes here, so its warning is
// throttled: a line per lookup once filled disks and hid every other line.
// The per-table lookups reject most missing keys by their key filters; the
// value found is swapped, not copied, through a per-thread scratch string
// that keeps its capacity, so a lookup allocates nothing once warm.
bool SSTableSet::LookupEveryTable(const std::string& key, std::string* value) const {
  int64 lookups;
  if (slow_path_log_.ShouldLog(&lookups)) {
    if (lookups <= 1) {
      LOG(WARNING) << "invalid sharding policy: " << sharding_policy_
                   << ", the performance may suffer! (table #: " << tables_.size() << ")";
    } else {
      LOG(WARNING) << "invalid sharding policy: " << sharding_policy_
                   << ", the performance may suffer! (table #: " << tables_.size() << ") ("
                   << lookups << " lookups of set '" << set_id_
                   << "' asked every table since the last such line)";
    }
  }
  value->clear();
  bool found_any = false;
  thread_local std::string found;
  const size_t count = in_order_.size();
  for (size_t i = 0; i < count; ++i) {
    if (!in_order_[i]->Lookup(key, &found)) continue;
    found_any = true;
    // The smallest value wins, but an empty current value counts as none.
    if (value->empty() || *value > found) value->swap(found);
  }
  return found_any;
}

// ---- MergedSSTable::Impl ----------------------------------------------------

MergedSSTable::Impl::Impl() : allow_incomplete_(-1) {}

MergedSSTable::Impl::~Impl() { Reset(); }

void MergedSSTable::Impl::Reset() {
  // Sets refer to the tables, so they go first.
  sets_.clear();
  tables_.clear();
  members_.clear();
  set_problems_.clear();
}

bool MergedSSTable::Impl::LoadSSTable(const std::string& path, SSTable::Type type,
                                      bool ignore_bad_files) {
  std::unique_ptr<SSTable> table(SSTable::Open(path, type));
  if (table == nullptr) {
    LOG(ERROR) << "Failed to open sstable:" << path;
    return false;
  }
  const int entry_count = table->EntryCount();
  if (entry_count == 0) {
    LOG(WARNING) << "sstable " << path << " is empty.";
    return false;
  }
  // Only a damaged trailer holds a negative count; summing it would make
  // the merged count lie.
  if (entry_count < 0) {
    LOG(WARNING) << "sstable " << path << " has an invalid entry count: " << entry_count;
    return false;
  }

  const std::string set_id = table->GetMetaData(sstable::kSSTableSetID);
  const std::string policy = table->GetMetaData(sstable::kShardPolicy);
  const std::string num_shard_text = table->GetMetaData(sstable::kShardTotalNum);
  const std::string shard_id_text = table->GetMetaData(sstable::kShardID);
  // The library's own intermediate tables are plain by design.
  if (set_id.empty() && !intermediate_) LOG(WARNING) << "sstable with empty set id";
  VLOG(2) << "set_id: " << set_id << ", policy: " << policy << ", num_shard: " << num_shard_text
          << ", shard_id: " << shard_id_text;

  // The parsed numbers are kept even when the text is not a number (then
  // they are partial or clamped; an empty text gives 0).
  bool bad = false;
  int num_shard = 0;
  if (!StringToInt(num_shard_text, &num_shard) && !set_id.empty()) {
    LOG(WARNING) << "bad num shard: " << num_shard_text << ", path: " << path;
    bad = true;
    if (!ignore_bad_files) return false;
  }
  int shard_id = 0;
  if (!StringToInt(shard_id_text, &shard_id) && !set_id.empty()) {
    LOG(WARNING) << "bad shard id: " << shard_id_text;
    bad = true;
    if (!ignore_bad_files) return false;
  }

  std::unique_ptr<SSTableSet>& set = sets_[set_id];
  if (set == nullptr) {
    if (!set_id.empty() || FLAGS_ignore_sstable_setid) {
      set.reset(new SSTableSet(set_id, policy, num_shard));
      set->ConfigurePolicy(*table);
    } else {
      set.reset(new SSTableSet(set_id, std::string(), 0));
    }
  }
  // A tolerated bad table is in no set, so no set check concerns it.
  if (!set_id.empty() && !bad) {
    sstable::ShardSetMember member;
    member.path = path;
    member.set_id = set_id;
    member.policy = policy;
    member.num_shard = num_shard_text;
    member.shard_id = shard_id_text;
    members_.push_back(member);
  }
  if (set->AlreadyIn(set_id, policy, num_shard, shard_id)) return true;

  SSTable* kept = table.release();
  tables_.push_back(std::unique_ptr<SSTable>(kept));
  // A tolerated bad table is iterated and counted but in no set, so no
  // lookup is ever routed to it.
  if (bad) return true;
  if (set->AddSSTable(kept, set_id, policy, num_shard, shard_id)) return true;
  LOG(ERROR) << "sstable " << path << " does not fit set " << set_id << " (its policy '"
             << policy << "', shard " << shard_id_text << " of " << num_shard_text << ")";
  return false;
}

bool MergedSSTable::Impl::CheckSets() {
  set_problems_ = sstable::CheckShardSets(members_);
  if (set_problems_.empty()) return true;
  const bool allow = allow_incomplete_ < 0 ? FLAGS_allow_incomplete_sets : allow_incomplete_ > 0;
  if (allow) {
    LOG(WARNING) << set_problems_ << " (read anyway: incomplete sets allowed)";
    return true;
  }
  LOG(ERROR) << set_problems_;
  return false;
}

bool MergedSSTable::Impl::Lookup(const std::string& key, std::string* value) const {
  VLOG(2) << "Lookup " << key << ", set num: " << sets_.size();
  for (std::map<std::string, std::unique_ptr<SSTableSet> >::const_iterator it = sets_.begin();
       it != sets_.end(); ++it) {
    if (it->second->Lookup(key, value)) return true;
  }
  return false;
}

int64 MergedSSTable::Impl::EntryCount64() const {
  int64 total = 0;
  for (size_t i = 0; i < tables_.size(); ++i) total += tables_[i]->EntryCount();
  return total;
}

// ---- MergeQueue ---------------------------------------------------------------

template <typename Comp>
sstable::EntryRef MergeQueue<Comp>::Current(const Member& m) {
  if (m.in_place != nullptr) return *m.in_place;
  sstable::EntryRef entry;
  entry.key = m.it->key().data();
  entry.key_size = static_cast<uint32>(m.it->key().size());
  entry.value = m.it->value().data();
  entry.value_size = static_cast<uint32>(m.it->value().size());
  return entry;
}

// Different prefixes order their keys the same way: the first differing
// byte decides, and a key that ends there pads with 0, below any byte its
// rival can have there (a 0 byte in the rival ties the prefixes instead).
template <typename Comp>
inline uint64 MergeQueue<Comp>::RankOf(const char* key, size_t key_size) {
  const uint64 prefix = sstable::coding::BigEndianPrefix64(key, key_size);
  return Comp::kDescending ? ~prefix : prefix;
}

// Field by field: the iterator has just stored them one by one, and one
// wide load of the whole entry would wait for those stores to retire.
template <typename Comp>
uint64 MergeQueue<Comp>::Rank(const Member& m) {
  return m.in_place != nullptr ? RankOf(m.in_place->key, m.in_place->key_size)
                               : RankOf(m.it->key().data(), m.it->key().size());
}

// Equal ranks: an ended iterator (rank all ones, as a live one may have
// too) comes last. CompareBytes orders as std::string::compare does:
// unsigned bytes, a prefix first.
template <typename Comp>
bool MergeQueue<Comp>::BeforeOnTie(const Member& a, const Member& b) {
  if (a.it == nullptr) return false;
  if (b.it == nullptr) return true;
  const sstable::EntryRef x = Current(a), y = Current(b);
  int c = sstable::coding::CompareBytes(x.key, x.key_size, y.key, y.key_size);
  if (c == 0) c = sstable::coding::CompareBytes(x.value, x.value_size, y.value, y.value_size);
  if (c != 0) return (c < 0) != Comp::kDescending;
  return a.seq < b.seq;
}

template <typename Comp>
void MergeQueue<Comp>::Clear() {
  for (size_t i = 0; i < members_.size(); ++i) delete members_[i].it;
  members_.clear();
  losers_.clear();
  loser_ranks_.clear();
  live_ = 0;
  built_ = false;
}

template <typename Comp>
void MergeQueue<Comp>::Retire(SSTable::Iterator* it) {
  if (status_.ok() && !it->status().ok()) status_ = it->status();
  delete it;
}

namespace {

// The on-disk iterator of a direction, which steps within a block inline
// (NextInBlock): most steps of a merge of on-disk tables take no virtual
// call and no check beyond the block's end.
template <typename Comp>
struct OnDiskStep;

template <>
struct OnDiskStep<IteratorComp> {
  typedef sstable::OnDiskIterator Iterator;
};

template <>
struct OnDiskStep<ReverseIteratorComp> {
  typedef sstable::OnDiskReverseIterator Iterator;
};

// The entry strings of any iterator. A class derived from SSTable::Iterator
// may name the base's protected members to form pointers to them, and such
// a pointer applies to every iterator.
struct EntryFields : public SSTable::Iterator {
  static std::string SSTable::Iterator::*Key() { return &EntryFields::key_; }
  static std::string SSTable::Iterator::*Value() { return &EntryFields::value_; }
};

}  // namespace

template <typename Comp>
void MergeQueue<Comp>::Push(SSTable::Iterator* it) {
  if (it->done()) {
    Retire(it);
    return;
  }
  // The casts run once per table and seek, not per entry.
  sstable::InPlaceEntries* in_place = dynamic_cast<sstable::InPlaceEntries*>(it);
  if (in_place != nullptr) in_place->set_copy_entries(false);
  Member member;
  member.it = it;
  member.in_place = in_place != nullptr ? &in_place->entry() : nullptr;
  member.seq = next_seq_++;
  // The exact kind only: a derived iterator may step otherwise.
  member.on_disk = typeid(*it) == typeid(typename OnDiskStep<Comp>::Iterator);
  member.next_known = false;
  member.next_rank = 0;
  if (member.on_disk) LookAhead(&member);
  members_.push_back(member);
  ++live_;
  built_ = false;
}

template <typename Comp>
inline void MergeQueue<Comp>::LookAhead(Member* m) {
  const char* key;
  uint32 key_size;
  m->next_known =
      static_cast<typename OnDiskStep<Comp>::Iterator*>(m->it)->PeekNextInBlock(&key, &key_size);
  if (m->next_known) m->next_rank = RankOf(key, key_size);
}

template <typename Comp>
void MergeQueue<Comp>::Build() {
  const size_t k = members_.size();
  // winners[n]: the member that wins the matches below node n, and its
  // rank. Every queued member is live until the tree is built.
  std::vector<uint32> winners(2 * k);
  std::vector<uint64> winner_ranks(2 * k);
  for (size_t i = 0; i < k; ++i) {
    winners[k + i] = static_cast<uint32>(i);
    winner_ranks[k + i] = Rank(members_[i]);
  }
  losers_.assign(k, 0);
  loser_ranks_.assign(k, 0);
  for (size_t n = k - 1; n >= 1; --n) {
    const size_t a = 2 * n, b = 2 * n + 1;
    const bool b_first = winner_ranks[a] != winner_ranks[b]
                             ? winner_ranks[b] < winner_ranks[a]
                             : BeforeOnTie(members_[winners[b]], members_[winners[a]]);
    const size_t win = b_first ? b : a, lose = b_first ? a : b;
    winners[n] = winners[win];
    winner_ranks[n] = winner_ranks[win];
    losers_[n] = winners[lose];
    loser_ranks_[n] = winner_ranks[lose];
  }
  winner_ = k == 1 ? 0 : winners[1];
  leaves_ = k;
  built_ = true;
}

namespace {

// One match of a replay: the winner so far (w, its rank wr) meets the
// loser stored at the node (o, orank), and o comes first exactly when
// other_first. Afterwards w, wr hold the match's winner and *lo, *lr its
// loser. Conditional moves, not branches: which side wins is as good as
// random for interleaved tables, and a mispredicted branch per level
// would cost more than the match.
inline void PlayMatch(bool other_first, uint64 o, uint64 orank, uint64* w, uint64* wr,
                      uint64* lo, uint64* lr) {
  // All ones when o comes first. Hidden from the compiler, which would
  // otherwise turn the selections back into a branch on the outcome.
  uint64 mask = 0 - static_cast<uint64>(other_first);
  __asm__("" : "+r"(mask));
  const uint64 swap = (o ^ *w) & mask;
  const uint64 swap_rank = (orank ^ *wr) & mask;
  *lo = o ^ swap;
  *lr = orank ^ swap_rank;
  *w ^= swap;
  *wr ^= swap_rank;
}

// PlayMatch when the ranks differ and the smaller comes first. On x86-64
// the outcome is a flag that four conditional moves read: the winner's
// rank, which the next match waits for, is ready two instructions after
// both ranks are.
inline void PlayMatchByRank(uint64 o, uint64 orank, uint64* w, uint64* wr, uint64* lo,
                            uint64* lr) {
#if defined(__x86_64__) && defined(__GNUC__)
  uint64 loser = o, loser_rank = orank, winner = *w, winner_rank = *wr;
  __asm__(
      "cmpq %[wr], %[orank]\n\t"
      "cmovbq %[w], %[lo]\n\t"
      "cmovbq %[wr], %[lr]\n\t"
      "cmovbq %[o], %[w]\n\t"
      "cmovbq %[orank], %[wr]"
      : [lo] "+&r"(loser), [lr] "+&r"(loser_rank), [w] "+&r"(winner), [wr] "+&r"(winner_rank)
      : [o] "r"(o), [orank] "r"(orank)
      : "cc");
  *lo = loser;
  *lr = loser_rank;
  *w = winner;
  *wr = winner_rank;
#else
  PlayMatch(orank < *wr, o, orank, w, wr, lo, lr);
#endif
}

}  // namespace

// The opponents along the path and their ranks are in the nodes, which no
// match's outcome decides where to find, and the winner's rank stays in a
// register, so the matches wait on nothing but each other's outcome.
template <typename Comp>
inline void MergeQueue<Comp>::Replay(size_t m, uint64 rank) {
  uint64* const ranks = loser_ranks_.data();
  uint32* const losers = losers_.data();
  uint64 winner = m;
  uint64 winner_rank = rank;
  for (size_t n = (leaves_ + m) / 2; n > 0; n /= 2) {
    const uint64 other = losers[n];
    const uint64 other_rank = ranks[n];
    uint64 loser, loser_rank;
    if (__builtin_expect(other_rank == winner_rank, 0)) {
      PlayMatch(BeforeOnTie(members_[other], members_[winner]), other, other_rank, &winner,
                &winner_rank, &loser, &loser_rank);
    } else {
      PlayMatchByRank(other, other_rank, &winner, &winner_rank, &loser, &loser_rank);
    }
    losers[n] = static_cast<uint32>(loser);
    ranks[n] = loser_rank;
  }
  winner_ = winner;
}

// An entry in place is copied once, here, and its iterator then moves on
// without copying. An entry in an iterator's strings is moved out rather
// than copied: the strings are exchanged, and the iterator's Next() assigns
// its next entry into the old buffers (no table kind reads its own key_ or
// value_ when it advances).
template <typename Comp>
void MergeQueue<Comp>::Pop(std::string* key, std::string* value) {
  // winner_ names a member only once the tree is built.
  Member* const top_or_any = &members_[built_ ? winner_ : 0];
  Member& top = *top_or_any;
  // The common step of an on-disk member: its new rank is already known,
  // so the matches are played while the iterator steps and looks ahead.
  if (__builtin_expect(top.next_known & built_, 1)) {
    typename OnDiskStep<Comp>::Iterator* it =
        static_cast<typename OnDiskStep<Comp>::Iterator*>(top.it);
    sstable::InPlaceEntries::CopyEntry(it->entry(), key, value);
    it->NextInBlock();
    top.seq = next_seq_++;
    const uint64 rank = top.next_rank;
    LookAhead(&top);
    Replay(winner_, rank);
    return;
  }
  PopSlowly(key, value);
}

// Every other step: the first, one that leaves a block, one that ends, and
// those of members read through Next(). Out of line, so that the common
// step above saves few registers.
template <typename Comp>
__attribute__((noinline)) void MergeQueue<Comp>::PopSlowly(std::string* key,
                                                           std::string* value) {
  if (!built_) {
    Build();
    Pop(key, value);
    return;
  }
  Member& top = members_[winner_];
  if (top.in_place != nullptr) {
    sstable::InPlaceEntries::CopyEntry(*top.in_place, key, value);
  } else {
    key->swap(top.it->*EntryFields::Key());
    value->swap(top.it->*EntryFields::Value());
  }
  top.it->Next();
  uint64 rank;
  if (top.it->done()) {
    Retire(top.it);
    top.it = nullptr;
    top.in_place = nullptr;
    top.on_disk = false;
    top.next_known = false;
    rank = ~static_cast<uint64>(0);
    --live_;
  } else {
    // Queued again: after every entry equal to its new one.
    rank = Rank(top);
    top.seq = next_seq_++;
    if (top.on_disk) LookAhead(&top);
  }
  Replay(winner_, rank);
}

template class MergeQueue<IteratorComp>;
template class MergeQueue<ReverseIteratorComp>;

// ---- MergedIterator -------------------------------------------------------------

MergedIterator::MergedIterator(const MergedSSTable::Impl* sstable, const std::string& key)
    : sstable_(sstable) {
  SeekKey(key);
}

MergedIterator::~MergedIterator() {}

void MergedIterator::SeekKey(const std::string& key) {
  iter_queue_.Clear();
  iter_queue_.ResetStatus();
  const std::vector<std::unique_ptr<SSTable> >& tables = sstable_->tables();
  for (size_t i = 0; i < tables.size(); ++i) iter_queue_.Push(tables[i]->Seek(key));
  status_ = iter_queue_.status();
  done_ = iter_queue_.empty();
  if (!done_) LoadItem();
}

void MergedIterator::Next() {
  done_ = iter_queue_.empty();
  if (!done_) LoadItem();
}

// The queue's status only ever changes from OK to its first failure, so it
// is copied once, when that happens.
void MergedIterator::LoadItem() {
  iter_queue_.Pop(&key_, &value_);
  if (status_.ok() && !iter_queue_.status().ok()) status_ = iter_queue_.status();
}

// ---- MergedReverseIterator ------------------------------------------------------

MergedReverseIterator::MergedReverseIterator(const MergedSSTable::Impl* sstable)
    : sstable_(sstable) {
  const std::vector<std::unique_ptr<SSTable> >& tables = sstable_->tables();
  for (size_t i = 0; i < tables.size(); ++i) iter_queue_.Push(tables[i]->NewReverseIterator());
  status_ = iter_queue_.status();
  done_ = iter_queue_.empty();
  if (!done_) LoadItem();
}

MergedReverseIterator::~MergedReverseIterator() {}

void MergedReverseIterator::Next() {
  done_ = iter_queue_.empty();
  if (!done_) LoadItem();
}

void MergedReverseIterator::SeekKey(const std::string& key) {
  LOG(FATAL) << "Not supported!";
}

void MergedReverseIterator::LoadItem() {
  iter_queue_.Pop(&key_, &value_);
  if (status_.ok() && !iter_queue_.status().ok()) status_ = iter_queue_.status();
}

// ---- MergedSSTable ----------------------------------------------------------------

MergedSSTable::MergedSSTable() : impl_(new Impl()) {}

MergedSSTable::~MergedSSTable() {}

bool MergedSSTable::Open(const std::vector<std::string>& paths, SSTable::Type type,
                         bool ignore_bad_files) {
  impl_->Reset();
  const Status recovered = sstable::RecoverShardSets(paths);
  if (!recovered.ok()) {
    LOG(ERROR) << recovered.message();
    return false;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!impl_->LoadSSTable(paths[i], type, ignore_bad_files)) return false;
  }
  VLOG(2) << "loaded " << impl_->tables().size() << " sstables.";
  if (!impl_->CheckSets()) {
    // Nothing of a refused set may be read; the problems stay readable.
    const std::string problems = impl_->set_problems();
    impl_->Reset();
    impl_->KeepSetProblems(problems);
    return false;
  }
  return !impl_->tables().empty();
}

bool MergedSSTable::OpenByPatterns(const std::string& patterns, SSTable::Type type,
                                   bool ignore_bad_files) {
  std::vector<std::string> paths;
  MatchFile(patterns, &paths);
  // A commit finished now may put shards at names the patterns match, so
  // they are matched again after it.
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string base;
    int64 shard, count;
    if (!sstable::ParseShardPath(paths[i], &base, &shard, &count)) continue;
    const Status recovered = sstable::RecoverShardSets(paths);
    if (!recovered.ok()) {
      LOG(ERROR) << recovered.message();
      impl_->Reset();
      return false;
    }
    MatchFile(patterns, &paths);
    break;
  }
  if (paths.empty()) {
    LOG(ERROR) << "no sstable matches the patterns: " << patterns;
    impl_->Reset();
    return false;
  }
  return Open(paths, type, ignore_bad_files);
}

bool MergedSSTable::LoadSSTable(const std::string& path, SSTable::Type type,
                                bool ignore_bad_files) {
  return impl_->LoadSSTable(path, type, ignore_bad_files);
}

void MergedSSTable::AllowIncompleteSets(bool allow) { impl_->AllowIncompleteSets(allow); }

void MergedSSTable::SetIntermediateTables(bool intermediate) {
  impl_->SetIntermediateTables(intermediate);
}

const std::string& MergedSSTable::set_problems() const { return impl_->set_problems(); }

void MergedSSTable::GetPaths(std::vector<std::string>* paths) const {
  paths->clear();
  const std::vector<std::unique_ptr<SSTable> >& tables = impl_->tables();
  for (size_t i = 0; i < tables.size(); ++i) paths->push_back(tables[i]->GetPath());
}

const std::string MergedSSTable::GetMetaData(const std::string& key) const {
  const std::vector<std::unique_ptr<SSTable> >& tables = impl_->tables();
  for (size_t i = 0; i < tables.size(); ++i) {
    const std::string value = tables[i]->GetMetaData(key);
    if (!value.empty()) return value;
  }
  return std::string();
}

void MergedSSTable::IterMetaData(
    base::ResultCallback2<bool, const std::string&, const std::string&>* callback) const {
  const std::vector<std::unique_ptr<SSTable> >& tables = impl_->tables();
  for (size_t i = 0; i < tables.size(); ++i) tables[i]->IterMetaData(callback);
}

int MergedSSTable::EntryCount() const {
  const int64 total = impl_->EntryCount64();
  const int64 cap = std::numeric_limits<int>::max();
  return static_cast<int>(total < cap ? total : cap);
}

int64_t MergedSSTable::EntryCount64() const { return impl_->EntryCount64(); }

SSTable::Iterator* MergedSSTable::Seek(const std::string& key) const {
  return new MergedIterator(impl_.get(), key);
}

SSTable::Iterator* MergedSSTable::NewReverseIterator() const {
  return new MergedReverseIterator(impl_.get());
}

bool MergedSSTable::Lookup(const std::string& key, std::string* value) const {
  return impl_->Lookup(key, value);
}

}  // namespace file
