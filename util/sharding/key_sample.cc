#include "util/sharding/key_sample.h"

#include <algorithm>

#include "base/hash.h"
#include "base/logging.h"

namespace util {

namespace {

const size_t kSamplePerShard = 64;
const size_t kMinSample = 65536;
const size_t kMaxSample = 1 << 20;

}  // namespace

KeySample::KeySample(size_t limit) : limit_(limit) { CHECK(limit > 0) << "empty key sample"; }

size_t KeySample::LimitFor(uint64 shards) {
  // Compared before multiplying, so that no count overflows.
  if (shards >= kMaxSample / kSamplePerShard) return kMaxSample;
  return std::max(kMinSample, static_cast<size_t>(shards) * kSamplePerShard);
}

uint64 KeySample::Rank(const std::string& key, const std::string& value) {
  // The value takes part so that the copies of one key with different
  // values are drawn apart, as separate entries.
  return base::MurmurHash64A(value, base::Fingerprint(key));
}

void KeySample::AddRanked(uint64 rank, const std::string& key) {
  if (heap_.size() < limit_) {
    heap_.emplace_back(rank, key);
    std::push_heap(heap_.begin(), heap_.end());
    return;
  }
  // Most entries lose to the top on the rank alone; the key is compared
  // only on a tie.
  const std::pair<uint64, std::string>& top = heap_.front();
  if (rank > top.first || (rank == top.first && key >= top.second)) return;
  std::pop_heap(heap_.begin(), heap_.end());
  heap_.back().first = rank;
  heap_.back().second = key;
  std::push_heap(heap_.begin(), heap_.end());
}

std::vector<std::pair<uint64, std::string> > KeySample::TakeSorted() {
  std::vector<std::pair<uint64, std::string> > out;
  out.swap(heap_);
  std::sort_heap(out.begin(), out.end());
  return out;
}

std::vector<std::string> KeySample::TakeKeys() {
  std::vector<std::string> keys;
  keys.reserve(heap_.size());
  for (std::pair<uint64, std::string>& entry : heap_) keys.push_back(std::move(entry.second));
  std::vector<std::pair<uint64, std::string> >().swap(heap_);
  return keys;
}

std::string KeySample::Encode(uint64 rank, const std::string& key) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, rank >>= 8) out[i] = static_cast<char>(rank & 0xff);
  out += key;
  return out;
}

bool KeySample::Decode(const std::string& encoded, uint64* rank, std::string* key) {
  if (encoded.size() < 8) return false;
  uint64 r = 0;
  for (int i = 0; i < 8; ++i) r = (r << 8) | static_cast<unsigned char>(encoded[i]);
  *rank = r;
  key->assign(encoded, 8, std::string::npos);
  return true;
}

}  // namespace util
