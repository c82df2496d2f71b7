/*
 * Implements a process-wide command-line flag registry. Each defined flag registers through
 * FlagRegisterer into one lazily made FlagRegistry, keyed by name and by the address of its value
 * storage; each flag holds a current and a default FlagValue that own typed storage.
 * CommandLineFlagParser scans argv, flag files and FLAGS_ environment variables. It sets each flag
 * by parsing into a scratch value, validating it and copying it over, and collects per-flag errors
 * that are reported together at the end. Methods ending in Locked expect the caller to hold the
 * registry mutex. FlagSaverImpl copies every flag aside and restores it by name; every fatal path
 * goes through the replaceable commandlineflags_exitfunc and continues when that returns.
 */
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
#include "base/flags_reporting.h"
#include "base/logging.h"
#include "base/mutex.h"

// flagfile, fromenv and tryfromenv are followed as soon as one of them is set, and values already
// set before a parse are applied first by ParseCommandLineFlagsInternal.
DEFINE_string(flagfile, "", "load flags from file");
DEFINE_string(fromenv, "",
              "set flags from the environment [use 'export FLAGS_flag1=value']");
DEFINE_string(tryfromenv, "", "set flags from the environment if present");
// Consulted only by ReportErrors after every argument has been scanned, so its position on the
// command line does not matter.
DEFINE_string(undefok, "",
              "comma-separated list of flag names that it is okay to specify "
              "on the command line even if the program does not define a flag "
              "with that name.  IMPORTANT: flags in this list that have "
              "arguments MUST use the flag=value format");

// The registry's own assertions, worded apart from CHECK.
#define FLAGS_ASSERT(condition) \
  LOG_IF(FATAL, !(condition)) << "Assert failed: " #condition ". "

namespace base {

const char kStrippedFlagHelp[] = "\001\002\003\004 (unknown) \004\003\002\001";

// Every fatal path calls this and then carries on with a fallback. A replacement that returns lets
// the process continue with whatever state that call site leaves.
void (*commandlineflags_exitfunc)(int) = &exit;

namespace {

// Program arguments saved by SetArgv. Touched only before threads start.
std::string argv0("UNKNOWN");
// Space-joined copy of all arguments, argv0 included; argv_sum is the byte sum of this text.
std::string cmdline;
std::vector<std::string> argvs;
uint32 argv_sum = 0;
bool argv_saved = false;
// Set once by SetUsageMessage and never freed.
const std::string* program_usage = NULL;
// When true, ReportErrors drops every unknown-flag error, so the same arguments may be parsed in
// stages.
bool allow_command_line_reparsing = false;

enum DieWhenReporting { DIE = 0, DO_NOT_DIE = 1 };

// The format attribute lets the compiler check each call's arguments against its printf-style
// format.
void ReportError(DieWhenReporting should_die, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes the message to standard error and, with DIE, ends the process.
void ReportError(DieWhenReporting should_die, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  // Flushed before a possible exit so the message is not left in the stdio buffer.
  fflush(stderr);
  if (should_die == DIE) commandlineflags_exitfunc(1);
}

// Validators of all types are stored as this type and cast back by type.
typedef void (*ValidateFnProto)();

// ---- FlagValue ------------------------------------------------------------

class FlagValue {
 public:
  // The values index kTypeNames, so both orders must match; FV_MAX_INDEX is the last valid index
  // and serves as a loop bound.
  enum ValueType {
    FV_BOOL = 0,
    FV_INT32 = 1,
    FV_INT64 = 2,
    FV_UINT64 = 3,
    FV_DOUBLE = 4,
    FV_STRING = 5,
    FV_MAX_INDEX = 5
  };

  // Takes ownership of the storage at valbuf, of the given type.
  FlagValue(void* valbuf, ValueType type) : value_buffer_(valbuf), type_(type) {}
  // Deletes the storage as its own type, so the storage must have come from new of that type.
  ~FlagValue();

  // Type from its text ("bool", ...); -1 when unknown.
  static int TypeFromName(const char* type);

  // Sets the value from text and returns whether it was accepted. Each branch assigns only after
  // all its checks, so a refused text leaves the stored value as it was.
  bool ParseFrom(const char* value);
  std::string ToString() const;
  const char* TypeName() const;
  bool Equal(const FlagValue& x) const;
  FlagValue* New() const;
  void CopyFrom(const FlagValue& x);
  bool Validate(const char* flagname, ValidateFnProto validate_fn_proto) const;
  ValueType type() const { return type_; }
  void* value_buffer() const { return value_buffer_; }

  // Reinterprets the storage as T; callers pick T to match type_, as every switch in this class
  // does.
  template <typename T>
  T& As() const { return *reinterpret_cast<T*>(value_buffer_); }

 private:
  void* value_buffer_;
  ValueType type_;

  DISALLOW_COPY_AND_ASSIGN(FlagValue);
};

// Indexed by ValueType.
const char* const kTypeNames[] = {"bool", "int32", "int64", "uint64", "double",
                                  "string"};

FlagValue::~FlagValue() {
  switch (type_) {
    case FV_BOOL: delete &As<bool>(); break;
    case FV_INT32: delete &As<int32>(); break;
    case FV_INT64: delete &As<int64>(); break;
    case FV_UINT64: delete &As<uint64>(); break;
    case FV_DOUBLE: delete &As<double>(); break;
    case FV_STRING: delete &As<std::string>(); break;
  }
}

// Linear search of the six names: "int64" gives 2, and "float" gives -1.
int FlagValue::TypeFromName(const char* type) {
  for (int i = 0; i <= FV_MAX_INDEX; ++i) {
    if (strcmp(type, kTypeNames[i]) == 0) return i;
  }
  return -1;
}

bool FlagValue::ParseFrom(const char* value) {
  if (type_ == FV_BOOL) {
    // Matched without regard to case, so "TRUE", "Yes" and "n" are all accepted.
    static const char* const kTrue[] = {"1", "t", "true", "y", "yes"};
    static const char* const kFalse[] = {"0", "f", "false", "n", "no"};
    // Both tables have five entries, so one loop bound covers both.
    for (size_t i = 0; i < VAROTABLE_ARRAYSIZE(kTrue); ++i) {
      if (strcasecmp(value, kTrue[i]) == 0) {
        As<bool>() = true;
        return true;
      }
      if (strcasecmp(value, kFalse[i]) == 0) {
        As<bool>() = false;
        return true;
      }
    }
    return false;
  }
  // Strings take the text as is, including an empty one.
  if (type_ == FV_STRING) {
    As<std::string>() = value;
    return true;
  }

  // Needed because an empty number text would otherwise be accepted as 0: strtoll leaves end at
  // the start, which is also the text's end.
  if (value[0] == '\0') return false;
  // Only a leading "0x" or "0X" selects base 16; other leading zeros stay decimal, so "0x1f" gives
  // 31 and "017" gives 17.
  const int base =
      (value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) ? 16 : 10;
  char* end;
  // Cleared so the checks below see a range error from this call only, not one from earlier.
  errno = 0;
  switch (type_) {
    case FV_INT32: {
      const int64 r = strtoll(value, &end, base);
      // The whole text must be consumed: "12abc" stops at 'a' and is refused.
      if (errno || end != value + strlen(value)) return false;
      // Range check by round trip: "3000000000" fits int64 but casts to a different int32, so it
      // is refused.
      if (static_cast<int32>(r) != r) return false;
      As<int32>() = static_cast<int32>(r);
      return true;
    }
    case FV_INT64: {
      const int64 r = strtoll(value, &end, base);
      if (errno || end != value + strlen(value)) return false;
      As<int64>() = r;
      return true;
    }
    case FV_UINT64: {
      // strtoull quietly negates "-1"; a sign is refused here instead.
      while (*value == ' ') value++;
      if (*value == '-') return false;
      const uint64 r = strtoull(value, &end, base);
      if (errno || end != value + strlen(value)) return false;
      As<uint64>() = r;
      return true;
    }
    case FV_DOUBLE: {
      // strtod is called without the base chosen above; a value out of range sets errno and is
      // refused.
      const double r = strtod(value, &end);
      if (errno || end != value + strlen(value)) return false;
      As<double>() = r;
      return true;
    }
    default:
      FLAGS_ASSERT(false);
      return false;
  }
}

// Produces the text that ParseFrom reads back and that TheseCommandlineFlagsIntoString writes out.
std::string FlagValue::ToString() const {
  char buf[64];
  switch (type_) {
    case FV_BOOL: return As<bool>() ? "true" : "false";
    case FV_INT32: snprintf(buf, sizeof(buf), "%d", As<int32>()); return buf;
    case FV_INT64: snprintf(buf, sizeof(buf), "%ld", static_cast<long>(As<int64>())); return buf;
    case FV_UINT64:
      snprintf(buf, sizeof(buf), "%lu", static_cast<unsigned long>(As<uint64>()));
      return buf;
    // Seventeen significant digits let any double be read back to the same value.
    case FV_DOUBLE: snprintf(buf, sizeof(buf), "%.17g", As<double>()); return buf;
    case FV_STRING: return As<std::string>();
  }
  FLAGS_ASSERT(false);
  return "";
}

const char* FlagValue::TypeName() const { return kTypeNames[type_]; }

// Values of different types are never equal; doubles compare with ==, so 0.0 equals -0.0.
bool FlagValue::Equal(const FlagValue& x) const {
  if (type_ != x.type_) return false;
  switch (type_) {
    case FV_BOOL: return As<bool>() == x.As<bool>();
    case FV_INT32: return As<int32>() == x.As<int32>();
    case FV_INT64: return As<int64>() == x.As<int64>();
    case FV_UINT64: return As<uint64>() == x.As<uint64>();
    case FV_DOUBLE: return As<double>() == x.As<double>();
    case FV_STRING: return As<std::string>() == x.As<std::string>();
  }
  return false;
}

// Makes a value of the same type holding 0, false or "", with fresh storage owned by the result;
// it serves as parse scratch and as backup storage.
FlagValue* FlagValue::New() const {
  switch (type_) {
    case FV_BOOL: return new FlagValue(new bool(false), type_);
    case FV_INT32: return new FlagValue(new int32(0), type_);
    case FV_INT64: return new FlagValue(new int64(0), type_);
    case FV_UINT64: return new FlagValue(new uint64(0), type_);
    case FV_DOUBLE: return new FlagValue(new double(0.0), type_);
    case FV_STRING: return new FlagValue(new std::string, type_);
  }
  FLAGS_ASSERT(false);
  return NULL;
}

// Mismatched types fail the assertion and, should that return, copy nothing.
void FlagValue::CopyFrom(const FlagValue& x) {
  FLAGS_ASSERT(type_ == x.type_);
  if (type_ != x.type_) return;
  switch (type_) {
    case FV_BOOL: As<bool>() = x.As<bool>(); break;
    case FV_INT32: As<int32>() = x.As<int32>(); break;
    case FV_INT64: As<int64>() = x.As<int64>(); break;
    case FV_UINT64: As<uint64>() = x.As<uint64>(); break;
    case FV_DOUBLE: As<double>() = x.As<double>(); break;
    case FV_STRING: As<std::string>() = x.As<std::string>(); break;
  }
}

// Casts the stored pointer back to the signature for this value's type and calls it with the flag
// name and value. This relies on the validator having been registered for a flag of that type.
bool FlagValue::Validate(const char* flagname,
                         ValidateFnProto validate_fn_proto) const {
  switch (type_) {
    case FV_BOOL:
      return reinterpret_cast<bool (*)(const char*, bool)>(validate_fn_proto)(
          flagname, As<bool>());
    case FV_INT32:
      return reinterpret_cast<bool (*)(const char*, int32)>(validate_fn_proto)(
          flagname, As<int32>());
    case FV_INT64:
      return reinterpret_cast<bool (*)(const char*, int64)>(validate_fn_proto)(
          flagname, As<int64>());
    case FV_UINT64:
      return reinterpret_cast<bool (*)(const char*, uint64)>(validate_fn_proto)(
          flagname, As<uint64>());
    case FV_DOUBLE:
      return reinterpret_cast<bool (*)(const char*, double)>(validate_fn_proto)(
          flagname, As<double>());
    case FV_STRING:
      return reinterpret_cast<bool (*)(const char*, const std::string&)>(
          validate_fn_proto)(flagname, As<std::string>());
  }
  FLAGS_ASSERT(false);
  return false;
}

// ---- CommandLineFlag ------------------------------------------------------

class CommandLineFlag {
 public:
  // Takes ownership of both values.
  CommandLineFlag(const char* name, const char* help, const char* filename,
                  FlagValue* current_val, FlagValue* default_val)
      : name_(name),
        help_(help ? help : ""),
        file_(filename),
        modified_(false),
        defvalue_(default_val),
        current_(current_val),
        validate_fn_proto_(NULL) {}
  // Both values own their storage, so destroying a flag frees its storage too.
  ~CommandLineFlag() {
    delete current_;
    delete defvalue_;
  }

  const char* name() const { return name_; }
  const char* help() const { return help_; }
  const char* filename() const { return file_; }
  // Returns the file name exactly as registered.
  const char* CleanFileName() const { return file_; }
  std::string current_value() const { return current_->ToString(); }
  std::string default_value() const { return defvalue_->ToString(); }
  const char* type_name() const { return defvalue_->TypeName(); }
  // NULL when the flag has no validator.
  ValidateFnProto validate_function() const { return validate_fn_proto_; }

  void FillCommandLineFlagInfo(CommandLineFlagInfo* result);
  // Sticky: set as soon as the current value differs from the default, including when the variable
  // was assigned directly. It is not cleared when the value returns to the default; only CopyFrom
  // can reset it.
  void UpdateModifiedBit() {
    if (!modified_ && !current_->Equal(*defvalue_)) modified_ = true;
  }
  void CopyFrom(const CommandLineFlag& src);
  // Checks a candidate value before it is stored; a flag without a validator accepts every value.
  bool Validate(const FlagValue& value) const {
    if (validate_fn_proto_ == NULL) return true;
    return value.Validate(name(), validate_fn_proto_);
  }
  bool ValidateCurrent() const { return Validate(*current_); }

 private:
  // These change modified_, both values and the validator directly.
  friend class FlagRegistry;
  friend class CommandLineFlagParser;
  friend class ::base::FlagSaverImpl;
  friend bool AddFlagValidator(const void* flag_ptr,
                               ValidateFnProto validate_fn_proto);

  // Name, help and file point at the caller's text and are not copied, so that text must outlive
  // the flag.
  const char* const name_;
  const char* const help_;
  const char* const file_;
  bool modified_;
  FlagValue* defvalue_;  // owned
  FlagValue* current_;   // owned
  ValidateFnProto validate_fn_proto_;

  DISALLOW_COPY_AND_ASSIGN(CommandLineFlag);
};

void CommandLineFlag::FillCommandLineFlagInfo(CommandLineFlagInfo* result) {
  result->name = name();
  result->type = type_name();
  result->description = help();
  result->current_value = current_value();
  result->default_value = default_value();
  result->filename = CleanFileName();
  // Updated first, so is_default also reflects direct assignments to the flag variable.
  UpdateModifiedBit();
  result->is_default = !modified_;
  result->has_validator_fn = validate_function() != NULL;
}

// Copies the modified bit, both values and the validator from src, leaving name, help and file as
// they are; FlagSaverImpl uses it in both directions.
void CommandLineFlag::CopyFrom(const CommandLineFlag& src) {
  if (modified_ != src.modified_) modified_ = src.modified_;
  if (!current_->Equal(*src.current_)) current_->CopyFrom(*src.current_);
  if (!defvalue_->Equal(*src.defvalue_)) defvalue_->CopyFrom(*src.defvalue_);
  if (validate_fn_proto_ != src.validate_fn_proto_) {
    validate_fn_proto_ = src.validate_fn_proto_;
  }
}

// ---- FlagRegistry ---------------------------------------------------------

struct StringCmp {
  // Orders by content, so the map finds a flag by any string with the same text, not only by the
  // registered pointer.
  bool operator()(const char* s1, const char* s2) const {
    return strcmp(s1, s2) < 0;
  }
};

class FlagRegistry {
 public:
  // Keys are the flags' own name pointers.
  typedef std::map<const char*, CommandLineFlag*, StringCmp> FlagMap;
  // Keyed by the address of a flag's current storage; RegisterFlagValidator's flag pointer is
  // looked up here.
  typedef std::map<const void*, CommandLineFlag*> FlagPtrMap;

  FlagRegistry() : has_command_line_parsed_(false) {}

  void Lock() { lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }

  // Takes ownership of flag unless the name is taken (reported, process ends).
  void RegisterFlag(CommandLineFlag* flag);

  // The caller holds the lock; returns NULL when no flag has the name.
  CommandLineFlag* FindFlagLocked(const char* name) {
    FlagMap::const_iterator i = flags_.find(name);
    return i == flags_.end() ? NULL : i->second;
  }
  CommandLineFlag* FindFlagViaPtrLocked(const void* flag_ptr) {
    FlagPtrMap::const_iterator i = flags_by_ptr_.find(flag_ptr);
    return i == flags_by_ptr_.end() ? NULL : i->second;
  }

  // Splits arg ("name", "name=value", "noname") into *key and *v and finds
  // the flag. A bool flag without a value gets "1", "no<bool>" gets "0".
  // Returns NULL with *error_message set when no flag fits.
  CommandLineFlag* SplitArgumentLocked(const char* arg, std::string* key,
                                       const char** v,
                                       std::string* error_message);

  bool SetFlagLocked(CommandLineFlag* flag, const char* value,
                     FlagSettingMode set_mode, std::string* msg);

  bool HasCommandLineParsed() const { return has_command_line_parsed_; }
  // Set once a parse has got past error reporting; nothing here sets it back to false.
  void SetCommandLineParsedMark(bool parsed) { has_command_line_parsed_ = parsed; }

  FlagMap& flags() { return flags_; }

 private:
  // Parses into scratch, validates, then copies into flag_value. Messages are appended to msg when
  // it is not NULL.
  bool TryParseLocked(const CommandLineFlag* flag, FlagValue* flag_value,
                      const char* value, std::string* msg);

  // Owns its flags; none is removed or freed.
  FlagMap flags_;
  FlagPtrMap flags_by_ptr_;
  Mutex lock_;
  bool has_command_line_parsed_;

  DISALLOW_COPY_AND_ASSIGN(FlagRegistry);
};

// The one registry, made on first use (possibly during static
// initialisation of any file) and never destroyed.
FlagRegistry* GlobalRegistry() {
  // A leaked pointer rather than a static object, so the registry stays usable from static
  // initialisers and destructors of other files, whatever their order.
  static FlagRegistry* const registry = new FlagRegistry;
  return registry;
}

// Holds the registry lock for its own lifetime.
class FlagRegistryLock {
 public:
  explicit FlagRegistryLock(FlagRegistry* fr) : fr_(fr) { fr_->Lock(); }
  ~FlagRegistryLock() { fr_->Unlock(); }

 private:
  FlagRegistry* const fr_;

  DISALLOW_COPY_AND_ASSIGN(FlagRegistryLock);
};

// Names must be unique across the program; the pointer map is filled only after the name is
// accepted.
void FlagRegistry::RegisterFlag(CommandLineFlag* flag) {
  Lock();
  std::pair<FlagMap::iterator, bool> ins =
      flags_.insert(std::make_pair(flag->name(), flag));
  if (!ins.second) {
    const CommandLineFlag* old = ins.first->second;
    // Released before reporting, so the lock is not held across the exit function.
    Unlock();
    if (strcmp(old->filename(), flag->filename()) != 0) {
      ReportError(DIE,
                  "ERROR: flag '%s' was defined more than once "
                  "(in files '%s' and '%s').\n",
                  flag->name(), old->filename(), flag->filename());
    } else {
      ReportError(DIE,
                  "ERROR: something wrong with flag '%s' in file '%s'.  "
                  "One possibility: file '%s' is being linked both statically "
                  "and dynamically into this executable.\n",
                  flag->name(), flag->filename(), flag->filename());
    }
    // Only reached when the exit function returns: the first definition
    // stays registered; the second one is never used by the registry. Its
    // storages are the caller's static variables, so the flag object is
    // leaked rather than freed.
    return;
  }
  // Indexed by the current storage address, which AddFlagValidator looks up.
  flags_by_ptr_[flag->current_->value_buffer()] = flag;
  Unlock();
}

CommandLineFlag* FlagRegistry::SplitArgumentLocked(const char* arg,
                                                   std::string* key,
                                                   const char** v,
                                                   std::string* error_message) {
  // Only the first '=' splits, so "s=a=b" gives key "s" and value "a=b".
  const char* value = strchr(arg, '=');
  if (value == NULL) {
    key->assign(arg);
    *v = NULL;
  } else {
    key->assign(arg, value - arg);
    *v = ++value;
  }
  const char* flag_name = key->c_str();
  CommandLineFlag* flag = FindFlagLocked(flag_name);

  if (flag == NULL) {
    // The "no" prefix is tried only when the whole name is unknown, so a flag whose own name
    // starts with "no" is found first.
    if (flag_name[0] != 'n' || flag_name[1] != 'o') {
      *error_message = std::string("ERROR: ") + "unknown command line flag '" +
                       *key + "'\n";
      return NULL;
    }
    flag = FindFlagLocked(flag_name + 2);
    if (flag == NULL) {
      *error_message = std::string("ERROR: ") + "unknown command line flag '" +
                       *key + "'\n";
      return NULL;
    }
    // The "no" form is allowed only for bool flags: "nosize" for an int32 flag "size" is an error.
    if (strcmp(flag->type_name(), "bool") != 0) {
      *error_message = std::string("ERROR: ") + "boolean value (" + *key +
                       ") specified for " + flag->type_name() +
                       " command line flag\n";
      return NULL;
    }
    key->assign(flag_name + 2);  // flag_name points into *key: copy first
    *v = "0";
  }

  // A non-bool flag without '=' keeps NULL here; the caller then takes the next argument as the
  // value or drops the flag.
  if (*v == NULL && strcmp(flag->type_name(), "bool") == 0) *v = "1";
  return flag;
}

bool FlagRegistry::TryParseLocked(const CommandLineFlag* flag,
                                  FlagValue* flag_value, const char* value,
                                  std::string* msg) {
  // The flag changes only after the new value both parses and validates; a failure leaves it
  // untouched.
  FlagValue* tentative = flag_value->New();
  if (!tentative->ParseFrom(value)) {
    if (msg) {
      *msg += std::string("ERROR: ") + "illegal value '" + value +
              "' specified for " + flag->type_name() + " flag '" +
              flag->name() + "'\n";
    }
    delete tentative;
    return false;
  }
  if (!flag->Validate(*tentative)) {
    if (msg) {
      *msg += std::string("ERROR: ") + "failed validation of new value " +
              "'" + tentative->ToString() + "' for flag '" + flag->name() +
              "'\n";
    }
    delete tentative;
    return false;
  }
  flag_value->CopyFrom(*tentative);
  // The success message shows the value re-rendered: input "0x2" for an int32 flag v gives "v set
  // to 2".
  if (msg) *msg += std::string(flag->name()) + " set to " + flag_value->ToString() + "\n";
  delete tentative;
  return true;
}

bool FlagRegistry::SetFlagLocked(CommandLineFlag* flag, const char* value,
                                 FlagSettingMode set_mode, std::string* msg) {
  // Direct assignments to the variable count as modified before the mode is applied.
  flag->UpdateModifiedBit();
  switch (set_mode) {
    case SET_FLAGS_VALUE:
      if (!TryParseLocked(flag, flag->current_, value, msg)) return false;
      flag->modified_ = true;
      break;
    case SET_FLAG_IF_DEFAULT:
      // Only a flag still at its default is changed. Otherwise msg gets the current value instead,
      // and the call still succeeds.
      if (!flag->modified_) {
        if (!TryParseLocked(flag, flag->current_, value, msg)) return false;
        flag->modified_ = true;
      } else if (msg) {
        *msg = std::string(flag->name()) + " set to " + flag->current_value();
      }
      break;
    case SET_FLAGS_DEFAULT:
      // The default always changes; the current value follows it only for a never-modified flag,
      // and modified_ stays false.
      if (!TryParseLocked(flag, flag->defvalue_, value, msg)) return false;
      if (!flag->modified_) {
        // The default passed parsing and validation, so this cannot fail.
        TryParseLocked(flag, flag->current_, value, NULL);
      }
      break;
    default:
      FLAGS_ASSERT(false);
      return false;
  }
  return true;
}

// ---- CommandLineFlagParser ------------------------------------------------

class CommandLineFlagParser {
 public:
  // Holds one run's errors and unknown names; each parse makes a fresh one.
  explicit CommandLineFlagParser(FlagRegistry* reg) : registry_(reg), depth_(0) {}

  // Scans argv (Algorithms in flags.h: see ParseCommandLineNonHelpFlags).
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
  // Maps a flag name to its error text; an empty text marks a cleared error.
  std::map<std::string, std::string> error_flags_;
  // Unknown names seen during the run, so --undefok and reparsing can clear their errors later.
  std::map<std::string, std::string> undefined_names_;
  // Nesting of flag files and environment flags being followed.
  int depth_;

  DISALLOW_COPY_AND_ASSIGN(CommandLineFlagParser);
};

// Splits a comma list; an empty entry or one starting with '-' is fatal.
void ParseFlagList(const char* value, std::vector<std::string>* flags) {
  // "a,b" yields "a" and "b". In "a,,b" the empty middle entry is fatal. With a trailing comma, as
  // in "a,", p ends at the terminator and the loop stops without another entry.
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
      // When the exit function returns, the entry is skipped and scanning goes on.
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
  // A missing or unreadable file is fatal through the exit function; false comes back only when
  // that returns.
  if (fp == NULL) {
    perror(filename);
    commandlineflags_exitfunc(1);
    return false;
  }
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), fp)) > 0) contents->append(buffer, n);
  // Checked after the loop because fread returns 0 both at end of file and on error.
  const bool failed = ferror(fp) != 0;
  fclose(fp);
  if (failed) {
    // errno is set to EIO so perror prints a read error, whatever errno held before.
    errno = EIO;
    perror(filename);
    commandlineflags_exitfunc(1);
    return false;
  }
  return true;
}

uint32 CommandLineFlagParser::ParseNewCommandLineFlags(int* argc, char*** argv,
                                                       bool remove_flags) {
  // Arguments at or past first_nonopt are non-options already moved to the end.
  int first_nonopt = *argc;
  int i;
  registry_->Lock();
  for (i = 1; i < first_nonopt; i++) {
    char* arg = (*argv)[i];

    // A non-option moves to the end, keeping the order of the others.
    if (arg[0] != '-' || arg[1] == '\0') {
      // A lone "-" also counts as a non-option. Example: prog --a=1 x --b becomes prog --a=1 --b
      // x, and first_nonopt drops to 3. i is stepped back, so the argument now at i is examined
      // next.
      memmove((*argv) + i, (*argv) + i + 1, (*argc - (i + 1)) * sizeof((*argv)[i]));
      (*argv)[*argc - 1] = arg;
      first_nonopt--;
      i--;
      continue;
    }
    arg++;
    // One or two leading dashes are accepted, so -v and --v name the same flag.
    if (arg[0] == '-') arg++;
    if (arg[0] == '\0') {  // "--": everything after it is not a flag
      // Stepped past "--", so with remove_flags the separator is dropped along with the flags.
      i++;
      break;
    }

    std::string key;
    const char* value;
    std::string error_message;
    CommandLineFlag* flag =
        registry_->SplitArgumentLocked(arg, &key, &value, &error_message);
    if (flag == NULL) {
      // Recorded in both maps; --undefok or reparsing may clear the error later, and scanning
      // continues.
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
        // Scanning stops here; the error is reported with the others at the end.
        break;
      }
      // The next argument is taken even when it begins with '-', so "--name --other" sets name to
      // "--other".
      value = (*argv)[++i];
      // A string flag whose help mentions true or false, given a value starting with '-', draws a
      // warning; the value is still set.
      if (value[0] == '-' && strcmp(flag->type_name(), "string") == 0 &&
          (strstr(flag->help(), "true") || strstr(flag->help(), "false"))) {
        fprintf(stderr, "Did you really mean to set flag '%s' to the value '%s'?\n",
                flag->name(), value);
      }
    }
    // Errors are recorded by the call rather than returned, so scanning goes on after a bad value.
    ProcessSingleOptionLocked(flag, value, SET_FLAGS_VALUE);
  }
  registry_->Unlock();

  // Example: prog --a=1 --b x ends the loop with i = 3. Slot 2 gets prog and argv moves to it with
  // argc 2, leaving prog x. The returned index becomes 1, the first non-flag.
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
    // The error replaces any earlier one for this name, and the empty return keeps a failed
    // flagfile or fromenv from being followed.
    error_flags_[flag->name()] = msg;
    return "";
  }

  // These three flags are followed right after being set, so what they bring in applies at that
  // point: in "--flagfile=f --v=1" the later --v wins over f.
  const bool follows = strcmp(flag->name(), "flagfile") == 0 ||
                       strcmp(flag->name(), "fromenv") == 0 ||
                       strcmp(flag->name(), "tryfromenv") == 0;
  if (!follows) return msg;

  // A flag file may name itself, directly or through other files or the
  // environment; the nesting is bounded instead of recursing forever.
  if (depth_ >= flags_internal::kMaxFlagfileDepth) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%d", flags_internal::kMaxFlagfileDepth);
    error_flags_[flag->name()] =
        std::string("ERROR: ") + "--" + flag->name() + " nested more than " +
        buf + " levels deep (a flag file or variable names itself?)\n";
    return msg;
  }
  // Counts nested follows and is restored afterwards, so sibling flag files at one level share the
  // same depth.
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
  // Held for the whole pass so no flag changes mid-check.
  FlagRegistryLock frl(registry_);
  for (FlagRegistry::FlagMap::const_iterator i = registry_->flags().begin();
       i != registry_->flags().end(); ++i) {
    if (!i->second->ValidateCurrent()) {
      std::string& error = error_flags_[i->second->name()];
      // An earlier, more specific error for the flag is kept.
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
    // undefok is itself parsed as a comma list, so a bad entry is fatal.
    ParseFlagList(FLAGS_undefok.c_str(), &flaglist);
    for (size_t i = 0; i < flaglist.size(); ++i) {
      const std::string& name = flaglist[i];
      if (undefined_names_.find(name) != undefined_names_.end()) {
        // Errors are blanked rather than erased, and an empty text adds nothing to the report
        // below. A listed name also covers its "no" form, so "verbose" clears "noverbose".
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

  // Joined in flag-name order, the map's order.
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
  // An empty list reads no file.
  if (flagval.empty()) return "";
  std::string msg;
  std::vector<std::string> filename_list;
  ParseFlagList(flagval.c_str(), &filename_list);
  for (size_t i = 0; i < filename_list.size(); ++i) {
    std::string contents;
    // A read failure is fatal; if the exit function returns, that file is skipped.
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
    // An unknown name is an error for both fromenv and tryfromenv; only a missing variable is
    // forgiven, and only for tryfromenv.
    CommandLineFlag* flag = registry_->FindFlagLocked(flagname);
    if (flag == NULL) {
      error_flags_[flagname] = std::string("ERROR: ") +
                               "unknown command line flag" + " '" + flagname +
                               "'" + " (via --fromenv or --tryfromenv)\n";
      undefined_names_[flagname] = "";
      continue;
    }
    // Example: name "v" reads the variable FLAGS_v.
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
    // Set with the caller's mode, and followed again if the flag is flagfile, fromenv or
    // tryfromenv.
    msg += ProcessSingleOptionLocked(flag, value.c_str(), set_mode);
  }
  return msg;
}

std::string CommandLineFlagParser::ProcessOptionsFromStringLocked(
    const std::string& contentdata, FlagSettingMode set_mode) {
  std::string retval;
  const char* flagfile_contents = contentdata.c_str();
  const char* const contents_end = flagfile_contents + contentdata.size();
  // Flags before any program-name line apply to every program.
  bool flags_are_relevant = true;
  bool in_filename_section = false;

  while (flagfile_contents < contents_end) {
    const char* line_end = static_cast<const char*>(
        memchr(flagfile_contents, '\n', contents_end - flagfile_contents));
    if (line_end == NULL) line_end = contents_end;
    std::string line(flagfile_contents, line_end - flagfile_contents);
    flagfile_contents = line_end + 1;

    size_t start = 0;
    // Leading blanks are dropped; trailing ones stay part of the value.
    while (start < line.size() && isspace(static_cast<unsigned char>(line[start]))) {
      start++;
    }
    line.erase(0, start);
    // Blank lines, and lines whose first character after the indentation is '#', are skipped.
    if (line.empty() || line[0] == '#') continue;

    if (line[0] == '-') {
      in_filename_section = false;
      if (!flags_are_relevant) continue;
      const char* name_and_val = line.c_str() + 1;
      // One or two dashes, as on the command line.
      if (*name_and_val == '-') name_and_val++;
      // A bool flag named without a value still gets "1" from the split below, so only non-bool
      // flags without '=' are dropped.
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
        // Consecutive name lines form one section. Only its first line resets relevance, so a
        // later program section can turn flags off again.
        in_filename_section = true;
        flags_are_relevant = false;
      }
      size_t pos = 0;
      // Names are split at single spaces. Example: "other myprog" with argv0 "/usr/bin/myprog"
      // matches on the short name "myprog", so the flags that follow apply.
      while (pos <= line.size()) {
        size_t blank = line.find(' ', pos);
        if (blank == std::string::npos) blank = line.size();
        const std::string word = line.substr(pos, blank - pos);
        if (word == ProgramInvocationName() || word == ProgramInvocationShortName()) {
          flags_are_relevant = true;
        }
        pos = blank + 1;
      }
    }
  }
  return retval;
}

// ---- Environment values -----------------------------------------------------

template <typename T>
T GetFromEnv(const char* varname, FlagValue::ValueType type, T dflt) {
  // Example via Int32FromEnv("N", 5): N unset gives 5, "0x10" gives 16, and "abc" is fatal.
  const char* const valstr = getenv(varname);
  if (valstr == NULL) return dflt;
  // Owns the new T, which is freed with ifv; the parsed value is returned by copy.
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
  // Looked up by storage address, so flag_ptr must be the address the flag registered as its
  // current storage.
  CommandLineFlag* flag = registry->FindFlagViaPtrLocked(flag_ptr);
  if (flag == NULL) {
    LOG(WARNING) << "Ignoring validator for flag pointer " << flag_ptr
                 << ": no flag found at that address";
    return false;
  }
  // Registering the same validator again, or clearing when none is set, succeeds without change.
  if (validate_fn_proto == flag->validate_function()) return true;
  // A different validator does not replace an existing one; it must be cleared with NULL first.
  if (validate_fn_proto != NULL && flag->validate_function() != NULL) {
    LOG(WARNING) << "Ignoring validator for flag '" << flag->name()
                 << "': a validator is already registered";
    return false;
  }
  // The current value is not checked here; ValidateAllFlags checks it at the next parse.
  flag->validate_fn_proto_ = validate_fn_proto;
  return true;
}

}  // namespace

// ---- FlagSaverImpl ------------------------------------------------------------

class FlagSaverImpl {
 public:
  // Works on one registry; SaveFromRegistry must run once before RestoreToRegistry.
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
      // The backup owns fresh storage from New and shares the flag's name, help and file text.
      CommandLineFlag* backup = new CommandLineFlag(
          main->name(), main->help(), main->filename(), main->current_->New(),
          main->defvalue_->New());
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

// The snapshot is taken at construction and restored at destruction, so flag changes inside the
// saver's scope are undone, validators and modified bits included.
FlagSaver::FlagSaver() : impl_(new FlagSaverImpl(GlobalRegistry())) {
  impl_->SaveFromRegistry();
}

FlagSaver::~FlagSaver() {
  impl_->RestoreToRegistry();
  delete impl_;
}

// ---- Registration -------------------------------------------------------------

FlagRegisterer::FlagRegisterer(const char* name, const char* type,
                               const char* help, const char* filename,
                               void* current_storage, void* defvalue_storage) {
  // The type text may be qualified: "std::string" becomes "string".
  const char* colon = strrchr(type, ':');
  if (colon != NULL) type = colon + 1;
  const int value_type = FlagValue::TypeFromName(type);
  if (value_type < 0) {
    // An unknown type registers nothing if the assertion returns, and both storages stay with the
    // caller.
    FLAGS_ASSERT(false);
    return;
  }
  FlagValue* current =
      new FlagValue(current_storage, static_cast<FlagValue::ValueType>(value_type));
  FlagValue* defvalue =
      new FlagValue(defvalue_storage, static_cast<FlagValue::ValueType>(value_type));
  GlobalRegistry()->RegisterFlag(
      new CommandLineFlag(name, help, filename, current, defvalue));
}

// ---- Parsing ----------------------------------------------------------------

namespace flags_internal {

uint32 ParseCommandLineFlagsInternal(int* argc, char*** argv, bool remove_flags,
                                     bool handle_help_flags) {
  // Only the first call records the arguments, so a reparse keeps the original ones.
  SetArgv(*argc, const_cast<const char**>(*argv));
  FlagRegistry* const registry = GlobalRegistry();
  CommandLineFlagParser parser(registry);

  // Flag files and environment flags set before the parse (normally none).
  registry->Lock();
  // Applied in order, flag files, then fromenv, then tryfromenv, all before argv, so command-line
  // values override them.
  parser.ProcessFlagfileLocked(FLAGS_flagfile, SET_FLAGS_VALUE);
  parser.ProcessFromenvLocked(FLAGS_fromenv, SET_FLAGS_VALUE, true);
  parser.ProcessFromenvLocked(FLAGS_tryfromenv, SET_FLAGS_VALUE, false);
  registry->Unlock();

  const uint32 r = parser.ParseNewCommandLineFlags(argc, argv, remove_flags);
  // Help flags are handled after every flag is set and before validation.
  if (handle_help_flags) HandleCommandLineHelpFlags();
  parser.ValidateAllFlags();
  // If the exit function returns after an error, the values already set stay set and the parse is
  // still marked done below.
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

// Parses the arguments saved by the first parse again, against the current registry and without
// help handling.
uint32 ReparseCommandLineNonHelpFlags() {
  const std::vector<std::string>& args = GetArgvs();
  if (args.empty()) {
    LOG(WARNING) << "No saved arguments to parse again";
    return 0;
  }
  int tmp_argc = static_cast<int>(args.size());
  // Fresh copies because parsing reorders argument pointers; the NULL end mirrors a normal argv.
  char** const tmp_argv = new char*[tmp_argc + 1];
  for (int i = 0; i < tmp_argc; ++i) tmp_argv[i] = strdup(args[i].c_str());
  tmp_argv[tmp_argc] = NULL;
  char** parsed_argv = tmp_argv;  // remove_flags is false, so it stays put
  const uint32 r = ParseCommandLineNonHelpFlags(&tmp_argc, &parsed_argv, false);
  // Freed through tmp_argv. Reordering only permutes the same pointers, and argc is unchanged when
  // flags are not removed.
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
  // A NULL name or an unknown flag gives false and leaves *value alone.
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
  // Set first so the fields are defined even when the exit function returns without the flag being
  // found.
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
  // Returns the success message, or an empty string for a NULL argument, an unknown flag or a
  // refused value.
  if (name == NULL || value == NULL) return result;
  FlagRegistry* const registry = GlobalRegistry();
  FlagRegistryLock frl(registry);
  CommandLineFlag* flag = registry->FindFlagLocked(name);
  // SetFlagLocked is called directly, so setting flagfile, fromenv or tryfromenv here reads no
  // file and no environment variable.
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
  // Sorted by file name first, then by flag name.
  const int cmp = strcmp(a.filename.c_str(), b.filename.c_str());
  if (cmp != 0) return cmp < 0;
  return strcmp(a.name.c_str(), b.name.c_str()) < 0;
}

// Appends to OUTPUT without clearing it, then sorts the whole vector.
void GetAllFlags(std::vector<CommandLineFlagInfo>* OUTPUT) {
  FlagRegistry* const registry = GlobalRegistry();
  registry->Lock();
  for (FlagRegistry::FlagMap::const_iterator i = registry->flags().begin();
       i != registry->flags().end(); ++i) {
    CommandLineFlagInfo fi;
    // Filling also updates each flag's modified bit, so it runs under the lock.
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
    // Example: a flag v with value 2 gives the line "--v=2".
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
  // Snapshot taken so that a failing string leaves every flag as it was.
  FlagSaverImpl saved_states(registry);
  saved_states.SaveFromRegistry();

  CommandLineFlagParser parser(registry);
  registry->Lock();
  // Unknown flags in the text are skipped without error, so only bad values and failed validations
  // reach ReportErrors. prog_name is not used, so a name line in the text must match this
  // program's own name.
  parser.ProcessOptionsFromStringLocked(flagfilecontents, SET_FLAGS_VALUE);
  registry->Unlock();
  HandleCommandLineHelpFlags();
  if (parser.ReportErrors()) {
    if (errors_are_fatal) commandlineflags_exitfunc(1);
    // Reached when errors are not fatal or the exit function returned; every flag gets its saved
    // state back.
    saved_states.RestoreToRegistry();
    return false;
  }
  return true;
}

bool AppendFlagsIntoFile(const std::string& filename, const char* prog_name) {
  // Opened for appending, so earlier contents stay. The optional prog_name line makes the flags
  // that follow apply only to that program when read back.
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
  // A read failure is fatal through the exit function; false comes back only when that returns.
  if (!ReadFileIntoString(filename.c_str(), &contents)) return false;
  return ReadFlagsFromString(contents, prog_name, errors_are_fatal);
}

// ---- Environment ------------------------------------------------------------------

bool BoolFromEnv(const char* v, bool dflt) {
  // Parsed with the flag rules, so "yes" gives true and an unparsable value is fatal.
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
  // The environment text is returned unparsed and uncopied, so a later change to the variable may
  // change what it points at.
  const char* const val = getenv(varname);
  return val ? val : dflt;
}

// ---- Validators ---------------------------------------------------------------------

bool RegisterFlagValidator(const bool* flag, bool (*validate_fn)(const char*, bool)) {
  // The overload, chosen by the pointer type, fixes the signature that FlagValue::Validate casts
  // back to.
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
  // Only the first call records anything; later ones are ignored.
  if (argv_saved) return;
  FLAGS_ASSERT(argc > 0);
  if (argc <= 0) return;
  argv_saved = true;
  argv0 = argv[0];
  cmdline.clear();
  for (int i = 0; i < argc; ++i) {
    if (i != 0) cmdline += " ";
    cmdline += argv[i];
    argvs.push_back(argv[i]);
  }
  // Byte sum of the joined line, wrapping at 2^32: {"ab"} gives 97 + 98 = 195.
  argv_sum = 0;
  for (size_t i = 0; i < cmdline.size(); ++i) {
    argv_sum += static_cast<unsigned char>(cmdline[i]);
  }
}

// Empty until SetArgv has run.
const std::vector<std::string>& GetArgvs() { return argvs; }
const char* GetArgv() { return cmdline.c_str(); }
const char* GetArgv0() { return argv0.c_str(); }
uint32 GetArgvSum() { return argv_sum; }
const char* ProgramInvocationName() { return argv0.c_str(); }

// "/usr/bin/prog" gives "prog"; a name without '/' is returned whole.
const char* ProgramInvocationShortName() {
  const char* slash = strrchr(argv0.c_str(), '/');
  return slash ? slash + 1 : argv0.c_str();
}

void SetUsageMessage(const std::string& usage) {
  // A second call is fatal; if the exit function returns, the first message is kept.
  if (program_usage != NULL) {
    ReportError(DIE, "ERROR: SetUsageMessage() called twice\n");
    return;
  }
  program_usage = new std::string(usage);
}

const char* ProgramUsage() {
  if (program_usage) return program_usage->c_str();
  // Returned until SetUsageMessage has been called.
  return "Warning: SetUsageMessage() never called";
}

}  // namespace base
