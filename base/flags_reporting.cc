/*
 * Defines the help, version and flag-dump flags and produces the text they ask for: wrapped
 * plain-text usage grouped by defining file, an XML listing, build information and a flag dump
 * file that can be read back. Each output is built from the CommandLineFlagInfo records that
 * GetAllFlags returns; nothing here reads the registry directly. ParseCommandLineFlags runs the
 * shared parse with help handling switched on, and HandleCommandLineHelpFlags picks the first help
 * flag that is set, prints its output, flushes and ends the process with status 0. When no help
 * flag is set, it returns and the program goes on.
 */
#include "base/flags_reporting.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/flags_internal.h"
#include "base/logging.h"

// These flags are only read by HandleCommandLineHelpFlags; setting any of them makes the parse end
// the process once its output is written.
DEFINE_bool(help, false, "show help on all flags [tip: all flags can have two dashes]");
DEFINE_bool(helpfull, false, "show help on all flags -- same as -help");
DEFINE_bool(helpshort, false, "show help on only the main module for this program");
DEFINE_string(helpon, "", "show help on the modules named by this flag value");
DEFINE_string(helpmatch, "",
              "show help on modules whose name contains the specified substr");
DEFINE_bool(helppackage, false, "show help on all modules in the main package");
DEFINE_bool(helpxml, false, "produce an xml version of help");
DEFINE_bool(version, false, "show version and build info and exit");
DEFINE_string(flag_dump_file, "", "the file name to dump all flags currently used");

#define FLAGS_ASSERT(condition) \
  LOG_IF(FATAL, !(condition)) << "Assert failed: " #condition ". "

namespace base {

// NULL-terminated list of flag names left out of the dump file; IsBlacklistedForDump walks it up
// to the NULL.
const char* const kDumpFlagsBlacklist[] = {"flagfile", NULL};

namespace {

// A newline and six spaces; kContinuationColumn must equal the number of spaces, since it becomes
// the column count after a break.
const char kContinuation[] = "\n      ";
const int kContinuationColumn = 6;

void WriteOut(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
}

// Appends s after a blank, or on a continuation line when it would reach
// the line length.
void AddString(const std::string& s, std::string* final_string, int* chars_in_line) {
  // The separating blank is counted, and the test is >=, so a string that would end exactly at
  // kLineLength also goes to a continuation line.
  const int slen = static_cast<int>(s.length());
  if (*chars_in_line + 1 + slen >= kLineLength) {
    *final_string += kContinuation;
    *chars_in_line = kContinuationColumn;
  } else {
    *final_string += " ";
    *chars_in_line += 1;
  }
  *final_string += s;
  *chars_in_line += slen;
}

bool IsBlacklistedForDump(const std::string& name) {
  for (const char* const* b = kDumpFlagsBlacklist; *b != NULL; ++b) {
    if (name == *b) return true;
  }
  return false;
}

// "  a b \n" gives "a b"; an all-blank string gives "".
std::string TrimBlanks(const std::string& s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && isspace(static_cast<unsigned char>(s[begin]))) begin++;
  while (end > begin && isspace(static_cast<unsigned char>(s[end - 1]))) end--;
  return s.substr(begin, end - begin);
}

bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// The help flags are acted on during this parse, so it may end the process before returning.
uint32 ParseCommandLineFlags(int* argc, char*** argv, bool remove_flags) {
  return flags_internal::ParseCommandLineFlagsInternal(argc, argv, remove_flags,
                                                       true);
}

// "a/b/c.cc" gives "c.cc"; a name with no '/' is returned whole.
const char* Basename(const char* filename) {
  const char* sep = strrchr(filename, '/');
  return sep ? sep + 1 : filename;
}

// "a/b/c.cc" gives "a/b"; "c.cc" and "/c.cc" both give "".
std::string Dirname(const std::string& filename) {
  const std::string::size_type sep = filename.rfind('/');
  return filename.substr(0, sep == std::string::npos ? 0 : sep);
}

// True when any target occurs in the file name; an empty target matches every file. For example,
// "/srv." matches "x/srv.cc" by search and the bare "srv.cc" by the prefix test.
bool FileMatchesSubstring(const std::string& filename,
                          const std::vector<std::string>& substrings) {
  for (size_t i = 0; i < substrings.size(); ++i) {
    const std::string& target = substrings[i];
    if (filename.find(target) != std::string::npos) return true;
    // "/name." also matches a file name that begins with "name.".
    if (!target.empty() && target[0] == '/' &&
        filename.compare(0, target.size() - 1, target, 1, std::string::npos) == 0) {
      return true;
    }
  }
  return false;
}

// For progname "srv", this adds "/srv.", "/srv-main." and "/srv_main.", which pick out the main
// files of the program.
void AppendPrognameStrings(std::vector<std::string>* substrings,
                           const char* progname) {
  const std::string r = std::string("/") + progname;
  substrings->push_back(r + ".");
  substrings->push_back(r + "-main.");
  substrings->push_back(r + "_main.");
}

// Builds "    -name (help)" and wraps it at kLineLength, breaking at newlines in the help or at
// the last blank that fits. Continuation lines start at kContinuationColumn, and the type and the
// current value, labelled default, follow through AddString.
std::string DescribeOneFlag(const CommandLineFlagInfo& flag) {
  const std::string main_part =
      std::string("    -") + flag.name + " (" + flag.description + ")";
  const char* c_string = main_part.c_str();
  int chars_left = static_cast<int>(main_part.length());
  std::string final_string;
  int chars_in_line = 0;

  while (true) {
    // A NUL inside the help would stop the C-string walk early.
    FLAGS_ASSERT(chars_left == static_cast<int>(strlen(c_string)));
    // chars_left tracks the remaining length by hand, so a mismatch with strlen means the text
    // held a NUL.
    if (chars_left != static_cast<int>(strlen(c_string))) break;
    const char* newline = strchr(c_string, '\n');
    if (newline == NULL && chars_in_line + chars_left < kLineLength) {
      final_string += c_string;
      chars_in_line += chars_left;
      break;
    }
    // A newline that fits in the remaining room ends the line: the text before it is copied and
    // the newline itself is skipped.
    if (newline != NULL && newline - c_string < kLineLength - chars_in_line) {
      const int n = static_cast<int>(newline - c_string);
      final_string.append(c_string, n);
      chars_left -= n + 1;
      c_string += n + 1;
    } else {
      // Break at the last white space that keeps the line within bounds.
      int whitespace = kLineLength - chars_in_line - 1;
      while (whitespace > 0 && !IsBlank(c_string[whitespace])) --whitespace;
      // No blank to break at: the rest goes out unbroken, and marking the line full sends the type
      // and default onto a continuation line.
      if (whitespace <= 0) {
        final_string += c_string;
        chars_in_line = kLineLength;
        break;
      }
      final_string.append(c_string, whitespace);
      chars_in_line += whitespace;
      while (IsBlank(c_string[whitespace])) ++whitespace;
      c_string += whitespace;
      chars_left -= whitespace;
    }
    // Text used up exactly at a break gets no trailing continuation line.
    if (*c_string == '\0') break;
    final_string += kContinuation;
    chars_in_line = kContinuationColumn;
  }

  AddString(std::string("type: ") + flag.type, &final_string, &chars_in_line);
  if (flag.type == "string") {
    AddString(std::string("default: \"") + flag.current_value + "\"", &final_string,
              &chars_in_line);
  } else {
    AddString(std::string("default: ") + flag.current_value, &final_string,
              &chars_in_line);
  }
  final_string += '\n';
  return final_string;
}

// An empty substrings list shows every flag. Flags with stripped help are never shown and do not
// count as a match.
void ShowUsageWithFlagsMatching(const char* argv0,
                                const std::vector<std::string>& substrings) {
  fprintf(stdout, "%s: %s\n", Basename(argv0), ProgramUsage());

  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);

  std::string last_filename;
  bool first_heading = true;
  bool found_match = false;
  for (size_t i = 0; i < flags.size(); ++i) {
    const CommandLineFlagInfo& flag = flags[i];
    if (!substrings.empty() && !FileMatchesSubstring(flag.filename, substrings)) {
      continue;
    }
    if (flag.description == kStrippedFlagHelp) continue;
    found_match = true;
    // A heading is printed each time the file differs from the previous flag's, so the grouping
    // follows the order GetAllFlags returns; a change of directory adds two extra blank lines.
    if (first_heading || flag.filename != last_filename) {
      if (!first_heading && Dirname(flag.filename) != Dirname(last_filename)) {
        fputs("\n\n", stdout);
      }
      fprintf(stdout, "\n  Flags from %s:\n", flag.filename.c_str());
      last_filename = flag.filename;
      first_heading = false;
    }
    WriteOut(DescribeOneFlag(flag));
  }
  if (!found_match && !substrings.empty()) {
    fputs("\n  No modules matched: use -help\n", stdout);
  }
}

void ShowUsageWithFlagsRestrict(const char* argv0, const char* restrict) {
  std::vector<std::string> substrings;
  // A NULL or empty restriction leaves the list empty, which means no filtering rather than
  // matching nothing.
  if (restrict != NULL && *restrict != '\0') substrings.push_back(restrict);
  ShowUsageWithFlagsMatching(argv0, substrings);
}

void ShowUsageWithFlags(const char* argv0) {
  ShowUsageWithFlagsRestrict(argv0, "");
}

// Only '&' and '<' are escaped, which is enough for element text: "a<b&c" becomes "a&lt;b&amp;c".
std::string XMLText(const std::string& txt) {
  std::string ans;
  ans.reserve(txt.size());
  // Every '&' first, then every '<': the replacements never overlap.
  for (size_t i = 0; i < txt.size(); ++i) {
    if (txt[i] == '&') {
      ans += "&amp;";
    } else if (txt[i] == '<') {
      ans += "&lt;";
    } else {
      ans += txt[i];
    }
  }
  return ans;
}

void AddXMLTag(std::string* r, const char* tag, const std::string& txt) {
  *r += '<';
  *r += tag;
  *r += '>';
  *r += XMLText(txt);
  *r += "</";
  *r += tag;
  *r += '>';
}

// One <flag> element on a single line, with every field escaped through AddXMLTag.
std::string DescribeOneFlagInXML(const CommandLineFlagInfo& flag) {
  std::string r("<flag>");
  AddXMLTag(&r, "file", flag.filename);
  AddXMLTag(&r, "name", flag.name);
  AddXMLTag(&r, "meaning", flag.description);
  AddXMLTag(&r, "default", flag.default_value);
  AddXMLTag(&r, "current", flag.current_value);
  AddXMLTag(&r, "type", flag.type);
  r += "</flag>";
  return r;
}

void ShowXMLOfFlags(const char* prog_name) {
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);

  fputs("<?xml version=\"1.0\"?>\n", stdout);
  fputs("<AllFlags>\n", stdout);
  WriteOut("<program>" + XMLText(Basename(prog_name)) + "</program>\n");
  WriteOut("<usage>" + XMLText(ProgramUsage()) + "</usage>\n");
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i].description != kStrippedFlagHelp) {
      WriteOut(DescribeOneFlagInXML(flags[i]) + "\n");
    }
  }
  fputs("</AllFlags>\n", stdout);
}

// Keys are padded to the longest one plus a blank: keys "a" and "abc" give "a   : x" and "abc :
// y".
std::string GetVersionInfo() {
  std::vector<std::pair<std::string, std::string> > envs;
  ListBuildingEnvs(&envs);
  size_t max_key = 0;
  for (size_t i = 0; i < envs.size(); ++i) {
    if (envs[i].first.size() > max_key) max_key = envs[i].first.size();
  }
  std::string info;
  for (size_t i = 0; i < envs.size(); ++i) {
    info += envs[i].first;
    info += std::string(max_key + 1 - envs[i].first.size(), ' ');
    info += ": ";
    info += envs[i].second;
    info += "\n";
  }
  info += "Debug build (NDEBUG not #defined)\n";
  return info;
}

void ShowVersion() {
  WriteOut(GetVersionInfo());
  fputs("\n", stdout);
}

// The help is split into "# " comment lines of about 78 characters, at the last blank within the
// piece, or else at the next blank after it, and at every newline. A final "--name=current" line
// can be read back as a flag setting. An empty default prints as "# default:" with no trailing
// blank.
std::string DumpOneFlag(const CommandLineFlagInfo& flag) {
  const size_t kPieceLength = 78;
  std::string out("\n");
  const std::string& help = flag.description;
  size_t pos = 0;
  while (pos < help.size()) {
    size_t end;
    if (help.size() - pos <= kPieceLength) {
      end = help.size();
    } else {
      // The last white space within the piece, else the next one after it.
      end = std::string::npos;
      // The scan stops above pos, so a piece is never empty.
      for (size_t i = pos + kPieceLength; i > pos; --i) {
        if (IsBlank(help[i])) {
          end = i;
          break;
        }
      }
      if (end == std::string::npos) {
        end = pos + kPieceLength;
        while (end < help.size() && !IsBlank(help[end])) end++;
      }
    }
    const size_t newline = help.find('\n', pos);
    if (newline != std::string::npos && newline < end) end = newline;
    out += "# " + TrimBlanks(help.substr(pos, end - pos)) + "\n";
    pos = end;
    while (pos < help.size() && IsBlank(help[pos])) pos++;
  }
  out += "# type: " + flag.type + "\n";
  out += "# default:" + std::string(flag.default_value.empty() ? "" : " ") +
         flag.default_value + "\n";
  out += "--" + flag.name + "=" + flag.current_value + "\n";
  return out;
}

void DumpFlagsToFile() {
  const std::string filename = FLAGS_flag_dump_file;
  FLAGS_flag_dump_file = "";  // the dump shows it empty

  std::string target;
  // The build environment must supply "target"; CHECK ends the process when it does not.
  CHECK(base::GetBuildingEnv("target", &target));

  const std::string separator(kLineLength, '#');
  std::string out = "# binary:" + target + "\n\n";
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  std::string last_file;
  bool first_file = true;
  for (size_t i = 0; i < flags.size(); ++i) {
    const CommandLineFlagInfo& flag = flags[i];
    // A separator line opens each file's group, and a closing separator plus two blank lines sits
    // between groups, again following GetAllFlags order.
    if (IsBlacklistedForDump(flag.name)) continue;
    if (first_file || flag.filename != last_file) {
      if (!first_file) out += separator + "\n\n\n";
      out += separator + "\n";
      out += "# filename: " + flag.filename + "\n";
      last_file = flag.filename;
      first_file = false;
    }
    out += DumpOneFlag(flag);
  }
  out += separator;

  // The file is truncated and rewritten; a failure to open it is fatal through CHECK.
  FILE* file = fopen(filename.c_str(), "w");
  CHECK(file) << "can not write flag dump file: " << filename;
  if (file == NULL) return;
  fwrite(out.data(), 1, out.size(), file);
  fclose(file);
}

// Only the first help flag set in this order is acted on: helpshort, help or helpfull, helpon,
// helpmatch, helppackage, helpxml, version, then flag_dump_file.
void HandleCommandLineHelpFlags() {
  const char* progname = ProgramInvocationShortName();
  std::vector<std::string> substrings;
  AppendPrognameStrings(&substrings, progname);

  if (FLAGS_helpshort) {
    ShowUsageWithFlagsMatching(progname, substrings);
  } else if (FLAGS_help || FLAGS_helpfull) {
    ShowUsageWithFlags(progname);
  } else if (!FLAGS_helpon.empty()) {
    // helpon "foo" becomes "/foo.", which shows the flags of files named foo.* in any directory.
    const std::string restrict = "/" + FLAGS_helpon + ".";
    ShowUsageWithFlagsRestrict(progname, restrict.c_str());
  } else if (!FLAGS_helpmatch.empty()) {
    ShowUsageWithFlagsRestrict(progname, FLAGS_helpmatch.c_str());
  } else if (FLAGS_helppackage) {
    std::vector<CommandLineFlagInfo> flags;
    GetAllFlags(&flags);
    std::string last_package;
    for (size_t i = 0; i < flags.size(); ++i) {
      if (!FileMatchesSubstring(flags[i].filename, substrings)) continue;
      const std::string package = Dirname(flags[i].filename) + "/";
      if (package != last_package) {
        ShowUsageWithFlagsRestrict(progname, package.c_str());
        if (!last_package.empty()) {
          fprintf(stderr, "WARNING: Multiple packages contain a file=%s\n", progname);
        }
        last_package = package;
      }
    }
    if (last_package.empty()) {
      fprintf(stderr, "WARNING: Unable to find a package for file=%s\n", progname);
    }
  } else if (FLAGS_helpxml) {
    ShowXMLOfFlags(progname);
  } else if (FLAGS_version) {
    ShowVersion();
  } else if (!FLAGS_flag_dump_file.empty()) {
    DumpFlagsToFile();
  } else {
    // No help flag is set: control returns to the parse without output or exit.
    return;
  }
  // Both streams are flushed before the exit function runs, so none of the output is lost.
  fflush(stdout);
  fflush(stderr);
  commandlineflags_exitfunc(0);
}

}  // namespace base
