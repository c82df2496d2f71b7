// The commands that read entries and metadata through the library's table
// interface: get, scan and meta. Each takes a table set (tools/table_set.h).

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback_spec.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/public/sstable.h"
#include "tools/backward_scan.h"
#include "tools/command_util.h"
#include "tools/json_writer.h"
#include "tools/table_set.h"

namespace varotable {

namespace {

file::SSTable::Type KindFor(const ToolOptions& options) {
  return options.in_memory ? file::SSTable::IN_MEMORY : file::SSTable::ON_DISK;
}

// One output line for an entry: KEY<TAB>VALUE, or with --format=json the
// object {"key": K, "value": V}, both strings in the escaped text form, so
// that any bytes survive a JSON reader. found: for get, whether the key is
// there ("value" is null when it is not); null for scan.
std::string EntryLine(const CommandContext& context, const std::string& key,
                      const std::string& value, const bool* found) {
  if (!context.json) {
    return found != nullptr && !*found ? EncodeField(key, context.format)
                                       : EncodeLine(key, value, context.format);
  }
  std::string line = "{\"key\":" + JsonWriter::Quote(EncodeField(key, context.format));
  line += ",\"value\":";
  line += found != nullptr && !*found ? std::string("null")
                                      : JsonWriter::Quote(EncodeField(value, context.format));
  if (found != nullptr) line += *found ? ",\"found\":true" : ",\"found\":false";
  line += "}";
  return line;
}


}  // namespace

// One output line per key: "KEY<TAB>VALUE" when found, the key alone (no
// tab) when absent or unreadable, so the output lines up with the
// arguments; with --format=json one object per key (see EntryLine). A key
// whose block cannot be read is not called absent: the
// table is reported damaged. In a complete sharded set each key is looked
// up in the one shard its policy names, and only those shards are opened;
// any other set is read as one merged table. A set that is not whole is
// refused (tools/table_set.h), never answered "not found" for the keys of
// a shard that is not there.
int GetCommand(const CommandContext& context, const std::vector<std::string>& args) {
  std::vector<std::string> keys(args.size() - 1);
  for (size_t i = 1; i < args.size(); ++i) {
    if (!DecodeArgument(context, args[i], "key", &keys[i - 1])) return kExitUsage;
  }
  std::vector<std::string> paths;
  int expanded = ExpandTableSet(context, args[0], &paths);
  if (expanded != kExitOk) return expanded;
  const file::SSTable::Type kind = KindFor(*context.options);
  // A damaged block is reported below in the tool's words (an in-memory
  // table reads every block while it is opened).
  QuietLibraryLog quiet;
  ShardedLookup sharded(context, kind);
  // A set that may not be whole is read as a merged table, which says what
  // is wrong with it; routing would stop at the first shard that is.
  const bool routed =
      paths.size() > 1 && !context.options->allow_incomplete_set && sharded.Init(paths);
  std::unique_ptr<file::SSTable> table;
  if (!routed) {
    table.reset(OpenTableSet(context, paths, kind, NamesTableSet(args[0])));
    if (table == nullptr) return kExitFailure;
  }
  int missing = 0;
  file::Status damage;
  // A seek rather than Lookup: an iterator tells a key that is not there
  // from one in a block that could not be read.
  scoped_ptr<file::SSTable::Iterator> it;
  const file::SSTable* it_table = nullptr;
  for (size_t i = 0; i < keys.size(); ++i) {
    const file::SSTable* current = routed ? sharded.TableFor(keys[i]) : table.get();
    if (current == nullptr) {
      FlushOutput(context.out);
      return kExitFailure;
    }
    if (it.get() == nullptr || current != it_table) {
      it.reset(current->Seek(keys[i]));
      it_table = current;
    } else {
      it->SeekKey(keys[i]);
    }
    const bool found = !it->done() && it->key() == keys[i];
    WriteLine(context.out,
              EntryLine(context, keys[i], found ? it->value() : std::string(), &found));
    if (found) continue;
    if (it->status().ok()) {
      ++missing;
    } else if (damage.ok()) {
      damage = it->status();
    }
  }
  FlushOutput(context.out);
  int status = kExitOk;
  if (!damage.ok()) status = ReportDamage(context, damage);
  if (missing > 0) {
    status = Report(context.err, kExitFailure, "%d of %zu keys not found in %s", missing,
                    keys.size(), args[0].c_str());
  }
  return status;
}

// Entries with from <= key < to, ascending, or descending with --reverse,
// one line each (see EntryLine).
// A reverse scan reads the table on disk, whose block index lets it start at
// --to instead of at the end of the table; over a set, the merged reverse
// iterator starts at the end and passes over the keys from --to on.
int ScanCommand(const CommandContext& context, const std::vector<std::string>& args) {
  const ToolOptions& options = *context.options;
  if (options.limit < 0) {
    return Report(context.err, kExitUsage, "--limit must not be negative");
  }
  std::string from, to;
  if (!DecodeArgument(context, options.from, "--from key", &from) ||
      !DecodeArgument(context, options.to, "--to key", &to)) {
    return kExitUsage;
  }
  const bool bounded_above = !options.to.empty();
  file::SSTable::Type kind = options.reverse ? file::SSTable::ON_DISK : KindFor(options);
  std::vector<std::string> paths;
  int expanded = ExpandTableSet(context, args[0], &paths);
  if (expanded != kExitOk) return expanded;
  QuietLibraryLog quiet;  // as for get
  scoped_ptr<file::SSTable> table(OpenTableSet(context, paths, kind, NamesTableSet(args[0])));
  if (table.get() == nullptr) return kExitFailure;

  int64 shown = 0;
  const bool limited = options.limit > 0;
  file::Status damage;
  if (options.reverse && paths.size() > 1) {
    scoped_ptr<file::SSTable::Iterator> it(table->NewReverseIterator());
    for (; !it->done() && !(limited && shown >= options.limit); it->Next()) {
      if (bounded_above && it->key() >= to) continue;
      if (it->key() < from || ferror(context.out)) break;
      WriteLine(context.out, EntryLine(context, it->key(), it->value(), nullptr));
      ++shown;
    }
    damage = it->status();
  } else if (options.reverse) {
    // Open(ON_DISK) makes an on-disk table.
    BackwardCursor cursor(static_cast<const file::sstable::OnDiskSSTable*>(table.get()),
                          bounded_above ? &to : nullptr);
    for (; !cursor.done() && !(limited && shown >= options.limit); cursor.Prev()) {
      std::string key = cursor.key();
      if (key < from || ferror(context.out)) break;
      WriteLine(context.out, EntryLine(context, key, cursor.value(), nullptr));
      ++shown;
    }
    damage = cursor.status();
  } else {
    scoped_ptr<file::SSTable::Iterator> it(table->Seek(from));
    for (; !it->done() && !(limited && shown >= options.limit); it->Next()) {
      if ((bounded_above && it->key() >= to) || ferror(context.out)) break;
      WriteLine(context.out, EntryLine(context, it->key(), it->value(), nullptr));
      ++shown;
    }
    damage = it->status();
  }
  // What was read is printed before the damage is reported.
  FlushOutput(context.out);
  if (!damage.ok()) return ReportDamage(context, damage);
  return kExitOk;
}

// The user metadata, one KEY<TAB>VALUE line per item in key order. Over a
// set, an item with the same value in every table is shown once; one whose
// values differ (e.g. "ShardID") is shown once per distinct value.
int MetaCommand(const CommandContext& context, const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  int expanded = ExpandTableSet(context, args[0], &paths);
  if (expanded != kExitOk) return expanded;
  std::vector<MetaItems> items;
  if (!ReadMetaItems(context, paths, &items)) return kExitFailure;
  if (NamesTableSet(args[0]) && !CheckTableSet(context, paths, items)) return kExitFailure;
  std::set<std::pair<std::string, std::string> > merged;
  for (size_t i = 0; i < items.size(); ++i) merged.insert(items[i].begin(), items[i].end());
  if (context.json) {
    JsonWriter json(context.out);
    json.BeginObject();
    json.Key("tables");
    json.BeginArray();
    for (size_t i = 0; i < paths.size(); ++i) {
      json.BeginObject();
      json.Key("path");
      json.String(paths[i]);
      json.Key("items");
      json.BeginObject();
      for (MetaItems::const_iterator it = items[i].begin(); it != items[i].end(); ++it) {
        json.Key(EncodeField(it->first, context.format));
        json.String(EncodeField(it->second, context.format));
      }
      json.EndObject();
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.End();
  } else {
    for (std::set<std::pair<std::string, std::string> >::const_iterator it = merged.begin();
         it != merged.end(); ++it) {
      WriteLine(context.out, EncodeLine(it->first, it->second, context.format));
    }
  }
  FlushOutput(context.out);
  return kExitOk;
}

}  // namespace varotable
