// varotable merge OUT TABLES: the entries of a table set written as one
// table (or, with --shards, as a new sharded set), in merged key order with
// every duplicate kept, with the build options' codec and block size. The
// merged iterator gives the entries in ascending order, so one table is
// streamed with one block in memory; shards go through the sharding
// builder. With one input the command recompresses or re-blocks a table.
//
// Metadata: an item every input has with the same value is kept; one whose
// values differ, or that some inputs lack, is dropped with a warning. The
// four shard items are never carried over: the output is a new table or set.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "tools/command_util.h"
#include "tools/progress.h"
#include "tools/table_output.h"
#include "tools/table_set.h"

namespace varotable {

namespace {

// The items all inputs agree on; warns about the others.
void AgreedMetaData(const CommandContext& context, const std::vector<MetaItems>& items,
                    MetaItems* agreed) {
  std::map<std::string, int> seen;  // key -> tables that have it
  for (size_t i = 0; i < items.size(); ++i) {
    for (MetaItems::const_iterator it = items[i].begin(); it != items[i].end(); ++it) {
      if (!IsShardItemKey(it->first)) ++seen[it->first];
    }
  }
  for (std::map<std::string, int>::const_iterator it = seen.begin(); it != seen.end(); ++it) {
    bool same = it->second == static_cast<int>(items.size());
    const std::string& value = items[0].count(it->first) ? items[0].at(it->first) : "";
    for (size_t i = 1; same && i < items.size(); ++i) same = items[i].at(it->first) == value;
    if (same) {
      (*agreed)[it->first] = value;
    } else {
      Report(context.err, kExitOk, "warning: metadata %s differs between the inputs; dropped",
             EncodeField(it->first, context.format).c_str());
    }
  }
}

}  // namespace

int MergeCommand(const CommandContext& context, const std::vector<std::string>& args) {
  const std::string& out_path = args[0];
  OutputSettings settings;
  int status = CheckOutputSettings(context, &settings);
  if (status != kExitOk) return status;
  std::vector<std::string> paths;
  status = ExpandTableSet(context, args[1], &paths);
  if (status != kExitOk) return status;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i] == out_path) {
      return Report(context.err, kExitUsage, "the output %s is one of the inputs",
                    out_path.c_str());
    }
  }
  std::vector<MetaItems> items;
  if (!ReadMetaItems(context, paths, &items)) return kExitFailure;
  MetaItems agreed;
  AgreedMetaData(context, items, &agreed);

  QuietLibraryLog quiet;
  std::unique_ptr<file::SSTable> table(
      OpenTableSet(context, paths, file::SSTable::ON_DISK, NamesTableSet(args[1])));
  if (table == nullptr) return kExitFailure;
  // Destroyed without Finish on every failure below: nothing is left.
  TableOutput output(context);
  status = output.Start(out_path, TableOutput::kSorted, settings);
  if (status != kExitOk) return status;
  for (MetaItems::const_iterator it = agreed.begin(); it != agreed.end(); ++it) {
    output.AddMetaData(it->first, it->second);
  }
  Progress progress(context.err, "merge: reading " + args[1], context.options->progress);
  if (context.options->progress) {
    // The trailers' counts (the tables are open, so readable): the line shows
    // the percent merged.
    int64 total = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      int count = 0;
      if (file::SSTable::GetEntryCount(paths[i], &count)) total += count;
    }
    progress.SetTotal(total);
  }
  int64 entries = 0, bytes = 0;
  std::unique_ptr<file::SSTable::Iterator> it(table->Seek(""));
  // A write that fails is reported with the builder's line, which gives the
  // system's reason.
  std::unique_ptr<LibraryLogCapture> capture(new LibraryLogCapture(logging::LOG_ERROR));
  for (; !it->done(); it->Next()) {
    if (!output.Add(it->key(), it->value())) {
      progress.Done();
      return Report(context.err, kExitFailure, "cannot write table %s%s", out_path.c_str(),
                    WriteFailureReason().c_str());
    }
    ++entries;
    bytes += it->key().size() + it->value().size();
    progress.Update(entries, bytes);
  }
  capture.reset();
  progress.Done();
  if (!it->status().ok()) return ReportDamage(context, it->status());
  if (entries == 0) {
    return Report(context.err, kExitFailure, "no entries in %s; nothing built", args[1].c_str());
  }
  return output.Finish(context.options->allow_empty_shards);
}

}  // namespace varotable
