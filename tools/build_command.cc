// varotable build OUT [INPUT]: a table from KEY<TAB>VALUE lines.
//
// The whole input is read and checked before anything is written: a
// malformed line (or metadata line), or an entry the format cannot store,
// stops the build with its line number, and no table, not even a temporary
// file, is left behind. An OUT that is a directory is refused before the
// input is read. The library's single builder then sorts the entries and
// writes the table under a temporary name that is renamed onto OUT when
// complete; a build that fails there leaves no temporary file either.

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/scoped_ptr.h"
#include "base/string_util.h"
#include "file/sstable/public/codec_table.h"
#include "file/sstable/public/sstable_builder.h"
#include "tools/command_util.h"
#include "tools/progress.h"

namespace varotable {

namespace {

// Reads lines from a stream, binary-safe (NUL bytes included), without
// their terminating newline; a last line without a newline counts too.
class LineReader {
 public:
  explicit LineReader(FILE* in) : in_(in), buffer_(NULL), capacity_(0), line_number_(0) {}
  ~LineReader() { free(buffer_); }

  // False at the end of the input or on a read error (see error()).
  bool Next(std::string* line) {
    ssize_t n = getline(&buffer_, &capacity_, in_);
    if (n < 0) return false;
    ++line_number_;
    size_t size = static_cast<size_t>(n);
    if (size > 0 && buffer_[size - 1] == '\n') --size;
    line->assign(buffer_, size);
    return true;
  }
  bool error() const { return ferror(in_) != 0; }
  int64 line_number() const { return line_number_; }

 private:
  FILE* in_;
  char* buffer_;
  size_t capacity_;
  int64 line_number_;

  DISALLOW_COPY_AND_ASSIGN(LineReader);
};

// The library's single builder, naming its temporary file so that the tool
// can remove it after a failed flush (the builder keeps it when only the
// final rename fails).
class ToolBuilder : public file::SingleSSTableBuilder {
 public:
  explicit ToolBuilder(const file::SSTableBuildOption& option)
      : file::SingleSSTableBuilder(option) {}

  std::string TempPath() { return GetTempSSTablePath(option_.GetPath()); }
};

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
  LineReader reader(in);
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
    Report(context.err, kExitFailure, "cannot read %s: %s", name.c_str(), strerror(errno));
    ok = false;
  }
  CloseInput(in);
  return ok;
}

// Checks the options and OUT before anything is read: kExitOk and the codec
// in *codec, or the status after reporting.
int CheckBuildOptions(const CommandContext& context, const std::string& out_path,
                      const file::CodecInfo** codec) {
  const ToolOptions& options = *context.options;
  *codec = file::FindCodecByName(options.compression);
  if (*codec == nullptr) {
    return Report(context.err, kExitUsage,
                  "unknown --compression '%s' (none, zlib, gzip, lzo or snappy)",
                  options.compression.c_str());
  }
  if (options.block_size <= 0 || options.block_size > INT32_MAX) {
    return Report(context.err, kExitUsage, "--block_size must be between 1 and %d, not %lld",
                  INT32_MAX, static_cast<long long>(options.block_size));
  }
  // Renaming the table onto a directory would fail only after all the work.
  struct stat out_stat;
  if (stat(out_path.c_str(), &out_stat) == 0 && S_ISDIR(out_stat.st_mode)) {
    return Report(context.err, kExitFailure, "cannot write table %s: %s; nothing built",
                  out_path.c_str(), strerror(EISDIR));
  }
  return kExitOk;
}

// Adds the entries of the lines of input to builder, counting them in
// *entries: kExitOk, or the status after reporting the line at fault.
int ReadEntries(const CommandContext& context, const std::string& input, ToolBuilder* builder,
                int64* entries) {
  const std::string input_name = input == "-" ? "<stdin>" : input;
  FILE* in = OpenInput(context, input);
  if (in == nullptr) return kExitFailure;
  LineReader reader(in);
  Progress progress(context.err, "build: reading " + input_name, context.options->progress);
  std::string line, key, value, error;
  int64 bytes = 0;
  int status = kExitOk;
  {
    // A refused entry is reported below with its line number; the builder's
    // own line would only repeat it.
    QuietLibraryLog quiet;
    while (reader.Next(&line)) {
      if (!DecodeLine(line, context.format, &key, &value, &error)) {
        progress.Done();
        status = Report(context.err, kExitFailure, "%s:%lld: malformed line: %s; nothing built",
                        input_name.c_str(), static_cast<long long>(reader.line_number()),
                        error.c_str());
        break;
      }
      bytes += line.size() + 1;
      if (!builder->Add(key, value)) {
        // The builder refuses only what the format cannot store.
        progress.Done();
        status = Report(context.err, kExitFailure, "%s:%lld: %s; nothing built",
                        input_name.c_str(), static_cast<long long>(reader.line_number()),
                        key.empty() && value.empty()
                            ? "an entry with an empty key and an empty value cannot be stored"
                            : "entry too large for a table");
        break;
      }
      ++*entries;
      progress.Update(*entries, bytes);
    }
  }
  if (status == kExitOk && reader.error()) {
    status = Report(context.err, kExitFailure, "cannot read %s: %s", input_name.c_str(),
                    strerror(errno));
  }
  CloseInput(in);
  progress.Done();
  if (status == kExitOk && *entries == 0) {
    status = Report(context.err, kExitFailure, "no entries in %s; nothing built",
                    input_name.c_str());
  }
  return status;
}

// Flushes builder to out_path: kExitOk, or the status after reporting (and
// removing the temporary file).
int WriteTable(const CommandContext& context, const std::string& out_path,
               ToolBuilder* builder) {
  const bool progress = context.options->progress;
  if (progress) {
    fprintf(context.err, "build: writing %s...", out_path.c_str());
    fflush(context.err);
  }
  const bool flushed = builder->Flush();
  if (progress) {
    fputs("\r\033[K", context.err);
    fflush(context.err);
  }
  if (!flushed) {
    unlink(builder->TempPath().c_str());
    return Report(context.err, kExitFailure, "cannot write table %s", out_path.c_str());
  }
  return kExitOk;
}

}  // namespace

int BuildCommand(const CommandContext& context, const std::vector<std::string>& args) {
  const ToolOptions& options = *context.options;
  const std::string& out_path = args[0];
  const std::string input = args.size() > 1 ? args[1] : "-";

  const file::CodecInfo* codec = nullptr;
  int status = CheckBuildOptions(context, out_path, &codec);
  if (status != kExitOk) return status;
  std::vector<std::pair<std::string, std::string> > meta;
  if (!options.meta_file.empty() && !ReadMetaFile(context, options.meta_file, &meta)) {
    return kExitFailure;
  }

  file::SSTableBuildOption build_option;
  build_option.SetPath(out_path);
  build_option.SetCompressionCodec(codec->codec);
  build_option.SetBlockSize(static_cast<int>(options.block_size));
  build_option.SetBlockChecksums(options.checksums);
  build_option.SetFilterBitsPerKey(options.filter_bits);
  // Destroyed without Flush on every failure below: nothing is written.
  ToolBuilder builder(build_option);
  for (size_t i = 0; i < meta.size(); ++i) builder.AddMetaData(meta[i].first, meta[i].second);

  int64 entries = 0;
  status = ReadEntries(context, input, &builder, &entries);
  if (status == kExitOk) status = WriteTable(context, out_path, &builder);
  if (status != kExitOk) return status;
  fprintf(context.out, "built %s: %lld entries, codec %s\n", out_path.c_str(),
          static_cast<long long>(entries), codec->name);
  return kExitOk;
}

}  // namespace varotable
