// Fuzzes the snappy decoder; see fuzz/codec_fuzz_body.h.
#include "base/logging.h"
#include "fuzz/codec_fuzz_body.h"
#include "util/compression/snappy_compression.h"

// Builds one snappy codec on the first call, logging only fatal messages, and passes each input
// with it to FuzzCodec.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static util::SnappyCompression* codec = [] {
    logging::SetMinLogLevel(logging::LOG_FATAL);
    return new util::SnappyCompression();
  }();
  return FuzzCodec(codec, data, size);
}
