/*
 * Implements printf-style formatting into std::string, decimal and big-endian integer conversions,
 * splitting, ASCII trimming, prefix and suffix tests, and substring replacement. StringPrintf,
 * SStringPrintf and StringAppendF all pass their arguments to StringAppendV. StringAppendV formats
 * into a stack buffer first and, when that is too small, into a heap buffer sized from what
 * vsnprintf reports. The two split functions share SplitStringImpl, which in trim mode runs
 * TrimWhitespaceASCII on each piece in place.
 */
#include "base/string_util.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/logging.h"

// The trailing 0 ends the table so that it can be passed as a C string to find_first_not_of and
// find_last_not_of; the 0 is not part of the set.
const char kWhitespaceASCII[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0};

namespace base {

int StrnCaseCmp(const char* s1, const char* s2, size_t count) {
  // strncasecmp ignores ASCII case and stops after count bytes or at the first NUL in either
  // string.
  return strncasecmp(s1, s2, count);
}

}  // namespace base

namespace {

// Largest buffer the formatter will try; longer output is refused.
const int kMaxFormattedSize = 32 * 1024 * 1024;

// Only 'A' to 'Z' change, whatever the C locale, unlike the tolower used in EndsWith.
inline char ToLowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Decimal digits of magnitude, with a '-' in front when negative.
std::string UnsignedToString(uint64 magnitude, bool negative) {
  // The largest 64-bit value has 20 digits, so 24 bytes hold the digits plus a sign.
  char buf[24];
  char* end = buf + sizeof(buf);
  char* p = end;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  return std::string(p, end - p);
}

std::string SignedToString(int64 value) {
  // The magnitude is taken in unsigned arithmetic so INT64_MIN is exact.
  uint64 magnitude = static_cast<uint64>(value);
  // Negating in unsigned arithmetic wraps to the absolute value: -42 becomes 2^64-42, and 0 minus
  // that is 42. For INT64_MIN the pattern 2^63 stays 2^63, which is its magnitude.
  if (value < 0) magnitude = 0 - magnitude;
  return UnsignedToString(magnitude, value < 0);
}

void SplitStringImpl(const std::string& str, char s, bool trim,
                     std::vector<std::string>* r) {
  size_t last = 0;
  const size_t c = str.size();
  // i runs up to c inclusive, so the text after the last separator, even when empty, becomes a
  // piece. That is why n separators give n + 1 pieces: ",a" gives "" at i=0 and "a" at i=2.
  for (size_t i = 0; i <= c; ++i) {
    if (i == c || str[i] == s) {
      // When two separators are adjacent, i - last is 0 and the piece is empty.
      std::string piece(str, last, i - last);
      // The piece is trimmed in place, which TrimWhitespaceASCII allows because it builds its
      // substring before assigning to the output.
      if (trim) TrimWhitespaceASCII(piece, TRIM_ALL, &piece);
      r->push_back(piece);
      last = i + 1;
    }
  }
}

}  // namespace

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  // Most texts fit the stack buffer; formatting there first also keeps an
  // argument that aliases *dst intact until the append.
  char stack_buf[1024];
  va_list ap_copy;
  // vsnprintf consumes the va_list it is given, so each attempt formats from a fresh copy and ap
  // stays usable for the retries below.
  va_copy(ap_copy, ap);
  // errno is cleared so that a -1 result can be classified below; a stale value left from earlier
  // would be taken for a format error.
  errno = 0;
  int result = vsnprintf(stack_buf, sizeof(stack_buf), format, ap_copy);
  va_end(ap_copy);
  // vsnprintf returns the length it needed, not counting the terminator. A result equal to the
  // buffer size means the last character was dropped for the NUL, so only results up to 1023 fit
  // here.
  if (result >= 0 && result < static_cast<int>(sizeof(stack_buf))) {
    dst->append(stack_buf, result);
    return;
  }

  int mem_length = sizeof(stack_buf);
  std::string mem_buf;
  while (true) {
    if (result < 0) {
      // Old C libraries return -1 when the buffer is too small; any errno
      // but EOVERFLOW means the format itself is bad.
      if (errno != 0 && errno != EOVERFLOW) {
        LOG(WARNING) << "Unable to printf the requested string due to error.";
        return;
      }
      // The C library gave no length, so the buffer is doubled on each failed attempt until the
      // text fits or the cap is passed.
      mem_length *= 2;
    } else {
      // A non-negative result is the exact length needed, so one more byte for the terminator lets
      // the next attempt succeed.
      mem_length = result + 1;
    }
    // A result of 32 MiB - 1 gives a buffer of exactly 32 MiB, which is still allowed; anything
    // longer returns with dst unchanged.
    if (mem_length > kMaxFormattedSize) {
      LOG(WARNING) << "Unable to printf the requested string due to size.";
      return;
    }
    // resize gives contiguous writable storage of mem_length bytes, so &mem_buf[0] can serve as
    // the output buffer.
    mem_buf.resize(mem_length);
    va_copy(ap_copy, ap);
    result = vsnprintf(&mem_buf[0], mem_length, format, ap_copy);
    va_end(ap_copy);
    // The loop ends only on success here or at one of the two warning returns above.
    if (result >= 0 && result < mem_length) {
      dst->append(mem_buf.data(), result);
      return;
    }
  }
}

std::string StringPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result;
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

const std::string& SStringPrintf(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  dst->clear();
  StringAppendV(dst, format, ap);
  va_end(ap);
  // Returning *dst by reference lets the call be used directly inside an expression.
  return *dst;
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

std::string IntToString(int value) { return SignedToString(value); }
std::string Int64ToString(int64 value) { return SignedToString(value); }
std::string Uint64ToString(uint64 value) { return UnsignedToString(value, false); }

bool StringToInt(const std::string& input, int* output) {
  errno = 0;
  char* endptr = NULL;
  // strtol skips leading white space, takes an optional sign and decimal digits, and leaves endptr
  // at the first byte it did not use. It sets ERANGE when the value overflows long.
  long value = strtol(input.c_str(), &endptr, 10);  // NOLINT: strtol's type
  // long can be wider than int, so values outside int range are clamped and flagged here. For
  // example, "2147483648" stores INT_MAX and fails.
  if (value > INT_MAX) {
    value = INT_MAX;
    errno = ERANGE;
  } else if (value < INT_MIN) {
    value = INT_MIN;
    errno = ERANGE;
  }
  *output = static_cast<int>(value);
  // Each condition rejects one kind of input. errno catches range errors, and the emptiness test
  // rejects "". The endptr test rejects trailing text and embedded NULs: for "12\0" "3", strtol
  // stops at index 2 of 4. The isspace test rejects the leading white space that strtol would have
  // skipped.
  return errno == 0 && !input.empty() &&
         endptr == input.c_str() + input.size() &&
         !isspace(static_cast<unsigned char>(input[0]));
}

std::string IntToBytes(int value) {
  // The value is converted to uint32 first so the right shifts act on the bit pattern. For
  // example, -2 becomes 0xFFFFFFFE and then the bytes ff ff ff fe.
  const uint32 v = static_cast<uint32>(value);
  char buf[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 8), static_cast<char>(v)};
  return std::string(buf, 4);
}

int BytesToInt(const char** buffer) {
  // Bytes are read as unsigned char so that a byte of 0x80 or more is not sign-extended before
  // shifting.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*buffer);
  const uint32 v = (static_cast<uint32>(p[0]) << 24) | (static_cast<uint32>(p[1]) << 16) |
                   (static_cast<uint32>(p[2]) << 8) | static_cast<uint32>(p[3]);
  *buffer += 4;
  return static_cast<int>(v);
}

std::string Int64ToBytes(int64 value) {
  const uint64 v = static_cast<uint64>(value);
  char buf[8];
  // Byte i takes bits 56-8i and up, so byte 0 holds the most significant byte.
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>(v >> (56 - 8 * i));
  return std::string(buf, 8);
}

int64 BytesToInt64(const char** buffer) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*buffer);
  uint64 v = 0;
  // Each step shifts in the next byte, so the first byte read ends up as the most significant.
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  *buffer += 8;
  return static_cast<int64>(v);
}

void SplitString(const std::string& str, char s, std::vector<std::string>* r) {
  SplitStringImpl(str, s, true, r);
}

void SplitStringDontTrim(const std::string& str, char s, std::vector<std::string>* r) {
  SplitStringImpl(str, s, false, r);
}

TrimPositions TrimWhitespaceASCII(const std::string& input, TrimPositions positions,
                                  std::string* output) {
  if (input.empty()) {
    output->clear();
    return TRIM_NONE;
  }
  // input is not empty here, so size() - 1 cannot wrap.
  const size_t last_char = input.size() - 1;
  // When a side is not requested, its boundary stays at the first or last character, so nothing is
  // dropped there.
  const size_t first_good =
      (positions & TRIM_LEADING) ? input.find_first_not_of(kWhitespaceASCII) : 0;
  const size_t last_good =
      (positions & TRIM_TRAILING) ? input.find_last_not_of(kWhitespaceASCII) : last_char;
  // Only an input made entirely of white space makes a requested search return npos. The function
  // then returns positions unchanged, so "   " with TRIM_LEADING returns TRIM_LEADING.
  if (first_good == std::string::npos || last_good == std::string::npos) {
    output->clear();
    return positions;
  }
  // For "  ab " with TRIM_ALL, first_good is 2, last_good is 3 and last_char is 4. Both bits are
  // set, and the output is "ab".
  const int result = (first_good == 0 ? TRIM_NONE : TRIM_LEADING) |
                     (last_good == last_char ? TRIM_NONE : TRIM_TRAILING);
  // substr first: output may be &input.
  *output = input.substr(first_good, last_good - first_good + 1);
  return static_cast<TrimPositions>(result);
}

TrimPositions TrimWhitespace(const std::string& input, TrimPositions positions,
                             std::string* output) {
  return TrimWhitespaceASCII(input, positions, output);
}

bool StartsWithASCII(const std::string& str, const std::string& search,
                     bool case_sensitive) {
  if (search.size() > str.size()) return false;
  // compare(0, n, search) compares exactly n bytes, so embedded NULs count like any other byte.
  if (case_sensitive) return str.compare(0, search.size(), search) == 0;
  // Byte by byte over the whole length, so an embedded NUL does not end the
  // comparison early as it would in strncasecmp.
  for (size_t i = 0; i < search.size(); ++i) {
    if (ToLowerASCII(str[i]) != ToLowerASCII(search[i])) return false;
  }
  return true;
}

bool EndsWith(const std::string& str, const std::string& search, bool case_sensitive) {
  if (search.size() > str.size()) return false;
  const size_t offset = str.size() - search.size();
  if (case_sensitive) return str.compare(offset, search.size(), search) == 0;
  for (size_t i = 0; i < search.size(); ++i) {
    // tolower follows the current C locale. The unsigned char cast keeps a byte of 0x80 or more
    // from reaching it as a negative value.
    if (tolower(static_cast<unsigned char>(str[offset + i])) !=
        tolower(static_cast<unsigned char>(search[i]))) {
      return false;
    }
  }
  return true;
}

bool LowerCaseEqualsASCII(const std::string& a, const char* b) {
  const size_t b_len = strlen(b);
  if (a.size() != b_len) return false;
  for (size_t i = 0; i < b_len; ++i) {
    // Only a is lowered and b is compared as given, so an upper-case letter in b never matches.
    if (ToLowerASCII(a[i]) != b[i]) return false;
  }
  return true;
}

void ReplaceSubstringsAfterOffset(std::string* str, size_t start_offset,
                                  const std::string& find_this,
                                  const std::string& replace_with) {
  // The offset test comes before the CHECK, so an empty str or an offset at or past the end
  // returns even when find_this is empty.
  if (start_offset == std::string::npos || start_offset >= str->size()) return;
  CHECK(!find_this.empty());
  if (find_this.empty()) return;  // Only reached when an assert handler returns.

  size_t offs = str->find(find_this, start_offset);
  if (offs == std::string::npos) return;
  // One pass into a new string: linear in the input, and the inserted text
  // is never searched, as the left-to-right in-place replacement would do.
  std::string result(*str, 0, offs);
  size_t copied = offs;
  while (offs != std::string::npos) {
    // The gap before the match is copied, then the replacement. The next search starts after the
    // match, so matches never overlap: "aaaa" with "aa" matches at 0 and 2 only.
    result.append(*str, copied, offs - copied);
    result.append(replace_with);
    copied = offs + find_this.size();
    offs = str->find(find_this, copied);
  }
  // Copies the tail after the last match.
  result.append(*str, copied, std::string::npos);
  // swap hands the new contents to *str without copying them.
  str->swap(result);
}
