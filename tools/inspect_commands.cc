// The commands that describe tables from their fixed blocks: info, index
// and count, each over a table set (tools/table_set.h). None reads a data
// block.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/string_util.h"
#include "file/sstable/internal/table_extensions.h"
#include "file/sstable/internal/table_loader.h"
#include "file/sstable/public/codec_table.h"
#include "tools/command_util.h"
#include "tools/json_writer.h"
#include "tools/progress.h"
#include "tools/table_layout.h"
#include "tools/table_set.h"

namespace varotable {

namespace {

// Loads the layout of path; false after reporting why it cannot be read.
// With check_counts, the trailer's counts are checked against the table
// before any of them is shown.
bool LoadLayout(const CommandContext& context, const std::string& path, bool check_counts,
                TableLayout* layout) {
  QuietLibraryLog quiet;
  std::string error;
  if (layout->Load(path, &error)) {
    const file::Status counts =
        check_counts ? file::sstable::CheckTrailerCounts(layout->trailer(), layout->file_info(),
                                                         layout->index())
                     : file::Status::OK();
    if (counts.ok()) return true;
    error = counts.message();
  }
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

namespace {

// Loads the layout of every table the argument tables names; a status after
// reporting, else kExitOk. check_counts as for LoadLayout. A set must be
// whole (tools/table_set.h).
int LoadLayouts(const CommandContext& context, const std::string& tables, bool check_counts,
                std::vector<std::unique_ptr<TableLayout> >* layouts) {
  std::vector<std::string> paths;
  int expanded = ExpandTableSet(context, tables, &paths);
  if (expanded != kExitOk) return expanded;
  std::vector<MetaItems> items(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    layouts->emplace_back(new TableLayout);
    if (!LoadLayout(context, paths[i], check_counts, layouts->back().get())) return kExitFailure;
    const file::sstable::FileInfo& info = layouts->back()->file_info();
    items[i].insert(info.meta_items.begin(), info.meta_items.end());
  }
  if (NamesTableSet(tables) && !CheckTableSet(context, paths, items)) return kExitFailure;
  return kExitOk;
}

// What a table's file info says beyond its trailer: the user's own items
// (the library's checksum, filter and integrity items not counted) and
// whether it has block checksums and a key filter. Text and JSON show the
// same facts.
struct InfoFacts {
  explicit InfoFacts(const TableLayout& layout) : user_items(0), filter_bytes(-1) {
    checksums = false;
    for (const auto& item : layout.file_info().meta_items) {
      if (item.first == file::sstable::kBlockChecksumsItem) checksums = true;
      if (item.first == file::sstable::kKeyFilterItem) {
        // A probe count byte, then the bit array.
        filter_bytes = item.second.empty() ? 0 : static_cast<int64>(item.second.size()) - 1;
      }
      if (!file::sstable::IsExtensionItem(item.first)) ++user_items;
    }
    const int64 entries = layout.trailer().get_entry_count();
    bits_per_key = filter_bytes > 0 && entries > 0 ? 8.0 * filter_bytes / entries : 0;
  }
  bool filter() const { return filter_bytes >= 0; }

  int64 user_items;
  bool checksums;
  int64 filter_bytes;  // -1: no filter
  double bits_per_key;
};

void InfoJson(JsonWriter* json, const TableLayout& layout, TextFormat format) {
  const file::sstable::FileTrailer& trailer = layout.trailer();
  const file::sstable::FileInfo& info = layout.file_info();
  json->BeginObject();
  json->Key("path");
  json->String(layout.path());
  json->Key("file_size");
  json->Int(layout.file_size());
  json->Key("codec");
  json->String(file::CodecName(trailer.get_compression_codec_number()));
  json->Key("version");
  json->Int(trailer.get_version());
  json->Key("entries");
  json->Int(trailer.get_entry_count());
  json->Key("data_blocks");
  json->Int(layout.block_count());
  json->Key("data_size");
  json->Int(layout.data_size());
  json->Key("file_info_size");
  json->Int(layout.file_info_size());
  json->Key("index_size");
  json->Int(layout.index_size());
  json->Key("uncompressed_data");
  json->Int(trailer.get_total_uncompressed_bytes());
  json->Key("avg_key_length");
  json->Int(info.get_avg_key_len());
  json->Key("avg_value_length");
  json->Int(info.get_avg_value_len());
  json->Key("last_key");
  json->String(EncodeField(info.get_last_key(), format));
  const InfoFacts facts(layout);
  json->Key("checksums");
  json->Bool(facts.checksums);
  json->Key("key_filter");
  json->Bool(facts.filter());
  json->Key("filter_bits_per_key");
  json->Double(facts.bits_per_key);
  json->Key("user_metadata_items");
  json->Int(facts.user_items);
  json->EndObject();
}

void PrintInfo(const CommandContext& context, const TableLayout& layout) {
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
  const InfoFacts facts(layout);
  Field(out, "checksums", facts.checksums ? "yes (CRC-32C per data block)" : "no");
  Field(out, "key filter",
        facts.filter() ? StringPrintf("yes, %.1f bits per key (%s)", facts.bits_per_key,
                                      HumanBytes(facts.filter_bytes).c_str())
                       : std::string("no"));
  Field(out, "user metadata", StringPrintf("%lld items", static_cast<long long>(facts.user_items)));
  PrintBlockSizes(out, layout);
}

}  // namespace

// One table: its fields as "name: value" lines. A set: one line per table
// (path, entries, data blocks, file size, codec) and a line of totals, the
// entries summed in 64 bits.
int InfoCommand(const CommandContext& context, const std::vector<std::string>& args) {
  std::vector<std::unique_ptr<TableLayout> > layouts;
  int status = LoadLayouts(context, args[0], true, &layouts);
  if (status != kExitOk) return status;
  int64 entries = 0, blocks = 0, bytes = 0;
  for (size_t i = 0; i < layouts.size(); ++i) {
    entries += layouts[i]->trailer().get_entry_count();
    blocks += layouts[i]->block_count();
    bytes += layouts[i]->file_size();
  }
  FILE* out = context.out;
  if (context.json) {
    JsonWriter json(out);
    json.BeginObject();
    json.Key("tables");
    json.BeginArray();
    for (size_t i = 0; i < layouts.size(); ++i) InfoJson(&json, *layouts[i], context.format);
    json.EndArray();
    json.Key("total");
    json.BeginObject();
    json.Key("tables");
    json.Int(static_cast<int64>(layouts.size()));
    json.Key("entries");
    json.Int(entries);
    json.Key("data_blocks");
    json.Int(blocks);
    json.Key("file_size");
    json.Int(bytes);
    json.EndObject();
    json.EndObject();
    json.End();
  } else if (layouts.size() == 1) {
    PrintInfo(context, *layouts[0]);
  } else {
    fputs("table\tentries\tdata_blocks\tfile_size\tcodec\n", out);
    for (size_t i = 0; i < layouts.size(); ++i) {
      const TableLayout& layout = *layouts[i];
      fprintf(out, "%s\t%d\t%d\t%lld\t%s\n", layout.path().c_str(),
              layout.trailer().get_entry_count(), layout.block_count(),
              static_cast<long long>(layout.file_size()),
              file::CodecName(layout.trailer().get_compression_codec_number()));
    }
    fprintf(out, "total (%zu tables)\t%lld\t%lld\t%lld\t-\n", layouts.size(),
            static_cast<long long>(entries), static_cast<long long>(blocks),
            static_cast<long long>(bytes));
  }
  FlushOutput(out);
  return kExitOk;
}

// One line per data block: number, offset, size on disk, uncompressed size
// (as the index records it) and first key, separated by tabs; over a set,
// each line starts with the table's path.
int IndexCommand(const CommandContext& context, const std::vector<std::string>& args) {
  std::vector<std::unique_ptr<TableLayout> > layouts;
  // The index as it stands, counts unchecked: a damaged table can be looked at.
  int status = LoadLayouts(context, args[0], false, &layouts);
  if (status != kExitOk) return status;
  FILE* out = context.out;
  const bool set = layouts.size() > 1;
  JsonWriter json(out);
  if (context.json) {
    json.BeginObject();
    json.Key("tables");
    json.BeginArray();
  } else {
    fputs(set ? "table\tblock\toffset\tsize\tuncompressed\tfirst_key\n"
              : "block\toffset\tsize\tuncompressed\tfirst_key\n",
          out);
  }
  for (size_t t = 0; t < layouts.size(); ++t) {
    const TableLayout& layout = *layouts[t];
    const file::sstable::DataIndex& index = layout.index();
    if (context.json) {
      json.BeginObject();
      json.Key("path");
      json.String(layout.path());
      json.Key("blocks");
      json.BeginArray();
    }
    for (int i = 0; i < layout.block_count(); ++i) {
      std::string key = EncodeField(index.GetKey(i), context.format);
      if (context.json) {
        json.BeginObject();
        json.Key("block");
        json.Int(i);
        json.Key("offset");
        json.Int(layout.BlockOffset(i));
        json.Key("size");
        json.Int(layout.BlockSize(i));
        json.Key("uncompressed");
        json.Int(index.GetDataSize(i));
        json.Key("first_key");
        json.String(key);
        json.EndObject();
        continue;
      }
      if (set) fprintf(out, "%s\t", layout.path().c_str());
      fprintf(out, "%d\t%lld\t%lld\t%d\t", i, static_cast<long long>(layout.BlockOffset(i)),
              static_cast<long long>(layout.BlockSize(i)), index.GetDataSize(i));
      WriteLine(out, key);
    }
    if (context.json) {
      json.EndArray();
      json.EndObject();
    }
  }
  if (context.json) {
    json.EndArray();
    json.EndObject();
    json.End();
  }
  FlushOutput(out);
  return kExitOk;
}

// The exact number of entries of the set, summed in 64 bits from the
// trailers (no data block is read).
int CountCommand(const CommandContext& context, const std::vector<std::string>& args) {
  std::vector<std::unique_ptr<TableLayout> > layouts;
  int status = LoadLayouts(context, args[0], true, &layouts);
  if (status != kExitOk) return status;
  int64 entries = 0;
  for (size_t i = 0; i < layouts.size(); ++i) entries += layouts[i]->trailer().get_entry_count();
  if (context.json) {
    JsonWriter json(context.out);
    json.BeginObject();
    json.Key("tables");
    json.Int(static_cast<int64>(layouts.size()));
    json.Key("entries");
    json.Int(entries);
    json.EndObject();
    json.End();
  } else {
    fprintf(context.out, "%lld\n", static_cast<long long>(entries));
  }
  FlushOutput(context.out);
  return kExitOk;
}

}  // namespace varotable
