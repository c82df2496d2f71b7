// Feeds arbitrary bytes to the block parsers of the table format. The first
// byte picks the parser (and the codec of a data block); every parse must end
// in a result, never in a read outside the input or a crash.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/logging.h"
#include "file/sstable/internal/sstable_internal.h"

namespace {

bool Quiet(int severity, const std::string& str) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (logging::SetLogMessageHandler(&Quiet), true);
  (void)init;
  if (size == 0) return 0;
  const int selector = data[0] % 8;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace file::sstable;
  switch (selector) {
    case 0: case 1: case 2: case 3: case 4: {
      // kLzo, kZlib, kUnCompress, kGzip, kSnappy.
      DataBlock block(static_cast<file::Compression_Codec::CompressionCodec>(selector));
      block.FromString(input);
      size_t total = 0;
      for (int i = 0; i < block.GetDataItemSize(); ++i) {
        total += block.GetKey(i).size() + block.GetValue(i).size();
        block.CompareKey(i, "k", 1);
      }
      (void)total;
      break;
    }
    case 5: {
      DataIndex index;
      index.FromString(input);
      if (index.GetBlockSize() > 0) index.FindMinimalBlock("key");
      break;
    }
    case 6: {
      FileInfo info;
      info.FromString(input);
      info.ToString();
      break;
    }
    case 7: {
      FileTrailer trailer;
      trailer.FromString(input);
      break;
    }
  }
  return 0;
}
