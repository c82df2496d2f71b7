// file::sstable::crc32c computes CRC-32C (Castagnoli polynomial 0x1EDC6F41,
// reflected, initial value and final xor 0xFFFFFFFF), the checksum a table
// stores per data block. Value folds long inputs with carry-less
// multiplication (VPCLMULQDQ on 512-bit registers) when the processor has
// it, uses the SSE4.2 crc32 instruction (three chains side by side) when it
// has that, and a byte table otherwise; all give the same result.
//
// Thread safety: pure functions, safe from any thread.
#ifndef FILE_SSTABLE_INTERNAL_CRC32C_H_
#define FILE_SSTABLE_INTERNAL_CRC32C_H_

#include <stddef.h>
#include <stdint.h>

namespace file {
namespace sstable {
namespace crc32c {

// CRC-32C of data[0, size), with the fastest path the processor offers.
uint32_t Value(const char* data, size_t size);

// The two paths, exposed so tests can check each against known values.
uint32_t ValueWithTable(const char* data, size_t size);
// Same as ValueWithTable; only call when HardwareAvailable().
uint32_t ValueWithInstruction(const char* data, size_t size);
bool HardwareAvailable();
// Same as ValueWithTable (inputs under 256 bytes take ValueWithInstruction);
// only call when FoldingAvailable().
uint32_t ValueWithFolding(const char* data, size_t size);
bool FoldingAvailable();

}  // namespace crc32c
}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_CRC32C_H_
