#include "file/sstable/internal/text_form.h"

#include <string.h>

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

// column_base is the 1-based column of text[0] in the line, for messages.
bool DecodeEscaped(const char* text, size_t size, size_t column_base, std::string* bytes,
                   std::string* error) {
  bytes->clear();
  bytes->reserve(size);
  size_t i = 0;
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
    bytes->append(text + i, end - i);
    i = end;
    if (i == size) break;
    if (i + 1 >= size) {
      *error = StringPrintf("lone backslash at column %zu", column_base + i);
      return false;
    }
    char e = text[i + 1];
    if (e == 't') {
      bytes->push_back('\t');
      i += 2;
    } else if (e == 'n') {
      bytes->push_back('\n');
      i += 2;
    } else if (e == '\\') {
      bytes->push_back('\\');
      i += 2;
    } else if (e == 'x') {
      int hi = i + 2 < size ? HexValue(text[i + 2]) : -1;
      int lo = i + 3 < size ? HexValue(text[i + 3]) : -1;
      if (hi < 0 || lo < 0) {
        *error = StringPrintf("\\x without two hexadecimal digits at column %zu",
                              column_base + i);
        return false;
      }
      bytes->push_back(static_cast<char>(hi * 16 + lo));
      i += 4;
    } else {
      std::string shown;
      AppendEscaped(std::string(1, e), &shown);
      *error = StringPrintf("bad escape \\%s at column %zu", shown.c_str(), column_base + i);
      return false;
    }
  }
  return true;
}

bool DecodeHex(const char* text, size_t size, size_t column_base, std::string* bytes,
               std::string* error) {
  bytes->clear();
  if (size % 2 != 0) {
    *error = StringPrintf("odd number of hexadecimal digits at column %zu", column_base);
    return false;
  }
  bytes->reserve(size / 2);
  for (size_t i = 0; i < size; i += 2) {
    int hi = HexValue(text[i]);
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      *error = StringPrintf("not a hexadecimal digit at column %zu",
                            column_base + i + (hi < 0 ? 0 : 1));
      return false;
    }
    bytes->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

bool DecodeAt(const char* text, size_t size, TextFormat format, size_t column_base,
              std::string* bytes, std::string* error) {
  return format == kHex ? DecodeHex(text, size, column_base, bytes, error)
                        : DecodeEscaped(text, size, column_base, bytes, error);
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
  const char* tab = static_cast<const char*>(memchr(line, '\t', size));
  if (tab == nullptr) {
    *error = "no tab between key and value";
    return false;
  }
  const size_t at = static_cast<size_t>(tab - line);
  const char* second = static_cast<const char*>(memchr(tab + 1, '\t', size - at - 1));
  if (second != nullptr) {
    *error = StringPrintf("second tab at column %zu%s", static_cast<size_t>(second - line) + 1,
                          format == kEscaped ? " (a tab inside a field is written \\t)" : "");
    return false;
  }
  // Each side is decoded where it stands: no copy of the line.
  return DecodeAt(line, at, format, 1, key, error) &&
         DecodeAt(tab + 1, size - at - 1, format, at + 2, value, error);
}

bool DecodeLine(const std::string& line, TextFormat format, std::string* key,
                std::string* value, std::string* error) {
  return DecodeLine(line.data(), line.size(), format, key, value, error);
}

}  // namespace sstable
}  // namespace file
