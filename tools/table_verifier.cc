#include "tools/table_verifier.h"

#include "base/string_util.h"
#include "file/sstable/internal/block_view.h"
#include "file/sstable/internal/coding.h"
#include "file/sstable/internal/crc32c.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/internal/table_extensions.h"
#include "file/sstable/public/codec_table.h"
#include "tools/problem_list.h"
#include "tools/table_layout.h"
#include "tools/text_form.h"
#include "util/compression/compression.h"

namespace varotable {

using file::sstable::BlockLayout;
using file::sstable::BlockView;
using file::sstable::FileInfo;
using file::sstable::FileTrailer;

namespace {

std::string Shown(const std::string& key) { return "'" + EncodeField(key, kEscaped) + "'"; }

std::string Shown(const char* key, size_t size) { return Shown(std::string(key, size)); }

int CompareKeys(const char* a, size_t a_size, const std::string& b) {
  return file::sstable::coding::CompareBytes(a, a_size, b.data(), b.size());
}

// What the walk over the data blocks adds up.
struct BlockTotals {
  BlockTotals()
      : all_read(true), have_last(false), entries(0), key_bytes(0), value_bytes(0),
        uncompressed(0), bytes_read(0), filter_misses(0) {}

  bool all_read;         // every block was read and parsed
  bool have_last;        // last_key holds the last key of a readable block
  std::string last_key;
  int64 entries, key_bytes, value_bytes, uncompressed, bytes_read;
  int64 filter_misses;    // keys of the table the key filter rules out
  std::string first_miss;  // the first of them
};

// One check of a table at a time, each adding what it finds to problems.
class Verifier {
 public:
  Verifier(const TableLayout& layout, ProblemList* problems)
      : layout_(layout), problems_(problems) {}

  void CheckTrailer();
  void CheckFileInfo();
  void CheckIndexCoverage();
  // Whether the table is one that stores no entry, written with the one
  // block that holds nothing: no bytes, or the codec's output for empty
  // input, recorded with an uncompressed size of 0.
  static bool IsEmptyTable(TableLayout* layout);
  // Reads and checks block b; false when it could not be read or parsed.
  // Keys the key filter (may be null) rules out are counted in totals.
  bool CheckBlock(int b, TableLayout* layout, const file::sstable::KeyFilter* filter,
                  BlockTotals* totals);
  // The totals against the trailer and the reserved file-info values;
  // returns how many counted entries with an empty key and value the
  // trailer's count includes (0 when it matches the blocks or is wrong).
  int64 CheckTotals(const BlockTotals& totals);

 private:
  void Add(const std::string& line) { problems_->Add(line); }

  const TableLayout& layout_;
  ProblemList* problems_;
};

void Verifier::CheckTrailer() {
  const FileTrailer& trailer = layout_.trailer();
  if (!layout_.codec_valid()) {
    Add(StringPrintf("trailer: unknown codec number %d", trailer.get_compression_codec_number()));
  }
  if (trailer.get_version() != FileTrailer::kCurrentVersion) {
    Add(StringPrintf("trailer: version %d, but tables of this format are version %d",
                     trailer.get_version(), FileTrailer::kCurrentVersion));
  }
  // Meta blocks are reserved: a table either has none (offset and count 0)
  // or says where its meta index is and how many entries it has.
  const int64 meta_offset = trailer.get_meta_index_offset();
  const int32 meta_count = trailer.get_meta_index_count();
  if (meta_offset < 0 || meta_count < 0 || (meta_offset == 0) != (meta_count == 0)) {
    Add(StringPrintf("trailer: meta index offset %lld and count %d disagree (both 0 when "
                     "there is no meta index)",
                     static_cast<long long>(meta_offset), meta_count));
  }
  if (trailer.get_data_index_count() != layout_.block_count()) {
    Add(StringPrintf("trailer: %d data blocks, but the index lists %d",
                     trailer.get_data_index_count(), layout_.block_count()));
  }
}

// The reserved items come first, in this order, each once.
void Verifier::CheckFileInfo() {
  const FileInfo& info = layout_.file_info();
  const std::vector<FileInfo::Item>& items = info.parsed_items();
  if (info.get_item_num() != static_cast<int64>(items.size())) {
    Add(StringPrintf("file info: item count %d, but the block holds %zu items",
                     info.get_item_num(), items.size()));
  }
  const std::string* const reserved[] = {&FileInfo::AVG_KEY_LEN, &FileInfo::AVG_VALUE_LEN,
                                         &FileInfo::COMPARATOR, &FileInfo::LASTKEY};
  const size_t reserved_count = sizeof(reserved) / sizeof(reserved[0]);
  for (size_t i = 0; i < items.size(); ++i) {
    const FileInfo::Item& item = items[i];
    if (item.type != 0x01) {
      Add(StringPrintf("file info: item %zu %s has type byte 0x%02x, not 0x01", i,
                       Shown(item.key).c_str(), static_cast<unsigned char>(item.type)));
    }
    if (i < reserved_count && item.key != *reserved[i]) {
      Add(StringPrintf("file info: item %zu is %s, where %s belongs", i, Shown(item.key).c_str(),
                       Shown(*reserved[i]).c_str()));
    } else if (i >= reserved_count) {
      for (size_t r = 0; r < reserved_count; ++r) {
        if (item.key == *reserved[r]) {
          Add(StringPrintf("file info: reserved item %s appears again as item %zu",
                           Shown(item.key).c_str(), i));
        }
      }
    }
    if ((item.key == FileInfo::AVG_KEY_LEN || item.key == FileInfo::AVG_VALUE_LEN) &&
        item.value_size != 4) {
      Add(StringPrintf("file info: %s has a value of %d bytes, not 4", Shown(item.key).c_str(),
                       item.value_size));
    }
  }
  if (items.size() < reserved_count) {
    Add(StringPrintf("file info: %zu items, fewer than the %zu reserved ones", items.size(),
                     reserved_count));
  }
}

// The index's extents must cover the data region from offset 0.
void Verifier::CheckIndexCoverage() {
  const int blocks = layout_.block_count();
  if (blocks == 0 && layout_.data_size() != 0) {
    Add(StringPrintf("index: lists no block, but the data region holds %lld bytes",
                     static_cast<long long>(layout_.data_size())));
  }
  if (blocks > 0 && layout_.BlockOffset(0) != 0) {
    Add(StringPrintf("index: block 0 starts at offset %lld, not 0",
                     static_cast<long long>(layout_.BlockOffset(0))));
  }
}

bool Verifier::IsEmptyTable(TableLayout* layout) {
  if (layout->block_count() != 1 || layout->index().GetDataSize(0) != 0 ||
      layout->trailer().get_total_uncompressed_bytes() != 0 || layout->BlockSize(0) < 0) {
    return false;
  }
  std::string bytes, error;
  if (!layout->ReadBlock(0, &bytes, &error)) return false;
  util::Compression* codec =
      file::sstable::ThreadCodec(layout->trailer().get_compression_codec());
  std::string content;
  if (codec == nullptr) return bytes.empty();
  return codec->UncompressWithLimit(bytes.data(), bytes.size(), 1, &content) && content.empty();
}

bool Verifier::CheckBlock(int b, TableLayout* layout, const file::sstable::KeyFilter* filter,
                          BlockTotals* totals) {
  if (layout->BlockSize(b) <= 0) {
    Add(StringPrintf("index: block %d at offset %lld has no extent (offsets not ascending or "
                     "outside the data region)",
                     b, static_cast<long long>(layout->BlockOffset(b))));
    return false;
  }
  BlockView block;
  std::string error;
  if (!layout->LoadBlock(b, &block, &error)) {
    Add(error);
    return false;
  }
  totals->bytes_read += layout->BlockSize(b);
  const int n = block.GetDataItemSize();
  if (n == 0) {
    Add(StringPrintf("block %d: holds no entry", b));
    return true;
  }
  const std::string index_key = layout->index().GetKey(b);
  const char* prev_key = nullptr;
  size_t prev_size = 0;
  bool order_reported = false;
  int i = 0;
  for (uint32 offset = BlockLayout::FirstOffset(); offset < block.size(); ++i) {
    const char* key;
    uint32 key_size, value_size;
    offset = BlockLayout::Decode(block.data(), offset, &key, &key_size, &value_size);
    if (i == 0 && CompareKeys(key, key_size, index_key) != 0) {
      Add(StringPrintf("block %d: first key %s, but the index records %s", b,
                       Shown(key, key_size).c_str(), Shown(index_key).c_str()));
    }
    if (i == 0 && totals->have_last && CompareKeys(key, key_size, totals->last_key) < 0) {
      Add(StringPrintf("block %d: first key %s sorts before the last key %s of the block "
                       "before it",
                       b, Shown(key, key_size).c_str(), Shown(totals->last_key).c_str()));
    }
    if (prev_key != nullptr && !order_reported &&
        file::sstable::coding::CompareBytes(key, key_size, prev_key, prev_size) < 0) {
      Add(StringPrintf("block %d: key %s at entry %d sorts before the key %s before it", b,
                       Shown(key, key_size).c_str(), i, Shown(prev_key, prev_size).c_str()));
      order_reported = true;
    }
    if (filter != nullptr && !filter->MayContain(key, key_size)) {
      if (totals->filter_misses++ == 0) totals->first_miss.assign(key, key_size);
    }
    totals->key_bytes += key_size;
    totals->value_bytes += value_size;
    prev_key = key;
    prev_size = key_size;
  }
  if (static_cast<int64>(block.size()) != layout->index().GetDataSize(b)) {
    Add(StringPrintf("block %d: %lld bytes uncompressed, but the index records %d", b,
                     static_cast<long long>(block.size()), layout->index().GetDataSize(b)));
  }
  totals->uncompressed += block.size();
  totals->entries += n;
  totals->last_key.assign(prev_key, prev_size);
  totals->have_last = true;
  return true;
}

int64 Verifier::CheckTotals(const BlockTotals& totals) {
  const FileTrailer& trailer = layout_.trailer();
  const FileInfo& info = layout_.file_info();
  if (totals.uncompressed != trailer.get_total_uncompressed_bytes()) {
    Add(StringPrintf("trailer: %lld uncompressed bytes, but the blocks hold %lld",
                     static_cast<long long>(trailer.get_total_uncompressed_bytes()),
                     static_cast<long long>(totals.uncompressed)));
  }
  if (info.get_last_key() != totals.last_key) {
    Add(StringPrintf("file info: last key %s, but the last entry's key is %s",
                     Shown(info.get_last_key()).c_str(), Shown(totals.last_key).c_str()));
  }
  // A writer that counts entries with an empty key and value, which no
  // block stores, has a larger count whose averages are taken over it.
  int64 counted = trailer.get_entry_count();
  int64 empty_entries = 0;
  if (counted > totals.entries && info.get_avg_key_len() == totals.key_bytes / counted &&
      info.get_avg_value_len() == totals.value_bytes / counted) {
    empty_entries = counted - totals.entries;
  } else {
    if (counted != totals.entries) {
      Add(StringPrintf("trailer: entry count %d, but the blocks hold %lld",
                       trailer.get_entry_count(), static_cast<long long>(totals.entries)));
    }
    counted = totals.entries;
  }
  const int64 avg_key = counted > 0 ? totals.key_bytes / counted : 0;
  const int64 avg_value = counted > 0 ? totals.value_bytes / counted : 0;
  if (info.get_avg_key_len() != avg_key) {
    Add(StringPrintf("file info: average key length %d, but the entries give %lld",
                     info.get_avg_key_len(), static_cast<long long>(avg_key)));
  }
  if (info.get_avg_value_len() != avg_value) {
    Add(StringPrintf("file info: average value length %d, but the entries give %lld",
                     info.get_avg_value_len(), static_cast<long long>(avg_value)));
  }
  return empty_entries;
}

}  // namespace

void VerifyTable(const std::string& path, Progress* progress, size_t max_problems,
                 VerifyResult* result) {
  ProblemList problems(&result->problems, max_problems);
  TableLayout layout;
  std::string error;
  if (!layout.Load(path, &error)) {
    problems.Add(error);
    return;
  }
  result->blocks = layout.block_count();
  Verifier verifier(layout, &problems);
  verifier.CheckTrailer();
  verifier.CheckFileInfo();
  verifier.CheckIndexCoverage();
  // The library's items: a damaged one is a problem, checksums are checked
  // for every block whatever the codec.
  file::sstable::TableExtensions extensions;
  std::vector<std::string> item_problems;
  file::sstable::LoadTableExtensions(layout.file_info().meta_items, layout.block_count(),
                                     &extensions, &item_problems);
  for (const std::string& line : item_problems) problems.Add("file info: " + line);
  result->has_checksums = !extensions.checksums.empty();
  for (int b = 0; b < static_cast<int>(extensions.checksums.size()); ++b) {
    std::string bytes;
    if (layout.BlockSize(b) <= 0 || !layout.ReadBlock(b, &bytes, &error)) continue;
    const uint32_t actual = file::sstable::crc32c::Value(bytes.data(), bytes.size());
    if (actual != extensions.checksums[b]) {
      problems.Add(StringPrintf("block %d: checksum mismatch, stored 0x%08x, computed 0x%08x", b,
                                extensions.checksums[b], actual));
    }
  }
  // Blocks cannot be read without a codec.
  if (!layout.codec_valid()) return;

  BlockTotals totals;
  // Every key must pass the filter: one it rules out is one that filtered
  // lookups would call absent.
  const file::sstable::KeyFilter* filter =
      extensions.filter.empty() ? nullptr : &extensions.filter;
  const bool empty_table = Verifier::IsEmptyTable(&layout);
  for (int b = 0; b < layout.block_count() && !empty_table; ++b) {
    // A block that fails is passed over so that the blocks after it are
    // still checked.
    if (!verifier.CheckBlock(b, &layout, filter, &totals)) totals.all_read = false;
    if (progress != nullptr) progress->Update(totals.entries, totals.bytes_read);
  }
  if (totals.filter_misses > 0) {
    problems.Add(StringPrintf("key filter: rules out %lld of the table's keys, the first %s "
                              "(lookups through it would call them absent)",
                              static_cast<long long>(totals.filter_misses),
                              Shown(totals.first_miss).c_str()));
  }
  result->entries = totals.entries;
  // The totals can only be compared when every block was read.
  if (totals.all_read) result->empty_entries = verifier.CheckTotals(totals);
}

}  // namespace varotable
