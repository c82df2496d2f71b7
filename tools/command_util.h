// Helpers shared by the command implementations of the varotable tool (not
// part of its interface; see tools/commands.h).
#ifndef TOOLS_COMMAND_UTIL_H_
#define TOOLS_COMMAND_UTIL_H_

#include <stdio.h>

#include <string>
#include <vector>

#include "base/basictypes.h"
#include "file/sstable/public/sstable.h"
#include "tools/commands.h"
#include "tools/text_form.h"

namespace varotable {

// What every command gets besides its arguments.
struct CommandContext {
  const char* command;  // its name, which names its phases in progress lines
  const ToolOptions* options;
  TextFormat format;  // keys and values; text inside JSON
  bool json;          // --format=json: one JSON document on out
  FILE* out;
  FILE* err;
};

typedef int (*CommandFunction)(const CommandContext& context,
                               const std::vector<std::string>& args);

// Writes "varotable: " and the formatted text as one line to err and
// returns status, so that a command can "return Report(...)".
int Report(FILE* err, int status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// While it exists, the library's log lines below FATAL are dropped, unless
// --v asks for verbose output: for commands that report every problem of a
// table in their own words (get, scan, info, index, verify), the block
// parsers' lines would only repeat them.
class QuietLibraryLog {
 public:
  QuietLibraryLog();
  ~QuietLibraryLog();

 private:
  int saved_level_;

  DISALLOW_COPY_AND_ASSIGN(QuietLibraryLog);
};

// While it exists, the library's log lines of at least min_severity (a
// logging::LogSeverity) are kept instead of written, lower ones dropped, so
// that a command can report a failure in one line of its own with the
// library's reason. At most one exists at a time.
class LibraryLogCapture {
 public:
  explicit LibraryLogCapture(int min_severity);
  ~LibraryLogCapture();

  // The lines kept, without their prefix and newline.
  static const std::vector<std::string>& lines();
  // The last line kept, or "".
  static std::string last();

 private:
  static bool Keep(int severity, const std::string& text);

  int saved_level_;

  DISALLOW_COPY_AND_ASSIGN(LibraryLogCapture);
};

// ": " and the first line the LibraryLogCapture that exists now has kept
// (the library's reason for a failed write), or "" when it kept none.
std::string WriteFailureReason();

// Reports "damaged table: " and the message of status, which names the
// table, the block and why it failed; returns kExitFailure.
int ReportDamage(const CommandContext& context, const file::Status& status);

// Writes line and a newline to out, keeping the errno of a failure for
// OutputError.
void WriteLine(FILE* out, const std::string& line);
// fflush(out), keeping the errno of a failure for OutputError.
void FlushOutput(FILE* out);
// The errno of the first failed WriteLine or FlushOutput of this process,
// or 0.
int OutputError();

// Opens the table at path as the given kind. On failure reports
// "cannot open table PATH: REASON" and returns null. The caller owns the
// table.
file::SSTable* OpenTable(const CommandContext& context, const std::string& path,
                         file::SSTable::Type type);

// Decodes a key given as an argument in the context's text form; on failure
// reports it (naming what) and returns false.
bool DecodeArgument(const CommandContext& context, const std::string& text, const char* what,
                    std::string* bytes);

// The commands, one function each (args excludes the command name).
int BuildCommand(const CommandContext& context, const std::vector<std::string>& args);
int GetCommand(const CommandContext& context, const std::vector<std::string>& args);
int ScanCommand(const CommandContext& context, const std::vector<std::string>& args);
int MetaCommand(const CommandContext& context, const std::vector<std::string>& args);
int InfoCommand(const CommandContext& context, const std::vector<std::string>& args);
int IndexCommand(const CommandContext& context, const std::vector<std::string>& args);
int VerifyCommand(const CommandContext& context, const std::vector<std::string>& args);
int CountCommand(const CommandContext& context, const std::vector<std::string>& args);
int MergeCommand(const CommandContext& context, const std::vector<std::string>& args);
int CleanCommand(const CommandContext& context, const std::vector<std::string>& args);

}  // namespace varotable

#endif  // TOOLS_COMMAND_UTIL_H_
