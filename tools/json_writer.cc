/*
 * Writes JSON tokens to out_ as each call arrives, with no document kept in memory. Each Begin
 * call pushes a flag onto first_ and each End call pops it. BeforeValue reads the top flag to
 * decide whether a comma is needed. after_key_ lets the value after a Key skip that check, so no
 * comma lands between a key and its value.
 */
#include "tools/json_writer.h"

#include "base/string_util.h"
#include "tools/command_util.h"

namespace varotable {

JsonWriter::JsonWriter(FILE* out) : out_(out), after_key_(false) {}

void JsonWriter::Write(const std::string& text) {
  if (!text.empty() && fwrite(text.data(), 1, text.size(), out_) != text.size()) {
    FlushOutput(out_);  // records the error for the command's exit status
  }
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value sees an empty stack and never gets a comma.
  if (!first_.empty()) {
    if (!first_.back()) Write(",");
    first_.back() = false;
  }
}

void JsonWriter::BeginObject() {
  BeforeValue();
  Write("{");
  first_.push_back(true);
}

void JsonWriter::EndObject() {
  first_.pop_back();
  Write("}");
}

void JsonWriter::BeginArray() {
  BeforeValue();
  Write("[");
  first_.push_back(true);
}

void JsonWriter::EndArray() {
  first_.pop_back();
  Write("]");
}

void JsonWriter::Key(const std::string& key) {
  BeforeValue();
  Write(Quote(key) + ":");
  after_key_ = true;
}

void JsonWriter::String(const std::string& value) {
  BeforeValue();
  Write(Quote(value));
}

void JsonWriter::Int(int64 value) {
  BeforeValue();
  Write(Int64ToString(value));
}

void JsonWriter::Double(double value) {
  BeforeValue();
  Write(StringPrintf("%.6g", value));
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  Write(value ? "true" : "false");
}

void JsonWriter::End() { Write("\n"); }

std::string JsonWriter::Quote(const std::string& value) {
  std::string text = "\"";
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      text.push_back('\\');
      text.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      StringAppendF(&text, "\\u%04x", c);
    } else {
      text.push_back(static_cast<char>(c));
    }
  }
  text.push_back('"');
  return text;
}

}  // namespace varotable
