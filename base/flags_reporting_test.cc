/*
 * Exercises the help, XML, version and dump output over a registry that holds this file's rt_
 * flags and those of the support libraries. A static initializer saves the invocation and the
 * usage message once, so every listing names flags_reporting_test as the program. The fixture
 * gives each test a FlagSaver and installs RecordExit as commandlineflags_exitfunc, so help flags
 * that would end the process return instead and leave their status in g_exit_code. ParseOutput
 * captures both output streams around a full parse. Cases that need a real exit run inside
 * EXPECT_EXIT or EXPECT_DEATH children.
 */
#include "base/flags_reporting.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_util.h"

#include "base/env.h"
#include "base/flags.h"
#include "base/logging.h"

// rt_int carries plain help. rt_empty has empty help and an empty string value, shown as "()" and
// "\"\"". rt_xml's help holds characters that XML must escape. rt_hidden carries the stripped-help
// marker, which keeps it out of every listing checked below.
DEFINE_int32(rt_int, 5, "short help");
DEFINE_string(rt_empty, "", "");
DEFINE_int32(rt_xml, 0, "a<b&c");
DEFINE_bool(rt_hidden, false, base::kStrippedFlagHelp);

namespace base {
namespace {

// The program is invoked as .../flags_reporting_test, so this file is its
// main module.
const bool kArgvSaved = [] {
  // Runs during static initialization, before any test. The basename flags_reporting_test gives
  // the main-module pattern "/flags_reporting_test.", which --helpshort is expected to match
  // against base/flags_reporting_test.cc. The usage message holds "<" and "&" so the XML listing
  // can be checked for escaping.
  const char* argv[] = {"/x/y/flags_reporting_test"};
  SetArgv(1, argv);
  SetUsageMessage("usage: <in> & out");
  return true;
}();

// -1 means no exit was requested. RecordExit stores the status instead of ending the process, so
// code after a help flag keeps running in tests.
int g_exit_code = -1;
void RecordExit(int code) { g_exit_code = code; }

class FlagsReportingTest : public testing::Test {
 protected:
  void SetUp() override {
    // The saver restores every flag the test changes when TearDown deletes it; TearDown also puts
    // the real exit function back.
    saver_ = new FlagSaver;
    g_exit_code = -1;
    commandlineflags_exitfunc = &RecordExit;
  }
  void TearDown() override {
    commandlineflags_exitfunc = &exit;
    delete saver_;
  }

  // Runs the full parse over argv; returns standard output.
  std::string ParseOutput(std::vector<std::string> argv, std::string* err = NULL) {
    // The pointers address the characters of this by-value copy of argv, which lives until the
    // function returns. The NULL entry ends the array the way main's argv is ended. remove_flags
    // is false, so the parse may reorder arguments but keeps every one.
    std::vector<char*> ptrs;
    for (size_t i = 0; i < argv.size(); ++i) ptrs.push_back(&argv[i][0]);
    ptrs.push_back(NULL);
    int argc = static_cast<int>(argv.size());
    char** p = &ptrs[0];
    // Standard error is captured too, so help-flag cases can check that nothing was written there.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ParseCommandLineFlags(&argc, &p, false);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return testing::internal::GetCapturedStdout();
  }

  // dir_ reads temp_ in its initializer. That only works because temp_ is declared first and
  // members are built in declaration order.
  base::test::TempDir temp_{"flags_reporting_test"};
  const std::string dir_ = temp_.path();
  FlagSaver* saver_;
};

// Returns "<missing>" when the file cannot be opened, so a comparison fails with a readable value.
std::string ReadFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == NULL) return "<missing>";
  std::string r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) r.append(buf, n);
  fclose(f);
  return r;
}

// Builds flag info without the registry, with a fixed default of "1" and file "dir/f.cc", so the
// formatting functions can be fed exact help texts.
CommandLineFlagInfo Info(const std::string& name, const std::string& type,
                         const std::string& help, const std::string& current) {
  CommandLineFlagInfo info;
  info.name = name;
  info.type = type;
  info.description = help;
  info.current_value = current;
  info.default_value = "1";
  info.filename = "dir/f.cc";
  info.has_validator_fn = false;
  info.is_default = true;
  return info;
}

// ---- Usage text of one flag -------------------------------------------------

TEST(DescribeOneFlagTest, LayoutCases) {
  // Worked widths: "    -f (" takes 8 columns, so a70 ends at column 78 and " bbb" would reach 82,
  // which forces the break before bbb. x66 ends at 74 and ")" at 75, so " type: int32" would pass
  // column 80 and the type starts the next line.
  const std::string a70(70, 'a');
  const std::string x66(66, 'x');
  struct Case {
    std::string type, help, current, expected;
  };
  // The text after "default:" comes from current_value, not from the default_value of "1" that
  // Info sets. A string value is quoted; other types are shown bare.
  const Case cases[] = {
      {"int32", "short", "3", "    -f (short) type: int32 default: 3\n"},
      {"string", "s", "cur", "    -f (s) type: string default: \"cur\"\n"},
      // Wrapped at the last blank before column 80, continued after 6 blanks.
      {"int32", a70 + " bbb", "0",
       "    -f (" + a70 + "\n      bbb) type: int32 default: 0\n"},
      // The type goes to a continuation line when it would reach column 80.
      {"int32", x66, "0", "    -f (" + x66 + ")\n      type: int32 default: 0\n"},
      // A newline in the help starts a continuation line.
      {"int32", "line one\nline two", "0",
       "    -f (line one\n      line two) type: int32 default: 0\n"},
  };
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(cases); ++i) {
    EXPECT_EQ(cases[i].expected,
              DescribeOneFlag(Info("f", cases[i].type, cases[i].help, cases[i].current)));
  }
}

// Sixty words: every third one is "lengthy" and the rest are "word". Each line must stay under 80
// columns, and each continuation line must start with exactly six blanks. Joining the lines with
// one blank must give back the one-line text, so wrapping may only turn a blank into a newline
// plus indent.
TEST(DescribeOneFlagTest, LongHelpStaysWithinEightyColumns) {
  std::string help;
  for (int i = 0; i < 60; ++i) help += std::string(i ? " " : "") + (i % 3 ? "word" : "lengthy");
  const std::string text = DescribeOneFlag(Info("long_flag", "double", help, "2.5"));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_GT(lines.size(), 3u);
  std::string joined = lines[0];
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LT(lines[i].size(), 80u) << lines[i];
    if (i > 0) {
      EXPECT_EQ(0u, lines[i].find("      ")) << lines[i];
      EXPECT_NE(' ', lines[i][6]) << lines[i];
      joined += " " + lines[i].substr(6);
    }
  }
  EXPECT_EQ("    -long_flag (" + help + ") type: double default: 2.5",
            joined);
}

// The help holds a NUL, so its C string is one character long while the std::string is three. The
// assertion comparing the two lengths fails and the process dies.
TEST(DescribeOneFlagTest, NulInHelpIsFatal) {
  EXPECT_DEATH(DescribeOneFlag(Info("f", "int32", std::string("a\0b", 3), "0")),
               "Assert failed: chars_left == static_cast<int>\\(strlen\\(c_string\\)\\). ");
}

// ---- XML -------------------------------------------------------------------

TEST(XMLTest, EscapesOnlyAmpersandAndLessThan) {
  // Only "&" and "<" change; ">" and quotes pass through. An existing "&lt;" is escaped again, to
  // "&amp;lt;".
  EXPECT_EQ("a&lt;b&amp;c", XMLText("a<b&c"));
  EXPECT_EQ("&amp;lt; > \" '", XMLText("&lt; > \" '"));
  EXPECT_EQ("", XMLText(""));
  std::string r("x");
  AddXMLTag(&r, "t", "<&>");
  EXPECT_EQ("x<t>&lt;&amp;></t>", r);
  CommandLineFlagInfo info = Info("n", "int32", "a<b&c", "2");
  // The element order is file, name, meaning, default, current, type, all on one line.
  EXPECT_EQ("<flag><file>dir/f.cc</file><name>n</name><meaning>a&lt;b&amp;c</meaning>"
            "<default>1</default><current>2</current><type>int32</type></flag>",
            DescribeOneFlagInXML(info));
}

TEST(XMLTest, ListingOfAllFlags) {
  testing::internal::CaptureStdout();
  // The program element shows only the basename of the given path, and the usage message appears
  // escaped.
  ShowXMLOfFlags("/some/dir/tool");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, out.find("<?xml version=\"1.0\"?>\n<AllFlags>\n<program>tool</program>\n"
                         "<usage>usage: &lt;in> &amp; out</usage>\n<flag><file>"));
  EXPECT_NE(std::string::npos,
            out.find("<name>rt_xml</name><meaning>a&lt;b&amp;c</meaning><default>0"
                     "</default><current>0</current><type>int32</type></flag>\n"));
  // v is defined in base/logging.cc, so the listing spans every file; the stripped flag is still
  // absent.
  EXPECT_NE(std::string::npos, out.find("<name>v</name>"));
  EXPECT_EQ(std::string::npos, out.find("rt_hidden"));
  // "</AllFlags>\n" is 12 characters, so finding its last copy at size - 12 proves the listing
  // ends with it.
  EXPECT_EQ(out.size() - 12, out.rfind("</AllFlags>\n"));
}

// ---- Usage listings ----------------------------------------------------------

TEST(UsageTest, RestrictedListing) {
  testing::internal::CaptureStdout();
  // The restrict text matches only base/flags_reporting_test.cc, so there is exactly one "Flags
  // from" heading, which find equal to rfind confirms.
  ShowUsageWithFlagsRestrict("/a/b/tool", "flags_reporting_test");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, out.find("tool: usage: <in> & out\n\n  Flags from "));
  EXPECT_NE(std::string::npos, out.find("base/flags_reporting_test.cc:\n"));
  EXPECT_NE(std::string::npos, out.find("    -rt_int (short help) type: int32 default: 5\n"));
  EXPECT_NE(std::string::npos, out.find("    -rt_empty () type: string default: \"\"\n"));
  EXPECT_EQ(std::string::npos, out.find("rt_hidden"));
  EXPECT_EQ(std::string::npos, out.find("logging.cc"));
  // One heading per file.
  EXPECT_EQ(out.find("Flags from"), out.rfind("Flags from"));

  testing::internal::CaptureStdout();
  // When no file matches, the header is followed by a pointer to -help and no flags.
  ShowUsageWithFlagsRestrict("tool", "no_such_module");
  EXPECT_EQ("tool: usage: <in> & out\n\n  No modules matched: use -help\n",
            testing::internal::GetCapturedStdout());
}

TEST(UsageTest, FullListingHasAHeadingPerFile) {
  testing::internal::CaptureStdout();
  ShowUsageWithFlags("tool");
  const std::string out = testing::internal::GetCapturedStdout();
  // Headings come in file-name order: "base/flags.cc" sorts before "base/flags_reporting.cc"
  // because '.' is byte 46 and '_' is byte 95.
  const size_t logging = out.find("base/logging.cc:\n    -enable_addition_info_business_id");
  const size_t flags = out.find("base/flags.cc:\n    -flagfile (load flags from file)");
  const size_t reporting = out.find("base/flags_reporting.cc:\n    -flag_dump_file");
  EXPECT_NE(std::string::npos, logging);
  EXPECT_NE(std::string::npos, flags);
  EXPECT_NE(std::string::npos, reporting);
  EXPECT_LT(flags, reporting);  // sorted by file name
  EXPECT_NE(std::string::npos, out.find("    -v (LOG verbose level.) type: int32 default: -1\n"));
}

// "tool.cc" matches "/tool." through the rule that an entry beginning with '/' may also match the
// start of the file name. "/src/mytool.cc" fails because "my" precedes "tool." where a '/' is
// needed, and "tool" lacks the dot.
TEST(UsageTest, FileMatching) {
  std::vector<std::string> prog;
  AppendPrognameStrings(&prog, "tool");
  EXPECT_EQ(std::vector<std::string>({"/tool.", "/tool-main.", "/tool_main."}), prog);
  struct Case {
    const char* file;
    bool matches;
  };
  const Case cases[] = {
      {"/src/a/tool.cc", true},     {"src/tool-main.cc", true}, {"x/tool_main.cc", true},
      {"tool.cc", true},            {"tool_main.cc", true},     {"/src/toolbox.cc", false},
      {"/src/mytool.cc", false},    {"tool", false},            {"", false},
  };
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(cases); ++i) {
    EXPECT_EQ(cases[i].matches, FileMatchesSubstring(cases[i].file, prog)) << cases[i].file;
  }
  EXPECT_TRUE(FileMatchesSubstring("a/bcd/e.cc", {"cd/"}));
  // An empty pattern list matches nothing.
  EXPECT_FALSE(FileMatchesSubstring("a/b.cc", {}));

  EXPECT_STREQ("c.cc", Basename("/a/b/c.cc"));
  EXPECT_STREQ("c.cc", Basename("c.cc"));
  // A trailing '/' leaves an empty basename, and "/c.cc" has empty text before its only '/'.
  EXPECT_STREQ("", Basename("a/"));
  EXPECT_EQ("/a/b", Dirname("/a/b/c.cc"));
  EXPECT_EQ("", Dirname("c.cc"));
  EXPECT_EQ("", Dirname("/c.cc"));
}

// ---- Help flags in the full parse ---------------------------------------------

TEST_F(FlagsReportingTest, HelpFlagsPrintAndExitWithZero) {
  struct Case {
    const char* arg;
    const char* present;
    const char* absent;
  };
  // Each case names text its output must contain and text it must not. --helpshort keeps to this
  // main module. --help and --helpfull list every file but leave out the stripped flag. --helpon
  // and --helpmatch filter by file name. --helppackage is expected to list base/logging.cc, which
  // shares base/ with this file. --helpxml prints no headings.
  const Case cases[] = {
      {"--helpshort", "base/flags_reporting_test.cc:\n", "base/logging.cc"},
      {"--help", "base/logging.cc:\n", "rt_hidden"},
      {"--helpfull", "base/flags_reporting_test.cc:\n", "rt_hidden"},
      {"--helpon=flags_reporting_test", "-rt_int (short help)", "base/logging.cc"},
      {"--helpmatch=logging", "base/logging.cc:\n", "rt_int"},
      {"--helppackage", "base/logging.cc:\n", "No modules matched"},
      {"--helpxml", "<program>flags_reporting_test</program>", "Flags from"},
  };
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(cases); ++i) {
    // A fresh saver per case. A help flag left true by one case would otherwise still be set in
    // the next, and HandleCommandLineHelpFlags checks the flags in a fixed order, so a leftover
    // --helpshort would shadow --help.
    FlagSaver saver;
    g_exit_code = -1;
    std::string err;
    const std::string out = ParseOutput({"prog", cases[i].arg}, &err);
    EXPECT_EQ(0, g_exit_code) << cases[i].arg;
    EXPECT_EQ("", err) << cases[i].arg;
    EXPECT_NE(std::string::npos, out.find(cases[i].present)) << cases[i].arg << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find(cases[i].absent)) << cases[i].arg;
    // XML output starts with its own header instead of the usage line.
    if (std::string(cases[i].arg) != "--helpxml") {
      // The program name is the basename saved at static initialization, not the "prog" passed to
      // this parse.
      EXPECT_EQ(0u, out.find("flags_reporting_test: usage: <in> & out\n")) << cases[i].arg;
    }
  }
}

TEST_F(FlagsReportingTest, WithoutHelpFlagsNothingIsPrinted) {
  // Without help flags the parse prints nothing and never calls the exit function, yet it still
  // applies --rt_int.
  EXPECT_EQ("", ParseOutput({"prog", "--rt_int=9", "file"}));
  EXPECT_EQ(-1, g_exit_code);
  EXPECT_EQ(9, FLAGS_rt_int);
  testing::internal::CaptureStdout();
  HandleCommandLineHelpFlags();
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(-1, g_exit_code);
}

TEST_F(FlagsReportingTest, HelpFlagsEndTheProcess) {
  // The child restores the real exit and discards standard output. "still running" and status 3
  // would show that HandleCommandLineHelpFlags returned after printing the version, so only status
  // 0 passes.
  EXPECT_EXIT(
      {
        commandlineflags_exitfunc = &exit;
        if (freopen("/dev/null", "w", stdout) == NULL) _exit(4);
        FLAGS_version = true;
        HandleCommandLineHelpFlags();
        fprintf(stderr, "still running\n");
        _exit(3);
      },
      testing::ExitedWithCode(0), "");
}

// ---- Version and build information ---------------------------------------------

TEST_F(FlagsReportingTest, VersionText) {
  std::string value;
  // Setting a key a second time keeps only the last value.
  EXPECT_FALSE(GetBuildingEnv("a", &value));
  SetBuildingEnv("a", "0");
  SetBuildingEnv("a", "1");
  SetBuildingEnv("longest_key", "2");
  EXPECT_TRUE(GetBuildingEnv("a", &value));
  EXPECT_EQ("1", value);
  std::vector<std::pair<std::string, std::string> > envs(3);
  ListBuildingEnvs(&envs);
  ASSERT_GE(envs.size(), 2u);
  EXPECT_EQ(std::make_pair(std::string("a"), std::string("1")), envs[0]);

  const std::string info = GetVersionInfo();
  // "longest_key" has 11 characters, so every key is padded to 12 columns before ": ", which gives
  // "a" 11 blanks.
  EXPECT_EQ(0u, info.find("a           : 1\n"));
  EXPECT_NE(std::string::npos, info.find("\nlongest_key : 2\n"));
  // "Debug build (NDEBUG not #defined)\n" is 34 characters, so finding it at size - 34 shows that
  // the build-kind line closes the text.
  EXPECT_EQ(info.size() - 34, info.find("Debug build (NDEBUG not #defined)\n"));
  // --version prints the text followed by one more newline and ends with status 0.
  EXPECT_EQ(info + "\n", ParseOutput({"prog", "--version"}));
  EXPECT_EQ(0, g_exit_code);
  EXPECT_FALSE(is_unit_test());
}

// ---- Dump file -----------------------------------------------------------------

TEST(DumpOneFlagTest, HelpIsCutIntoCommentLines) {
  // Fifteen 9-letter words. "# " plus seven words and six blanks is 71 characters, and an eighth
  // word would make 81. So each line holds seven words, and the help needs lines of 7, 7 and 1
  // words.
  std::string nine_words;
  for (int i = 0; i < 15; ++i) nine_words += (i ? " " : "") + std::string("abcdefghi");
  const std::string seven =
      "abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi";
  CommandLineFlagInfo info = Info("n", "int32", nine_words, "7");
  EXPECT_EQ("\n# " + seven + "\n# " + seven + "\n# abcdefghi\n# type: int32\n"
            "# default: 1\n--n=7\n",
            DumpOneFlag(info));

  // Each help line is trimmed at both ends and empty lines are dropped, while the inner tab is
  // kept. An empty default prints "# default:" with no trailing blank.
  info = Info("n", "string", "  first line \n\n  second\tpart ", "");
  info.default_value = "";
  EXPECT_EQ("\n# first line\n# second\tpart\n# type: string\n# default:\n--n=\n",
            DumpOneFlag(info));

  // A word longer than the line is not split; it gets a line of its own.
  info = Info("n", "bool", std::string(100, 'q') + " end", "true");
  EXPECT_EQ("\n# " + std::string(100, 'q') + "\n# end\n# type: bool\n# default: 1\n--n=true\n",
            DumpOneFlag(info));

  // Empty help gives no comment lines, only type and default. Every entry begins with a blank
  // line.
  info = Info("n", "bool", "", "true");
  EXPECT_EQ("\n# type: bool\n# default: 1\n--n=true\n", DumpOneFlag(info));
}

TEST_F(FlagsReportingTest, DumpFile) {
  // The "target" entry must exist before the dump, or DumpFlagsToFile fails its CHECK.
  SetBuildingEnv("target", "tool_binary");
  const std::string path = dir_ + "/dump";
  // A flagfile value left set would be read at the start of the parse.
  FLAGS_flagfile = "";
  // The dump writes nothing to standard output, ends with status 0 and clears flag_dump_file
  // itself.
  EXPECT_EQ("", ParseOutput({"prog", "--rt_int=6", "--flag_dump_file=" + path}));
  EXPECT_EQ(0, g_exit_code);
  EXPECT_EQ("", FLAGS_flag_dump_file);

  const std::string dump = ReadFile(path);
  const std::string separator(80, '#');
  // The file starts with "# binary:" and the target, then a blank line, an 80-character '#'
  // separator and the first "# filename: " heading.
  EXPECT_EQ(0u, dump.find("# binary:tool_binary\n\n" + separator + "\n# filename: "));
  // The last separator sits at size - 80 and no newline follows, so the file ends exactly with it.
  EXPECT_EQ(dump.size() - 80, dump.rfind(separator));
  EXPECT_NE('\n', dump[dump.size() - 1]);
  // flagfile is left out of the dump altogether: both its value line and its help.
  EXPECT_EQ(std::string::npos, dump.find("--flagfile="));
  EXPECT_EQ(std::string::npos, dump.find("load flags from file"));
  // flag_dump_file appears with an empty value because it is cleared before the dump is written.
  EXPECT_NE(std::string::npos,
            dump.find("\n\n# the file name to dump all flags currently used\n"
                      "# type: string\n# default:\n--flag_dump_file=\n"));
  EXPECT_NE(std::string::npos,
            dump.find("\n\n# short help\n# type: int32\n# default: 5\n--rt_int=6\n"));
  EXPECT_NE(std::string::npos, dump.find("\n\n# type: string\n# default:\n--rt_empty=\n"));
  // Between two files come the closing separator, two blank lines and the next opening separator.
  EXPECT_NE(std::string::npos,
            dump.find("\n" + separator + "\n\n\n" + separator + "\n# filename: "));
  EXPECT_NE(std::string::npos, dump.find("base/flags_reporting_test.cc\n"));
}

// No fixture: the death test runs in a fresh process (so no test has set
// "target" yet), which would otherwise make a scratch directory of its own.
// The check comes before the file is opened.
TEST(DumpFileTest, DumpNeedsTarget) {
  // The threadsafe style is what gives the child the fresh process the comment above relies on.
  // The style is set back to fast afterwards for later death tests in this process.
  FlagSaver saver;
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  FLAGS_flag_dump_file = "/nonexistent-dir/dump";
  EXPECT_DEATH(DumpFlagsToFile(),
               "Check failed: base::GetBuildingEnv\\(\"target\", &target\\). ");
  testing::FLAGS_gtest_death_test_style = "fast";
}

TEST_F(FlagsReportingTest, UnwritableDumpFileIsFatal) {
  // With "target" set, the failure comes from opening a path under a missing directory, and the
  // message names that path.
  SetBuildingEnv("target", "tool_binary");
  FLAGS_flag_dump_file = dir_ + "/no/such/dir/dump";
  EXPECT_DEATH(DumpFlagsToFile(),
               "Check failed: file. can not write flag dump file: .*/no/such/dir/dump");
}

}  // namespace
}  // namespace base
