/*
 * Checks that tables read together form one consistent set of shards and appends a line to the
 * problem list for each flaw found. VerifySet opens every path on disk and keeps its set id,
 * policy, shard count and shard id in a Member. The first table with a set id supplies the
 * reference values and the policy object. Each other member is compared with it, has its shard
 * number placed in a map of claimed shards, and has its keys routed through the policy. A last
 * pass reports each shard number below the count that no table claimed.
 */
#include "tools/set_verifier.h"

#include <stdlib.h>

#include <map>
#include <memory>

#include "base/string_util.h"
#include "file/sstable/internal/shard_set_check.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/types.h"
#include "tools/problem_list.h"
#include "util/sharding/sharding.h"

namespace varotable {

namespace {

// The largest shard count accepted: ParseIndex is given kMaxShards + 1 as its limit, so the count
// may be 1 to 100000.
const int64 kMaxShards = 100000;

// A decimal number in [0, limit); -1 for anything else.
int64 ParseIndex(const std::string& text, int64 limit) {
  // At most nine digits keeps n below 10^9, so the int64 arithmetic cannot overflow; leading zeros
  // are accepted, so "007" gives 7.
  if (text.empty() || text.size() > 9) return -1;
  int64 n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n < limit ? n : -1;
}

// What one opened table says about its place in a set; an empty set_id is treated as a table that
// belongs to no set.
struct Member {
  std::string path;
  std::unique_ptr<file::SSTable> table;
  std::string set_id, policy, num_shard, shard_id;
};

}  // namespace

void VerifySet(const std::vector<std::string>& paths, TextFormat format, size_t max_problems,
               std::vector<std::string>* lines) {
  ProblemList problems(lines, max_problems);
  std::vector<Member> members;
  bool any_set = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    file::Status status;
    Member member;
    member.path = paths[i];
    // A table that cannot be opened is skipped without a problem line, and its open status is
    // dropped.
    member.table.reset(file::SSTable::Open(paths[i], file::SSTable::ON_DISK, &status));
    if (member.table == nullptr) continue;
    member.set_id = member.table->GetMetaData(file::sstable::kSSTableSetID);
    member.policy = member.table->GetMetaData(file::sstable::kShardPolicy);
    member.num_shard = member.table->GetMetaData(file::sstable::kShardTotalNum);
    member.shard_id = member.table->GetMetaData(file::sstable::kShardID);
    if (!member.set_id.empty()) any_set = true;
    members.push_back(std::move(member));
  }
  // Without any table carrying a set id, the paths are not a set and nothing is checked.
  if (!any_set || members.empty()) return;

  // The first table with a set id gives the set's items.
  const Member* first = nullptr;
  // any_set guarantees that this loop finds a table, so first is never null below; first is the
  // earliest such table in path order.
  for (size_t i = 0; i < members.size() && first == nullptr; ++i) {
    if (!members[i].set_id.empty()) first = &members[i];
  }
  // Both 0 and a parse failure (-1) fail the count <= 0 test. For example, "00012" parses to 12,
  // while "12a" and "" give -1.
  const int64 count = ParseIndex(first->num_shard, kMaxShards + 1);
  if (count <= 0) {
    problems.Add(StringPrintf("%s: shard count '%s' is not a number in [1, %lld]",
                              first->path.c_str(), first->num_shard.c_str(),
                              static_cast<long long>(kMaxShards)));
  }
  std::unique_ptr<util::ShardingPolicy> policy(
      util::ShardingPolicyRegisterer::GetInstanceByName(first->policy));
  if (policy == nullptr) {
    problems.Add(StringPrintf("%s: unknown sharding policy '%s'", first->path.c_str(),
                              first->policy.c_str()));
  } else if (count > 0) {
    // The count is given to the policy only when it is valid; when it is not, the per-shard checks
    // below stop before the policy is used.
    policy->SetShardingNumber(static_cast<uint64>(count));
  }
  // A policy planned from the data (key ranges) keeps its mapping in an
  // item of its own, which every shard must carry alike.
  const char* policy_key = policy == nullptr ? nullptr : policy->MetadataKey();
  std::string policy_item;
  if (policy_key != nullptr) {
    policy_item = first->table->GetMetaData(policy_key);
    std::string error;
    // A bad count already has its own line, so only a decode error is reported here. In either
    // case the policy is dropped, and the key placement checks are skipped for every shard.
    if (count <= 0 || !policy->DecodeMetadata(policy_item, &error)) {
      if (count > 0) {
        problems.Add(StringPrintf("%s: %s: %s", first->path.c_str(), policy_key, error.c_str()));
      }
      policy.reset();
    }
  }

  std::map<int64, std::string> seen;  // shard number -> path
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& member = members[i];
    const char* path = member.path.c_str();
    // A member from another set, or with no set id, gets only this one line; its policy, count and
    // shard id are not compared.
    if (member.set_id != first->set_id) {
      problems.Add(member.set_id.empty()
                       ? StringPrintf("%s: has no set id, not a shard of set %s", path,
                                      first->set_id.c_str())
                       : StringPrintf("%s: set id %s differs from set %s of %s", path,
                                      member.set_id.c_str(), first->set_id.c_str(),
                                      first->path.c_str()));
      continue;
    }
    if (member.policy != first->policy) {
      problems.Add(StringPrintf("%s: sharding policy '%s' differs from '%s' of %s", path,
                                member.policy.c_str(), first->policy.c_str(),
                                first->path.c_str()));
    }
    if (policy_key != nullptr && member.table->GetMetaData(policy_key) != policy_item) {
      problems.Add(StringPrintf("%s: %s differs from that of %s", path, policy_key,
                                first->path.c_str()));
    }
    if (member.num_shard != first->num_shard) {
      problems.Add(StringPrintf("%s: shard count '%s' differs from '%s' of %s", path,
                                member.num_shard.c_str(), first->num_shard.c_str(),
                                first->path.c_str()));
    }
    // When the count is invalid, no shard number can be checked, and the missing-shard pass at the
    // end returns before it runs.
    if (count <= 0) continue;
    const int64 shard = ParseIndex(member.shard_id, count);
    if (shard < 0) {
      problems.Add(StringPrintf("%s: shard id '%s' is not a number below %lld", path,
                                member.shard_id.c_str(), static_cast<long long>(count)));
      continue;
    }
    // A shard's file name (BASE-SSSSS-of-NNNNN) must say what it holds:
    // two shards swapped by name read as a whole set otherwise.
    std::string base;
    int64 name_shard, name_count;
    // Only a path that parses as a shard name is compared; other names pass. For example, a file
    // named BASE-00002-of-00004 that holds shard 1 of 4 is reported.
    if (file::sstable::ParseShardPath(member.path, &base, &name_shard, &name_count) &&
        (name_shard != shard || name_count != count)) {
      problems.Add(StringPrintf("%s: named shard %lld of %lld but holds shard %lld of %lld", path,
                                static_cast<long long>(name_shard),
                                static_cast<long long>(name_count),
                                static_cast<long long>(shard), static_cast<long long>(count)));
    }
    // The first table to claim a shard number keeps it. A later claimant is reported against that
    // path and is not scanned for misplaced keys.
    std::map<int64, std::string>::const_iterator other = seen.find(shard);
    if (other != seen.end()) {
      problems.Add(StringPrintf("%s: shard %lld is already %s", path,
                                static_cast<long long>(shard), other->second.c_str()));
      continue;
    }
    seen[shard] = member.path;
    if (policy == nullptr) continue;
    // Every key must be one the policy sends to this shard.
    int64 misplaced = 0;
    std::string first_key;
    uint64 wanted = 0;
    // The scan starts at the empty key and covers every key of the shard. Only the first misplaced
    // key and the shard it should be in are kept; the rest are only counted.
    std::unique_ptr<file::SSTable::Iterator> it(member.table->Seek(""));
    for (; !it->done(); it->Next()) {
      uint64 index = policy->ShardIndex(it->key());
      if (index != static_cast<uint64>(shard)) {
        if (misplaced == 0) {
          first_key = it->key();
          wanted = index;
        }
        ++misplaced;
      }
    }
    if (misplaced > 0) {
      problems.Add(StringPrintf("%s: key %s belongs in shard %llu, not %lld (%lld misplaced "
                                "keys in this shard)",
                                path, EncodeField(first_key, format).c_str(),
                                static_cast<unsigned long long>(wanted),
                                static_cast<long long>(shard),
                                static_cast<long long>(misplaced)));
    }
  }
  if (count <= 0) return;
  // Each shard number in [0, count) that no member claimed gets its own line.
  for (int64 shard = 0; shard < count; ++shard) {
    if (seen.find(shard) == seen.end()) {
      problems.Add(StringPrintf("shard %lld of %lld of set %s is missing",
                                static_cast<long long>(shard), static_cast<long long>(count),
                                first->set_id.c_str()));
    }
  }
}

}  // namespace varotable
