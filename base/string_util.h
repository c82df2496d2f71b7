// String, number and byte helpers used across the library.
//
// Plain stateless functions over std::string of bytes with ASCII rules for
// letters and white space; all are safe to call from any thread. Functions
// at global scope except base::StrnCaseCmp.
#ifndef BASE_STRING_UTIL_H_
#define BASE_STRING_UTIL_H_

#include <stdarg.h>
#include <stddef.h>

#include <string>
#include <vector>

#include "base/basictypes.h"

namespace base {

// The C library's strncasecmp.
int StrnCaseCmp(const char* s1, const char* s2, size_t count);

}  // namespace base

// Tab, line feed, vertical tab, form feed, carriage return and blank: the set
// that trimming and splitting remove.
extern const char kWhitespaceASCII[];

// ---- Formatted printing -------------------------------------------------
//
// printf-style formatting into strings. Output longer than 32 MiB, or a
// format the C library rejects, appends nothing and logs one WARNING line
// ("Unable to printf the requested string due to size." or "... due to
// error.").

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Clears *dst, appends the formatted text and returns *dst.
const std::string& SStringPrintf(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void StringAppendF(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The common worker; ap is not consumed (each attempt formats from a copy).
void StringAppendV(std::string* dst, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

// ---- Integers as text -----------------------------------------------------

// Decimal digits with a leading '-' for negative values; no padding, no '+'.
std::string IntToString(int value);
std::string Int64ToString(int64 value);
std::string Uint64ToString(uint64 value);

// Strict decimal parse into 32 bits. Returns true only when the whole input
// is an optionally signed decimal number within range with no leading or
// trailing white space. *output always receives the (possibly partial, or
// clamped to INT_MIN/INT_MAX) value, also when false is returned.
bool StringToInt(const std::string& input, int* output);

// ---- Integers as big-endian bytes ------------------------------------------

// The 4 bytes of value, most significant first (two's complement).
std::string IntToBytes(int value);
// Reads 4 bytes at *buffer as a big-endian value and advances *buffer by 4.
// The caller guarantees that 4 bytes are readable.
int BytesToInt(const char** buffer);
// The same with 8 bytes.
std::string Int64ToBytes(int64 value);
int64 BytesToInt64(const char** buffer);

// ---- Splitting and trimming -------------------------------------------------

enum TrimPositions {
  TRIM_NONE = 0,
  TRIM_LEADING = 1 << 0,
  TRIM_TRAILING = 1 << 1,
  TRIM_ALL = TRIM_LEADING | TRIM_TRAILING
};

// Appends to *r (not cleared) the pieces of str between occurrences of s,
// each trimmed of kWhitespaceASCII at both ends. Always appends one piece more
// than there are separators: "" gives one empty piece, ",a," gives "", "a", "".
void SplitString(const std::string& str, char s, std::vector<std::string>* r);
// The same without trimming the pieces.
void SplitStringDontTrim(const std::string& str, char s, std::vector<std::string>* r);

// Drops kWhitespaceASCII characters from the sides named by positions and
// stores the rest in *output (which may be &input). Returns the sides where
// something was dropped; for an input of white space only, *output is cleared
// and positions is returned as given; for an empty input, TRIM_NONE.
TrimPositions TrimWhitespaceASCII(const std::string& input, TrimPositions positions,
                                  std::string* output);
TrimPositions TrimWhitespace(const std::string& input, TrimPositions positions,
                             std::string* output);

// ---- Comparisons ----------------------------------------------------------------

// Whether str begins with search; case-insensitively under ASCII rules when
// case_sensitive is false. An empty search always matches.
bool StartsWithASCII(const std::string& str, const std::string& search,
                     bool case_sensitive);
// Whether str ends with search; same rules.
bool EndsWith(const std::string& str, const std::string& search, bool case_sensitive);
// Whether a, ASCII lower-cased, equals b (given in lower case) over equal lengths.
bool LowerCaseEqualsASCII(const std::string& a, const char* b);

// ---- Replacement --------------------------------------------------------------

// Replaces every occurrence of find_this at or after start_offset with
// replace_with, left to right; inserted text is never searched again. Does
// nothing when start_offset is npos or not less than str->size(). An empty
// find_this is a fatal check (when that check returns, nothing is replaced).
void ReplaceSubstringsAfterOffset(std::string* str, size_t start_offset,
                                  const std::string& find_this,
                                  const std::string& replace_with);

#endif  // BASE_STRING_UTIL_H_
