/*
 * Turns a Status into text: "OK" for success even when there is a message; otherwise the code's
 * name, or "Unknown code(n)" for a value outside the enum, followed by " : " and the message when
 * there is one.
 */
#include "file/status.h"

#include <stdio.h>

namespace file {

std::string Status::ToString() const {
  if (ok()) return "OK";
  std::string result;
  switch (code_) {
    case kIOError: result = "IO error"; break;
    case kNotFound: result = "Not Found"; break;
    case kCorruption: result = "Corruption"; break;
    case kUnsupported: result = "Not supported"; break;
    default: {
      char buf[40];
      // For example, code 7 gives "Unknown code(7)"; the 40-byte buffer holds any int.
      snprintf(buf, sizeof(buf), "Unknown code(%d)", static_cast<int>(code_));
      result = buf;
    }
  }
  if (!msg_.empty()) {
    result += " : ";
    result += msg_;
  }
  return result;
}

}  // namespace file
