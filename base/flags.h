// The process-wide registry of command-line flags: named, typed settings.
//
//   DEFINE_int32(port, 80, "port to listen on");   // in one .cc file
//   DECLARE_int32(port);                           // in any other file
//   if (FLAGS_port == 0) ...                       // read (and written) directly
//
// A definition at namespace scope registers the flag with the one global
// registry during static initialisation; code then reads FLAGS_<name> as an
// ordinary variable. Values change by parsing a command line
// (ParseCommandLineNonHelpFlags here, ParseCommandLineFlags with the help
// flags in base/flags_reporting.h), by flag files, from environment variables
// named on the command line, or through SetCommandLineOption. FlagSaver saves
// and restores every flag.
//
// Six types exist: bool, int32, int64, uint64, double and string. Defining
// the same name twice in one process is an error that ends the process.
//
// Errors: malformed command lines are collected per flag and reported
// together on standard error at the end of a parse, after which the process
// ends through commandlineflags_exitfunc with status 1. Programmatic setters
// report failure by their result and leave the flag unchanged. Misuse by the
// calling program (a null output pointer, an unknown type text) is a FATAL
// "Assert failed: ..." log message.
//
// Thread safety: the registry has its own lock, held by registration,
// parsing, the getters and setters, GetAllFlags, FlagSaver and validator
// registration. Reads and writes of FLAGS_<name> take no lock; changing a
// flag while other threads read it is the caller's business.
#ifndef BASE_FLAGS_H_
#define BASE_FLAGS_H_

#include <string>
#include <new>
#include <type_traits>
#include <vector>

#include "base/basictypes.h"

namespace base {

// Registers one flag; built only by the DEFINE_ macros. `type` is the type
// text ("bool", "int32", "int64", "uint64", "double", "string"); a prefix up
// to the last ':' is ignored. The storages must live for the whole process.
class FlagRegisterer {
 public:
  FlagRegisterer(const char* name, const char* type, const char* help,
                 const char* filename, void* current_storage,
                 void* defvalue_storage);
};

// Public description of one flag; values are rendered as text.
struct CommandLineFlagInfo {
  std::string name;
  std::string type;
  std::string description;    // the help text
  std::string current_value;
  std::string default_value;
  std::string filename;       // the defining source file as compiled
  bool has_validator_fn;
  bool is_default;            // never set through the registry, equal to default
};

enum FlagSettingMode {
  // Sets the current value.
  SET_FLAGS_VALUE = 0,
  // Sets the current value only if the flag was never modified.
  SET_FLAG_IF_DEFAULT = 1,
  // Changes the default, and the current value too if never modified.
  SET_FLAGS_DEFAULT = 2
};

// Help text that hides a flag from the help listings.
extern const char kStrippedFlagHelp[];

// Called to end the process: with 1 after fatal flag errors, with 0 after
// help output. Initially the C library's exit; tests may replace it, and the
// library then goes on safely when it returns.
extern void (*commandlineflags_exitfunc)(int);

// ---- Parsing -------------------------------------------------------------

// Parses the flags in argv (everything but the help flags; see
// ParseCommandLineFlags in base/flags_reporting.h for those). Non-flag
// arguments are moved behind the flags, keeping their order; "--" ends the
// flags. With remove_flags, *argc and *argv are adjusted so the array holds
// the program name followed by the non-flag arguments, and the result is 1;
// otherwise the result is the index of the first non-flag argument. Errors
// are reported together on standard error and end the process.
uint32 ParseCommandLineNonHelpFlags(int* argc, char*** argv, bool remove_flags);

// Parses a copy of the saved arguments again, leaving them unchanged.
uint32 ReparseCommandLineNonHelpFlags();

// From now on unknown flags on the command line are not errors.
void AllowCommandLineReparsing();

// Whether a command-line parse has completed.
bool HasCommandLineParsed();

// ---- Reading and setting flags by name -----------------------------------

// False for a null or unknown name; otherwise *value gets the current value.
bool GetCommandLineOption(const char* name, std::string* value);

// False for a null or unknown name; otherwise fills *OUTPUT.
bool GetCommandLineFlagInfo(const char* name, CommandLineFlagInfo* OUTPUT);

// Ends the process (exit function, status 1) for an unknown name.
CommandLineFlagInfo GetCommandLineFlagInfoOrDie(const char* name);

// Sets a flag from text. Returns the message of the change ("name set to
// value\n"), or "" when the name is unknown or the value illegal or rejected
// by the flag's validator; the flag is then unchanged.
std::string SetCommandLineOptionWithMode(const char* name, const char* value,
                                         FlagSettingMode set_mode);
std::string SetCommandLineOption(const char* name, const char* value);

// Appends every flag to *OUTPUT, then sorts the whole vector by file name
// and, within a file, by flag name.
void GetAllFlags(std::vector<CommandLineFlagInfo>* OUTPUT);

// Orders by file name, then by flag name (strcmp order).
struct FilenameFlagnameCmp {
  bool operator()(const CommandLineFlagInfo& a,
                  const CommandLineFlagInfo& b) const;
};

// "--name=value\n" for each flag, all flags or the given ones in order.
std::string CommandlineFlagsIntoString();
std::string TheseCommandlineFlagsIntoString(
    const std::vector<CommandLineFlagInfo>& flags);

// ---- Flag files ------------------------------------------------------------

// Processes text in flag-file form. Returns true without errors; with
// errors, ends the process if errors_are_fatal, otherwise restores every
// flag and returns false. prog_name is not used.
bool ReadFlagsFromString(const std::string& flagfilecontents,
                         const char* prog_name, bool errors_are_fatal);

// Appends prog_name (if not null) and every flag but "flagfile" as
// "--name=value" lines. False if the file cannot be opened.
bool AppendFlagsIntoFile(const std::string& filename, const char* prog_name);

// ReadFlagsFromString over the whole file; an unreadable file ends the
// process.
bool ReadFromFlagsFile(const std::string& filename, const char* prog_name,
                       bool errors_are_fatal);

// ---- Environment -----------------------------------------------------------

// The value of environment variable v parsed as the type, or dflt when v is
// not set. A value that does not parse ends the process.
bool BoolFromEnv(const char* v, bool dflt);
int32 Int32FromEnv(const char* v, int32 dflt);
int64 Int64FromEnv(const char* v, int64 dflt);
uint64 Uint64FromEnv(const char* v, uint64 dflt);
double DoubleFromEnv(const char* v, double dflt);
const char* StringFromEnv(const char* varname, const char* dflt);

// ---- Validators ------------------------------------------------------------

// Attaches validate_fn to the flag whose variable is *flag; it must accept
// every later value (a rejected value leaves the flag unchanged). Null
// removes the validator. False when flag is not a registered flag variable,
// or when a different validator is already attached.
bool RegisterFlagValidator(const bool* flag,
                           bool (*validate_fn)(const char*, bool));
bool RegisterFlagValidator(const int32* flag,
                           bool (*validate_fn)(const char*, int32));
bool RegisterFlagValidator(const int64* flag,
                           bool (*validate_fn)(const char*, int64));
bool RegisterFlagValidator(const uint64* flag,
                           bool (*validate_fn)(const char*, uint64));
bool RegisterFlagValidator(const double* flag,
                           bool (*validate_fn)(const char*, double));
bool RegisterFlagValidator(const std::string* flag,
                           bool (*validate_fn)(const char*, const std::string&));

// ---- Program arguments and usage -------------------------------------------

// Saves the arguments; only the first call counts. argc must be positive.
void SetArgv(int argc, const char** argv);
const std::vector<std::string>& GetArgvs();
// The saved arguments joined by single blanks.
const char* GetArgv();
// The saved first argument ("UNKNOWN" before SetArgv).
const char* GetArgv0();
const char* ProgramInvocationName();
// The first argument after its last '/'.
const char* ProgramInvocationShortName();
// The sum of the characters of GetArgv().
uint32 GetArgvSum();

// Stores the usage message shown by the help listings; a second call ends
// the process.
void SetUsageMessage(const std::string& usage);
const char* ProgramUsage();

// ---- Saving and restoring --------------------------------------------------

class FlagSaverImpl;

// Saves every registered flag (value, default, modified state, validator) and
// restores them on destruction; flags registered meanwhile are left alone.
//
//   { base::FlagSaver saver; FLAGS_v = 3; ... }  // FLAGS_v is back here
class FlagSaver {
 public:
  FlagSaver();
  ~FlagSaver();

 private:
  FlagSaverImpl* impl_;  // owned

  DISALLOW_COPY_AND_ASSIGN(FlagSaver);
};

}  // namespace base

// ---- Definition and declaration macros --------------------------------------
//
// FLAGS_<name> is the current value; FLAGS_no<name> holds the default and
// FLAGS_nono<name> the constant default; o_<name> registers the flag. Each
// type has its own namespace so that a DECLARE_ of the wrong type fails to
// link instead of reading the wrong storage.

#define VAROTABLE_DEFINE_FLAG_VARIABLE(type, typetext, ns, name, value, help) \
  namespace ns {                                                             \
  static const type FLAGS_nono##name = (value);                              \
  type FLAGS_##name = FLAGS_nono##name;                                      \
  type FLAGS_no##name = FLAGS_nono##name;                                    \
  static ::base::FlagRegisterer o_##name(#name, typetext, help, __FILE__,    \
                                         &FLAGS_##name, &FLAGS_no##name);    \
  }                                                                          \
  using ns::FLAGS_##name

#define VAROTABLE_DECLARE_FLAG_VARIABLE(type, ns, name) \
  namespace ns {                                        \
  extern type FLAGS_##name;                             \
  }                                                     \
  using ns::FLAGS_##name

// A bool flag must have a bool default: DEFINE_bool(x, "false", ...) would
// otherwise quietly mean true.
#define DEFINE_bool(name, val, help)                                        \
  static_assert(std::is_same<std::decay<decltype(val)>::type, bool>::value, \
                "DEFINE_bool needs a bool default");                        \
  VAROTABLE_DEFINE_FLAG_VARIABLE(bool, "bool", fLB, name, val, help)
#define DEFINE_int32(name, value, help) \
  VAROTABLE_DEFINE_FLAG_VARIABLE(int32, "int32", fLI, name, value, help)
#define DEFINE_int64(name, value, help) \
  VAROTABLE_DEFINE_FLAG_VARIABLE(int64, "int64", fLI64, name, value, help)
#define DEFINE_uint64(name, value, help) \
  VAROTABLE_DEFINE_FLAG_VARIABLE(uint64, "uint64", fLU64, name, value, help)
#define DEFINE_double(name, value, help) \
  VAROTABLE_DEFINE_FLAG_VARIABLE(double, "double", fLD, name, value, help)

// The current and default strings live in one static storage s_<name>, built
// in place so that FLAGS_<name> is usable as early as possible.
#define DEFINE_string(name, value, help)                                      \
  namespace fLS {                                                             \
  static union {                                                              \
    void* align;                                                              \
    char s[sizeof(std::string)];                                              \
  } s_##name[2];                                                              \
  std::string* const FLAGS_no##name = new (s_##name[0].s) std::string(value); \
  static ::base::FlagRegisterer o_##name(                                     \
      #name, "string", help, __FILE__, s_##name[0].s,                         \
      new (s_##name[1].s) std::string(*FLAGS_no##name));                      \
  extern std::string& FLAGS_##name;                                           \
  std::string& FLAGS_##name = *FLAGS_no##name;                                \
  }                                                                           \
  using fLS::FLAGS_##name

#define DECLARE_bool(name) VAROTABLE_DECLARE_FLAG_VARIABLE(bool, fLB, name)
#define DECLARE_int32(name) VAROTABLE_DECLARE_FLAG_VARIABLE(int32, fLI, name)
#define DECLARE_int64(name) VAROTABLE_DECLARE_FLAG_VARIABLE(int64, fLI64, name)
#define DECLARE_uint64(name) VAROTABLE_DECLARE_FLAG_VARIABLE(uint64, fLU64, name)
#define DECLARE_double(name) VAROTABLE_DECLARE_FLAG_VARIABLE(double, fLD, name)
#define DECLARE_string(name) \
  VAROTABLE_DECLARE_FLAG_VARIABLE(std::string&, fLS, name)

#endif  // BASE_FLAGS_H_
