// Help, version and dump output of the flag registry (base/flags.h): the
// usage listing shown for the help flags, an XML listing, the version text
// built from the build information of base/env.h, and a dump file of every
// flag with its current value.
//
//   int main(int argc, char** argv) {
//     base::SetUsageMessage("tool [flags] input...");
//     base::ParseCommandLineFlags(&argc, &argv, true);  // may print and exit
//     ...
//   }
//
// Output goes to standard output unless stated otherwise. After help output
// the process ends through base::commandlineflags_exitfunc with status 0.
// A flag dump without a "target" build-information entry, or into a file
// that cannot be written, is a failed CHECK.
//
// Thread safety: these functions read the registry under its lock; they are
// meant for the program's start, before other threads change flags.
#ifndef BASE_FLAGS_REPORTING_H_
#define BASE_FLAGS_REPORTING_H_

#include <string>
#include <vector>

#include "base/basictypes.h"
#include "base/flags.h"

DECLARE_bool(help);
DECLARE_bool(helpfull);
DECLARE_bool(helpshort);
DECLARE_string(helpon);
DECLARE_string(helpmatch);
DECLARE_bool(helppackage);
DECLARE_bool(helpxml);
DECLARE_bool(version);
DECLARE_string(flag_dump_file);

namespace base {

// Width of usage lines.
const int kLineLength = 80;

// Flag names left out of dump files; a NULL entry ends the list.
extern const char* const kDumpFlagsBlacklist[];

// The full command-line parse: ParseCommandLineNonHelpFlags, with the help
// flags acted on (HandleCommandLineHelpFlags, which may end the process)
// after the arguments are rearranged and before validation.
uint32 ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags);

// If one of the help flags asks for output (checked in the order helpshort,
// help/helpfull, helpon, helpmatch, helppackage, helpxml, version,
// flag_dump_file), prints it and ends the process with status 0; otherwise
// returns without output.
void HandleCommandLineHelpFlags();

// Usage listings: "<basename of argv0>: <usage message>", then every shown
// flag under a heading per defining file. The restricted forms show only
// the flags whose file name matches (see FileMatchesSubstring); an empty or
// NULL restrict shows all.
void ShowUsageWithFlags(const char* argv0);
void ShowUsageWithFlagsRestrict(const char* argv0, const char* restrict);
void ShowUsageWithFlagsMatching(const char* argv0,
                                const std::vector<std::string>& substrings);

// The usage text of one flag, wrapped at kLineLength columns and ended by a
// newline.
std::string DescribeOneFlag(const CommandLineFlagInfo& flag);

// The XML listing of every flag.
void ShowXMLOfFlags(const char* prog_name);
std::string DescribeOneFlagInXML(const CommandLineFlagInfo& flag);
// txt with "&" written as "&amp;" and "<" as "&lt;"; nothing else changes.
std::string XMLText(const std::string& txt);
// Appends <tag>XMLText(txt)</tag>.
void AddXMLTag(std::string* r, const char* tag, const std::string& txt);

// One "key: value" line per build-information entry, keys padded to one
// column past the longest, then the build kind line.
std::string GetVersionInfo();
void ShowVersion();

// Writes every flag but those of kDumpFlagsBlacklist, with help, type,
// default and current value, into the file named by flag_dump_file (which
// is cleared first so the dump does not show it).
void DumpFlagsToFile();
std::string DumpOneFlag(const CommandLineFlagInfo& flag);

// The text after the last '/', or all of it.
const char* Basename(const char* filename);
// The text before the last '/', or "" when there is none.
std::string Dirname(const std::string& filename);

// True if some entry occurs anywhere in filename, or if an entry begins
// with '/' and filename begins with the rest of it.
bool FileMatchesSubstring(const std::string& filename,
                          const std::vector<std::string>& substrings);

// Appends the main-module patterns of a program: "/<progname>.",
// "/<progname>-main." and "/<progname>_main.".
void AppendPrognameStrings(std::vector<std::string>* substrings,
                           const char* progname);

}  // namespace base

#endif  // BASE_FLAGS_REPORTING_H_
