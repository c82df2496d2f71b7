// The two optional items this library adds to a table's file info, written
// as ordinary user items after the reserved ones (so any reader of the
// format still reads the table), under the prefix kExtensionPrefix that the
// library's metadata views hide. Byte layouts: FORMAT_EXTENSIONS.md beside
// this directory.
//
// - kBlockChecksumsItem: the CRC-32C of every data block's on-disk bytes,
//   4 bytes big-endian each, in index order.
// - kKeyFilterItem: a Bloom filter over the table's keys (KeyFilter).
// - kIntegrityItem: the CRC-32C of each of the two items above and the
//   trailer's counts and sizes as the writer wrote them, closed by a CRC of
//   its own (TableIntegrity). Written after the other two whenever a table
//   has either; it lets a reader tell a damaged filter, checksum item or
//   trailer from a sound one.
//
// KeyFilterBuilder collects keys while a table is written; KeyFilter answers
// whether a key may be in the table. The filter's size depends on the key
// count: a builder told the count before the first key (SizeFor) sets the
// bits as keys arrive and holds only the bit array (bits_per_key / 8 bytes
// per key); one that is not keeps the 8-byte hash of every key until Finish.
// Both give the same bytes for the same keys. Thread safety: a builder is
// used by one thread; a parsed KeyFilter and TableExtensions are read-only
// and safe from many threads.
#ifndef FILE_SSTABLE_INTERNAL_TABLE_EXTENSIONS_H_
#define FILE_SSTABLE_INTERNAL_TABLE_EXTENSIONS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "file/sstable/internal/mapped_vector.h"

namespace file {
namespace sstable {

extern const char kExtensionPrefix[];     // "varotable."
extern const char kBlockChecksumsItem[];  // "varotable.block_crc32c"
extern const char kKeyFilterItem[];       // "varotable.key_filter"
extern const char kIntegrityItem[];       // "varotable.integrity"

// Whether a file info item name belongs to the library (hidden from views).
bool IsExtensionItem(const std::string& name);

// The 64-bit hash the filter is built on (MurmurHash64A, fixed seed).
uint64_t KeyFilterHash(const char* key, size_t size);

// The remainders of 32-bit numbers by a fixed divisor d, without a
// division: for d below 2^32, a mod d = ((M * a mod 2^64) * d) >> 64 with
// M = floor((2^64 - 1) / d) + 1, exact for every 32-bit a (Lemire, Kaser
// and Kurz, "Faster Remainder by Direct Computation", 2019). A divisor of
// 2^32 or more leaves every 32-bit number as it is.
class Remainder32 {
 public:
  // d of 1 or more.
  explicit Remainder32(uint64_t d = 1)
      : d_(d),
        wide_(d >= (uint64_t{1} << 32)),
        magic_(wide_ ? 0 : ~uint64_t{0} / d + 1) {}  // 0 for d = 1, which is right
  uint64_t Of(uint32_t a) const {
    if (wide_) return a;
    const uint64_t low = magic_ * a;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(low) * d_) >> 64);
  }

 private:
  uint64_t d_;
  bool wide_;
  uint64_t magic_;
};

class KeyFilterBuilder {
 public:
  // bits_per_key of 1 or more.
  explicit KeyFilterBuilder(int bits_per_key);
  // Sizes the filter for exactly keys keys (0 or more); call before the
  // first AddKey, at most once. Finish then requires that many keys (a
  // fatal check: check key_count() first).
  void SizeFor(int64_t keys);
  bool sized() const { return sized_keys_ >= 0; }
  // The keys SizeFor announced, or -1.
  int64_t sized_keys() const { return sized_keys_; }
  void AddKey(const char* key, size_t size);
  int64_t key_count() const { return key_count_; }
  // The item's value: the probe count byte, then the bit array. Call once.
  std::string Finish();

 private:
  // Makes out_ the empty filter of keys keys.
  void Allocate(int64_t keys);
  // Sets the bits of one key's hash in out_.
  void SetBits(uint64_t hash);

  int bits_per_key_;
  int probes_;
  int64_t key_count_;
  int64_t sized_keys_;  // -1: not sized
  // Unsized: every key's hash, grown in place (millions of hashes are never
  // copied to a larger array).
  MappedVector<uint64_t> hashes_;
  // Sized: the value being filled, and, for an array too large for the
  // caches, the hashes of the last few keys, whose bits are set once their
  // cache lines have been fetched.
  std::string out_;
  uint64_t bits_;
  bool prefetch_;
  Remainder32 remainder_;
  uint64_t pending_[8];
};

class KeyFilter {
 public:
  KeyFilter() : probes_(0) {}
  // Takes the item's value; false with the reason in *why for a filter of
  // impossible shape (no bit array, a probe count outside 1..30).
  bool Parse(const std::string& value, std::string* why);
  bool empty() const { return probes_ == 0; }
  // false only when the key is certainly not in the table; true when no
  // filter is loaded.
  bool MayContain(const char* key, size_t size) const;

 private:
  int probes_;
  std::string bits_;
  Remainder32 remainder_;  // by the number of bits
};

// The trailer fields a table's integrity item repeats: those the writer
// knows when it writes the file info.
struct TrailerFacts {
  TrailerFacts()
      : file_info_offset(0), data_index_count(0), total_uncompressed_bytes(0),
        entry_count(0), codec(0) {}

  int64_t file_info_offset;
  int32_t data_index_count;
  int64_t total_uncompressed_bytes;
  int32_t entry_count;
  int32_t codec;
};

// The integrity item: CRC-32C of the block checksums item's value and of the
// key filter item's value (each of no bytes, 0, when the table has no such
// item), the trailer facts, and a CRC-32C of all that.
struct TableIntegrity {
  TableIntegrity() : checksums_crc(0), filter_crc(0) {}

  // The item's value (kIntegrityValueSize bytes).
  std::string Encode() const;
  // false, with the reason in *why, for a value of another length or whose
  // own CRC does not match (a damaged item: nothing in it can be trusted).
  bool Decode(const std::string& value, std::string* why);

  uint32_t checksums_crc;
  uint32_t filter_crc;
  TrailerFacts trailer;
};

extern const size_t kIntegrityValueSize;  // 40

// The integrity item of a file info's user items: false when there is none;
// else true with *sound telling whether it decodes (the reason in *why when
// it does not).
bool FindTableIntegrity(const std::vector<std::pair<std::string, std::string> >& items,
                        TableIntegrity* integrity, bool* sound, std::string* why);

// Both items of one table as readers keep them; each is absent when the
// table has none or it cannot be trusted.
struct TableExtensions {
  std::vector<uint32_t> checksums;  // empty: no checksums
  KeyFilter filter;
  // Set when the table's integrity item says the block checksums item is
  // not what was written (changed, cut or gone): the blocks cannot be
  // checked, so readers that check them report every block as damaged,
  // with this reason.
  std::string checksums_damage;
};

// Picks the items out of a file info's user items for a table of block_count
// data blocks, checking the block checksums and key filter against the
// integrity item when the table has one (tables without it are trusted). A
// damaged item is left out and described in *problems (one line each; empty
// when all is well); a filter that fails its check is left out, and block
// checksums that fail theirs set checksums_damage.
void LoadTableExtensions(const std::vector<std::pair<std::string, std::string> >& items,
                         int64_t block_count, TableExtensions* extensions,
                         std::vector<std::string>* problems);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_TABLE_EXTENSIONS_H_
