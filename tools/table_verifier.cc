#include "tools/table_verifier.h"

#include "base/scoped_ptr.h"
#include "base/string_util.h"
#include "file/sstable/internal/sstable_internal.h"
#include "tools/table_layout.h"
#include "tools/text_form.h"

namespace varotable {

using file::sstable::DataBlock;

namespace {

// Collects problems up to a limit, counting the rest.
class Problems {
 public:
  Problems(std::vector<std::string>* lines, size_t limit)
      : lines_(lines), limit_(limit), dropped_(0) {}
  ~Problems() {
    if (dropped_ > 0) {
      lines_->push_back(StringPrintf("... and %lld more problems",
                                     static_cast<long long>(dropped_)));
    }
  }
  void Add(const std::string& line) {
    if (lines_->size() < limit_) {
      lines_->push_back(line);
    } else {
      ++dropped_;
    }
  }

 private:
  std::vector<std::string>* lines_;
  size_t limit_;
  int64 dropped_;
};

std::string Shown(const std::string& key) { return "'" + EncodeField(key, kEscaped) + "'"; }

// Compares the key of entry i of block with key (memcmp order).
int CompareKeys(const DataBlock& block, int i, const std::string& key) {
  return block.CompareKey(i, key.data(), key.size());
}

}  // namespace

void VerifyTable(const std::string& path, Progress* progress, size_t max_problems,
                 VerifyResult* result) {
  Problems problems(&result->problems, max_problems);
  TableLayout layout;
  std::string error;
  if (!layout.Load(path, &error)) {
    problems.Add(error);
    return;
  }
  const file::sstable::FileTrailer& trailer = layout.trailer();
  const file::sstable::FileInfo& info = layout.file_info();
  const int blocks = layout.block_count();
  result->blocks = blocks;

  if (!layout.codec_valid()) {
    problems.Add(StringPrintf("trailer: unknown codec number %d",
                              trailer.get_compression_codec_number()));
  }
  if (trailer.get_data_index_count() != blocks) {
    problems.Add(StringPrintf("trailer: %d data blocks, but the index lists %d",
                              trailer.get_data_index_count(), blocks));
  }
  if (blocks == 0 && layout.data_size() != 0) {
    problems.Add(StringPrintf("index: lists no block, but the data region holds %lld bytes",
                              static_cast<long long>(layout.data_size())));
  }
  if (blocks > 0 && layout.BlockOffset(0) != 0) {
    problems.Add(StringPrintf("index: block 0 starts at offset %lld, not 0",
                              static_cast<long long>(layout.BlockOffset(0))));
  }

  bool all_blocks_read = layout.codec_valid();
  bool have_previous = false;
  std::string previous_key;  // the last key of the last readable block
  int64 entries = 0, key_bytes = 0, value_bytes = 0, uncompressed = 0, bytes_read = 0;
  for (int b = 0; b < blocks && layout.codec_valid(); ++b) {
    if (layout.BlockSize(b) <= 0) {
      problems.Add(StringPrintf("index: block %d at offset %lld has no extent (offsets "
                                "not ascending or outside the data region)",
                                b, static_cast<long long>(layout.BlockOffset(b))));
      all_blocks_read = false;
      continue;
    }
    // A fresh block each time, so that nothing of a block that failed to
    // parse can be mistaken for the next one's content.
    DataBlock block(trailer.get_compression_codec());
    if (!layout.LoadBlock(b, &block, &error)) {
      problems.Add(error);
      all_blocks_read = false;
      continue;
    }
    bytes_read += layout.BlockSize(b);
    const int n = block.GetDataItemSize();
    if (n == 0) {
      problems.Add(StringPrintf("block %d: holds no entry", b));
      continue;
    }
    if (CompareKeys(block, 0, layout.index().GetKey(b)) != 0) {
      problems.Add(StringPrintf("block %d: first key %s, but the index records %s", b,
                                Shown(block.GetKey(0)).c_str(),
                                Shown(layout.index().GetKey(b)).c_str()));
    }
    if (have_previous && CompareKeys(block, 0, previous_key) < 0) {
      problems.Add(StringPrintf("block %d: first key %s sorts before the last key %s of the "
                                "block before it",
                                b, Shown(block.GetKey(0)).c_str(), Shown(previous_key).c_str()));
    }
    int64 block_size = 8;  // the block magic
    bool order_reported = false;
    for (int i = 0; i < n; ++i) {
      size_t k = block.KeySize(i), v = block.ValueSize(i);
      block_size += 8 + k + v;
      key_bytes += k;
      value_bytes += v;
      if (i > 0 && !order_reported &&
          block.CompareKey(i, block.KeyData(i - 1), block.KeySize(i - 1)) < 0) {
        problems.Add(StringPrintf("block %d: key %s at entry %d sorts before the key %s "
                                  "before it",
                                  b, Shown(block.GetKey(i)).c_str(), i,
                                  Shown(block.GetKey(i - 1)).c_str()));
        order_reported = true;
      }
    }
    if (block_size != layout.index().GetDataSize(b)) {
      problems.Add(StringPrintf("block %d: %lld bytes uncompressed, but the index records %d",
                                b, static_cast<long long>(block_size),
                                layout.index().GetDataSize(b)));
    }
    uncompressed += block_size;
    entries += n;
    previous_key = block.GetKey(n - 1);
    have_previous = true;
    if (progress != NULL) progress->Update(entries, bytes_read);
  }
  result->entries = entries;
  // The totals can only be compared when every block was read.
  if (!all_blocks_read) return;

  if (entries != trailer.get_entry_count()) {
    problems.Add(StringPrintf("trailer: entry count %d, but the blocks hold %lld",
                              trailer.get_entry_count(), static_cast<long long>(entries)));
  }
  if (uncompressed != trailer.get_total_uncompressed_bytes()) {
    problems.Add(StringPrintf("trailer: %lld uncompressed bytes, but the blocks hold %lld",
                              static_cast<long long>(trailer.get_total_uncompressed_bytes()),
                              static_cast<long long>(uncompressed)));
  }
  if (info.get_last_key() != previous_key) {
    problems.Add(StringPrintf("file info: last key %s, but the last entry's key is %s",
                              Shown(info.get_last_key()).c_str(), Shown(previous_key).c_str()));
  }
  int64 avg_key = entries > 0 ? key_bytes / entries : 0;
  int64 avg_value = entries > 0 ? value_bytes / entries : 0;
  if (info.get_avg_key_len() != avg_key) {
    problems.Add(StringPrintf("file info: average key length %d, but the entries give %lld",
                              info.get_avg_key_len(), static_cast<long long>(avg_key)));
  }
  if (info.get_avg_value_len() != avg_value) {
    problems.Add(StringPrintf("file info: average value length %d, but the entries give %lld",
                              info.get_avg_value_len(), static_cast<long long>(avg_value)));
  }
}

}  // namespace varotable
