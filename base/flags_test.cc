/*
 * Tests the flag registry: value parsing and formatting per type, setting modes, validators,
 * FlagSaver, command-line parsing with reordering and removal, flag files, environment lists,
 * duplicate registration and argv bookkeeping. FlagsTest gives each test a FlagSaver and installs
 * RecordExit as commandlineflags_exitfunc. A fatal report then prints to standard error and
 * returns with g_exit_code set to 1 instead of ending the process. Args supplies the writable argv
 * that the parser rearranges, and ParseErrors clears the list flags so each parse starts fresh.
 * Behaviour that needs a real exit or one-way process state runs in EXPECT_EXIT or EXPECT_DEATH
 * children.
 */
#include "base/flags.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_util.h"

#include "base/flags_internal.h"
#include "base/logging.h"

// One test flag per type. ts_switch's help mentions true and false, which the dash-warning test
// relies on. The two tvalidated flags take validators.
DEFINE_bool(tb, false, "a bool for tests");
DEFINE_int32(ti, 7, "an int32 for tests");
DEFINE_int64(ti64, -5, "an int64 for tests");
DEFINE_uint64(tu64, 5, "a uint64 for tests");
DEFINE_double(td, 0.5, "a double for tests");
DEFINE_string(ts, "abc", "a string for tests");
DEFINE_string(ts_switch, "", "say true or false");
DEFINE_int32(tvalidated, 10, "an int32 that must stay below 100");
DEFINE_string(tvalidated_s, "x", "a string that must not be empty");

namespace base {
namespace {

// Every test sees the same program invocation: /x/y/prog.
const bool kArgvSaved = [] {
  // Runs before any test, and later SetArgv calls are ignored. So "prog" and "/x/y/prog" are the
  // names that flag-file sections are matched against throughout.
  const char* argv[] = {"/x/y/prog"};
  SetArgv(1, argv);
  return true;
}();

int g_exit_code = -1;
void RecordExit(int code) { g_exit_code = code; }

// A writable argument array for the parser; the parser may reorder it and
// move the array start.
class Args {
 public:
  // The initializer list fills strings_ first. ptrs_ then takes the address of each string's
  // characters, plus a NULL end, and argv points into ptrs_. Both stay valid only while this
  // object lives and only as long as neither vector grows.
  explicit Args(const std::vector<std::string>& args) : strings_(args) {
    for (size_t i = 0; i < strings_.size(); ++i) ptrs_.push_back(&strings_[i][0]);
    ptrs_.push_back(NULL);
    argc = static_cast<int>(strings_.size());
    argv = &ptrs_[0];
  }
  // Reads argc entries from argv as the parser left them: possibly reordered and, with
  // remove_flags, possibly fewer and starting at a different element.
  std::vector<std::string> Remaining() const {
    std::vector<std::string> r;
    for (int i = 0; i < argc; ++i) r.push_back(argv[i]);
    return r;
  }

  int argc;
  char** argv;

 private:
  std::vector<std::string> strings_;
  std::vector<char*> ptrs_;
};

// Restores all flags and the exit function; keeps a scratch directory.
class FlagsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every flag changed during the test is restored when TearDown deletes the saver.
    saver_ = new FlagSaver;
    g_exit_code = -1;
    commandlineflags_exitfunc = &RecordExit;
  }
  void TearDown() override {
    commandlineflags_exitfunc = &exit;
    delete saver_;
  }

  // Writes the bytes exactly and adds no newline, so a test can end a file with a line that has
  // none.
  std::string WriteFile(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_TRUE(f != NULL);
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }

  // Parses args; returns the parse result and stores standard error.
  uint32 Parse(Args* args, bool remove_flags, std::string* err) {
    testing::internal::CaptureStderr();
    // Help flags are not acted on here. The result is the index of the first argument left
    // unparsed: 2 for {"prog", "--ti=3"}, or the element right after "--" when one is present.
    const uint32 r = ParseCommandLineNonHelpFlags(&args->argc, &args->argv, remove_flags);
    *err = testing::internal::GetCapturedStderr();
    return r;
  }

  // A fresh parse: the list flags of earlier parses would otherwise be
  // processed again at its start.
  std::string ParseErrors(const std::vector<std::string>& argv) {
    FLAGS_flagfile = "";
    FLAGS_fromenv = "";
    FLAGS_tryfromenv = "";
    FLAGS_undefok = "";
    // remove_flags is false and the parse result is dropped; only the error text matters.
    Args args(argv);
    std::string err;
    Parse(&args, false, &err);
    return err;
  }

  base::test::TempDir temp_{"flags_test"};
  const std::string dir_ = temp_.path();
  std::vector<std::string> files_;
  FlagSaver* saver_;
};

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // A NULL value unsets the variable, and setenv's last argument 1 overwrites any existing value.
  // The destructor always unsets, so a value present before the object is not restored.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() { unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

// ---- Values ----------------------------------------------------------------

TEST_F(FlagsTest, ParsesAndFormatsEveryType) {
  // A NULL result means SetCommandLineOption returns "" and leaves the flag as it was. Integers
  // take hex with 0x or 0X, and int32 stops at 2147483647. Integers refuse trailing text,
  // fractions and empty text. uint64 accepts leading blanks but refuses a minus sign, even after
  // blanks. Doubles print with 17 significant digits, so 0.1 reads back as 0.10000000000000001.
  // 1e400 overflows and is refused. Strings are kept byte for byte.
  struct Case {
    const char* flag;
    const char* text;
    const char* result;  // rendered value, or NULL when the text is illegal
  };
  const Case cases[] = {
      {"ti", "3", "3"},
      {"ti", "0x10", "16"},
      {"ti", "0X1f", "31"},
      {"ti", "-2147483648", "-2147483648"},
      {"ti", "2147483648", NULL},
      {"ti", "12abc", NULL},
      {"ti", "", NULL},
      {"ti", "1.5", NULL},
      {"ti64", "0x7fffffffffffffff", "9223372036854775807"},
      {"ti64", "-9223372036854775808", "-9223372036854775808"},
      {"ti64", "9223372036854775808", NULL},
      {"tu64", "18446744073709551615", "18446744073709551615"},
      {"tu64", "   7", "7"},
      {"tu64", "-1", NULL},
      {"tu64", " -1", NULL},
      {"tu64", "18446744073709551616", NULL},
      {"td", "1.5", "1.5"},
      {"td", "0.1", "0.10000000000000001"},
      {"td", "-2e3", "-2000"},
      {"td", "1e400", NULL},
      {"td", "abc", NULL},
      {"td", "", NULL},
      {"ts", "", ""},
      {"ts", " any thing ", " any thing "},
  };
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(cases); ++i) {
    const Case& c = cases[i];
    std::string before;
    // before is read so the illegal cases can show that the value of the previous legal case is
    // untouched.
    ASSERT_TRUE(GetCommandLineOption(c.flag, &before));
    const std::string msg = SetCommandLineOption(c.flag, c.text);
    std::string after;
    ASSERT_TRUE(GetCommandLineOption(c.flag, &after));
    if (c.result == NULL) {
      EXPECT_EQ("", msg) << c.flag << "=" << c.text;
      EXPECT_EQ(before, after) << c.flag << "=" << c.text;
    } else {
      EXPECT_EQ(std::string(c.flag) + " set to " + c.result + "\n", msg);
      EXPECT_EQ(c.result, after) << c.flag << "=" << c.text;
    }
  }
  // These are the values of the last legal case per flag. The minimum int64 is written as
  // -9223372036854775807LL - 1 because the literal 9223372036854775808 does not fit a long long.
  EXPECT_EQ(-9223372036854775807LL - 1, FLAGS_ti64);
  EXPECT_EQ(7u, FLAGS_tu64);
  EXPECT_EQ(" any thing ", FLAGS_ts);
}

TEST_F(FlagsTest, ParsesEveryBoolSpelling) {
  // Spellings match regardless of case. "yess" and "" are refused: a text that merely starts with
  // yes is not accepted. The flag keeps the false of the last legal case.
  const char* const true_texts[] = {"1", "t", "true", "y", "yes", "T", "TRUE", "Yes"};
  const char* const false_texts[] = {"0", "f", "false", "n", "no", "F", "False", "NO"};
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(true_texts); ++i) {
    FLAGS_tb = false;
    EXPECT_EQ("tb set to true\n", SetCommandLineOption("tb", true_texts[i]));
    EXPECT_TRUE(FLAGS_tb) << true_texts[i];
  }
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(false_texts); ++i) {
    FLAGS_tb = true;
    EXPECT_EQ("tb set to false\n", SetCommandLineOption("tb", false_texts[i]));
    EXPECT_FALSE(FLAGS_tb) << false_texts[i];
  }
  EXPECT_EQ("", SetCommandLineOption("tb", "maybe"));
  EXPECT_EQ("", SetCommandLineOption("tb", ""));
  EXPECT_EQ("", SetCommandLineOption("tb", "yess"));
  EXPECT_FALSE(FLAGS_tb);
}

// ---- Setting modes and descriptions -----------------------------------------

TEST_F(FlagsTest, SettingModes) {
  CommandLineFlagInfo info;
  // An unknown or NULL name gives an empty message and no info.
  EXPECT_EQ("", SetCommandLineOption("no_such_flag", "1"));
  EXPECT_EQ("", SetCommandLineOption(NULL, "1"));
  EXPECT_FALSE(GetCommandLineFlagInfo("no_such_flag", &info));
  EXPECT_FALSE(GetCommandLineFlagInfo(NULL, &info));

  // Never set: SET_FLAG_IF_DEFAULT sets it.
  EXPECT_EQ("ti set to 8\n", SetCommandLineOptionWithMode("ti", "8", SET_FLAG_IF_DEFAULT));
  EXPECT_EQ(8, FLAGS_ti);
  // Now set: it only reports the current value (without a newline).
  EXPECT_EQ("ti set to 8", SetCommandLineOptionWithMode("ti", "9", SET_FLAG_IF_DEFAULT));
  EXPECT_EQ(8, FLAGS_ti);

  // SET_FLAGS_DEFAULT on a set flag changes only the default.
  EXPECT_EQ("ti set to 11\n", SetCommandLineOptionWithMode("ti", "11", SET_FLAGS_DEFAULT));
  // SET_FLAGS_DEFAULT returned the usual message, yet the current value stays 8 and is_default
  // stays false.
  ASSERT_TRUE(GetCommandLineFlagInfo("ti", &info));
  EXPECT_EQ("8", info.current_value);
  EXPECT_EQ("11", info.default_value);
  EXPECT_FALSE(info.is_default);

  // On a never-set flag it changes the default and the current value.
  EXPECT_EQ("ti64 set to 12\n",
            SetCommandLineOptionWithMode("ti64", "12", SET_FLAGS_DEFAULT));
  ASSERT_TRUE(GetCommandLineFlagInfo("ti64", &info));
  EXPECT_EQ("12", info.current_value);
  EXPECT_EQ("12", info.default_value);
  EXPECT_TRUE(info.is_default);
  EXPECT_EQ(12, FLAGS_ti64);
  // An illegal default is refused with "" and changes neither value.
  EXPECT_EQ("", SetCommandLineOptionWithMode("ti64", "x", SET_FLAGS_DEFAULT));
  EXPECT_EQ(12, FLAGS_ti64);
}

TEST_F(FlagsTest, DirectAssignmentCountsAsModified) {
  // FLAGS_tu64 is assigned directly, without any setter, and the next info read still sees the
  // change.
  CommandLineFlagInfo info;
  ASSERT_TRUE(GetCommandLineFlagInfo("tu64", &info));
  EXPECT_TRUE(info.is_default);
  FLAGS_tu64 = 6;
  info = GetCommandLineFlagInfoOrDie("tu64");
  // Info carries the type name, the help, both values as text, and a file name ending in
  // base/flags_test.cc.
  EXPECT_EQ("tu64", info.name);
  EXPECT_EQ("uint64", info.type);
  EXPECT_EQ("a uint64 for tests", info.description);
  EXPECT_EQ("6", info.current_value);
  EXPECT_EQ("5", info.default_value);
  EXPECT_FALSE(info.is_default);
  EXPECT_FALSE(info.has_validator_fn);
  EXPECT_NE(std::string::npos, info.filename.find("base/flags_test.cc"));
  // Back to the default value, the flag stays modified.
  FLAGS_tu64 = 5;
  ASSERT_TRUE(GetCommandLineFlagInfo("tu64", &info));
  EXPECT_FALSE(info.is_default);
  // So SET_FLAG_IF_DEFAULT no longer applies.
  EXPECT_EQ("tu64 set to 5", SetCommandLineOptionWithMode("tu64", "9", SET_FLAG_IF_DEFAULT));
}

TEST_F(FlagsTest, OrDieReportsUnknownName) {
  // With RecordExit installed, the fatal report returns. The message goes to standard error,
  // status 1 is recorded, and the returned info is discarded.
  testing::internal::CaptureStderr();
  GetCommandLineFlagInfoOrDie("no_such_flag");
  EXPECT_EQ("FATAL ERROR: flag name 'no_such_flag' doesn't exist\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(1, g_exit_code);
}

TEST_F(FlagsTest, SupportLibraryFlagsAreRegistered) {
  struct Expected {
    const char* name;
    const char* type;
    const char* value;
    const char* help;
    const char* file;
  };
  const Expected expected[] = {
      {"v", "int32", "-1", "LOG verbose level.", "base/logging.cc"},
      {"enable_addition_info_business_id", "bool", "true",
       "whether enable add business id in log", "base/logging.cc"},
      {"flagfile", "string", "", "load flags from file", "base/flags.cc"},
      {"fromenv", "string", "",
       "set flags from the environment [use 'export FLAGS_flag1=value']",
       "base/flags.cc"},
      {"tryfromenv", "string", "", "set flags from the environment if present",
       "base/flags.cc"},
      {"is_unit_test", "bool", "false", "", "base/env.cc"},
      {"help", "bool", "false",
       "show help on all flags [tip: all flags can have two dashes]",
       "base/flags_reporting.cc"},
      {"flag_dump_file", "string", "",
       "the file name to dump all flags currently used", "base/flags_reporting.cc"},
  };
  // std::min keeps the start index at 0 or above when the recorded file name is shorter than the
  // expected path. Without it, the size_t would wrap and substr would throw; with it, the
  // comparison simply fails.
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(expected); ++i) {
    CommandLineFlagInfo info;
    ASSERT_TRUE(GetCommandLineFlagInfo(expected[i].name, &info)) << expected[i].name;
    EXPECT_EQ(expected[i].type, info.type);
    EXPECT_EQ(expected[i].value, info.default_value);
    EXPECT_EQ(expected[i].help, info.description);
    const std::string file = expected[i].file;
    EXPECT_EQ(file, info.filename.substr(info.filename.size() - std::min(
                                                                   file.size(), info.filename.size())));
  }
  CommandLineFlagInfo info;
  ASSERT_TRUE(GetCommandLineFlagInfo("undefok", &info));
  // undefok's help is checked only by two fragments: its start and a rule inside it.
  EXPECT_EQ(0u, info.description.find("comma-separated list of flag names"));
  EXPECT_NE(std::string::npos, info.description.find("MUST use the flag=value format"));
}

TEST_F(FlagsTest, GetAllFlagsSortsByFileThenName) {
  std::vector<CommandLineFlagInfo> all;
  GetAllFlags(&all);
  ASSERT_GT(all.size(), 20u);
  // Entries are in strictly increasing order of file name, then flag name, so no two entries
  // compare equal.
  for (size_t i = 1; i < all.size(); ++i) {
    const int cmp = strcmp(all[i - 1].filename.c_str(), all[i].filename.c_str());
    EXPECT_TRUE(cmp < 0 || (cmp == 0 && strcmp(all[i - 1].name.c_str(),
                                               all[i].name.c_str()) < 0))
        << all[i - 1].name << " before " << all[i].name;
  }
  // CommandlineFlagsIntoString writes "--name=value\n" per flag in that order. ti and ti64 are
  // neighbours because no flag sorts between "ti" and "ti64". ti64 shows its default -5 because
  // the savers undo earlier tests' changes.
  FLAGS_ti = 1;
  const std::string text = CommandlineFlagsIntoString();
  EXPECT_NE(std::string::npos, text.find("--ti=1\n--ti64=-5\n"));
  // For an explicit list, the output keeps the list's order and the same line format.
  std::vector<CommandLineFlagInfo> two(all.begin(), all.begin() + 2);
  EXPECT_EQ("--" + two[0].name + "=" + two[0].current_value + "\n--" + two[1].name +
                "=" + two[1].current_value + "\n",
            TheseCommandlineFlagsIntoString(two));
}

// ---- Validators and saving ---------------------------------------------------

bool BelowHundred(const char*, int32 value) { return value < 100; }
// BelowTen is a second validator for a flag that may already hold one; NotEmpty is for the string
// flag.
bool BelowTen(const char*, int32 value) { return value < 10; }
bool NotEmpty(const char*, const std::string& value) { return !value.empty(); }

TEST_F(FlagsTest, Validators) {
  // Registering the same function again succeeds. Registering a different function while one is
  // set fails with a warning on standard error, and so does an address that is not a flag.
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_tvalidated, &BelowHundred));
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_tvalidated, &BelowHundred));
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_tvalidated_s, &NotEmpty));
  static int32 not_a_flag = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RegisterFlagValidator(&FLAGS_tvalidated, &BelowTen));
  EXPECT_FALSE(RegisterFlagValidator(&not_a_flag, &BelowHundred));
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, warnings.find("a validator is already registered"));
  EXPECT_NE(std::string::npos, warnings.find("no flag found at that address"));

  // A value the validator refuses gives "" and leaves the previous value.
  EXPECT_EQ("tvalidated set to 99\n", SetCommandLineOption("tvalidated", "99"));
  EXPECT_EQ("", SetCommandLineOption("tvalidated", "100"));
  EXPECT_EQ(99, FLAGS_tvalidated);
  EXPECT_EQ("", SetCommandLineOption("tvalidated_s", ""));
  EXPECT_EQ("x", FLAGS_tvalidated_s);
  EXPECT_TRUE(GetCommandLineFlagInfoOrDie("tvalidated").has_validator_fn);

  // On the command line a rejected value is reported.
  EXPECT_EQ("ERROR: failed validation of new value '200' for flag 'tvalidated'\n",
            ParseErrors({"prog", "--tvalidated=200"}));
  // A refused command-line value is an error that calls the exit function with 1.
  EXPECT_EQ(1, g_exit_code);
  // A current value that fails validation is reported after a parse.
  g_exit_code = -1;
  // Direct assignment bypasses the validator. The next parse checks current values and reports
  // this one even with no arguments; the value is set back to 10 afterwards so later parses pass.
  FLAGS_tvalidated = 500;
  EXPECT_EQ("ERROR: --tvalidated must be set on the commandline "
            "(default value fails validation)\n",
            ParseErrors({"prog"}));
  EXPECT_EQ(1, g_exit_code);
  FLAGS_tvalidated = 10;

  // Null removes; a different validator may then be set.
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_tvalidated, NULL));
  EXPECT_FALSE(GetCommandLineFlagInfoOrDie("tvalidated").has_validator_fn);
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_tvalidated, &BelowTen));
  // With BelowTen now registered, 10 is refused.
  EXPECT_EQ("", SetCommandLineOption("tvalidated", "10"));
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_tvalidated, NULL));
  EXPECT_TRUE(RegisterFlagValidator(&FLAGS_tvalidated_s, NULL));
}

TEST_F(FlagsTest, FlagSaverRestoresValuesDefaultsAndValidators) {
  {
    // Inside this scope a value, a default set through SET_FLAGS_DEFAULT and a validator all
    // change. Destroying the inner saver restores all three, including is_default for td.
    FlagSaver inner;
    FLAGS_ti = 100;
    FLAGS_ts = "changed";
    SetCommandLineOptionWithMode("td", "2.5", SET_FLAGS_DEFAULT);
    RegisterFlagValidator(&FLAGS_tvalidated, &BelowTen);
  }
  EXPECT_EQ(7, FLAGS_ti);
  EXPECT_EQ("abc", FLAGS_ts);
  const CommandLineFlagInfo info = GetCommandLineFlagInfoOrDie("td");
  EXPECT_EQ("0.5", info.default_value);
  EXPECT_EQ("0.5", info.current_value);
  EXPECT_TRUE(info.is_default);
  EXPECT_FALSE(GetCommandLineFlagInfoOrDie("tvalidated").has_validator_fn);
}

// ---- Command-line parsing ----------------------------------------------------

TEST_F(FlagsTest, ThreeSpellingsOfAValue) {
  // "--" and "-" prefixes both work, with the value after "=" or in the next argument.
  const std::vector<std::vector<std::string> > spellings = {
      {"prog", "--ti=3"}, {"prog", "-ti=3"}, {"prog", "--ti", "3"}, {"prog", "-ti", "3"}};
  for (size_t i = 0; i < spellings.size(); ++i) {
    FLAGS_ti = 0;
    Args args(spellings[i]);
    std::string err;
    // Every argument is a flag or its value, so the first unparsed index equals the argument
    // count: 2 or 3.
    EXPECT_EQ(static_cast<uint32>(spellings[i].size()), Parse(&args, false, &err));
    EXPECT_EQ("", err);
    EXPECT_EQ(3, FLAGS_ti) << spellings[i][1];
  }
  EXPECT_EQ(-1, g_exit_code);
  EXPECT_TRUE(HasCommandLineParsed());
}

TEST_F(FlagsTest, MissingArgumentIsReportedWithHelp) {
  // A flag that takes a value but comes last has none; the error quotes the flag's help.
  EXPECT_EQ("ERROR: flag '--v' is missing its argument; "
            "flag description: LOG verbose level.\n",
            ParseErrors({"prog", "--v"}));
  EXPECT_EQ(1, g_exit_code);
  // A non-flag argument moved behind the flags is not taken as the value.
  g_exit_code = -1;
  // The parse moves "file" after the flags, so "-ti" ends up last and "file" is not used as its
  // value.
  EXPECT_EQ("ERROR: flag '-ti' is missing its argument; "
            "flag description: an int32 for tests\n",
            ParseErrors({"prog", "file", "-ti"}));
  EXPECT_EQ(1, g_exit_code);
}

TEST_F(FlagsTest, BoolSpellingsOnTheCommandLine) {
  struct Case {
    const char* arg;
    bool start;
    bool result;
  };
  // A "no" prefix before a bool name sets false, and "=value" is parsed as a bool. The test
  // expects "--notb=true" to give false without an error.
  const Case cases[] = {
      {"--tb", false, true},     {"--notb", true, false},  {"--tb=no", true, false},
      {"--notb=true", true, false}, {"-tb=YES", false, true}, {"--tb=0", true, false},
  };
  for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(cases); ++i) {
    FLAGS_tb = cases[i].start;
    EXPECT_EQ("", ParseErrors({"prog", cases[i].arg}));
    EXPECT_EQ(cases[i].result, FLAGS_tb) << cases[i].arg;
  }
  EXPECT_EQ(-1, g_exit_code);
  EXPECT_EQ("ERROR: illegal value 'maybe' specified for bool flag 'tb'\n",
            ParseErrors({"prog", "--tb=maybe"}));
  EXPECT_EQ(1, g_exit_code);
}

TEST_F(FlagsTest, ArgumentErrorsAreCollectedInNameOrder) {
  // A "no" prefix before a non-bool flag is an error that names the flag's type.
  EXPECT_EQ("ERROR: boolean value (nov) specified for int32 command line flag\n",
            ParseErrors({"prog", "--nov=3"}));
  EXPECT_EQ(1, g_exit_code);
  g_exit_code = -1;
  // Errors are printed sorted by flag name, not in argument order. The arguments name zzznot, ti
  // and zzz, and the output lists ti, zzz, zzznot. The parse still calls the exit function with 1.
  EXPECT_EQ("ERROR: illegal value '1.5' specified for int32 flag 'ti'\n"
            "ERROR: unknown command line flag 'zzz'\n"
            "ERROR: unknown command line flag 'zzznot'\n",
            ParseErrors({"prog", "--zzznot", "--ti=1.5", "--zzz=1", "--ts=ok"}));
  EXPECT_EQ(1, g_exit_code);
  EXPECT_EQ("ok", FLAGS_ts);  // the parse went on past the errors
}

TEST_F(FlagsTest, UndefokClearsUnknownFlags) {
  // undefok takes a comma-separated list and silences the unknown-flag error for those names, with
  // or without a "no" prefix, while the other flags are still applied.
  EXPECT_EQ("", ParseErrors({"prog", "--undefok=foo", "--foo=1"}));
  EXPECT_EQ("", ParseErrors({"prog", "--undefok=foo", "--nofoo"}));
  EXPECT_EQ("", ParseErrors({"prog", "--undefok=foo,bar", "--foo=1", "--nobar", "--ti=2"}));
  EXPECT_EQ(-1, g_exit_code);
  EXPECT_EQ(2, FLAGS_ti);
  // undefok does not hide errors of known flags.
  EXPECT_EQ("ERROR: illegal value 'x' specified for int32 flag 'ti'\n",
            ParseErrors({"prog", "--undefok=ti", "--ti=x"}));
  EXPECT_EQ(1, g_exit_code);
}

TEST_F(FlagsTest, ReorderingKeepsNonFlagsAfterFlags) {
  // "--" ends the flags; nothing after it is parsed, not even "--c".
  const std::vector<std::string> argv = {"prog", "a", "--v=1", "b", "--", "--c"};
  {
    // With remove_flags false, the flags move ahead of the non-flags in their original order, and
    // "--" stays with them. The result 3 points at "--c", the first argument after "--".
    Args args(argv);
    std::string err;
    EXPECT_EQ(3u, Parse(&args, false, &err));
    EXPECT_EQ("", err);
    EXPECT_EQ(std::vector<std::string>({"prog", "--v=1", "--", "--c", "a", "b"}),
              args.Remaining());
    EXPECT_EQ(1, FLAGS_v);
  }
  {
    // FLAGS_v is reset by hand because the fixture's saver restores only at the end of the test.
    FLAGS_v = -1;
    Args args(argv);
    std::string err;
    // With remove_flags true, the flags and "--" are dropped. What remains is the program name,
    // then "--c", then the moved non-flags, and the result is 1.
    EXPECT_EQ(1u, Parse(&args, true, &err));
    EXPECT_EQ(std::vector<std::string>({"prog", "--c", "a", "b"}), args.Remaining());
    EXPECT_EQ(1, FLAGS_v);
  }
  {
    // A lone "-" is not a flag; without "--" the result is the first non-flag.
    Args args({"prog", "-", "--ti=4", "x"});
    // Without "--", the result is the index of the first non-flag: 2 when flags are kept, 1 when
    // they are removed.
    std::string err;
    EXPECT_EQ(2u, Parse(&args, false, &err));
    EXPECT_EQ(std::vector<std::string>({"prog", "--ti=4", "-", "x"}), args.Remaining());
    Args removed({"prog", "-", "--ti=4", "x"});
    EXPECT_EQ(1u, Parse(&removed, true, &err));
    EXPECT_EQ(std::vector<std::string>({"prog", "-", "x"}), removed.Remaining());
  }
  EXPECT_EQ(-1, g_exit_code);
}

TEST_F(FlagsTest, WarnsOfDashValueForSwitchLikeStringFlag) {
  // ts_switch's help mentions "true" and "false". A value starting with '-' therefore draws a
  // warning on standard error, but it is still set.
  Args args({"prog", "--ts_switch", "-x", "--ts", "-y"});
  std::string err;
  Parse(&args, false, &err);
  EXPECT_EQ("Did you really mean to set flag 'ts_switch' to the value '-x'?\n", err);
  EXPECT_EQ("-x", FLAGS_ts_switch);
  EXPECT_EQ("-y", FLAGS_ts);  // help without "true"/"false": no warning
}

// SetUp installs RecordExit before the child starts. So the child prints -1 only if the unknown
// --zzz=1 raised no error, and 3 shows that the known flag was still applied.
TEST_F(FlagsTest, UnknownFlagsAllowedAfterAllowCommandLineReparsing) {
  // The switch is process-wide and one-way: use a child process.
  EXPECT_EXIT(
      {
        AllowCommandLineReparsing();
        Args args({"prog", "--zzz=1", "--ti=3"});
        ParseCommandLineNonHelpFlags(&args.argc, &args.argv, false);
        fprintf(stderr, "[] %d %d\n", g_exit_code, FLAGS_ti);
        _exit(0);
      },
      testing::ExitedWithCode(0), "\\[\\] -1 3");
}

// The child restores the real exit, so the error goes to standard error and the process ends with
// status 1.
TEST_F(FlagsTest, ParseErrorEndsTheProcess) {
  EXPECT_EXIT(
      {
        commandlineflags_exitfunc = &exit;
        Args args({"prog", "--nov=3"});
        ParseCommandLineNonHelpFlags(&args.argc, &args.argv, false);
      },
      testing::ExitedWithCode(1), "boolean value \\(nov\\) specified for int32");
}

// ---- Flag files --------------------------------------------------------------

TEST_F(FlagsTest, FlagFileProgramNameSections) {
  // Lines that are not flags, comments or blank name programs, and the flags after them apply only
  // when one of those names matches. "--ti=1" precedes any name and applies. The "otherprog"
  // section is skipped, and the "prog" section sets 3. FLAGS_flagfile keeps the path.
  const std::string a = WriteFile("a", "--ti=1\notherprog\n--ti=2\nprog\n--ti=3\n");
  EXPECT_EQ("", ParseErrors({"prog", "--flagfile=" + a}));
  EXPECT_EQ(3, FLAGS_ti);
  EXPECT_EQ(a, FLAGS_flagfile);

  // Lines of names form one section; the full invocation name counts too.
  const std::string b = WriteFile(
      "b", "# comment\n\n   --ti=4\nfoo bar\n/x/y/prog\n--ti=5\nfoo\n--ti=6\n");
  // In b, the comment, the blank line and the blanks before "--ti=4" are skipped. "foo bar" and
  // "/x/y/prog" form one section, which matches by the full invocation name and gives 5. The later
  // "foo" section is skipped, so 6 is never applied. The file name here is given as a separate
  // argument.
  EXPECT_EQ("", ParseErrors({"prog", "--flagfile", b}));
  EXPECT_EQ(5, FLAGS_ti);
  EXPECT_EQ(-1, g_exit_code);
}

TEST_F(FlagsTest, ListFlagsSetBeforeTheParseAreProcessedFirst) {
  // The variable must exist before the parse, because the fromenv list set beforehand is read at
  // its start.
  ScopedEnv ts("FLAGS_ts", "env");
  FLAGS_flagfile = WriteFile("pre", "--ti=12\n");
  FLAGS_fromenv = "ts";
  Args args({"prog", "--ti64=1"});
  std::string err;
  // The result 2 shows that the command line, processed after the list flags, was parsed as well.
  EXPECT_EQ(2u, Parse(&args, false, &err));
  EXPECT_EQ("", err);
  EXPECT_EQ(12, FLAGS_ti);
  EXPECT_EQ("env", FLAGS_ts);
  EXPECT_EQ(1, FLAGS_ti64);
}

TEST_F(FlagsTest, FlagFileLinesAndValues) {
  // Unknown flags and non-bool flags without a value are ignored; a bool
  // alone is set; leading blanks are skipped.
  const std::string f = WriteFile(
      "f", "--unknown=1\n--ti\n  \t-tb\n--ts=a b \n--notb_unknown\n--ti64=3");
  FLAGS_tb = false;
  EXPECT_EQ("", ParseErrors({"prog", "--flagfile=" + f}));
  EXPECT_EQ(-1, g_exit_code);
  EXPECT_TRUE(FLAGS_tb);
  EXPECT_EQ("a b ", FLAGS_ts);  // the value runs to the end of the line
  // "--ti64=3" is the last line and has no newline, yet it is still applied.
  EXPECT_EQ(3, FLAGS_ti64);

  // Trailing blanks or a carriage return make an integer illegal.
  const std::string g = WriteFile("g", "--ti=5 \n--tu64=6\r\n");
  // Flag-file values get the command-line error text, in name order, and a carriage return stays
  // part of the value.
  EXPECT_EQ("ERROR: illegal value '5 ' specified for int32 flag 'ti'\n"
            "ERROR: illegal value '6\r' specified for uint64 flag 'tu64'\n",
            ParseErrors({"prog", "--flagfile=" + g}));
  EXPECT_EQ(1, g_exit_code);
}

TEST_F(FlagsTest, FlagFileLists) {
  const std::string a = WriteFile("a", "--ti=1\n");
  const std::string b = WriteFile("b", "--ts=from_b\n");
  // A list of files is read in order, and a single trailing comma is accepted.
  EXPECT_EQ("", ParseErrors({"prog", "--flagfile=" + a + "," + b + ","}));
  EXPECT_EQ(1, FLAGS_ti);
  EXPECT_EQ("from_b", FLAGS_ts);
  EXPECT_EQ(-1, g_exit_code);

  // An empty entry between commas is an error.
  EXPECT_EQ("ERROR: empty flaglist entry\n", ParseErrors({"prog", "--flagfile=" + a + ",,"}));
  EXPECT_EQ(1, g_exit_code);
  g_exit_code = -1;
  // An entry that starts with '-' is reported as an error.
  EXPECT_EQ(0u, ParseErrors({"prog", "--flagfile=-x,y"})
                    .find("ERROR: flag \"-x,y\" begins with '-'\n"));
  EXPECT_EQ(1, g_exit_code);
  g_exit_code = -1;
  // A missing file is reported as its path followed by the system error text, and the exit
  // function gets 1.
  const std::string missing = dir_ + "/missing";
  EXPECT_EQ(missing + ": No such file or directory\n",
            ParseErrors({"prog", "--flagfile=" + missing}));
  EXPECT_EQ(1, g_exit_code);
}

TEST_F(FlagsTest, FlagFileNamingItselfIsBounded) {
  // A file naming itself is read 64 levels deep before the nesting error. Its first line was
  // applied on the way, so ti is 9.
  const std::string self = dir_ + "/self";
  WriteFile("self", "--ti=9\n--flagfile=" + self + "\n");
  const std::string err = ParseErrors({"prog", "--flagfile=" + self});
  EXPECT_NE(std::string::npos, err.find("ERROR: --flagfile nested more than 64 levels"))
      << err;
  EXPECT_EQ(1, g_exit_code);
  EXPECT_EQ(9, FLAGS_ti);

  // Two files naming each other.
  g_exit_code = -1;
  // Two files naming each other hit the same bound.
  const std::string x = dir_ + "/x";
  const std::string y = dir_ + "/y";
  WriteFile("x", "--flagfile=" + y + "\n");
  WriteFile("y", "--flagfile=" + x + "\n");
  EXPECT_NE(std::string::npos, ParseErrors({"prog", "--flagfile=" + x}).find("nested"));
  EXPECT_EQ(1, g_exit_code);
}

TEST_F(FlagsTest, AppendAndReadFlagsFile) {
  const std::string path = dir_ + "/saved";
  files_.push_back(path);
  // FLAGS_flagfile is set so the checks below can show that it is not written to the file.
  FLAGS_ti = 42;
  FLAGS_ts = "saved value";
  FLAGS_flagfile = "/should/not/be/read";
  // The file starts with a program-name line, followed by "--name=value" lines. A path in a
  // missing directory makes the append return false.
  ASSERT_TRUE(AppendFlagsIntoFile(path, "prog"));
  EXPECT_FALSE(AppendFlagsIntoFile(dir_ + "/no/such/dir", NULL));

  FILE* f = fopen(path.c_str(), "r");
  ASSERT_TRUE(f != NULL);
  // One fread of at most 64 KiB serves as the whole text for the checks.
  char buf[1 << 16];
  const size_t n = fread(buf, 1, sizeof(buf), f);
  fclose(f);
  const std::string text(buf, n);
  EXPECT_EQ(0u, text.find("prog\n--"));
  EXPECT_EQ(std::string::npos, text.find("--flagfile="));
  EXPECT_NE(std::string::npos, text.find("\n--ts=saved value\n"));

  FLAGS_flagfile = "";
  FLAGS_ti = 0;
  FLAGS_ts = "";
  // Reading back with "prog" takes the file's "prog" section and restores both values.
  EXPECT_TRUE(ReadFromFlagsFile(path, "prog", true));
  EXPECT_EQ(42, FLAGS_ti);
  EXPECT_EQ("saved value", FLAGS_ts);
  EXPECT_EQ(-1, g_exit_code);
}

TEST_F(FlagsTest, ReadFlagsFromStringRestoresOnError) {
  FLAGS_ti = 1;
  testing::internal::CaptureStderr();
  // A bad line rejects the string as a whole: false is returned, and ti, set to 2 by the earlier
  // line, is back at 1. With the last argument false, the exit function is not called.
  EXPECT_FALSE(ReadFlagsFromString("--ti=2\n--tu64=-1\n", NULL, false));
  EXPECT_EQ("ERROR: illegal value '-1' specified for uint64 flag 'tu64'\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(1, FLAGS_ti);
  EXPECT_EQ(-1, g_exit_code);

  EXPECT_TRUE(ReadFlagsFromString("--ti=2\n", NULL, false));
  EXPECT_EQ(2, FLAGS_ti);

  testing::internal::CaptureStderr();
  // With the last argument true, the same kind of error also calls the exit function with 1.
  ReadFlagsFromString("--ti=x\n", NULL, true);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, g_exit_code);
}

// ---- Environment ---------------------------------------------------------------

TEST_F(FlagsTest, FromenvAndTryfromenv) {
  {
    // fromenv and tryfromenv read the variable FLAGS_<name> for each listed name.
    ScopedEnv ti("FLAGS_ti", "42");
    ScopedEnv ts("FLAGS_ts", "from env");
    EXPECT_EQ("", ParseErrors({"prog", "--fromenv=ti,ts"}));
    EXPECT_EQ(42, FLAGS_ti);
    EXPECT_EQ("from env", FLAGS_ts);
    EXPECT_EQ(-1, g_exit_code);
  }
  {
    ScopedEnv ti("FLAGS_ti", NULL);
    // tryfromenv skips an unset variable silently, while fromenv reports it and calls the exit
    // function.
    EXPECT_EQ("", ParseErrors({"prog", "--tryfromenv=ti"}));
    EXPECT_EQ(-1, g_exit_code);
    EXPECT_EQ("ERROR: FLAGS_ti not found in environment\n",
              ParseErrors({"prog", "--fromenv=ti"}));
    EXPECT_EQ(1, g_exit_code);
  }
  {
    g_exit_code = -1;
    // A variable holding the text "fromenv" is expected to be reported as recursion on the fromenv
    // flag.
    ScopedEnv ti("FLAGS_ti", "fromenv");
    EXPECT_EQ("ERROR: infinite recursion on environment flag 'fromenv'\n",
              ParseErrors({"prog", "--tryfromenv=ti"}));
    EXPECT_EQ(1, g_exit_code);
  }
  {
    g_exit_code = -1;
    ScopedEnv ti("FLAGS_ti", "x");
    // An illegal environment value gets the command-line error text.
    EXPECT_EQ("ERROR: illegal value 'x' specified for int32 flag 'ti'\n",
              ParseErrors({"prog", "--tryfromenv=ti"}));
    EXPECT_EQ(1, g_exit_code);
  }
  g_exit_code = -1;
  // Unknown names in the lists get an error with their own suffix, and undefok silences those as
  // well.
  EXPECT_EQ("ERROR: unknown command line flag 'nosuch' (via --fromenv or --tryfromenv)\n",
            ParseErrors({"prog", "--tryfromenv=nosuch"}));
  EXPECT_EQ(1, g_exit_code);
  g_exit_code = -1;
  EXPECT_EQ("", ParseErrors({"prog", "--tryfromenv=nosuch", "--undefok=nosuch"}));
  EXPECT_EQ(-1, g_exit_code);
}

TEST_F(FlagsTest, EnvironmentFlagsCycleIsBounded) {
  // fromenv lists tryfromenv, whose variable lists fromenv again. The lists keep naming each other
  // until the nesting bound stops them, by which time ti is already 5.
  ScopedEnv a("FLAGS_fromenv", "tryfromenv,ti");
  ScopedEnv b("FLAGS_tryfromenv", "ti,fromenv");
  ScopedEnv ti("FLAGS_ti", "5");
  const std::string err = ParseErrors({"prog", "--fromenv=tryfromenv"});
  EXPECT_NE(std::string::npos, err.find("nested more than")) << err;
  EXPECT_EQ(1, g_exit_code);
  EXPECT_EQ(5, FLAGS_ti);
}

TEST_F(FlagsTest, FromEnvGetters) {
  // The getters follow the flag parsing rules, such as hex and leading blanks for uint64. A
  // variable that is set but empty yields "" rather than the default; an unset one yields the
  // default.
  ScopedEnv b("VT_TEST_B", "yes");
  ScopedEnv i("VT_TEST_I", "0x20");
  ScopedEnv l("VT_TEST_L", "-9000000000");
  ScopedEnv u("VT_TEST_U", " 18446744073709551615");
  ScopedEnv d("VT_TEST_D", "2.25");
  ScopedEnv s("VT_TEST_S", "");
  ScopedEnv unset("VT_TEST_UNSET", NULL);
  EXPECT_TRUE(BoolFromEnv("VT_TEST_B", false));
  EXPECT_EQ(32, Int32FromEnv("VT_TEST_I", 0));
  EXPECT_EQ(-9000000000LL, Int64FromEnv("VT_TEST_L", 0));
  EXPECT_EQ(18446744073709551615ULL, Uint64FromEnv("VT_TEST_U", 0));
  EXPECT_EQ(2.25, DoubleFromEnv("VT_TEST_D", 0));
  EXPECT_STREQ("", StringFromEnv("VT_TEST_S", "d"));
  EXPECT_TRUE(BoolFromEnv("VT_TEST_UNSET", true));
  EXPECT_EQ(-3, Int32FromEnv("VT_TEST_UNSET", -3));
  EXPECT_STREQ("d", StringFromEnv("VT_TEST_UNSET", "d"));
  EXPECT_EQ(g_exit_code, -1);

  // Int32 range applies; a bad value is fatal.
  ScopedEnv big("VT_TEST_BIG", "4294967296");
  // 4294967296 exceeds int32, so the default 7 is returned. An error naming the variable and its
  // value is printed, and the exit function gets 1.
  testing::internal::CaptureStderr();
  EXPECT_EQ(7, Int32FromEnv("VT_TEST_BIG", 7));
  EXPECT_EQ("ERROR: error parsing env variable 'VT_TEST_BIG' with value '4294967296'\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(1, g_exit_code);
}

// ---- Registration and fatal misuse ----------------------------------------------

TEST_F(FlagsTest, DuplicateDefinitionIsReported) {
  // Static, so the storage outlives this test.
  static int32 current = 0;
  static int32 defvalue = 0;
  testing::internal::CaptureStderr();
  // A second definition of "ti" from another file is an error that names both files.
  FlagRegisterer("ti", "int32", "again", "other/file.cc", &current, &defvalue);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("ERROR: flag 'ti' was defined more than once (in files '"));
  EXPECT_NE(std::string::npos, err.find("flags_test.cc' and 'other/file.cc').\n"));
  EXPECT_EQ(1, g_exit_code);

  g_exit_code = -1;
  static int32 current2 = 0;
  static int32 defvalue2 = 0;
  testing::internal::CaptureStderr();
  // The same name and the same file with different storage give the static-and-dynamic linking
  // message instead.
  FlagRegisterer("ti", "int32", "again", __FILE__, &current2, &defvalue2);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string("ERROR: something wrong with flag 'ti' in file '") + __FILE__ +
                "'.  One possibility: file '" + __FILE__ +
                "' is being linked both statically and dynamically into this "
                "executable.\n",
            err);
  EXPECT_EQ(1, g_exit_code);
  // The first definition stays in force.
  EXPECT_EQ("an int32 for tests", GetCommandLineFlagInfoOrDie("ti").description);
}

TEST_F(FlagsTest, TypeTextAfterLastColon) {
  // The registry writes through the registered pointer: after the set, current holds 3.0.
  static double current = 1.5;
  static double defvalue = 1.5;
  // Only the text after the last ':' becomes the type name, so "::base::double" registers as a
  // double.
  FlagRegisterer("t_colon_double", "::base::double", "qualified type", __FILE__,
                 &current, &defvalue);
  EXPECT_EQ("double", GetCommandLineFlagInfoOrDie("t_colon_double").type);
  EXPECT_EQ("t_colon_double set to 3\n", SetCommandLineOption("t_colon_double", "3"));
  EXPECT_EQ(3.0, current);
}

TEST_F(FlagsTest, MisuseIsFatal) {
  static int32 storage[2];
  // Each of these fails an assertion in a death-test child: an unknown type name, a NULL output
  // pointer, or an out-of-range mode value.
  EXPECT_DEATH(FlagRegisterer("t_bad_type", "int16", "", __FILE__, &storage[0], &storage[1]),
               "Assert failed: false. ");
  EXPECT_DEATH(GetCommandLineOption("ti", NULL), "Assert failed: value. ");
  EXPECT_DEATH(GetCommandLineFlagInfo("ti", NULL), "Assert failed: OUTPUT. ");
  EXPECT_DEATH(SetCommandLineOptionWithMode("ti", "1", static_cast<FlagSettingMode>(7)),
               "Assert failed: false. ");
}

// ---- Program arguments and usage -------------------------------------------------

TEST_F(FlagsTest, ArgvBookkeeping) {
  const char* other[] = {"/other/prog2", "a"};
  // SetArgv was already called at static initialization, so this call changes nothing.
  SetArgv(2, other);  // only the first call counts
  EXPECT_STREQ("/x/y/prog", GetArgv0());
  EXPECT_STREQ("/x/y/prog", ProgramInvocationName());
  EXPECT_STREQ("prog", ProgramInvocationShortName());
  // With a single saved argument, GetArgv gives just that text.
  EXPECT_STREQ("/x/y/prog", GetArgv());
  EXPECT_EQ(std::vector<std::string>({"/x/y/prog"}), GetArgvs());
  // GetArgvSum is expected to equal the sum of the saved argument's bytes, each read as unsigned.
  uint32 sum = 0;
  for (const char* c = "/x/y/prog"; *c; ++c) sum += static_cast<unsigned char>(*c);
  EXPECT_EQ(sum, GetArgvSum());
  // The saved argv holds only the program name, so reparsing it gives 1 as the first unparsed
  // index.
  EXPECT_EQ(1u, ReparseCommandLineNonHelpFlags());
}

TEST_F(FlagsTest, UsageMessage) {
  // The usage message is process-wide and may be set only once, so this runs in a child with the
  // real exit. Before any call, ProgramUsage gives a warning text. A second SetUsageMessage is an
  // error that ends the process with status 1.
  EXPECT_EXIT(
      {
        commandlineflags_exitfunc = &exit;
        fprintf(stderr, "[%s]\n", ProgramUsage());
        SetUsageMessage("usage: prog");
        fprintf(stderr, "[%s]\n", ProgramUsage());
        SetUsageMessage("again");
      },
      testing::ExitedWithCode(1),
      "\\[Warning: SetUsageMessage\\(\\) never called\\]\n\\[usage: prog\\]\n"
      "ERROR: SetUsageMessage\\(\\) called twice\n");
}

}  // namespace
}  // namespace base
