// The text forms of keys, values and metadata in which the varotable tool
// and the distributed build's readers take and give entries: one entry per
// line, key and value separated by one tab.
//
// kEscaped (the default): printable ASCII bytes stand for themselves; tab,
// newline and backslash are written "\t", "\n" and "\\", and every other
// byte below 0x20 or above 0x7e as "\xHH" (two hexadecimal digits). Reading
// accepts exactly these escapes (hexadecimal digits in either case) and takes
// any other byte except tab and newline literally, so text in UTF-8 or with
// a carriage return reads back byte for byte.
//
// kHex: each field is its bytes as hexadecimal digits, two per byte
// (lower case when written, either case when read); an empty field is the
// empty byte string.
//
// Both forms are binary-safe: Decode(Encode(bytes)) == bytes for every byte
// string, NUL bytes included. Decoding reports malformed text through a
// false result and a short reason; nothing is logged.
//
// Stateless functions, safe from any thread. A line is parsed in one pass
// over its bytes; DecodeLineInPlace parses a reader's buffer without a copy
// or an allocation.
#ifndef FILE_SSTABLE_INTERNAL_TEXT_FORM_H_
#define FILE_SSTABLE_INTERNAL_TEXT_FORM_H_

#include <string>

#include "base/string_piece.h"

namespace file {
namespace sstable {

enum TextFormat { kEscaped = 0, kHex = 1 };

// "text" gives kEscaped and "hex" gives kHex; false for any other name.
bool ParseTextFormat(const std::string& name, TextFormat* format);

// The text of one field (a key, a value, or a key given as an argument).
std::string EncodeField(const std::string& bytes, TextFormat format);

// Reads one field back into *bytes. False, with the reason in *error (for
// example "bad escape \q at column 4"), when text is not a field of format;
// *bytes is then unspecified.
bool DecodeField(const std::string& text, TextFormat format, std::string* bytes,
                 std::string* error);

// "KEY<TAB>VALUE" without a line terminator.
std::string EncodeLine(const std::string& key, const std::string& value, TextFormat format);

// Splits one line (without its terminating newline) at its only tab and
// decodes both sides. False with the reason in *error when there is no tab,
// more than one, or a side does not decode; columns in the reason count
// from 1 over the whole line.
bool DecodeLine(const std::string& line, TextFormat format, std::string* key,
                std::string* value, std::string* error);
// The same for the size bytes at line.
bool DecodeLine(const char* line, size_t size, TextFormat format, std::string* key,
                std::string* value, std::string* error);
// The same, decoding each side over its own text: *key and *value view
// bytes of line, which stay valid as long as line's bytes do. A side that
// holds no escape (kEscaped) is left as it is and handed out where it
// stands; the others are rewritten (a decoded field is never longer than its
// text). On failure line's bytes are unspecified and *key and *value are not
// set; the reason is the one DecodeLine gives.
bool DecodeLineInPlace(char* line, size_t size, TextFormat format, base::StringPiece* key,
                       base::StringPiece* value, std::string* error);

// For tests: makes the decoders scan lines at most width bytes a step (32,
// 16, or 0 for one byte at a time), as far as the machine can, instead of
// the widest scan it has; returns the width now used. Not thread-safe.
int SetLineScanWidthForTesting(int width);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_TEXT_FORM_H_
