#include "util/sharding/key_range_sharding.h"

#include <algorithm>

#include "base/logging.h"

namespace util {

const char kShardKeyRangesKey[] = "ShardKeyRanges";

namespace {

const char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

KeyRangeSharding::KeyRangeSharding() { sharding_number_ = kShardingAllOnes; }

KeyRangeSharding::~KeyRangeSharding() {}

uint64 KeyRangeSharding::Shard(const std::string& key) const {
  return static_cast<uint64>(std::upper_bound(boundaries_.begin(), boundaries_.end(), key) -
                             boundaries_.begin());
}

std::string KeyRangeSharding::EncodeMetadata() const {
  std::string out;
  for (size_t i = 0; i < boundaries_.size(); ++i) {
    if (i > 0) out += ',';
    for (unsigned char c : boundaries_[i]) {
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
  }
  return out;
}

bool KeyRangeSharding::DecodeMetadata(const std::string& value, std::string* error) {
  // Every boundary after the first costs a comma: a count beyond the text's
  // length cannot be right, and is refused before anything is allocated.
  if (sharding_number_ == 0 || sharding_number_ - 1 > value.size() + 1) {
    *error = "key ranges do not fit " + std::to_string(sharding_number_) + " shards";
    return false;
  }
  const size_t count = static_cast<size_t>(sharding_number_ - 1);
  std::vector<std::string> bounds;
  if (count > 0) {
    bounds.resize(1);
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == ',') {
        bounds.emplace_back();
        continue;
      }
      const int high = HexValue(value[i]);
      const int low = i + 1 < value.size() ? HexValue(value[i + 1]) : -1;
      if (high < 0 || low < 0) {
        *error = "key ranges hold a byte that is not two hexadecimal digits at offset " +
                 std::to_string(i);
        return false;
      }
      bounds.back() += static_cast<char>(high * 16 + low);
      ++i;
    }
  } else if (!value.empty()) {
    *error = "key ranges given for a single shard";
    return false;
  }
  if (bounds.size() != count) {
    *error = "key ranges hold " + std::to_string(bounds.size()) + " boundaries, not " +
             std::to_string(count) + " for " + std::to_string(sharding_number_) + " shards";
    return false;
  }
  for (size_t i = 1; i < bounds.size(); ++i) {
    if (bounds[i] < bounds[i - 1]) {
      *error = "key range boundary " + std::to_string(i) + " is below the one before it";
      return false;
    }
  }
  boundaries_.swap(bounds);
  return true;
}

void KeyRangeSharding::SetBoundaries(const std::vector<std::string>& boundaries) {
  CHECK(sharding_number_ >= 1 && boundaries.size() == sharding_number_ - 1)
      << boundaries.size() << " boundaries for " << sharding_number_ << " shards";
  CHECK(std::is_sorted(boundaries.begin(), boundaries.end())) << "boundaries out of order";
  boundaries_ = boundaries;
}

void KeyRangeSharding::ChooseBoundaries(std::vector<std::string>* sample) {
  CHECK(sharding_number_ >= 1 && sharding_number_ <= (1u << 31))
      << "shard count " << sharding_number_;
  const size_t n = static_cast<size_t>(sharding_number_);
  std::vector<std::string> bounds(n - 1);
  std::sort(sample->begin(), sample->end());
  // The distinct keys and the rank of each one's first copy.
  std::vector<size_t> first_rank;
  for (size_t i = 0; i < sample->size(); ++i) {
    if (i == 0 || (*sample)[i] != (*sample)[i - 1]) first_rank.push_back(i);
  }
  const size_t distinct = first_rank.size();
  if (distinct == 0) {
    // Nothing to go by: every boundary stays "".
  } else if (distinct < n) {
    // One distinct key per shard from the top; the lower shards are empty
    // (their boundaries "", below or equal to every key).
    for (size_t j = 1; j < distinct; ++j) bounds[n - 1 - distinct + j] = (*sample)[first_rank[j]];
  } else {
    const uint64 total = sample->size();
    size_t previous = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
      // The distinct key whose first rank is nearest the even cut.
      const uint64 target = (i + 1) * total / n;
      size_t j = std::upper_bound(first_rank.begin(), first_rank.end(), target) -
                 first_rank.begin() - 1;
      if (j + 1 < distinct && first_rank[j + 1] - target < target - first_rank[j]) ++j;
      // Strictly above the previous boundary, with a distinct key left for
      // every boundary still to come.
      j = std::max(j, previous + 1);
      j = std::min(j, distinct - (n - 1 - i));
      bounds[i] = (*sample)[first_rank[j]];
      previous = j;
    }
  }
  boundaries_.swap(bounds);
}

REGISTER_CLASS(ShardingPolicy, KeyRangeSharding);

}  // namespace util
