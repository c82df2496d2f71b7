#include "file/sstable/internal/text_form.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/string_util.h"

namespace file {
namespace sstable {

namespace {

const char kHexDigits[] = "0123456789abcdef";

// The value of one hexadecimal digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Printable characters written as themselves (blank included).
bool IsPlain(unsigned char c) { return c >= 0x20 && c <= 0x7e && c != '\\'; }

void AppendEscaped(const std::string& bytes, std::string* out) {
  out->reserve(out->size() + bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (IsPlain(c)) {
      out->push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out->append("\\t");
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\\') {
      out->append("\\\\");
    } else {
      out->append("\\x");
      out->push_back(kHexDigits[c >> 4]);
      out->push_back(kHexDigits[c & 0xf]);
    }
  }
}

void AppendHex(const std::string& bytes, std::string* out) {
  out->reserve(out->size() + 2 * bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out->push_back(kHexDigits[c >> 4]);
    out->push_back(kHexDigits[c & 0xf]);
  }
}

// The decoders below write the bytes of a field to out, which may be text
// itself: out never runs ahead of the text read (an escape is longer than
// its byte, a hexadecimal pair twice its byte), so a field decodes over its
// own text. column_base is the 1-based column of text[0] in the line, for
// messages.
bool DecodeEscaped(const char* text, size_t size, size_t column_base, char* out,
                   size_t* out_size, std::string* error) {
  size_t i = 0, o = 0;
  while (i < size) {
    // The bytes up to the next backslash stand for themselves, except a tab
    // or newline (only a field given on its own can hold one): taken whole.
    const char* slash = static_cast<const char*>(memchr(text + i, '\\', size - i));
    const size_t end = slash == nullptr ? size : static_cast<size_t>(slash - text);
    const char* tab = static_cast<const char*>(memchr(text + i, '\t', end - i));
    const char* newline = static_cast<const char*>(memchr(text + i, '\n', end - i));
    if (tab != nullptr || newline != nullptr) {
      const bool tab_first = tab != nullptr && (newline == nullptr || tab < newline);
      const size_t at = static_cast<size_t>((tab_first ? tab : newline) - text);
      *error = StringPrintf("unescaped %s at column %zu", tab_first ? "tab" : "newline",
                            column_base + at);
      return false;
    }
    if (out + o != text + i) memmove(out + o, text + i, end - i);
    o += end - i;
    i = end;
    if (i == size) break;
    if (i + 1 >= size) {
      *error = StringPrintf("lone backslash at column %zu", column_base + i);
      return false;
    }
    char e = text[i + 1];
    if (e == 't') {
      out[o++] = '\t';
      i += 2;
    } else if (e == 'n') {
      out[o++] = '\n';
      i += 2;
    } else if (e == '\\') {
      out[o++] = '\\';
      i += 2;
    } else if (e == 'x') {
      int hi = i + 2 < size ? HexValue(text[i + 2]) : -1;
      int lo = i + 3 < size ? HexValue(text[i + 3]) : -1;
      if (hi < 0 || lo < 0) {
        *error = StringPrintf("\\x without two hexadecimal digits at column %zu",
                              column_base + i);
        return false;
      }
      out[o++] = static_cast<char>(hi * 16 + lo);
      i += 4;
    } else {
      std::string shown;
      AppendEscaped(std::string(1, e), &shown);
      *error = StringPrintf("bad escape \\%s at column %zu", shown.c_str(), column_base + i);
      return false;
    }
  }
  *out_size = o;
  return true;
}

bool DecodeHex(const char* text, size_t size, size_t column_base, char* out, size_t* out_size,
               std::string* error) {
  if (size % 2 != 0) {
    *error = StringPrintf("odd number of hexadecimal digits at column %zu", column_base);
    return false;
  }
  for (size_t i = 0; i < size; i += 2) {
    int hi = HexValue(text[i]);
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      *error = StringPrintf("not a hexadecimal digit at column %zu",
                            column_base + i + (hi < 0 ? 0 : 1));
      return false;
    }
    out[i / 2] = static_cast<char>(hi * 16 + lo);
  }
  *out_size = size / 2;
  return true;
}

bool DecodeTo(const char* text, size_t size, TextFormat format, size_t column_base, char* out,
              size_t* out_size, std::string* error) {
  return format == kHex ? DecodeHex(text, size, column_base, out, out_size, error)
                        : DecodeEscaped(text, size, column_base, out, out_size, error);
}

// Decodes into *bytes, sized to the text first (the bytes are never more).
bool DecodeAt(const char* text, size_t size, TextFormat format, size_t column_base,
              std::string* bytes, std::string* error) {
  bytes->resize(size);
  size_t decoded = 0;
  if (!DecodeTo(text, size, format, column_base, size == 0 ? nullptr : &(*bytes)[0], &decoded,
                error)) {
    return false;
  }
  bytes->resize(decoded);
  return true;
}

// Where a line's fields are, and whether they need decoding.
struct LineSplit {
  const char* tab;     // the first tab, or null
  const char* second;  // the second tab, or null
  bool key_plain;      // the key's text is its bytes (kEscaped, no escape)
  bool value_plain;    // the same for the value
};

// Notes one tab, backslash or newline of a line, in line order; false once a
// second tab ends the parse.
inline bool NoteSpecial(const char* at, LineSplit* split) {
  if (*at != '\t') {
    // A backslash, or a newline that the field's decoding reports.
    (split->tab == nullptr ? split->key_plain : split->value_plain) = false;
    return true;
  }
  if (split->tab == nullptr) {
    split->tab = at;
    return true;
  }
  split->second = at;
  return false;
}

#if defined(__SSE2__)
// One bit per byte of the 16 at p that is a tab, backslash or newline.
inline unsigned SpecialMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Notes the bytes of mask (bit i: base[i]); false once a second tab is seen.
inline bool NoteMask(const char* base, unsigned mask, LineSplit* split) {
  for (; mask != 0; mask &= mask - 1) {
    if (!NoteSpecial(base + __builtin_ctz(mask), split)) return false;
  }
  return true;
}
#endif

// The widest scan the machine has: 32 bytes a step with AVX2 (chosen when
// the program runs, as the library is built for any x86-64), else 16 with
// SSE2, else one byte a step.
int WidestScan() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return 32;
#endif
#if defined(__SSE2__)
  return 16;
#else
  return 0;
#endif
}

int g_scan_width = WidestScan();

// The bytes of [p, end) one at a time, from line (size bytes).
void ScanBytes(const char* p, const char* end, LineSplit* split) {
  for (; p != end; ++p) {
    if ((*p == '\t' || *p == '\\' || *p == '\n') && !NoteSpecial(p, split)) return;
  }
}

// The bytes of [p, end) sixteen a step, then the tail: the last sixteen
// bytes of the line (which starts at line) less those already seen, or
// one at a time when the line is shorter.
void ScanBy16(const char* line, const char* p, const char* end, LineSplit* split) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    if (!NoteMask(p, SpecialMask(p), split)) return;
  }
  if (p != end && end - line >= 16) {
    const char* last = end - 16;
    NoteMask(last, SpecialMask(last) & (~0u << (p - last)), split);
    return;
  }
#endif
  ScanBytes(p, end, split);
}

#if defined(__x86_64__)
// One bit per byte of the 32 at p that is a tab, backslash or newline.
__attribute__((target("avx2"))) inline unsigned SpecialMask32(const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')),
                                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
  return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

// As ScanBy16, thirty-two bytes a step; a line shorter than that goes to
// ScanBy16.
__attribute__((target("avx2"))) void ScanBy32(const char* line, const char* end,
                                              LineSplit* split) {
  if (end - line < 32) {
    ScanBy16(line, line, end, split);
    return;
  }
  const char* p = line;
  for (; end - p >= 32; p += 32) {
    if (!NoteMask(p, SpecialMask32(p), split)) return;
  }
  if (p != end) {
    const char* last = end - 32;
    NoteMask(last, SpecialMask32(last) & (~0u << (p - last)), split);
  }
}
#endif

// Finds the tabs of a kEscaped line and which sides hold a backslash or a
// newline, in one pass over its bytes: these three bytes are the only ones a
// parse has to stop at, and a line without them (the common case) is split
// at 32 or 16 bytes a step. Never reads outside [line, line + size).
void ScanEscapedLine(const char* line, size_t size, LineSplit* split) {
#if defined(__x86_64__)
  if (g_scan_width == 32) {
    ScanBy32(line, line + size, split);
    return;
  }
#endif
  if (g_scan_width == 16) {
    ScanBy16(line, line, line + size, split);
    return;
  }
  ScanBytes(line, line + size, split);
}

// Finds the only tab of line; false with the reason when there is none or a
// second one. For kEscaped also tells which sides hold no backslash and no
// newline, and so are their own bytes.
bool SplitLine(const char* line, size_t size, TextFormat format, LineSplit* split,
               std::string* error) {
  split->tab = split->second = nullptr;
  split->key_plain = split->value_plain = format == kEscaped;
  if (format == kEscaped) {
    ScanEscapedLine(line, size, split);
  } else {
    // An empty line may come as a null pointer, which memchr must not see.
    split->tab = size == 0 ? nullptr : static_cast<const char*>(memchr(line, '\t', size));
    if (split->tab != nullptr) {
      split->second = static_cast<const char*>(
          memchr(split->tab + 1, '\t', static_cast<size_t>(line + size - split->tab - 1)));
    }
  }
  if (split->tab == nullptr) {
    *error = "no tab between key and value";
    return false;
  }
  if (split->second != nullptr) {
    *error = StringPrintf("second tab at column %zu%s",
                          static_cast<size_t>(split->second - line) + 1,
                          format == kEscaped ? " (a tab inside a field is written \\t)" : "");
    return false;
  }
  return true;
}

}  // namespace

bool ParseTextFormat(const std::string& name, TextFormat* format) {
  if (name == "text") {
    *format = kEscaped;
    return true;
  }
  if (name == "hex") {
    *format = kHex;
    return true;
  }
  return false;
}

std::string EncodeField(const std::string& bytes, TextFormat format) {
  std::string out;
  if (format == kHex) {
    AppendHex(bytes, &out);
  } else {
    AppendEscaped(bytes, &out);
  }
  return out;
}

bool DecodeField(const std::string& text, TextFormat format, std::string* bytes,
                 std::string* error) {
  return DecodeAt(text.data(), text.size(), format, 1, bytes, error);
}

std::string EncodeLine(const std::string& key, const std::string& value, TextFormat format) {
  std::string out = EncodeField(key, format);
  out.push_back('\t');
  if (format == kHex) {
    AppendHex(value, &out);
  } else {
    AppendEscaped(value, &out);
  }
  return out;
}

bool DecodeLine(const char* line, size_t size, TextFormat format, std::string* key,
                std::string* value, std::string* error) {
  LineSplit split;
  if (!SplitLine(line, size, format, &split, error)) return false;
  const size_t at = static_cast<size_t>(split.tab - line);
  // Each side is decoded where it stands: no copy of the line.
  if (split.key_plain) {
    key->assign(line, at);
  } else if (!DecodeAt(line, at, format, 1, key, error)) {
    return false;
  }
  if (split.value_plain) {
    value->assign(line + at + 1, size - at - 1);
    return true;
  }
  return DecodeAt(line + at + 1, size - at - 1, format, at + 2, value, error);
}

bool DecodeLineInPlace(char* line, size_t size, TextFormat format, base::StringPiece* key,
                       base::StringPiece* value, std::string* error) {
  LineSplit split;
  if (!SplitLine(line, size, format, &split, error)) return false;
  const size_t at = static_cast<size_t>(split.tab - line);
  size_t key_size = at;
  if (!split.key_plain && !DecodeTo(line, at, format, 1, line, &key_size, error)) return false;
  char* const value_text = line + at + 1;
  size_t value_size = size - at - 1;
  if (!split.value_plain &&
      !DecodeTo(value_text, value_size, format, at + 2, value_text, &value_size, error)) {
    return false;
  }
  *key = base::StringPiece(line, key_size);
  *value = base::StringPiece(value_text, value_size);
  return true;
}

bool DecodeLine(const std::string& line, TextFormat format, std::string* key,
                std::string* value, std::string* error) {
  return DecodeLine(line.data(), line.size(), format, key, value, error);
}

int SetLineScanWidthForTesting(int width) {
  const int widest = WidestScan();
  g_scan_width = width >= 32 && widest >= 32 ? 32 : width >= 16 && widest >= 16 ? 16 : 0;
  return g_scan_width;
}

}  // namespace sstable
}  // namespace file
