// The commands that describe a table's structure from its fixed blocks:
// info and index. Neither reads a data block.

#include <algorithm>
#include <string>
#include <vector>

#include "base/string_util.h"
#include "file/sstable/internal/table_extensions.h"
#include "file/sstable/public/codec_table.h"
#include "tools/command_util.h"
#include "tools/progress.h"
#include "tools/table_layout.h"

namespace varotable {

namespace {

// Loads the layout of path; false after reporting why it cannot be read.
bool LoadLayout(const CommandContext& context, const std::string& path, TableLayout* layout) {
  QuietLibraryLog quiet;
  std::string error;
  if (layout->Load(path, &error)) return true;
  Report(context.err, kExitFailure, "cannot open table %s: %s", path.c_str(), error.c_str());
  return false;
}

void Field(FILE* out, const char* name, const std::string& value) {
  fprintf(out, "%-20s %s\n", (std::string(name) + ":").c_str(), value.c_str());
}

std::string Bytes(int64 n) {
  std::string text = StringPrintf("%lld", static_cast<long long>(n));
  if (n >= 1024) text += " (" + HumanBytes(n) + ")";
  return text;
}

// The value at fraction q of sorted (nearest rank).
int64 Percentile(const std::vector<int64>& sorted, double q) {
  size_t rank = static_cast<size_t>(q * (sorted.size() - 1) + 0.5);
  return sorted[std::min(rank, sorted.size() - 1)];
}

// The power of two at or below size (its bit count minus one), or -1 for a
// size of 0 or less.
int SizeClass(int64 size) {
  if (size <= 0) return -1;
  int size_class = 0;
  while (size > 1) {
    size >>= 1;
    ++size_class;
  }
  return size_class;
}

void PrintBlockSizes(FILE* out, const TableLayout& layout) {
  std::vector<int64> sizes;
  for (int i = 0; i < layout.block_count(); ++i) sizes.push_back(layout.BlockSize(i));
  if (sizes.empty()) return;
  std::sort(sizes.begin(), sizes.end());
  double total = 0;  // sizes from a damaged index could overflow an int64 sum
  for (size_t i = 0; i < sizes.size(); ++i) total += sizes[i];
  Field(out, "block size",
        StringPrintf("min %lld, median %lld, p90 %lld, max %lld, mean %lld (bytes on disk)",
                     static_cast<long long>(sizes.front()),
                     static_cast<long long>(Percentile(sizes, 0.5)),
                     static_cast<long long>(Percentile(sizes, 0.9)),
                     static_cast<long long>(sizes.back()),
                     static_cast<long long>(total / sizes.size())));
  // Counts per power-of-two size class, the smallest class first. A damaged
  // index can give any size, so the classes cover the whole int64 range.
  size_t i = 0;
  while (i < sizes.size()) {
    int size_class = SizeClass(sizes[i]);
    size_t j = i;
    while (j < sizes.size() && SizeClass(sizes[j]) == size_class) ++j;
    std::string range;
    if (size_class < 0) {
      range = "<= 0";
    } else if (size_class >= 62) {
      range = ">= " + HumanBytes(static_cast<int64>(1) << 62);
    } else {
      range = HumanBytes(static_cast<int64>(1) << size_class) + " - " +
              HumanBytes(static_cast<int64>(1) << (size_class + 1));
    }
    fprintf(out, "  %-19s %zu\n", range.c_str(), j - i);
    i = j;
  }
}

}  // namespace

int InfoCommand(const CommandContext& context, const std::vector<std::string>& args) {
  TableLayout layout;
  if (!LoadLayout(context, args[0], &layout)) return kExitFailure;
  const file::sstable::FileTrailer& trailer = layout.trailer();
  const file::sstable::FileInfo& info = layout.file_info();
  FILE* out = context.out;
  int codec = trailer.get_compression_codec_number();
  int64 uncompressed = trailer.get_total_uncompressed_bytes();

  Field(out, "path", layout.path());
  Field(out, "file size", Bytes(layout.file_size()));
  Field(out, "codec", StringPrintf("%s (%d)", file::CodecName(codec), codec));
  Field(out, "version", IntToString(trailer.get_version()));
  Field(out, "entries", IntToString(trailer.get_entry_count()));
  Field(out, "data blocks", IntToString(layout.block_count()));
  Field(out, "data size", Bytes(layout.data_size()));
  Field(out, "file info size", Bytes(layout.file_info_size()));
  Field(out, "index size", Bytes(layout.index_size()));
  Field(out, "uncompressed data", Bytes(uncompressed));
  Field(out, "compression ratio",
        layout.data_size() > 0
            ? StringPrintf("%.2f (uncompressed / on disk)",
                           static_cast<double>(uncompressed) / layout.data_size())
            : std::string("-"));
  Field(out, "avg key length", IntToString(info.get_avg_key_len()));
  Field(out, "avg value length", IntToString(info.get_avg_value_len()));
  Field(out, "last key", EncodeField(info.get_last_key(), context.format));
  size_t user_items = 0;
  for (const auto& item : info.meta_items) {
    if (!file::sstable::IsExtensionItem(item.first)) ++user_items;
  }
  Field(out, "user metadata", StringPrintf("%zu items", user_items));
  PrintBlockSizes(out, layout);
  FlushOutput(out);
  return kExitOk;
}

// One line per data block: number, offset, size on disk, uncompressed size
// (as the index records it) and first key, separated by tabs.
int IndexCommand(const CommandContext& context, const std::vector<std::string>& args) {
  TableLayout layout;
  if (!LoadLayout(context, args[0], &layout)) return kExitFailure;
  const file::sstable::DataIndex& index = layout.index();
  FILE* out = context.out;
  fputs("block\toffset\tsize\tuncompressed\tfirst_key\n", out);
  for (int i = 0; i < layout.block_count(); ++i) {
    std::string key = EncodeField(index.GetKey(i), context.format);
    fprintf(out, "%d\t%lld\t%lld\t%d\t", i, static_cast<long long>(layout.BlockOffset(i)),
            static_cast<long long>(layout.BlockSize(i)), index.GetDataSize(i));
    WriteLine(out, key);
  }
  FlushOutput(out);
  return kExitOk;
}

}  // namespace varotable
