/*
 * Checks the hash functions against fixed expected values and against a byte-at-a-time
 * MurmurHash64A written here, then checks the hex text forms and their round trip through
 * StringToFingerprint. The reference shares neither Load64 nor the tail switch with hash.cc.
 * Comparing against it over every length and alignment therefore tests block loading, tail
 * handling and byte signedness independently.
 */
#include "base/hash.h"

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

// MurmurHash64A written straight from its definition, one byte at a time, to
// check the block-reading version over every length and alignment.
uint64 ReferenceMurmur64A(const std::string& s, uint64 seed) {
  const uint64 m = 0xc6a4a7935bd1e995ULL;
  const size_t len = s.size();
  uint64 h = seed ^ (static_cast<uint64>(len) * m);
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64 k = 0;
    // Reading j from 7 down while shifting left puts s[i] in the lowest byte, the same order
    // Load64 gives on any machine.
    for (int j = 7; j >= 0; --j) k = (k << 8) | static_cast<unsigned char>(s[i + j]);
    k *= m;
    k ^= k >> 47;
    k *= m;
    h ^= k;
    h *= m;
  }
  // The multiply runs only when a tail byte exists, matching the switch having no case 0.
  if (i < len) {
    for (size_t j = 0; i + j < len; ++j) {
      h ^= static_cast<uint64>(static_cast<unsigned char>(s[i + j])) << (8 * j);
    }
    h *= m;
  }
  h ^= h >> 47;
  h *= m;
  h ^= h >> 47;
  return h;
}

TEST(FingerprintTest, PublishedValues) {
  // The empty string still runs the final mixing, so its value comes from the seed and the length
  // term alone.
  EXPECT_EQ(0x99a8839e1b64d270ULL, Fingerprint(""));
  EXPECT_EQ("99a8839e1b64d270", FingerprintToString(Fingerprint("")));
  EXPECT_EQ(0x8b519f0003f6a3efULL, Fingerprint("abc"));
  EXPECT_EQ("8B519F0003F6A3EF", FingerprintToUpperString(Fingerprint("abc")));
  // Eight bytes is one full block with an empty tail, and nine adds a one-byte tail, so these two
  // values pin the block boundary.
  EXPECT_EQ(0x2d66ab5be7323a86ULL, Fingerprint("abcdefgh"));
  EXPECT_EQ(0xb0a471126601a09aULL, Fingerprint("abcdefghi"));
  EXPECT_EQ(0xed5875ebu, Fingerprint32("abc"));
  EXPECT_EQ(0xed5875ebu, Fingerprint32("abc", 3));
  EXPECT_EQ(Fingerprint("abc"), Fingerprint("abc", 3));
  // The literal seed pins kFingerPrintSeed, so any change to the constant fails here.
  EXPECT_EQ(Fingerprint("abc"), MurmurHash64A(std::string("abc"), 19820125));
}

TEST(FingerprintTest, MatchesReferenceOverLengthsAndAlignments) {
  std::string buf;
  // Values step by 37 and wrap, so both bytes below 0x80 and bytes at or above it appear: i = 0
  // gives 0x80 and i = 4 gives 20.
  for (int i = 0; i < 64 + 8; ++i) buf.push_back(static_cast<char>(i * 37 + 0x80));
  // Offsets 0 to 7 start the range at every position within an 8-byte word, and lengths run from 0
  // to the buffer end, covering every tail size many times.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len = 0; offset + len <= buf.size(); ++len) {
      std::string s = buf.substr(offset, len);
      ASSERT_EQ(ReferenceMurmur64A(s, kFingerPrintSeed),
                Fingerprint(buf.data() + offset, static_cast<int>(len)))
          << "offset " << offset << " len " << len;
    }
  }
}

TEST(FingerprintTest, HighBytesInTailAreUnsigned) {
  // A signed reading of 0xff would set every upper bit of h.
  EXPECT_EQ(ReferenceMurmur64A("\xff", kFingerPrintSeed), Fingerprint("\xff"));
  EXPECT_EQ(ReferenceMurmur64A("abcdefgh\x80\xfe", kFingerPrintSeed),
            Fingerprint("abcdefgh\x80\xfe"));
  // 0x7f and 0xff differ only in the top bit, and their hashes must differ too.
  EXPECT_NE(Fingerprint("\x7f"), Fingerprint("\xff"));
}

TEST(FingerprintTest, NegativeLengthReadsNothing) {
  // No byte is read: the null pointer would fault otherwise.
  EXPECT_EQ(Fingerprint(NULL, -5), Fingerprint("abc", -5));
  EXPECT_EQ(MurmurHash32A(NULL, -1, 1), MurmurHash32A("x", -1, 1));
}

TEST(FingerprintTest, TextForms) {
  EXPECT_EQ("0000000000000001", FingerprintToString(1));
  EXPECT_EQ("ffffffffffffffff", FingerprintToString(~0ULL));
  // Starting from a non-empty string shows that the output replaces the old contents rather than
  // appending to them.
  std::string s = "previous";
  FingerprintToUpperString(0xabcdef, &s);
  EXPECT_EQ("0000000000ABCDEF", s);
  FingerprintToString(0xabcdef, &s);
  EXPECT_EQ("0000000000abcdef", s);

  EXPECT_EQ(255u, StringToFingerprint("ff"));
  EXPECT_EQ(16u, StringToFingerprint("0x10"));
  EXPECT_EQ(16u, StringToFingerprint("  0X10zz"));
  EXPECT_EQ(0u, StringToFingerprint("zz"));
  EXPECT_EQ(0u, StringToFingerprint(""));
  // Seventeen digits overflow 64 bits and saturate, while "-1" negates 1 modulo 2^64; both give
  // all ones.
  EXPECT_EQ(~0ULL, StringToFingerprint("1ffffffffffffffff"));
  EXPECT_EQ(~0ULL, StringToFingerprint("-1"));
  // The upper-case round trip works because strtoull in base 16 accepts both digit cases.
  for (const char* key : {"", "abc", "abcdefghi", "\xff\xfe"}) {
    const uint64 fp = Fingerprint(key);
    EXPECT_EQ(fp, StringToFingerprint(FingerprintToString(fp)));
    EXPECT_EQ(fp, StringToFingerprint(FingerprintToUpperString(fp)));
  }
}

TEST(HashTest, OtherFunctionsMatchPublishedVectors) {
  // With seed 0 and no bytes, every step keeps h1 at 0: XOR with len 0, shifts of 0 and multiplies
  // of 0.
  EXPECT_EQ(0u, MurmurHash3_32("", 0, 0));
  EXPECT_EQ(0x514e28b7u, MurmurHash3_32("", 0, 1));
  EXPECT_EQ(0x2e4ff723u,
            MurmurHash3_32(std::string("The quick brown fox jumps over the lazy dog"), 0));
  EXPECT_EQ(0x811c9dc5u, FNV32(""));
  EXPECT_EQ(0x050c5d7eu, FNV32("a"));
  EXPECT_EQ(0xcbf29ce484222325ULL, FNV64(""));
  EXPECT_EQ(0xaf63bd4c8601b7beULL, FNV64("a"));
}

}  // namespace
}  // namespace base
