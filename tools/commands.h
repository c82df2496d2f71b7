// The commands of the varotable tool, callable without the tool's main:
// RunCommand takes the words after the flags (the command name first), the
// option values the flags carried, and the streams to write to, and returns
// the exit status.
//
//   varotable help [COMMAND]         the tool's help, or one command's
//   varotable build OUT [INPUT...]   table from KEY<TAB>VALUE lines
//   varotable get TABLES KEY...      exact lookups
//   varotable scan TABLE             entries in order (--from, --to, --limit,
//                                    --reverse)
//   varotable meta TABLE             user metadata
//   varotable info TABLE             sizes, codec, counts, block sizes
//   varotable index TABLE            the block index
//   varotable verify TABLES          reads and checks every block, and a
//                                    set's shards
//   varotable count TABLES           the exact number of entries
//   varotable merge OUT TABLES       tables merged into one (or --shards)
//   varotable clean DIR              removes the temporary directories that
//                                    killed builds left in DIR
//
// TABLES is a table set (tools/table_set.h): a path, a comma-separated list
// or patterns, read as one merged table.
//
// Keys, values and metadata are read and written in the text forms of
// tools/text_form.h (escaped text, or hex with format "hex"); keys given as
// arguments use the same form.
//
// Exit status: kExitOk on success; kExitFailure when an operation fails (a
// table that cannot be opened, a malformed input line or an entry the format
// cannot store, a key not found, a data block that get or scan cannot read
// ("damaged table: PATH: data block N at offset OFFSET: ...", after what was
// read), a table that verify finds damaged, output that could not be
// written ("write error")), after one line on err naming the path;
// kExitUsage for a wrong command line (unknown command, wrong number of
// arguments, a bad option value), after one line on err.
//
// A damaged table file is reported, never a crash. Not thread-safe: the
// commands write to the given streams and read process-wide flags of the
// library (e.g. --v).
#ifndef TOOLS_COMMANDS_H_
#define TOOLS_COMMANDS_H_

#include <stdio.h>

#include <string>
#include <vector>

#include "base/basictypes.h"

namespace varotable {

enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The option values of one run; the tool fills them from its flags.
struct ToolOptions {
  ToolOptions();

  std::string compression;  // build: none, zlib, gzip, lzo or snappy
  int64 block_size;         // build: block-cutting threshold in bytes, > 0
  std::string meta_file;    // build: KEY<TAB>VALUE lines of user metadata
  bool checksums;           // build: write block checksums
  int filter_bits;          // build: key filter bits per key; 0 = none
  std::string format;       // "text" or "hex"
  std::string from;         // scan: first key (inclusive); "" = from the start
  std::string to;           // scan: end key (exclusive); "" = to the end
  int64 limit;              // scan: at most this many entries; 0 = all
  bool reverse;             // scan: in descending key order
  bool in_memory;           // get, scan: open the table in memory
  bool progress;            // build, verify: show progress on err
  bool sorted;              // build: the input is in ascending key order
  std::string memory;       // build, merge: budget of the sort ("512M")
  std::string tmp_dir;      // build, merge: for intermediate tables; "" = OUT's dir
  int64 threads;            // build: threads reading an input file; 0 = one per core
  int64 shards;             // build, merge: shard tables; -1 = one table
  std::string sharding_policy;  // with shards: a registered policy name
  bool allow_empty_shards;  // with shards: write the shards that have entries
  bool allow_incomplete_set;  // reading a set: read one that is not whole
};

// Runs the command args[0] with arguments args[1...]. Output goes to out,
// messages and progress to err.
int RunCommand(const std::vector<std::string>& args, const ToolOptions& options,
               FILE* out, FILE* err);

// The usage text listing every command (the heading of --helpfull).
std::string UsageText();

// The tool's --help: the usage text and the tool's own flags, one line each
// (the library's flags are left to --helpfull).
std::string ToolHelp();

// The help of the command name: its usage, the flags it reads and an
// example. False when there is no such command.
bool CommandHelp(const std::string& name, std::string* text);

// The registered flag nearest to name (by edit distance, the tool's flags
// first), or "" when none is near enough to be what was meant.
std::string NearestFlag(const std::string& name);

// The library's version number, "MAJOR.MINOR.PATCH".
std::string VersionText();

}  // namespace varotable

#endif  // TOOLS_COMMANDS_H_
