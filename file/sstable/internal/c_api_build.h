// Building pieces shared by the C interface's builders
// (table_c_builder.cc) and its distributed-build tasks
// (table_c_distributed.cc): the caller's options record and the checks that
// turn it, and a policy name, into what the library's builders take. The
// builders treat bad options as programming errors (fatal checks); here
// they come from another language's caller, so each is refused through
// errptr instead.
#ifndef FILE_SSTABLE_INTERNAL_C_API_BUILD_H_
#define FILE_SSTABLE_INTERNAL_C_API_BUILD_H_

#include <stddef.h>

#include <string>

#include "file/sstable/internal/c_api.h"
#include "file/sstable/public/sstable_builder.h"
#include "util/sharding/sharding.h"

struct varotable_options_t {
  std::string codec = "snappy";
  size_t block_size = 65536;
  bool checksums = true;
  int filter_bits = 10;
  // The intermediate tables' directory and codec; empty: the flags'.
  std::string temp_dir;
  std::string intermediate_codec;
};

namespace file {
namespace c_api {

// Fills *option (path and the options' settings; null options are the
// defaults), or refuses an empty path, an unknown codec or intermediate
// codec or a bad block size (InvalidArgument), or a temporary directory
// that is missing (NotFound), not a directory (InvalidArgument) or cannot be
// looked at (IOError) through errors and returns false.
bool MakeOption(const char* path, const varotable_options_t* options, CallErrors* errors,
                SSTableBuildOption* option);

// A new policy registered under name (owned by the caller), or null after
// refusing the name through errors. name must not be null.
util::ShardingPolicy* NewPolicy(const char* name, CallErrors* errors);

}  // namespace c_api
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_C_API_BUILD_H_
