// The commands that read entries and metadata through the library's table
// interface: get, scan and meta.

#include <string>
#include <vector>

#include "base/callback_spec.h"
#include "base/scoped_ptr.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/public/sstable.h"
#include "tools/backward_scan.h"
#include "tools/command_util.h"

namespace varotable {

namespace {

file::SSTable::Type KindFor(const ToolOptions& options) {
  return options.in_memory ? file::SSTable::IN_MEMORY : file::SSTable::ON_DISK;
}

bool PrintMetaItem(const std::string& key, const std::string& value,
                   const CommandContext* context) {
  WriteLine(context->out, EncodeLine(key, value, context->format));
  return true;
}

}  // namespace

// One output line per key: "KEY<TAB>VALUE" when found, the key alone (no
// tab) when absent, so the output lines up with the arguments.
int GetCommand(const CommandContext& context, const std::vector<std::string>& args) {
  std::vector<std::string> keys(args.size() - 1);
  for (size_t i = 1; i < args.size(); ++i) {
    if (!DecodeArgument(context, args[i], "key", &keys[i - 1])) return kExitUsage;
  }
  scoped_ptr<file::SSTable> table(OpenTable(context, args[0], KindFor(*context.options)));
  if (table.get() == NULL) return kExitFailure;
  int missing = 0;
  std::string value;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (table->Lookup(keys[i], &value)) {
      WriteLine(context.out, EncodeLine(keys[i], value, context.format));
    } else {
      WriteLine(context.out, EncodeField(keys[i], context.format));
      ++missing;
    }
  }
  fflush(context.out);
  if (missing > 0) {
    return Report(context.err, kExitFailure, "%d of %zu keys not found in %s", missing,
                  keys.size(), args[0].c_str());
  }
  return kExitOk;
}

// Entries with from <= key < to, ascending, or descending with --reverse.
// A reverse scan reads the table on disk, whose block index lets it start at
// --to instead of at the end of the table.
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
  scoped_ptr<file::SSTable> table(OpenTable(context, args[0], kind));
  if (table.get() == NULL) return kExitFailure;

  int64 shown = 0;
  const bool limited = options.limit > 0;
  if (options.reverse) {
    // Open(ON_DISK) makes an on-disk table.
    BackwardCursor cursor(static_cast<const file::sstable::OnDiskSSTable*>(table.get()),
                          bounded_above ? &to : NULL);
    for (; !cursor.done() && !(limited && shown >= options.limit); cursor.Prev()) {
      std::string key = cursor.key();
      if (key < from) break;
      WriteLine(context.out, EncodeLine(key, cursor.value(), context.format));
      ++shown;
    }
  } else {
    scoped_ptr<file::SSTable::Iterator> it(table->Seek(from));
    for (; !it->done() && !(limited && shown >= options.limit); it->Next()) {
      if (bounded_above && it->key() >= to) break;
      WriteLine(context.out, EncodeLine(it->key(), it->value(), context.format));
      ++shown;
    }
  }
  fflush(context.out);
  return kExitOk;
}

int MetaCommand(const CommandContext& context, const std::vector<std::string>& args) {
  // Only the file info is needed: the on-disk kind reads no data block.
  scoped_ptr<file::SSTable> table(OpenTable(context, args[0], file::SSTable::ON_DISK));
  if (table.get() == NULL) return kExitFailure;
  scoped_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > callback(
      base::NewPermanentCallback(&PrintMetaItem, &context));
  table->IterMetaData(callback.get());
  fflush(context.out);
  return kExitOk;
}

}  // namespace varotable
