// varotable::VerifySet checks that tables read together form sound sets of
// shards, beyond what each table's own checks (tools/table_verifier.h) see:
//   - tables with a set id ("SSTableSetID") all share one set id, one
//     policy ("ShardingPolicy") and one shard count ("NumShard");
//   - the policy is registered and the count is a number in [1, 100000];
//   - every shard number ("ShardID") is a number below the count and
//     appears once, and no shard of the count is missing;
//   - a table named like a shard (BASE-SSSSS-of-NNNNN) holds that shard
//     number and count;
//   - every key of a shard is one its policy assigns to that shard.
// A set of tables none of which has a set id (plain tables read together)
// has nothing to check. Tables that cannot be opened are left to the table
// checks.
//
// Problems are lines naming the table (or the shard number); after
// max_problems a last line says how many more were found. Not thread-safe
// (the library's log level is the caller's).
#ifndef TOOLS_SET_VERIFIER_H_
#define TOOLS_SET_VERIFIER_H_

#include <string>
#include <vector>

#include "tools/text_form.h"

namespace varotable {

// Appends the set's problems to *problems; keys are shown in format.
void VerifySet(const std::vector<std::string>& paths, TextFormat format, size_t max_problems,
               std::vector<std::string>* problems);

}  // namespace varotable

#endif  // TOOLS_SET_VERIFIER_H_
