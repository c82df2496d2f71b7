// Stands in for another logging and flags library (glog, gflags, absl) that
// a program uses beside the table library: it defines LOG, CHECK, VLOG and
// DEFINE_string its own way, before any public header of the table library
// is included. If a public header brought the library's own macros, they
// would be redefined (an error under -Werror) or these would not be in
// force afterwards (see public_headers_test.cc).
#ifndef FILE_SSTABLE_PUBLIC_TESTDATA_OTHER_LIBRARY_MACROS_H_
#define FILE_SSTABLE_PUBLIC_TESTDATA_OTHER_LIBRARY_MACROS_H_

#include <string>

namespace other_library {

inline std::string Logged(const char* what, const char* arg) {
  return std::string(what) + "(" + arg + ")";
}

}  // namespace other_library

#define LOG(severity) ::other_library::Logged("LOG", #severity)
#define VLOG(level) ::other_library::Logged("VLOG", #level)
#define CHECK(condition) ::other_library::Logged("CHECK", #condition)
#define DEFINE_string(name, value, help) std::string OTHER_FLAGS_##name = (value)

#endif  // FILE_SSTABLE_PUBLIC_TESTDATA_OTHER_LIBRARY_MACROS_H_
