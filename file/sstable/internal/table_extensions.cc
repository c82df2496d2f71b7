#include "file/sstable/internal/table_extensions.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/hash.h"
#include "base/logging.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/crc32c.h"

namespace file {
namespace sstable {

const char kExtensionPrefix[] = "varotable.";
const char kBlockChecksumsItem[] = "varotable.block_crc32c";
const char kKeyFilterItem[] = "varotable.key_filter";
const char kIntegrityItem[] = "varotable.integrity";
const size_t kIntegrityValueSize = 40;

namespace {
const uint64_t kFilterSeed = 0x5641524F5441424CULL;  // "VAROTABL"
const int kMaxProbes = 30;

// The bit positions of a key: probe i is (h1 + i * h2) mod bits. h1 and h2
// are below 2^32 and i below 31, so the sum never wraps a 64-bit integer and
// equals (h1 mod bits + i * (h2 mod bits)) mod bits: two remainders per
// key, then one addition and a conditional subtraction per probe.
class ProbeSequence {
 public:
  ProbeSequence(uint64_t hash, uint64_t bits, const Remainder32& remainder)
      : bits_(bits),
        bit_(remainder.Of(static_cast<uint32_t>(hash))),
        step_(remainder.Of(static_cast<uint32_t>(hash >> 32))) {}
  uint64_t bit() const { return bit_; }
  void Next() {
    bit_ += step_;
    if (bit_ >= bits_) bit_ -= bits_;
  }

 private:
  const uint64_t bits_;
  uint64_t bit_;
  const uint64_t step_;
};

}  // namespace

bool IsExtensionItem(const std::string& name) {
  return name.compare(0, sizeof(kExtensionPrefix) - 1, kExtensionPrefix) == 0;
}

uint64_t KeyFilterHash(const char* key, size_t size) {
  return base::MurmurHash64A(key, static_cast<int>(size), kFilterSeed);
}

namespace {

// The shape of the filter of keys keys: its probe count and its bytes.
void FilterShape(int bits_per_key, int64_t keys, int* probes, uint64_t* bytes) {
  // k = bits per key * ln 2 minimises the false-positive rate.
  *probes = static_cast<int>(bits_per_key * 0.69 + 0.5);
  if (*probes < 1) *probes = 1;
  if (*probes > kMaxProbes) *probes = kMaxProbes;
  uint64_t bits = static_cast<uint64_t>(keys) * bits_per_key;
  if (bits < 64) bits = 64;  // a tiny filter would have a high rate
  // The item's length is a 32-bit field: a filter past 1 GiB is cut there,
  // which raises its rate but keeps every key found.
  const uint64_t kMaxFilterBytes = uint64_t{1} << 30;
  *bytes = std::min((bits + 7) / 8, kMaxFilterBytes);
}

// Each probe of an array larger than the caches is a miss: a key's bits
// are then set this many keys after its lines were asked for. A smaller
// array is filled directly: its probes hit, and asking first would double
// the work per key.
const size_t kAhead = 8;
const uint64_t kPrefetchBytes = 4 << 20;

}  // namespace

KeyFilterBuilder::KeyFilterBuilder(int bits_per_key)
    : bits_per_key_(bits_per_key),
      probes_(0),
      key_count_(0),
      sized_keys_(-1),
      bits_(0),
      prefetch_(false) {
  static_assert(sizeof(pending_) / sizeof(pending_[0]) == kAhead, "one slot per key ahead");
}

void KeyFilterBuilder::SizeFor(int64_t keys) {
  CHECK(!sized() && key_count_ == 0 && keys >= 0) << "SizeFor before the first key, once";
  sized_keys_ = keys;
  Allocate(keys);
}

void KeyFilterBuilder::Allocate(int64_t keys) {
  uint64_t bytes;
  FilterShape(bits_per_key_, keys, &probes_, &bytes);
  bits_ = bytes * 8;
  prefetch_ = bytes > kPrefetchBytes;
  remainder_ = Remainder32(bits_);
  out_.assign(1 + bytes, '\0');
  out_[0] = static_cast<char>(probes_);
}

void KeyFilterBuilder::SetBits(uint64_t hash) {
  // Double hashing: probe i sets bit (h1 + i * h2) mod bits.
  // Copies in locals: a store through the array could otherwise alias the
  // members, which would then be loaded again for every probe.
  char* const array = &out_[1];
  const int probes = probes_;
  ProbeSequence probe(hash, bits_, remainder_);
  for (int i = 0; i < probes; ++i, probe.Next()) {
    array[probe.bit() / 8] |= static_cast<char>(1 << (probe.bit() % 8));
  }
}

void KeyFilterBuilder::AddKey(const char* key, size_t size) {
  const uint64_t hash = KeyFilterHash(key, size);
  if (!sized()) {
    hashes_.push_back(hash);
    ++key_count_;
    return;
  }
  ++key_count_;
  if (!prefetch_) {
    SetBits(hash);
    return;
  }
  // The key kAhead places back gets its bits now that its lines are near;
  // this key's lines are asked for and it takes the freed slot.
  uint64_t& slot = pending_[(key_count_ - 1) % kAhead];
  if (key_count_ > static_cast<int64_t>(kAhead)) SetBits(slot);
  slot = hash;
  const char* array = out_.data() + 1;
  ProbeSequence ahead(hash, bits_, remainder_);
  for (int i = 0; i < probes_; ++i, ahead.Next()) __builtin_prefetch(array + ahead.bit() / 8, 1);
}

std::string KeyFilterBuilder::Finish() {
  if (sized()) {
    CHECK(!out_.empty()) << "a key filter is finished once";
    CHECK_EQ(sized_keys_, key_count_) << "a filter sized for one key count was given another";
    const int64_t waiting = prefetch_ ? std::min<int64_t>(key_count_, kAhead) : 0;
    for (int64_t i = 0; i < waiting; ++i) SetBits(pending_[i]);
  } else {
    // The count is known only now: the array is filled from the hashes.
    Allocate(key_count_);
    const uint64_t* hashes = hashes_.data();
    const size_t count = hashes_.size();
    const char* array = out_.data() + 1;
    for (size_t k = 0; k < count; ++k) {
      if (prefetch_ && k + kAhead < count) {
        ProbeSequence ahead(hashes[k + kAhead], bits_, remainder_);
        for (int i = 0; i < probes_; ++i, ahead.Next()) {
          __builtin_prefetch(array + ahead.bit() / 8, 1);
        }
      }
      SetBits(hashes[k]);
    }
  }
  return std::move(out_);
}

bool KeyFilter::Parse(const std::string& value, std::string* why) {
  if (value.size() < 2) {
    *why = "key filter of " + std::to_string(value.size()) +
           " bytes has no bit array";
    return false;
  }
  const int probes = static_cast<unsigned char>(value[0]);
  if (probes < 1 || probes > kMaxProbes) {
    *why = "key filter probe count " + std::to_string(probes) + " outside 1.." +
           std::to_string(kMaxProbes);
    return false;
  }
  probes_ = probes;
  bits_ = value.substr(1);
  remainder_ = Remainder32(bits_.size() * uint64_t{8});
  return true;
}

bool KeyFilter::MayContain(const char* key, size_t size) const {
  if (probes_ == 0) return true;
  ProbeSequence probe(KeyFilterHash(key, size), bits_.size() * uint64_t{8}, remainder_);
  const char* const array = bits_.data();
  for (int i = 0; i < probes_; ++i, probe.Next()) {
    if ((array[probe.bit() / 8] & (1 << (probe.bit() % 8))) == 0) return false;
  }
  return true;
}

std::string TableIntegrity::Encode() const {
  std::string out;
  coding::AppendBigEndian32(checksums_crc, &out);
  coding::AppendBigEndian32(filter_crc, &out);
  coding::AppendBigEndian64(static_cast<uint64>(trailer.file_info_offset), &out);
  coding::AppendBigEndian32(static_cast<uint32>(trailer.data_index_count), &out);
  coding::AppendBigEndian64(static_cast<uint64>(trailer.total_uncompressed_bytes), &out);
  coding::AppendBigEndian32(static_cast<uint32>(trailer.entry_count), &out);
  coding::AppendBigEndian32(static_cast<uint32>(trailer.codec), &out);
  coding::AppendBigEndian32(crc32c::Value(out.data(), out.size()), &out);
  return out;
}

bool TableIntegrity::Decode(const std::string& value, std::string* why) {
  if (value.size() != kIntegrityValueSize) {
    *why = "integrity item of " + std::to_string(value.size()) + " bytes, not " +
           std::to_string(kIntegrityValueSize);
    return false;
  }
  const char* p = value.data();
  const size_t body = kIntegrityValueSize - 4;
  if (crc32c::Value(p, body) != coding::LoadBigEndian32(p + body)) {
    *why = "integrity item fails its own CRC";
    return false;
  }
  checksums_crc = coding::LoadBigEndian32(p);
  filter_crc = coding::LoadBigEndian32(p + 4);
  trailer.file_info_offset = static_cast<int64_t>(coding::LoadBigEndian64(p + 8));
  trailer.data_index_count = static_cast<int32_t>(coding::LoadBigEndian32(p + 16));
  trailer.total_uncompressed_bytes = static_cast<int64_t>(coding::LoadBigEndian64(p + 20));
  trailer.entry_count = static_cast<int32_t>(coding::LoadBigEndian32(p + 28));
  trailer.codec = static_cast<int32_t>(coding::LoadBigEndian32(p + 32));
  return true;
}

bool FindTableIntegrity(const std::vector<std::pair<std::string, std::string> >& items,
                        TableIntegrity* integrity, bool* sound, std::string* why) {
  for (const auto& item : items) {
    if (item.first != kIntegrityItem) continue;
    *sound = integrity->Decode(item.second, why);
    return true;
  }
  return false;
}

namespace {

const std::string* FindItem(const std::vector<std::pair<std::string, std::string> >& items,
                            const char* name) {
  for (const auto& item : items) {
    if (item.first == name) return &item.second;
  }
  return nullptr;
}

uint32_t ValueCrc(const std::string* value) {
  return value == nullptr ? 0 : crc32c::Value(value->data(), value->size());
}

}  // namespace

void LoadTableExtensions(const std::vector<std::pair<std::string, std::string> >& items,
                         int64_t block_count, TableExtensions* extensions,
                         std::vector<std::string>* problems) {
  const std::string* checksums = FindItem(items, kBlockChecksumsItem);
  const std::string* filter = FindItem(items, kKeyFilterItem);
  // With an integrity item each of the two items must be what was written;
  // without one (tables written before it existed) they are trusted.
  TableIntegrity integrity;
  bool sound = false;
  std::string why;
  const bool checked = FindTableIntegrity(items, &integrity, &sound, &why);
  bool filter_usable = true;
  if (checked && !sound) {
    // The filter cannot be shown sound; the block checksums need not be:
    // a block that does not match them is reported as damaged either way.
    problems->push_back(why + "; key filter not used");
    filter_usable = false;
  }
  if (checked && sound && integrity.checksums_crc != ValueCrc(checksums)) {
    extensions->checksums_damage =
        checksums == nullptr ? "block checksums item missing (the integrity item records one)"
                             : "block checksums item damaged (its CRC does not match the "
                               "integrity item's)";
    problems->push_back(extensions->checksums_damage + "; data blocks cannot be checked");
    checksums = nullptr;
  }
  if (checked && sound && integrity.filter_crc != ValueCrc(filter)) {
    if (filter != nullptr) {
      problems->push_back(
          "key filter damaged (its CRC does not match the integrity item's); not used");
    } else {
      problems->push_back("key filter item missing (the integrity item records one)");
    }
    filter = nullptr;
  }
  if (checksums != nullptr) {
    const std::string& value = *checksums;
    if (static_cast<int64_t>(value.size()) != block_count * 4) {
      const std::string what = "block checksums of " + std::to_string(value.size()) +
                               " bytes do not match " + std::to_string(block_count) +
                               " data blocks";
      // Checked sound, the item is as written: the index is what changed.
      if (checked && sound) {
        extensions->checksums_damage = what;
        problems->push_back(what + "; data blocks cannot be checked");
      } else {
        problems->push_back(what + ", ignored");
      }
    } else {
      extensions->checksums.resize(block_count);
      for (int64_t i = 0; i < block_count; ++i) {
        extensions->checksums[i] = coding::LoadBigEndian32(value.data() + 4 * i);
      }
    }
  }
  if (filter != nullptr && filter_usable) {
    KeyFilter parsed;
    if (parsed.Parse(*filter, &why)) {
      extensions->filter = parsed;
    } else {
      problems->push_back(why + ", ignored");
    }
  }
}

}  // namespace sstable
}  // namespace file
