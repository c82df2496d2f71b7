// varotable::JsonWriter writes one JSON document to a stream as it is
// described: objects, arrays, keys and scalar values, with the commas and
// string escapes JSON needs. Strings are byte strings: bytes of 0x80 and
// above pass through unchanged, control bytes are written as \u00XX. The
// caller keeps the calls balanced (a key before each value in an object);
// End writes the final newline.
//
// Not thread-safe; out is not owned.
#ifndef TOOLS_JSON_WRITER_H_
#define TOOLS_JSON_WRITER_H_

#include <stdio.h>

#include <string>
#include <vector>

#include "base/basictypes.h"

namespace varotable {

class JsonWriter {
 public:
  explicit JsonWriter(FILE* out);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(const std::string& key);
  void String(const std::string& value);
  void Int(int64 value);
  void Double(double value);
  void Bool(bool value);
  // Ends the document with a newline.
  void End();

  // value as a JSON string literal, quotes included.
  static std::string Quote(const std::string& value);

 private:
  // Writes the comma that separates this value from the previous one.
  void BeforeValue();
  void Write(const std::string& text);

  FILE* out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_;

  DISALLOW_COPY_AND_ASSIGN(JsonWriter);
};

}  // namespace varotable

#endif  // TOOLS_JSON_WRITER_H_
