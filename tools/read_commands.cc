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
// tab) when absent or unreadable, so the output lines up with the
// arguments. A key whose block cannot be read is not called absent: the
// table is reported damaged.
int GetCommand(const CommandContext& context, const std::vector<std::string>& args) {
  std::vector<std::string> keys(args.size() - 1);
  for (size_t i = 1; i < args.size(); ++i) {
    if (!DecodeArgument(context, args[i], "key", &keys[i - 1])) return kExitUsage;
  }
  // A damaged block is reported below in the tool's words (an in-memory
  // table reads every block while it is opened).
  QuietLibraryLog quiet;
  scoped_ptr<file::SSTable> table(OpenTable(context, args[0], KindFor(*context.options)));
  if (table.get() == nullptr) return kExitFailure;
  int missing = 0;
  file::Status damage;
  // A seek rather than Lookup: an iterator tells a key that is not there
  // from one in a block that could not be read.
  scoped_ptr<file::SSTable::Iterator> it;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (it.get() == nullptr) {
      it.reset(table->Seek(keys[i]));
    } else {
      it->SeekKey(keys[i]);
    }
    if (!it->done() && it->key() == keys[i]) {
      WriteLine(context.out, EncodeLine(keys[i], it->value(), context.format));
      continue;
    }
    WriteLine(context.out, EncodeField(keys[i], context.format));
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
  QuietLibraryLog quiet;  // as for get
  scoped_ptr<file::SSTable> table(OpenTable(context, args[0], kind));
  if (table.get() == nullptr) return kExitFailure;

  int64 shown = 0;
  const bool limited = options.limit > 0;
  file::Status damage;
  if (options.reverse) {
    // Open(ON_DISK) makes an on-disk table.
    BackwardCursor cursor(static_cast<const file::sstable::OnDiskSSTable*>(table.get()),
                          bounded_above ? &to : nullptr);
    for (; !cursor.done() && !(limited && shown >= options.limit); cursor.Prev()) {
      std::string key = cursor.key();
      if (key < from || ferror(context.out)) break;
      WriteLine(context.out, EncodeLine(key, cursor.value(), context.format));
      ++shown;
    }
    damage = cursor.status();
  } else {
    scoped_ptr<file::SSTable::Iterator> it(table->Seek(from));
    for (; !it->done() && !(limited && shown >= options.limit); it->Next()) {
      if ((bounded_above && it->key() >= to) || ferror(context.out)) break;
      WriteLine(context.out, EncodeLine(it->key(), it->value(), context.format));
      ++shown;
    }
    damage = it->status();
  }
  // What was read is printed before the damage is reported.
  FlushOutput(context.out);
  if (!damage.ok()) return ReportDamage(context, damage);
  return kExitOk;
}

int MetaCommand(const CommandContext& context, const std::vector<std::string>& args) {
  // Only the file info is needed: the on-disk kind reads no data block.
  scoped_ptr<file::SSTable> table(OpenTable(context, args[0], file::SSTable::ON_DISK));
  if (table.get() == nullptr) return kExitFailure;
  scoped_ptr<base::ResultCallback2<bool, const std::string&, const std::string&> > callback(
      base::NewPermanentCallback(&PrintMetaItem, &context));
  table->IterMetaData(callback.get());
  FlushOutput(context.out);
  return kExitOk;
}

}  // namespace varotable
