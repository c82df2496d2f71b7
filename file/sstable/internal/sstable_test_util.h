// Helpers for table reader tests: a temporary directory, and table files
// assembled block by block from the format classes, so that a test decides
// exactly where block boundaries fall (and can write blocks that no builder
// would write).
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_TEST_UTIL_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_TEST_UTIL_H_

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/test_util.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/compression_codec.h"
#include "gtest/gtest.h"

namespace file {
namespace sstable {
namespace test {

typedef std::pair<std::string, std::string> Entry;
typedef std::vector<Entry> Entries;

// A fresh directory under $TMPDIR (or /tmp), removed with its files.
using base::test::TempDir;

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f != NULL) << path;
  ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
  fclose(f);
}

// One data block as the builders serialise it (empty when entries is);
// *data_size, when given, receives its uncompressed size.
inline std::string BlockBytes(const Entries& entries, Compression_Codec::CompressionCodec codec,
                              int32* data_size = NULL) {
  DataBlock block(codec);
  for (size_t i = 0; i < entries.size(); ++i) block.AddItem(entries[i].first, entries[i].second);
  if (data_size != NULL) *data_size = static_cast<int32>(block.GetUncompressedBufferSize());
  return block.ToString();
}

// A "zip bomb": size bytes (the magic "DATABLK*", then zeros) as one zlib
// stream, or one gzip member when gzip is set, at level 9 (about 1000:1).
inline std::string DeflatedZeros(size_t size, bool gzip) {
  z_stream s;
  memset(&s, 0, sizeof(s));
  const int window_bits = gzip ? 16 + MAX_WBITS : MAX_WBITS;
  EXPECT_EQ(Z_OK, deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8,
                               Z_DEFAULT_STRATEGY));
  std::string piece(1 << 20, '\0');
  memcpy(&piece[0], "DATABLK*", 8);
  std::string out(size / 500 + 4096, '\0');
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = out.size();
  for (size_t done = 0; done < size;) {
    size_t n = std::min(piece.size(), size - done);
    s.next_in = reinterpret_cast<Bytef*>(&piece[0]);
    s.avail_in = n;
    done += n;
    EXPECT_NE(Z_STREAM_ERROR, deflate(&s, done < size ? Z_NO_FLUSH : Z_FINISH));
    EXPECT_EQ(0u, s.avail_in);
    memset(&piece[0], 0, 8);
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The parts of a table file; Bytes() lays them out in file order.
struct TableParts {
  std::vector<std::string> blocks;      // on-disk bytes of each data block
  std::vector<std::string> first_keys;  // index key of each block
  std::vector<int32> data_sizes;        // recorded uncompressed sizes; when a
                                        // block has none, its on-disk size
  Entries meta;                         // user metadata items
  Compression_Codec::CompressionCodec codec;
  int32 entry_count;

  TableParts() : codec(Compression_Codec::kUnCompress), entry_count(0) {}

  std::string Bytes() const {
    std::string out;
    DataIndex index;
    int64 total = 0;  // the trailer's total is the sum of the recorded sizes
    for (size_t i = 0; i < blocks.size(); ++i) {
      int32 data_size =
          i < data_sizes.size() ? data_sizes[i] : static_cast<int32>(blocks[i].size());
      index.AddDataBlockInfo(static_cast<int>(blocks[i].size()), data_size, first_keys[i]);
      total += data_size;
      out += blocks[i];
    }
    FileInfo info;
    for (size_t i = 0; i < meta.size(); ++i) info.AddItem(meta[i].first, meta[i].second);
    FileTrailer trailer;
    trailer.set_file_info_offset(out.size());
    out += info.ToString();
    trailer.set_data_index_offset(out.size());
    // An index without entries is its magic alone (no builder writes one).
    out += blocks.empty() ? std::string("IDXBLK)+") : index.ToString();
    trailer.set_data_index_count(static_cast<int32>(blocks.size()));
    trailer.set_entry_count(entry_count);
    trailer.set_total_uncompressed_bytes(total);
    trailer.set_compression_codec(codec);
    out += trailer.ToString();
    return out;
  }
};

// A table whose data blocks hold exactly the given runs of entries.
inline TableParts PartsOf(const std::vector<Entries>& blocks,
                          Compression_Codec::CompressionCodec codec = Compression_Codec::kUnCompress) {
  TableParts parts;
  parts.codec = codec;
  for (size_t i = 0; i < blocks.size(); ++i) {
    int32 data_size;
    parts.blocks.push_back(BlockBytes(blocks[i], codec, &data_size));
    parts.data_sizes.push_back(data_size);
    parts.first_keys.push_back(blocks[i].empty() ? std::string() : blocks[i][0].first);
    parts.entry_count += static_cast<int32>(blocks[i].size());
  }
  return parts;
}

inline Entries Concat(const std::vector<Entries>& blocks) {
  Entries all;
  for (size_t i = 0; i < blocks.size(); ++i) all.insert(all.end(), blocks[i].begin(), blocks[i].end());
  return all;
}

}  // namespace test
}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_TEST_UTIL_H_
