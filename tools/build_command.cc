// varotable build OUT [INPUT...]: a table from KEY<TAB>VALUE lines of the
// inputs, read in turn ("-" or none: standard input).
//
// The input is checked while it is read: a malformed line (or metadata
// line), an entry the format cannot store, or with --sorted a key below the
// one before it (across the inputs too), stops the build with its line
// number, and nothing is left behind: no table, no temporary table, no
// intermediate table. An OUT that is a directory, or whose directory does
// not exist or cannot be written, and an input that cannot be read, are
// refused before any input is read. An input file is read and decoded on
// --threads threads, its entries added in file order (tools/input_entries.h),
// so the table is the same on any number; a sharded build's threads instead
// each add the entries they read to batches of their own
// (TableOutput::Lane), which gives the same entries (the same bytes where no
// key repeats). How the table is
// written (in memory, streamed, external sort, shards) is chosen here and
// done by tools/table_output.h: an input whose keys and values fit the
// --memory budget is sorted in memory, a larger one by the external sort.

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/scoped_ptr.h"
#include "base/string_util.h"
#include "file/sstable/internal/output_dir.h"
#include "file/sstable/internal/parallel_text_scan.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/table_writer.h"
#include "file/sstable/public/codec_table.h"
#include "file/sstable/public/sstable_builder.h"
#include "tools/command_util.h"
#include "tools/input_entries.h"
#include "tools/line_reader.h"
#include "tools/progress.h"
#include "tools/table_output.h"

namespace varotable {

namespace {

// The most input threads --threads may ask for.
const int kMaxThreads = 256;

// Opens name for reading ("-" is standard input); null after reporting.
FILE* OpenInput(const CommandContext& context, const std::string& name) {
  if (name == "-") return stdin;
  FILE* in = fopen(name.c_str(), "rb");
  if (in == NULL) {
    Report(context.err, kExitFailure, "cannot read %s: %s", name.c_str(), strerror(errno));
  }
  return in;
}

void CloseInput(FILE* in) {
  if (in != NULL && in != stdin) fclose(in);
}

// Reads the metadata lines of name into *items; false after reporting.
bool ReadMetaFile(const CommandContext& context, const std::string& name,
                  std::vector<std::pair<std::string, std::string> >* items) {
  FILE* in = OpenInput(context, name);
  if (in == NULL) return false;
  LineReader reader(fileno(in));
  std::string line, key, value, error;
  bool ok = true;
  while (ok && reader.Next(&line)) {
    if (!DecodeLine(line, context.format, &key, &value, &error)) {
      Report(context.err, kExitFailure, "%s:%lld: malformed metadata line: %s", name.c_str(),
             static_cast<long long>(reader.line_number()), error.c_str());
      ok = false;
    } else {
      items->push_back(std::make_pair(key, value));
    }
  }
  if (ok && reader.error()) {
    Report(context.err, kExitFailure, "cannot read %s: %s", name.c_str(),
           strerror(reader.error_number()));
    ok = false;
  }
  CloseInput(in);
  return ok;
}

// Why the format cannot store an entry, or null when it can.
const char* Unstorable(base::StringPiece key, base::StringPiece value) {
  if (key.empty() && value.empty()) {
    return "an entry with an empty key and an empty value cannot be stored";
  }
  if (key.size() > INT32_MAX || value.size() > INT32_MAX) return "entry too large for a table";
  return nullptr;
}

// The size of in when it is a regular file, else 0 (unknown).
int64 InputSize(FILE* in) {
  struct stat in_stat;
  if (fstat(fileno(in), &in_stat) != 0 || !S_ISREG(in_stat.st_mode)) return 0;
  return static_cast<int64>(in_stat.st_size);
}

// One reading thread's way into a sharded output: the checks ReadEntries
// makes of every entry, then the thread's own lane of the output.
class LaneSink : public file::sstable::TextEntrySink {
 public:
  explicit LaneSink(std::unique_ptr<TableOutput::Lane> lane) : lane_(std::move(lane)) {}

  bool Add(const char* key, size_t key_size, const char* value, size_t value_size,
           std::string* reason) override {
    const base::StringPiece k(key, key_size), v(value, value_size);
    const char* unstorable = Unstorable(k, v);
    if (unstorable != nullptr) {
      *reason = unstorable;
      return false;
    }
    if (lane_->Add(k, v)) return true;
    *reason = "writing the table failed" + WriteFailureReason();
    return false;
  }
  bool Finish(std::string* reason) override {
    if (lane_->Finish()) return true;
    *reason = "writing the table failed" + WriteFailureReason();
    return false;
  }

 private:
  std::unique_ptr<TableOutput::Lane> lane_;
};

// ReadEntries of a regular file into an output that takes lanes: each of
// threads threads reads pieces of the file and adds their entries through
// a lane of its own, so that parsing, routing, sorting and writing the
// batches all run on every thread. The table holds the same entries as
// when one thread adds them all.
int ReadEntriesInParallel(const CommandContext& context, const std::string& input, int threads,
                          int64 size, TableOutput* output, int64* entries) {
  Progress progress(context.err, "build: reading " + input, context.options->progress);
  progress.SetTotalBytes(size);
  std::vector<std::unique_ptr<LaneSink> > sinks;
  std::vector<file::sstable::TextEntrySink*> pointers;
  for (int t = 0; t < threads; ++t) {
    sinks.emplace_back(new LaneSink(output->NewLane(size)));
    pointers.push_back(sinks.back().get());
  }
  file::sstable::ParallelTextScan scan(input, context.format, 0);
  const int64 before = *entries;
  int64 batches = 0;
  file::sstable::ParallelTextScan::Outcome outcome;
  {
    // As in ReadEntries: a refused entry or a failed write is reported
    // below, with the builder's line as the reason of a write.
    LibraryLogCapture capture(logging::LOG_ERROR);
    outcome = scan.Run(pointers, [&](int64_t read, uint64_t bytes) {
      if (output->batches() != batches) {
        batches = output->batches();
        progress.SetDetail(StringPrintf("%lld batches", static_cast<long long>(batches)));
      }
      progress.Update(before + read, static_cast<int64>(bytes));
    });
    // Lanes not finished (the scan failed) are dropped before the output.
    sinks.clear();
  }
  progress.Done();
  const long long line = static_cast<long long>(scan.line_number());
  switch (outcome) {
    case file::sstable::ParallelTextScan::kDone:
      *entries += scan.entries();
      return kExitOk;
    case file::sstable::ParallelTextScan::kMalformed:
      return Report(context.err, kExitFailure, "%s:%lld: malformed line: %s; nothing built",
                    input.c_str(), line, scan.reason().c_str());
    case file::sstable::ParallelTextScan::kRefused:
      return Report(context.err, kExitFailure, "%s:%lld: %s; nothing built", input.c_str(),
                    line, scan.reason().c_str());
    case file::sstable::ParallelTextScan::kFinishFailed:
      return Report(context.err, kExitFailure, "%s: %s; nothing built", input.c_str(),
                    scan.reason().c_str());
    case file::sstable::ParallelTextScan::kReadError:
      break;
  }
  return Report(context.err, kExitFailure, "%s", scan.status().message().c_str());
}

// Adds the entries of the lines of input to output, counting them in
// *entries (of all inputs so far): kExitOk, or the status after reporting
// the line at fault. *previous: the last key added (with --sorted, the next
// input's first key must not be below it).
int ReadEntries(const CommandContext& context, const std::string& input, TableOutput* output,
                int64* entries, std::string* previous_key) {
  const std::string input_name = input == "-" ? "<stdin>" : input;
  FILE* in = OpenInput(context, input);
  if (in == nullptr) return kExitFailure;
  // A --sorted build does little per entry beyond parsing it in place, and
  // its writer thread has the other core: extra reading threads, which
  // decode into buffers of their own, cost it more CPU time than they save
  // wall time, so it reads on one thread unless --threads asks otherwise.
  const int64 threads =
      context.options->threads == 0 && context.options->sorted ? 1 : context.options->threads;
  const int64 size = InputSize(in);
  if (output->TakesLanes() && !context.options->sorted && size > 0 && input != "-") {
    CloseInput(in);
    return ReadEntriesInParallel(context, input, InputThreads(threads), size, output, entries);
  }
  InputEntries source(in, input, context.format, InputThreads(threads));
  Progress progress(context.err, "build: reading " + input_name, context.options->progress);
  progress.SetTotalBytes(InputSize(in));
  const bool sorted = context.options->sorted;
  // Entries are parsed where the input's reader holds them, escapes decoded
  // over their own bytes: an entry reaches the builder without a copy.
  base::StringPiece key, value;
  std::string& previous = *previous_key;
  int64 batches = 0;
  int status = kExitOk;
  {
    // A refused entry is reported below with its line number; the builder's
    // own line would only repeat it. A write that fails is reported with the
    // builder's line, which gives the system's reason.
    LibraryLogCapture capture(logging::LOG_ERROR);
    while (source.Next(&key, &value)) {
      const long long number = static_cast<long long>(source.line_number());
      if (sorted && *entries > 0 && key.compare(previous) < 0) {
        progress.Done();
        status = Report(context.err, kExitFailure,
                        "%s:%lld: key %s is smaller than the key %s before it (--sorted); "
                        "nothing built",
                        input_name.c_str(), number,
                        EncodeField(key.as_string(), context.format).c_str(),
                        EncodeField(previous, context.format).c_str());
        break;
      }
      const char* unstorable = Unstorable(key, value);
      if (unstorable != nullptr) {
        progress.Done();
        status = Report(context.err, kExitFailure, "%s:%lld: %s; nothing built",
                        input_name.c_str(), number, unstorable);
        break;
      }
      if (!output->Add(key, value)) {
        progress.Done();
        status = Report(context.err, kExitFailure,
                        "%s:%lld: writing the table failed%s; nothing built",
                        input_name.c_str(), number, WriteFailureReason().c_str());
        break;
      }
      if (sorted) {
        // Kept for the next line's order check. Keys mostly keep their
        // length, which makes this one memcpy.
        if (previous.size() != key.size()) previous.resize(key.size());
        memcpy(&previous[0], key.data(), key.size());
      }
      ++*entries;
      if (output->batches() != batches) {
        batches = output->batches();
        progress.SetDetail(StringPrintf("%lld batches", static_cast<long long>(batches)));
      }
      progress.Update(*entries, source.bytes());
    }
  }
  if (status == kExitOk && source.malformed()) {
    progress.Done();
    status = Report(context.err, kExitFailure, "%s:%lld: malformed line: %s; nothing built",
                    input_name.c_str(), static_cast<long long>(source.line_number()),
                    source.reason().c_str());
  }
  if (status == kExitOk && !source.read_error().empty()) {
    status = Report(context.err, kExitFailure, "%s", source.read_error().c_str());
  }
  CloseInput(in);
  progress.Done();
  return status;
}

// Refuses, before any input is read, an output that cannot be written
// where it is to go and inputs that cannot be read: kExitOk, or the status
// after reporting.
int CheckPaths(const CommandContext& context, const std::string& out_path,
               const std::vector<std::string>& inputs) {
  const std::string dir = file::sstable::OutputDirOf(out_path);
  const int error = file::sstable::OutputDirErrno(dir);
  if (error == ENOENT || error == ENOTDIR) {
    return Report(context.err, kExitFailure,
                  "cannot write table %s: directory %s %s; nothing built", out_path.c_str(),
                  dir.c_str(), error == ENOTDIR ? "is not a directory" : "does not exist");
  }
  if (error != 0) {
    return Report(context.err, kExitFailure,
                  "cannot write table %s: directory %s is not writable (%s); nothing built",
                  out_path.c_str(), dir.c_str(), strerror(error));
  }
  int stdin_count = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i] == "-") {
      if (++stdin_count > 1) {
        return Report(context.err, kExitUsage, "standard input (-) given more than once");
      }
    } else if (access(inputs[i].c_str(), R_OK) != 0) {
      return Report(context.err, kExitFailure, "cannot read %s: %s; nothing built",
                    inputs[i].c_str(), strerror(errno));
    }
  }
  return kExitOk;
}

}  // namespace

int BuildCommand(const CommandContext& context, const std::vector<std::string>& args) {
  const ToolOptions& options = *context.options;
  const std::string& out_path = args[0];
  std::vector<std::string> inputs(args.begin() + 1, args.end());
  if (inputs.empty()) inputs.push_back("-");

  if (options.threads < 0 || options.threads > kMaxThreads) {
    return Report(context.err, kExitUsage,
                  "--threads must be between 0 (the number of cores) and %d, not %lld",
                  kMaxThreads, static_cast<long long>(options.threads));
  }
  OutputSettings settings;
  int status = CheckOutputSettings(context, &settings);
  if (status != kExitOk) return status;
  status = CheckPaths(context, out_path, inputs);
  if (status != kExitOk) return status;
  // --threads is the build's whole thread budget: entries are read,
  // sorted, and the shard tables cut from the sorted runs, on as many
  // threads (the tables are the same on any number), unless the library
  // flags say otherwise. With one thread every step runs on this one: the
  // sort's batches are written inside Add, the shards one after another,
  // and the table writers compress on the thread that cuts the blocks.
  settings.threads = InputThreads(options.threads);
  // A sharded build on several threads reads, sorts and writes on every
  // one of them (TableOutput::Lane), and writes the shards on as many:
  // every core is then busy, and a thread more to sort a batch or to
  // compress a table's blocks would only take turns with them.
  const bool lanes = settings.shards > 0 && settings.threads > 1 && !options.sorted;
  // Asked before any is set: a flag whose value differs from its default
  // no longer counts as one.
  const bool sort_threads_default =
      base::GetCommandLineFlagInfoOrDie("sstable_sort_threads").is_default;
  const bool flush_threads_default =
      base::GetCommandLineFlagInfoOrDie("sharding_builder_flush_threads").is_default;
  const bool writer_thread_default =
      base::GetCommandLineFlagInfoOrDie("sstable_writer_thread").is_default;
  if (sort_threads_default) FLAGS_sstable_sort_threads = lanes ? 1 : settings.threads;
  if (settings.shards > 0 && flush_threads_default) {
    FLAGS_sharding_builder_flush_threads = settings.threads;
  }
  if ((settings.threads == 1 || lanes) && writer_thread_default) {
    FLAGS_sstable_writer_thread = false;
  }
  std::vector<std::pair<std::string, std::string> > meta;
  if (!options.meta_file.empty() && !ReadMetaFile(context, options.meta_file, &meta)) {
    return kExitFailure;
  }
  // Destroyed without Finish on every failure below: nothing is left.
  TableOutput output(context);
  status = output.Start(out_path, options.sorted ? TableOutput::kSorted : TableOutput::kUnsorted,
                        settings);
  if (status != kExitOk) return status;
  for (size_t i = 0; i < meta.size(); ++i) output.AddMetaData(meta[i].first, meta[i].second);
  int64 entries = 0;
  std::string previous;
  for (size_t i = 0; i < inputs.size(); ++i) {
    status = ReadEntries(context, inputs[i], &output, &entries, &previous);
    if (status != kExitOk) return status;
  }
  if (entries == 0) {
    std::string names;
    for (size_t i = 0; i < inputs.size(); ++i) {
      names += (i > 0 ? ", " : "") + (inputs[i] == "-" ? std::string("<stdin>") : inputs[i]);
    }
    return Report(context.err, kExitFailure, "no entries in %s; nothing built", names.c_str());
  }
  return output.Finish(options.allow_empty_shards);
}

}  // namespace varotable
