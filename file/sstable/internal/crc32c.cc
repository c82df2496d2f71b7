#include "file/sstable/internal/crc32c.h"

#include <string.h>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace file {
namespace sstable {
namespace crc32c {

namespace {

const uint32_t kPolynomial = 0x82F63B78;  // 0x1EDC6F41 bit-reversed

struct Table {
  uint32_t entries[256];
  Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kPolynomial : 0);
      entries[i] = crc;
    }
  }
};

const Table& GetTable() {
  static const Table table;
  return table;
}

#if defined(__x86_64__)
// Compiled for SSE4.2 on its own, so the rest of the library still runs on
// processors without it; called only after the processor says it has it.
__attribute__((target("sse4.2"))) uint32_t Instruction(const char* data, size_t size) {
  uint64_t crc = 0xFFFFFFFFu;
  while (size >= 8) {
    uint64_t word;
    memcpy(&word, data, 8);
    crc = _mm_crc32_u64(crc, word);
    data += 8;
    size -= 8;
  }
  uint32_t crc32 = static_cast<uint32_t>(crc);
  while (size > 0) {
    crc32 = _mm_crc32_u8(crc32, static_cast<uint8_t>(*data));
    ++data;
    --size;
  }
  return crc32 ^ 0xFFFFFFFFu;
}
#endif

bool DetectHardware() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
#else
  return false;
#endif
}

}  // namespace

bool HardwareAvailable() {
  static const bool available = DetectHardware();
  return available;
}

uint32_t ValueWithTable(const char* data, size_t size) {
  const uint32_t* table = GetTable().entries;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

uint32_t ValueWithInstruction(const char* data, size_t size) {
#if defined(__x86_64__)
  return Instruction(data, size);
#else
  return ValueWithTable(data, size);
#endif
}

uint32_t Value(const char* data, size_t size) {
  return HardwareAvailable() ? ValueWithInstruction(data, size) : ValueWithTable(data, size);
}

}  // namespace crc32c
}  // namespace sstable
}  // namespace file
