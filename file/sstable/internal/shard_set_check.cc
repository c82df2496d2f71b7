#include "file/sstable/internal/shard_set_check.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <utility>

#include "base/string_util.h"
#include "file/sstable/internal/shard_set_commit.h"

namespace file {
namespace sstable {

namespace {

// Beyond this many problems only their number is given: one line must stay
// readable when a whole directory of foreign files is read as a set.
const size_t kMaxProblems = 12;
// Missing shard numbers named one by one before "..." and the total.
const size_t kMaxListedShards = 10;

// The decimal digits of text[begin, end), between min_digits and 18 of
// them; false for anything else (a sign, a space, an empty text).
bool ParseDigits(const std::string& text, size_t begin, size_t end, size_t min_digits,
                 int64* value) {
  if (end < begin || end - begin < min_digits || end - begin > 18) return false;
  int64 n = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  *value = n;
  return true;
}

// A shard item's text as a number, or -1.
int64 ItemNumber(const std::string& text) {
  int64 n;
  return ParseDigits(text, 0, text.size(), 1, &n) ? n : -1;
}

std::string SetPattern(const std::string& base, int64 count) {
  return StringPrintf("%s-*-of-%05lld", base.c_str(), static_cast<long long>(count));
}

// "shard 2 of 4 is missing", "shards 0, 3 of 4 are missing": listed are the
// first missing shards, total how many are missing.
std::string MissingText(const std::vector<int64>& listed, int64 total, int64 count) {
  std::string list;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (i > 0) list += ", ";
    list += Int64ToString(listed[i]);
  }
  if (total > static_cast<int64>(listed.size())) {
    list += StringPrintf(", ... (%lld in all)", static_cast<long long>(total));
  }
  return StringPrintf("%s %s of %lld %s", total == 1 ? "shard" : "shards", list.c_str(),
                      static_cast<long long>(count), total == 1 ? "is missing" : "are missing");
}

// What CheckShardSets learns of one member with a set id.
struct Entry {
  const ShardSetMember* member;
  int64 shard;   // ShardID, or -1 when not a number
  int64 count;   // NumShard, or -1 when not a number
  bool named;    // the path is BASE-SSSSS-of-NNNNN
  std::string name_base;
  int64 name_shard, name_count;
  bool foreign;
};

// Identifies a file: its device and inode, or its path when it cannot be
// examined.
typedef std::pair<std::pair<uint64, uint64>, std::string> FileKey;

FileKey KeyOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    return FileKey(std::make_pair(static_cast<uint64>(st.st_dev), static_cast<uint64>(st.st_ino)),
                   std::string());
  }
  return FileKey(std::make_pair(0, 0), path);
}

}  // namespace

bool ParseShardPath(const std::string& path, std::string* base, int64* shard, int64* count) {
  const size_t of = path.rfind("-of-");
  if (of == std::string::npos || of == 0) return false;
  int64 n, s;
  if (!ParseDigits(path, of + 4, path.size(), 5, &n)) return false;
  const size_t dash = path.rfind('-', of - 1);
  if (dash == std::string::npos || !ParseDigits(path, dash + 1, of, 5, &s)) return false;
  if (s >= n) return false;
  *base = path.substr(0, dash);
  *shard = s;
  *count = n;
  return true;
}

Status RecoverShardSets(const std::vector<std::string>& paths) {
  std::set<std::pair<std::string, int64> > done;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string base;
    int64 shard, count;
    if (!ParseShardPath(paths[i], &base, &shard, &count)) continue;
    if (count > 0x7fffffff || !done.insert(std::make_pair(base, count)).second) continue;
    const Status status = RecoverShardSet(base, static_cast<int>(count));
    if (!status.ok()) {
      return Status(static_cast<Status::Code>(status.code()), "cannot finish the interrupted commit of set " +
                                       SetPattern(base, count) + ": " + status.message());
    }
  }
  return Status::OK();
}

std::string CheckShardSets(const std::vector<ShardSetMember>& members) {
  std::vector<std::string> problems;

  // Members with a set id, each file once.
  std::vector<Entry> entries;
  std::set<FileKey> files;
  for (size_t i = 0; i < members.size(); ++i) {
    const ShardSetMember& member = members[i];
    if (member.set_id.empty()) continue;
    if (!files.insert(KeyOf(member.path)).second) continue;
    Entry entry;
    entry.member = &member;
    entry.shard = ItemNumber(member.shard_id);
    entry.count = ItemNumber(member.num_shard);
    entry.named = ParseShardPath(member.path, &entry.name_base, &entry.name_shard,
                                 &entry.name_count);
    entry.foreign = false;
    entries.push_back(entry);
  }
  if (entries.empty()) return std::string();

  // Foreign files: within the files of one name BASE-*-of-NNNNN, those whose
  // set id is not the one most of them carry (the first on a tie).
  typedef std::pair<std::string, int64> Name;
  std::map<Name, std::vector<size_t> > by_name;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].named) {
      by_name[Name(entries[i].name_base, entries[i].name_count)].push_back(i);
    }
  }
  std::map<Name, std::string> owner;  // name -> its set id
  for (std::map<Name, std::vector<size_t> >::const_iterator it = by_name.begin();
       it != by_name.end(); ++it) {
    std::map<std::string, size_t> votes;
    std::string best;
    size_t best_votes = 0;
    for (size_t j = 0; j < it->second.size(); ++j) {
      const std::string& id = entries[it->second[j]].member->set_id;
      const size_t v = ++votes[id];
      if (v > best_votes) {
        best = id;
        best_votes = v;
      }
    }
    owner[it->first] = best;
  }

  // Sets in order of their first member.
  std::vector<std::string> order;
  std::map<std::string, std::vector<size_t> > sets;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    const std::string& id = entry.member->set_id;
    if (sets.find(id) == sets.end()) order.push_back(id);
    sets[id].push_back(i);
    if (entry.named) {
      const std::string& own = owner[Name(entry.name_base, entry.name_count)];
      if (own != id) {
        entry.foreign = true;
        problems.push_back(StringPrintf("%s belongs to another set (set id %s, not %s)",
                                        entry.member->path.c_str(), id.c_str(), own.c_str()));
      }
    }
  }

  for (size_t o = 0; o < order.size(); ++o) {
    const std::vector<size_t>& indexes = sets[order[o]];
    const Entry& first = entries[indexes[0]];
    // The set's name: the one most of its own files carry (the first on a
    // tie), else its id.
    std::string name;
    bool any_own = false;
    std::map<std::string, size_t> name_votes;
    size_t best_votes = 0;
    for (size_t j = 0; j < indexes.size(); ++j) {
      const Entry& entry = entries[indexes[j]];
      if (entry.foreign) continue;
      any_own = true;
      if (!entry.named) continue;
      const std::string this_name = SetPattern(entry.name_base, entry.name_count);
      const size_t v = ++name_votes[this_name];
      if (v > best_votes) {
        name = this_name;
        best_votes = v;
      }
    }
    if (name.empty()) name = "with set id " + order[o];

    const int64 count = first.count;
    if (count < 1) {
      problems.push_back(StringPrintf("%s: shard count '%s' is not a number above 0",
                                      first.member->path.c_str(),
                                      first.member->num_shard.c_str()));
      continue;
    }
    std::map<int64, const Entry*> present;
    for (size_t j = 0; j < indexes.size(); ++j) {
      const Entry& entry = entries[indexes[j]];
      const char* path = entry.member->path.c_str();
      if (entry.member->policy != first.member->policy || entry.count != count) {
        problems.push_back(StringPrintf(
            "%s: policy '%s' and shard count '%s' differ from '%s' and '%s' of %s", path,
            entry.member->policy.c_str(), entry.member->num_shard.c_str(),
            first.member->policy.c_str(), first.member->num_shard.c_str(),
            first.member->path.c_str()));
        continue;
      }
      if (entry.shard < 0 || entry.shard >= count) {
        problems.push_back(StringPrintf("%s: shard id '%s' is not a number below %lld", path,
                                        entry.member->shard_id.c_str(),
                                        static_cast<long long>(count)));
        continue;
      }
      if (entry.named && !entry.foreign &&
          (entry.name_shard != entry.shard || entry.name_count != count)) {
        problems.push_back(StringPrintf("%s is named shard %lld of %lld but holds shard %lld of "
                                        "%lld",
                                        path, static_cast<long long>(entry.name_shard),
                                        static_cast<long long>(entry.name_count),
                                        static_cast<long long>(entry.shard),
                                        static_cast<long long>(count)));
      }
      std::map<int64, const Entry*>::const_iterator other = present.find(entry.shard);
      if (other != present.end()) {
        problems.push_back(StringPrintf("shard %lld of %lld of set %s is duplicated: %s and %s",
                                        static_cast<long long>(entry.shard),
                                        static_cast<long long>(count), name.c_str(),
                                        other->second->member->path.c_str(), path));
        continue;
      }
      present[entry.shard] = &entry;
    }
    // A set met only through foreign files is reported by them.
    if (!any_own) continue;
    // present holds distinct shards below count, so the difference is the
    // number missing; only the first few are looked for.
    const int64 missing = count - static_cast<int64>(present.size());
    if (missing == 0) continue;
    std::vector<int64> listed;
    for (int64 shard = 0; shard < count && listed.size() < kMaxListedShards; ++shard) {
      if (present.find(shard) == present.end()) listed.push_back(shard);
    }
    problems.push_back("set " + name + " is incomplete: " + MissingText(listed, missing, count));
  }

  std::string text;
  for (size_t i = 0; i < problems.size() && i < kMaxProblems; ++i) {
    if (i > 0) text += "; ";
    text += problems[i];
  }
  if (problems.size() > kMaxProblems) {
    text += StringPrintf("; and %zu more problems", problems.size() - kMaxProblems);
  }
  return text;
}

}  // namespace sstable
}  // namespace file
