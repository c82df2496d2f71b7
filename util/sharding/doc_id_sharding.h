// util::DocIDSharding, registered as "DocIDSharding": keys are document ids
// written in hexadecimal (typically 16-digit fingerprints); a key goes to
// its id modulo the shard count.
//
//   Shard(string key) = StringToFingerprint(key) % n
//   Shard(uint64 key) = key % n
//
// StringToFingerprint (base/hash.h) reads like strtoul in base 16: leading
// blanks, a sign and "0x" are accepted, reading stops at the first non-hex
// character, no digits give 0 and overflow gives all ones. Results are
// below n; a count of 0 gives 0. Same placement as SerowWordIDSharding.
#ifndef UTIL_SHARDING_DOC_ID_SHARDING_H_
#define UTIL_SHARDING_DOC_ID_SHARDING_H_

#include <string>

#include "util/sharding/sharding.h"

namespace util {

class DocIDSharding : public ShardingPolicy {
 public:
  DocIDSharding();
  virtual ~DocIDSharding();

  uint64 Shard(const std::string& key) const override;
  uint64 Shard(uint64 key) const override;

 private:
  DISALLOW_COPY_AND_ASSIGN(DocIDSharding);
};

}  // namespace util

#endif  // UTIL_SHARDING_DOC_ID_SHARDING_H_
