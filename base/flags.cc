#include "base/flags.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/flags_internal.h"
#include "base/flags_registry.h"
#include "base/flags_reporting.h"
#include "base/logging.h"
#include "base/mutex.h"
#include "base/string_util.h"

DEFINE_string(flagfile, "", "load flags from file");
DEFINE_string(fromenv, "",
              "set flags from the environment [use 'export FLAGS_flag1=value']");
DEFINE_string(tryfromenv, "", "set flags from the environment if present");
DEFINE_string(undefok, "",
              "comma-separated list of flag names that it is okay to specify "
              "on the command line even if the program does not define a flag "
              "with that name.  IMPORTANT: flags in this list that have "
              "arguments MUST use the flag=value format");

namespace base {

const char kStrippedFlagHelp[] = "\001\002\003\004 (unknown) \004\003\002\001";

void (*commandlineflags_exitfunc)(int) = &exit;

using flags_internal::CommandLineFlag;
using flags_internal::DIE;
using flags_internal::DO_NOT_DIE;
using flags_internal::FlagRegistry;
using flags_internal::FlagRegistryLock;
using flags_internal::FlagValue;
using flags_internal::GlobalRegistry;
using flags_internal::ReportError;
using flags_internal::ValidateFnProto;

namespace {

// Program arguments saved by SetArgv, made on first use so that SetArgv
// works from static initialisers of any file. Touched only before threads
// start.
struct ArgvState {
  ArgvState() : argv0("UNKNOWN"), argv_sum(0), saved(false) {}
  std::string argv0;
  std::string cmdline;
  std::vector<std::string> argvs;
  uint32 argv_sum;
  bool saved;
};

ArgvState& Argv() {
  static ArgvState* const state = new ArgvState;
  return *state;
}

const std::string* program_usage = NULL;
bool allow_command_line_reparsing = false;

// ---- CommandLineFlagParser ------------------------------------------------

class CommandLineFlagParser {
 public:
  explicit CommandLineFlagParser(FlagRegistry* reg) : registry_(reg), depth_(0) {}

  // Scans and rearranges argv; see ParseCommandLineNonHelpFlags.
  uint32 ParseNewCommandLineFlags(int* argc, char*** argv, bool remove_flags);

  // Records an error for every flag whose current value fails validation.
  void ValidateAllFlags();

  // Applies --undefok and reparsing, writes the remaining errors to
  // standard error; true if there were any.
  bool ReportErrors();

  // Each returns the messages of the successful sets.
  std::string ProcessFlagfileLocked(const std::string& flagval,
                                    FlagSettingMode set_mode);
  std::string ProcessFromenvLocked(const std::string& flagval,
                                   FlagSettingMode set_mode,
                                   bool errors_are_fatal);
  std::string ProcessOptionsFromStringLocked(const std::string& contentdata,
                                             FlagSettingMode set_mode);
  // Sets the flag (value may be NULL to only follow flagfile and the
  // environment flags); a failure is recorded in error_flags_.
  std::string ProcessSingleOptionLocked(CommandLineFlag* flag,
                                        const char* value,
                                        FlagSettingMode set_mode);

 private:
  FlagRegistry* const registry_;
  std::map<std::string, std::string> error_flags_;
  std::map<std::string, std::string> undefined_names_;
  // Nesting of flag files and environment flags being followed.
  int depth_;

  DISALLOW_COPY_AND_ASSIGN(CommandLineFlagParser);
};

// Splits a comma list; an empty entry or one starting with '-' is fatal.
void ParseFlagList(const char* value, std::vector<std::string>* flags) {
  for (const char* p = value; p && *p; value = p) {
    p = strchr(value, ',');
    size_t len;
    if (p) {
      len = p - value;
      p++;
    } else {
      len = strlen(value);
    }
    if (len == 0) {
      ReportError(DIE, "ERROR: empty flaglist entry\n");
      continue;
    }
    if (value[0] == '-') {
      ReportError(DIE, "ERROR: flag \"%*s\" begins with '-'\n",
                  static_cast<int>(len), value);
      continue;
    }
    flags->push_back(std::string(value, len));
  }
}

// Reads a whole flag file; a failure is reported with perror and is fatal.
bool ReadFileIntoString(const char* filename, std::string* contents) {
  contents->clear();
  FILE* fp = fopen(filename, "r");
  if (fp == NULL) {
    perror(filename);
    commandlineflags_exitfunc(1);
    return false;
  }
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), fp)) > 0) contents->append(buffer, n);
  const bool failed = ferror(fp) != 0;
  fclose(fp);
  if (failed) {
    errno = EIO;
    perror(filename);
    commandlineflags_exitfunc(1);
    return false;
  }
  return true;
}

uint32 CommandLineFlagParser::ParseNewCommandLineFlags(int* argc, char*** argv,
                                                       bool remove_flags) {
  int first_nonopt = *argc;
  int i;
  registry_->Lock();
  for (i = 1; i < first_nonopt; i++) {
    char* arg = (*argv)[i];

    // A non-option moves to the end, keeping the order of the others.
    if (arg[0] != '-' || arg[1] == '\0') {
      memmove((*argv) + i, (*argv) + i + 1, (*argc - (i + 1)) * sizeof((*argv)[i]));
      (*argv)[*argc - 1] = arg;
      first_nonopt--;
      i--;
      continue;
    }
    arg++;
    if (arg[0] == '-') arg++;
    if (arg[0] == '\0') {  // "--": everything after it is not a flag
      i++;
      break;
    }

    std::string key;
    const char* value;
    std::string error_message;
    CommandLineFlag* flag =
        registry_->SplitArgumentLocked(arg, &key, &value, &error_message);
    if (flag == NULL) {
      undefined_names_[key] = "";
      error_flags_[key] = error_message;
      continue;
    }

    if (value == NULL) {
      // A non-bool flag takes the next argument as its value.
      if (i + 1 >= first_nonopt) {
        std::string& error = error_flags_[key];
        error = std::string("ERROR: ") + "flag '" + (*argv)[i] + "'" +
                " is missing its argument";
        if (flag->help() && flag->help()[0] > '\001') {
          error += std::string("; flag description: ") + flag->help();
        }
        error += "\n";
        break;
      }
      value = (*argv)[++i];
      if (value[0] == '-' && strcmp(flag->type_name(), "string") == 0 &&
          (strstr(flag->help(), "true") || strstr(flag->help(), "false"))) {
        fprintf(stderr, "Did you really mean to set flag '%s' to the value '%s'?\n",
                flag->name(), value);
      }
    }
    ProcessSingleOptionLocked(flag, value, SET_FLAGS_VALUE);
  }
  registry_->Unlock();

  if (remove_flags) {
    (*argv)[i - 1] = (*argv)[0];
    (*argv) += (i - 1);
    (*argc) -= (i - 1);
    i = 1;
  }
  return i;
}

std::string CommandLineFlagParser::ProcessSingleOptionLocked(
    CommandLineFlag* flag, const char* value, FlagSettingMode set_mode) {
  std::string msg;
  if (value && !registry_->SetFlagLocked(flag, value, set_mode, &msg)) {
    error_flags_[flag->name()] = msg;
    return "";
  }

  const bool follows = strcmp(flag->name(), "flagfile") == 0 ||
                       strcmp(flag->name(), "fromenv") == 0 ||
                       strcmp(flag->name(), "tryfromenv") == 0;
  if (!follows) return msg;

  // A flag file may name itself, directly or through other files or the
  // environment; the nesting is bounded instead of recursing forever.
  if (depth_ >= flags_internal::kMaxFlagfileDepth) {
    error_flags_[flag->name()] = StringPrintf(
        "ERROR: --%s nested more than %d levels deep "
        "(a flag file or variable names itself?)\n",
        flag->name(), flags_internal::kMaxFlagfileDepth);
    return msg;
  }
  depth_++;
  if (strcmp(flag->name(), "flagfile") == 0) {
    msg += ProcessFlagfileLocked(FLAGS_flagfile, set_mode);
  } else if (strcmp(flag->name(), "fromenv") == 0) {
    msg += ProcessFromenvLocked(FLAGS_fromenv, set_mode, true);
  } else {
    msg += ProcessFromenvLocked(FLAGS_tryfromenv, set_mode, false);
  }
  depth_--;
  return msg;
}

void CommandLineFlagParser::ValidateAllFlags() {
  FlagRegistryLock frl(registry_);
  for (FlagRegistry::FlagMap::const_iterator i = registry_->flags().begin();
       i != registry_->flags().end(); ++i) {
    if (!i->second->ValidateCurrent()) {
      std::string& error = error_flags_[i->second->name()];
      if (error.empty()) {
        error = std::string("ERROR: ") + "--" + i->second->name() +
                " must be set on the commandline"
                " (default value fails validation)\n";
      }
    }
  }
}

bool CommandLineFlagParser::ReportErrors() {
  if (!FLAGS_undefok.empty()) {
    std::vector<std::string> flaglist;
    ParseFlagList(FLAGS_undefok.c_str(), &flaglist);
    for (size_t i = 0; i < flaglist.size(); ++i) {
      const std::string& name = flaglist[i];
      if (undefined_names_.find(name) != undefined_names_.end()) {
        error_flags_[name] = "";
      } else if (undefined_names_.find("no" + name) != undefined_names_.end()) {
        error_flags_["no" + name] = "";
      }
    }
  }
  if (allow_command_line_reparsing) {
    for (std::map<std::string, std::string>::const_iterator i =
             undefined_names_.begin();
         i != undefined_names_.end(); ++i) {
      error_flags_[i->first] = "";
    }
  }

  std::string found_error;
  for (std::map<std::string, std::string>::const_iterator i = error_flags_.begin();
       i != error_flags_.end(); ++i) {
    found_error += i->second;
  }
  if (found_error.empty()) return false;
  ReportError(DO_NOT_DIE, "%s", found_error.c_str());
  return true;
}

std::string CommandLineFlagParser::ProcessFlagfileLocked(
    const std::string& flagval, FlagSettingMode set_mode) {
  if (flagval.empty()) return "";
  std::string msg;
  std::vector<std::string> filename_list;
  ParseFlagList(flagval.c_str(), &filename_list);
  for (size_t i = 0; i < filename_list.size(); ++i) {
    std::string contents;
    if (!ReadFileIntoString(filename_list[i].c_str(), &contents)) continue;
    msg += ProcessOptionsFromStringLocked(contents, set_mode);
  }
  return msg;
}

std::string CommandLineFlagParser::ProcessFromenvLocked(
    const std::string& flagval, FlagSettingMode set_mode,
    bool errors_are_fatal) {
  if (flagval.empty()) return "";
  std::string msg;
  std::vector<std::string> flaglist;
  ParseFlagList(flagval.c_str(), &flaglist);
  for (size_t i = 0; i < flaglist.size(); ++i) {
    const char* flagname = flaglist[i].c_str();
    CommandLineFlag* flag = registry_->FindFlagLocked(flagname);
    if (flag == NULL) {
      error_flags_[flagname] = std::string("ERROR: ") +
                               "unknown command line flag" + " '" + flagname +
                               "'" + " (via --fromenv or --tryfromenv)\n";
      undefined_names_[flagname] = "";
      continue;
    }
    const std::string envname = std::string("FLAGS_") + flagname;
    const char* envval = getenv(envname.c_str());
    if (envval == NULL) {
      if (errors_are_fatal) {
        error_flags_[flagname] =
            std::string("ERROR: ") + envname + " not found in environment\n";
      }
      continue;
    }
    if (strcmp(envval, "fromenv") == 0 || strcmp(envval, "tryfromenv") == 0) {
      error_flags_[flagname] = std::string("ERROR: ") + "infinite recursion on " +
                               "environment flag '" + envval + "'\n";
      continue;
    }
    // The environment may change under a later set; keep a copy.
    const std::string value(envval);
    msg += ProcessSingleOptionLocked(flag, value.c_str(), set_mode);
  }
  return msg;
}

std::string CommandLineFlagParser::ProcessOptionsFromStringLocked(
    const std::string& contentdata, FlagSettingMode set_mode) {
  std::string retval;
  const char* flagfile_contents = contentdata.c_str();
  const char* const contents_end = flagfile_contents + contentdata.size();
  bool flags_are_relevant = true;
  bool in_filename_section = false;

  while (flagfile_contents < contents_end) {
    const char* line_end = static_cast<const char*>(
        memchr(flagfile_contents, '\n', contents_end - flagfile_contents));
    if (line_end == NULL) line_end = contents_end;
    std::string line(flagfile_contents, line_end - flagfile_contents);
    flagfile_contents = line_end + 1;

    size_t start = 0;
    while (start < line.size() && isspace(static_cast<unsigned char>(line[start]))) {
      start++;
    }
    line.erase(0, start);
    if (line.empty() || line[0] == '#') continue;

    if (line[0] == '-') {
      in_filename_section = false;
      if (!flags_are_relevant) continue;
      const char* name_and_val = line.c_str() + 1;
      if (*name_and_val == '-') name_and_val++;
      std::string key;
      const char* value;
      std::string error_message;
      CommandLineFlag* flag =
          registry_->SplitArgumentLocked(name_and_val, &key, &value, &error_message);
      // Unknown flags and flags without a value are ignored in flag files.
      if (flag == NULL || value == NULL) continue;
      retval += ProcessSingleOptionLocked(flag, value, set_mode);
    } else {
      // A run of program-name lines: the flags after it apply only if one
      // of the names is this program's.
      if (!in_filename_section) {
        in_filename_section = true;
        flags_are_relevant = false;
      }
      std::vector<std::string> names;
      SplitStringDontTrim(line, ' ', &names);
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == ProgramInvocationName() ||
            names[i] == ProgramInvocationShortName()) {
          flags_are_relevant = true;
        }
      }
    }
  }
  return retval;
}

// ---- Environment values -----------------------------------------------------

template <typename T>
T GetFromEnv(const char* varname, FlagValue::ValueType type, T dflt) {
  const char* const valstr = getenv(varname);
  if (valstr == NULL) return dflt;
  FlagValue ifv(new T, type);
  if (!ifv.ParseFrom(valstr)) {
    ReportError(DIE, "ERROR: error parsing env variable '%s' with value '%s'\n",
                varname, valstr);
    return dflt;
  }
  return ifv.As<T>();
}

// ---- Validators ---------------------------------------------------------------

bool AddFlagValidator(const void* flag_ptr, ValidateFnProto validate_fn_proto) {
  FlagRegistry* const registry = GlobalRegistry();
  FlagRegistryLock frl(registry);
  CommandLineFlag* flag = registry->FindFlagViaPtrLocked(flag_ptr);
  if (flag == NULL) {
    LOG(WARNING) << "Ignoring validator for flag pointer " << flag_ptr
                 << ": no flag found at that address";
    return false;
  }
  if (validate_fn_proto == flag->validate_function()) return true;
  if (validate_fn_proto != NULL && flag->validate_function() != NULL) {
    LOG(WARNING) << "Ignoring validator for flag '" << flag->name()
                 << "': a validator is already registered";
    return false;
  }
  flag->set_validate_function(validate_fn_proto);
  return true;
}

}  // namespace

// ---- FlagSaverImpl ------------------------------------------------------------

class FlagSaverImpl {
 public:
  explicit FlagSaverImpl(FlagRegistry* main_registry)
      : main_registry_(main_registry) {}
  ~FlagSaverImpl() {
    for (size_t i = 0; i < backup_registry_.size(); ++i) delete backup_registry_[i];
  }

  // Copies every flag of the registry into the backup.
  void SaveFromRegistry() {
    FlagRegistryLock frl(main_registry_);
    FLAGS_ASSERT(backup_registry_.empty());
    for (FlagRegistry::FlagMap::const_iterator it = main_registry_->flags().begin();
         it != main_registry_->flags().end(); ++it) {
      const CommandLineFlag* main = it->second;
      CommandLineFlag* backup = new CommandLineFlag(
          main->name(), main->help(), main->filename(), main->current().New(),
          main->defvalue().New());
      backup->CopyFrom(*main);
      backup_registry_.push_back(backup);
    }
  }

  // Copies the backup into the registry; flags registered since are left
  // alone.
  void RestoreToRegistry() {
    FlagRegistryLock frl(main_registry_);
    for (size_t i = 0; i < backup_registry_.size(); ++i) {
      CommandLineFlag* main = main_registry_->FindFlagLocked(backup_registry_[i]->name());
      if (main != NULL) main->CopyFrom(*backup_registry_[i]);
    }
  }

 private:
  FlagRegistry* const main_registry_;
  std::vector<CommandLineFlag*> backup_registry_;  // owned

  DISALLOW_COPY_AND_ASSIGN(FlagSaverImpl);
};

FlagSaver::FlagSaver() : impl_(new FlagSaverImpl(GlobalRegistry())) {
  impl_->SaveFromRegistry();
}

FlagSaver::~FlagSaver() {
  impl_->RestoreToRegistry();
  delete impl_;
}

// ---- Parsing ----------------------------------------------------------------

namespace flags_internal {

uint32 ParseCommandLineFlagsInternal(int* argc, char*** argv, bool remove_flags,
                                     bool handle_help_flags) {
  SetArgv(*argc, const_cast<const char**>(*argv));
  FlagRegistry* const registry = GlobalRegistry();
  CommandLineFlagParser parser(registry);

  // Flag files and environment flags set before the parse (normally none).
  registry->Lock();
  parser.ProcessFlagfileLocked(FLAGS_flagfile, SET_FLAGS_VALUE);
  parser.ProcessFromenvLocked(FLAGS_fromenv, SET_FLAGS_VALUE, true);
  parser.ProcessFromenvLocked(FLAGS_tryfromenv, SET_FLAGS_VALUE, false);
  registry->Unlock();

  const uint32 r = parser.ParseNewCommandLineFlags(argc, argv, remove_flags);
  if (handle_help_flags) HandleCommandLineHelpFlags();
  parser.ValidateAllFlags();
  if (parser.ReportErrors()) commandlineflags_exitfunc(1);

  registry->Lock();
  registry->SetCommandLineParsedMark(true);
  registry->Unlock();
  return r;
}

}  // namespace flags_internal

uint32 ParseCommandLineNonHelpFlags(int* argc, char*** argv, bool remove_flags) {
  return flags_internal::ParseCommandLineFlagsInternal(argc, argv, remove_flags,
                                                       false);
}

uint32 ReparseCommandLineNonHelpFlags() {
  const std::vector<std::string>& args = GetArgvs();
  if (args.empty()) {
    LOG(WARNING) << "No saved arguments to parse again";
    return 0;
  }
  int tmp_argc = static_cast<int>(args.size());
  char** const tmp_argv = new char*[tmp_argc + 1];
  for (int i = 0; i < tmp_argc; ++i) tmp_argv[i] = strdup(args[i].c_str());
  tmp_argv[tmp_argc] = NULL;
  char** parsed_argv = tmp_argv;  // remove_flags is false, so it stays put
  const uint32 r = ParseCommandLineNonHelpFlags(&tmp_argc, &parsed_argv, false);
  for (int i = 0; i < tmp_argc; ++i) free(tmp_argv[i]);
  delete[] tmp_argv;
  return r;
}

void AllowCommandLineReparsing() { allow_command_line_reparsing = true; }

bool HasCommandLineParsed() {
  FlagRegistry* const registry = GlobalRegistry();
  FlagRegistryLock frl(registry);
  return registry->HasCommandLineParsed();
}

// ---- Reading and setting by name --------------------------------------------

bool GetCommandLineOption(const char* name, std::string* value) {
  if (name == NULL) return false;
  FLAGS_ASSERT(value);
  if (value == NULL) return false;
  FlagRegistry* const registry = GlobalRegistry();
  FlagRegistryLock frl(registry);
  CommandLineFlag* flag = registry->FindFlagLocked(name);
  if (flag == NULL) return false;
  *value = flag->current_value();
  return true;
}

bool GetCommandLineFlagInfo(const char* name, CommandLineFlagInfo* OUTPUT) {
  if (name == NULL) return false;
  FLAGS_ASSERT(OUTPUT);
  if (OUTPUT == NULL) return false;
  FlagRegistry* const registry = GlobalRegistry();
  FlagRegistryLock frl(registry);
  CommandLineFlag* flag = registry->FindFlagLocked(name);
  if (flag == NULL) return false;
  flag->FillCommandLineFlagInfo(OUTPUT);
  return true;
}

CommandLineFlagInfo GetCommandLineFlagInfoOrDie(const char* name) {
  CommandLineFlagInfo info;
  info.has_validator_fn = false;
  info.is_default = false;
  if (!GetCommandLineFlagInfo(name, &info)) {
    fprintf(stderr, "FATAL ERROR: flag name '%s' doesn't exist\n", name ? name : "");
    fflush(stderr);
    commandlineflags_exitfunc(1);
  }
  return info;
}

std::string SetCommandLineOptionWithMode(const char* name, const char* value,
                                         FlagSettingMode set_mode) {
  std::string result;
  if (name == NULL || value == NULL) return result;
  FlagRegistry* const registry = GlobalRegistry();
  FlagRegistryLock frl(registry);
  CommandLineFlag* flag = registry->FindFlagLocked(name);
  if (flag != NULL && !registry->SetFlagLocked(flag, value, set_mode, &result)) {
    result.clear();
  }
  return result;
}

std::string SetCommandLineOption(const char* name, const char* value) {
  return SetCommandLineOptionWithMode(name, value, SET_FLAGS_VALUE);
}

bool FilenameFlagnameCmp::operator()(const CommandLineFlagInfo& a,
                                     const CommandLineFlagInfo& b) const {
  const int cmp = strcmp(a.filename.c_str(), b.filename.c_str());
  if (cmp != 0) return cmp < 0;
  return strcmp(a.name.c_str(), b.name.c_str()) < 0;
}

void GetAllFlags(std::vector<CommandLineFlagInfo>* OUTPUT) {
  FlagRegistry* const registry = GlobalRegistry();
  registry->Lock();
  for (FlagRegistry::FlagMap::const_iterator i = registry->flags().begin();
       i != registry->flags().end(); ++i) {
    CommandLineFlagInfo fi;
    i->second->FillCommandLineFlagInfo(&fi);
    OUTPUT->push_back(fi);
  }
  registry->Unlock();
  std::sort(OUTPUT->begin(), OUTPUT->end(), FilenameFlagnameCmp());
}

std::string TheseCommandlineFlagsIntoString(
    const std::vector<CommandLineFlagInfo>& flags) {
  std::string retval;
  for (size_t i = 0; i < flags.size(); ++i) {
    retval += "--";
    retval += flags[i].name;
    retval += "=";
    retval += flags[i].current_value;
    retval += "\n";
  }
  return retval;
}

std::string CommandlineFlagsIntoString() {
  std::vector<CommandLineFlagInfo> sorted_flags;
  GetAllFlags(&sorted_flags);
  return TheseCommandlineFlagsIntoString(sorted_flags);
}

// ---- Flag files -----------------------------------------------------------------

bool ReadFlagsFromString(const std::string& flagfilecontents,
                         const char* /*prog_name*/, bool errors_are_fatal) {
  FlagRegistry* const registry = GlobalRegistry();
  FlagSaverImpl saved_states(registry);
  saved_states.SaveFromRegistry();

  CommandLineFlagParser parser(registry);
  registry->Lock();
  parser.ProcessOptionsFromStringLocked(flagfilecontents, SET_FLAGS_VALUE);
  registry->Unlock();
  HandleCommandLineHelpFlags();
  if (parser.ReportErrors()) {
    if (errors_are_fatal) commandlineflags_exitfunc(1);
    saved_states.RestoreToRegistry();
    return false;
  }
  return true;
}

bool AppendFlagsIntoFile(const std::string& filename, const char* prog_name) {
  FILE* fp = fopen(filename.c_str(), "a");
  if (fp == NULL) return false;
  if (prog_name) fprintf(fp, "%s\n", prog_name);

  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  for (std::vector<CommandLineFlagInfo>::iterator i = flags.begin();
       i != flags.end(); ++i) {
    if (i->name == "flagfile") {  // reading it back would read the file again
      flags.erase(i);
      break;
    }
  }
  const std::string text = TheseCommandlineFlagsIntoString(flags);
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
  return true;
}

bool ReadFromFlagsFile(const std::string& filename, const char* prog_name,
                       bool errors_are_fatal) {
  std::string contents;
  if (!ReadFileIntoString(filename.c_str(), &contents)) return false;
  return ReadFlagsFromString(contents, prog_name, errors_are_fatal);
}

// ---- Environment ------------------------------------------------------------------

bool BoolFromEnv(const char* v, bool dflt) {
  return GetFromEnv(v, FlagValue::FV_BOOL, dflt);
}
int32 Int32FromEnv(const char* v, int32 dflt) {
  return GetFromEnv(v, FlagValue::FV_INT32, dflt);
}
int64 Int64FromEnv(const char* v, int64 dflt) {
  return GetFromEnv(v, FlagValue::FV_INT64, dflt);
}
uint64 Uint64FromEnv(const char* v, uint64 dflt) {
  return GetFromEnv(v, FlagValue::FV_UINT64, dflt);
}
double DoubleFromEnv(const char* v, double dflt) {
  return GetFromEnv(v, FlagValue::FV_DOUBLE, dflt);
}
const char* StringFromEnv(const char* varname, const char* dflt) {
  const char* const val = getenv(varname);
  return val ? val : dflt;
}

// ---- Validators ---------------------------------------------------------------------

bool RegisterFlagValidator(const bool* flag, bool (*validate_fn)(const char*, bool)) {
  return AddFlagValidator(flag, reinterpret_cast<ValidateFnProto>(validate_fn));
}
bool RegisterFlagValidator(const int32* flag, bool (*validate_fn)(const char*, int32)) {
  return AddFlagValidator(flag, reinterpret_cast<ValidateFnProto>(validate_fn));
}
bool RegisterFlagValidator(const int64* flag, bool (*validate_fn)(const char*, int64)) {
  return AddFlagValidator(flag, reinterpret_cast<ValidateFnProto>(validate_fn));
}
bool RegisterFlagValidator(const uint64* flag,
                           bool (*validate_fn)(const char*, uint64)) {
  return AddFlagValidator(flag, reinterpret_cast<ValidateFnProto>(validate_fn));
}
bool RegisterFlagValidator(const double* flag,
                           bool (*validate_fn)(const char*, double)) {
  return AddFlagValidator(flag, reinterpret_cast<ValidateFnProto>(validate_fn));
}
bool RegisterFlagValidator(const std::string* flag,
                           bool (*validate_fn)(const char*, const std::string&)) {
  return AddFlagValidator(flag, reinterpret_cast<ValidateFnProto>(validate_fn));
}

// ---- Program arguments and usage --------------------------------------------------

void SetArgv(int argc, const char** argv) {
  ArgvState& state = Argv();
  if (state.saved) return;
  FLAGS_ASSERT(argc > 0);
  if (argc <= 0) return;
  state.saved = true;
  state.argv0 = argv[0];
  state.cmdline.clear();
  for (int i = 0; i < argc; ++i) {
    if (i != 0) state.cmdline += " ";
    state.cmdline += argv[i];
    state.argvs.push_back(argv[i]);
  }
  state.argv_sum = 0;
  for (size_t i = 0; i < state.cmdline.size(); ++i) {
    state.argv_sum += static_cast<unsigned char>(state.cmdline[i]);
  }
}

const std::vector<std::string>& GetArgvs() { return Argv().argvs; }
const char* GetArgv() { return Argv().cmdline.c_str(); }
const char* GetArgv0() { return Argv().argv0.c_str(); }
uint32 GetArgvSum() { return Argv().argv_sum; }
const char* ProgramInvocationName() { return Argv().argv0.c_str(); }

const char* ProgramInvocationShortName() {
  const char* const argv0 = Argv().argv0.c_str();
  const char* slash = strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

void SetUsageMessage(const std::string& usage) {
  if (program_usage != NULL) {
    ReportError(DIE, "ERROR: SetUsageMessage() called twice\n");
    return;
  }
  program_usage = new std::string(usage);
}

const char* ProgramUsage() {
  if (program_usage) return program_usage->c_str();
  return "Warning: SetUsageMessage() never called";
}

}  // namespace base
