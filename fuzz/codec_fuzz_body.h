// The body shared by the codec fuzzers: feeds arbitrary bytes to a decoder,
// then checks that the bytes survive a round trip, that output limits hold,
// and that the decoder copes with the round trip's output damaged in one
// byte (so the fuzzer also reaches near-valid input). Aborts on a violation.
#ifndef FUZZ_CODEC_FUZZ_BODY_H_
#define FUZZ_CODEC_FUZZ_BODY_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "util/compression/compression.h"

inline int FuzzCodec(util::Compression* codec, const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::string out;
  codec->Uncompress(bytes, size, &out);

  std::string packed;
  if (!codec->Compress(bytes, size, &packed)) abort();
  if (!codec->Uncompress(packed, &out) || out != std::string(bytes, size)) abort();
  // An output limit of exactly the size is enough and one byte less is not;
  // no limit is ever exceeded.
  if (!codec->UncompressWithLimit(packed.data(), packed.size(), size, &out) ||
      out != std::string(bytes, size)) {
    abort();
  }
  if (size > 0 && codec->UncompressWithLimit(packed.data(), packed.size(), size - 1, &out)) {
    abort();
  }
  if (codec->UncompressWithLimit(bytes, size, size / 2, &out) && out.size() > size / 2) abort();
  if (!packed.empty()) {
    size_t h = size;
    for (size_t i = 0; i < size && i < 16; ++i) h = h * 131 + data[i];
    packed[h % packed.size()] ^= static_cast<char>(1 + h / packed.size() % 255);
    codec->Uncompress(packed, &out);
  }
  return 0;
}

#endif  // FUZZ_CODEC_FUZZ_BODY_H_
