/*
 * Implements the flag registry: FlagValue parses, prints, compares, copies and validates one typed
 * storage by switching on its type tag, and CommandLineFlag pairs a current and a default
 * FlagValue and tracks whether the flag was ever modified. FlagRegisterer runs for each flag
 * definition, wraps the caller's two storages and enters the flag into the single process-wide
 * FlagRegistry, indexed by name and by current-storage address. A change of value goes from
 * SplitArgumentLocked (argument to flag and text) to SetFlagLocked, which parses into a scratch
 * value through TryParseLocked, validates it and only then copies it in, all with the registry
 * lock held.
 */
#include "base/flags_registry.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/logging.h"
#include "base/string_util.h"

namespace base {
namespace flags_internal {

// The stream is flushed before the exit function runs, so the message is out even when the process
// ends at once.
void ReportError(DieWhenReporting should_die, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fflush(stderr);
  if (should_die == DIE) commandlineflags_exitfunc(1);
}

// Indexed by FlagValue::ValueType, so the order here must match the enum: FV_BOOL is 0 and "bool",
// FV_STRING is 5 and "string".
const char* const kTypeNames[] = {"bool", "int32", "int64", "uint64", "double",
                                  "string"};

// Each storage is deleted through its real type, so a std::string storage gets its destructor run.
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

// Linear search over kTypeNames: "string" gives 5, and any name not in the table, such as "float",
// gives -1.
int FlagValue::TypeFromName(const char* type) {
  for (int i = 0; i <= FV_MAX_INDEX; ++i) {
    if (strcmp(type, kTypeNames[i]) == 0) return i;
  }
  return -1;
}

// Returns false and leaves the storage untouched on any text that is not wholly a value of the
// type. Bool text is matched case-insensitively, so "Yes" and "F" are accepted, while "" and "2"
// are refused.
bool FlagValue::ParseFrom(const char* value) {
  if (type_ == FV_BOOL) {
    static const char* const kTrue[] = {"1", "t", "true", "y", "yes"};
    static const char* const kFalse[] = {"0", "f", "false", "n", "no"};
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
  if (type_ == FV_STRING) {
    As<std::string>() = value;
    return true;
  }

  // An empty string is refused for every numeric type, since strtoll would read it as 0 with end
  // == value.
  if (value[0] == '\0') return false;
  // A leading "0x" or "0X" selects base 16, so "0x1F" gives 31. Anything else is parsed in base
  // 10, so "010" gives 10 and not 8.
  const int base =
      (value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) ? 16 : 10;
  char* end;
  // errno is reset because strtoll, strtoull and strtod only set it on failure, such as ERANGE for
  // "1e999".
  errno = 0;
  switch (type_) {
    case FV_INT32: {
      const int64 r = strtoll(value, &end, base);
      // The end test refuses trailing text, so "12abc" fails rather than yielding 12.
      if (errno || end != value + strlen(value)) return false;
      // Parsed as 64 bits and then range-checked: "3000000000" fits int64, but its int32 cast
      // differs, so it is refused.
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

// Each type is printed in a form ParseFrom accepts back; %.17g keeps enough digits for a double to
// read back to the same value.
std::string FlagValue::ToString() const {
  switch (type_) {
    case FV_BOOL: return As<bool>() ? "true" : "false";
    case FV_INT32: return StringPrintf("%d", As<int32>());
    case FV_INT64: return StringPrintf("%ld", static_cast<long>(As<int64>()));
    case FV_UINT64: return StringPrintf("%lu", static_cast<unsigned long>(As<uint64>()));
    case FV_DOUBLE: return StringPrintf("%.17g", As<double>());
    case FV_STRING: return As<std::string>();
  }
  FLAGS_ASSERT(false);
  return "";
}

// Relies on type_ being a valid index into kTypeNames.
const char* FlagValue::TypeName() const { return kTypeNames[type_]; }

// Values of different types are never equal. Doubles compare exactly, so a NaN value never equals
// itself.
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

// A fresh zero or empty storage of the same type, owned by the new FlagValue. TryParseLocked uses
// it as scratch space, so a failed parse cannot touch the real value.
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

// The early return keeps the storages untouched when the types differ and the assertion does not
// end the process.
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

// The validator was stored under the generic ValidateFnProto type; each case casts it back to the
// signature taking this value's type and calls it with the flag name and the value.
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



// The modified bit is refreshed first, so a value assigned directly to the flag variable since the
// last parse still shows as not default.
void CommandLineFlag::FillCommandLineFlagInfo(CommandLineFlagInfo* result) {
  result->name = name();
  result->type = type_name();
  result->description = help();
  result->current_value = current_value();
  result->default_value = default_value();
  result->filename = CleanFileName();
  UpdateModifiedBit();
  result->is_default = !modified_;
  result->has_validator_fn = validate_function() != NULL;
}

// Copies the modified bit, both values and the validator, but not the name, help or file, which
// stay those of this flag.
void CommandLineFlag::CopyFrom(const CommandLineFlag& src) {
  if (modified_ != src.modified_) modified_ = src.modified_;
  if (!current_->Equal(*src.current_)) current_->CopyFrom(*src.current_);
  if (!defvalue_->Equal(*src.defvalue_)) defvalue_->CopyFrom(*src.defvalue_);
  if (validate_fn_proto_ != src.validate_fn_proto_) {
    validate_fn_proto_ = src.validate_fn_proto_;
  }
}


// A function-local static, so flags registered during static initialisation in any file find the
// registry already built; it is never deleted.
FlagRegistry* GlobalRegistry() {
  static FlagRegistry* const registry = new FlagRegistry;
  return registry;
}



// The name map keys on the flag's own name pointer, which stays valid for the process. A second
// flag of the same name is told apart by whether its defining file differs.
void FlagRegistry::RegisterFlag(CommandLineFlag* flag) {
  Lock();
  std::pair<FlagMap::iterator, bool> ins =
      flags_.insert(std::make_pair(flag->name(), flag));
  if (!ins.second) {
    const CommandLineFlag* old = ins.first->second;
    // The lock is released before reporting, so the registry is not held while the message is
    // written and the exit function runs.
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
    // stays in force. The second one's values wrap the caller's static
    // storages, so it is kept (never freed) rather than deleted.
    Lock();
    rejected_flags_.push_back(flag);
    Unlock();
    return;
  }
  // Indexed by the address of the current storage, so FindFlagViaPtrLocked can map a flag
  // variable's address back to its flag.
  flags_by_ptr_[flag->current_->value_buffer()] = flag;
  Unlock();
}

// Examples: "port=80" gives key "port" and value "80"; "verbose" for a bool flag gives value "1";
// "nodebug" for bool flag debug gives key "debug" and value "0". A non-bool flag without '=' comes
// back with *v NULL.
CommandLineFlag* FlagRegistry::SplitArgumentLocked(const char* arg,
                                                   std::string* key,
                                                   const char** v,
                                                   std::string* error_message) {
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
    // The "no" prefix is tried only after the full name failed, so a flag really named "nofoo" is
    // found directly.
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
    // "no" is only meaningful for bools: "noport" for an int32 flag is an error rather than a
    // reset.
    if (strcmp(flag->type_name(), "bool") != 0) {
      *error_message = std::string("ERROR: ") + "boolean value (" + *key +
                       ") specified for " + flag->type_name() +
                       " command line flag\n";
      return NULL;
    }
    key->assign(flag_name + 2);  // flag_name points into *key: copy first
    *v = "0";
  }

  if (*v == NULL && strcmp(flag->type_name(), "bool") == 0) *v = "1";
  return flag;
}

bool FlagRegistry::TryParseLocked(const CommandLineFlag* flag,
                                  FlagValue* flag_value, const char* value,
                                  std::string* msg) {
  // Parse and validation run on a scratch copy, so on either failure flag_value keeps its old
  // value and the scratch copy is freed.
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
  // Messages are appended to *msg, so one string can collect the results of several settings.
  if (msg) *msg += std::string(flag->name()) + " set to " + flag_value->ToString() + "\n";
  delete tentative;
  return true;
}

// The modified bit is refreshed before the mode is checked, so a direct assignment to the flag
// variable counts as a modification for SET_FLAG_IF_DEFAULT.
bool FlagRegistry::SetFlagLocked(CommandLineFlag* flag, const char* value,
                                 FlagSettingMode set_mode, std::string* msg) {
  flag->UpdateModifiedBit();
  switch (set_mode) {
    case SET_FLAGS_VALUE:
      if (!TryParseLocked(flag, flag->current_, value, msg)) return false;
      flag->modified_ = true;
      break;
    case SET_FLAG_IF_DEFAULT:
      if (!flag->modified_) {
        if (!TryParseLocked(flag, flag->current_, value, msg)) return false;
        flag->modified_ = true;
      } else if (msg) {
        *msg = std::string(flag->name()) + " set to " + flag->current_value();
      }
      break;
    // The default is always replaced, and the current value follows it only while the flag is
    // unmodified. modified_ is left as it was, so the flag keeps tracking later defaults.
    case SET_FLAGS_DEFAULT:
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

}  // namespace flags_internal

// ---- Registration ---------------------------------------------------------

FlagRegisterer::FlagRegisterer(const char* name, const char* type,
                               const char* help, const char* filename,
                               void* current_storage, void* defvalue_storage) {
  using flags_internal::CommandLineFlag;
  using flags_internal::FlagValue;
  // A namespace qualifier is dropped before lookup, so "std::string" is looked up as "string".
  const char* colon = strrchr(type, ':');
  if (colon != NULL) type = colon + 1;
  const int value_type = FlagValue::TypeFromName(type);
  // An unknown type name fails the assertion; nothing has been allocated yet, so the early return
  // leaks nothing.
  if (value_type < 0) {
    FLAGS_ASSERT(false);
    return;
  }
  const FlagValue::ValueType t = static_cast<FlagValue::ValueType>(value_type);
  // The two FlagValues take ownership of the caller's storages, and the new CommandLineFlag takes
  // ownership of both values.
  FlagValue* current = new FlagValue(current_storage, t);
  FlagValue* defvalue = new FlagValue(defvalue_storage, t);
  flags_internal::GlobalRegistry()->RegisterFlag(
      new CommandLineFlag(name, help, filename, current, defvalue));
}

}  // namespace base
