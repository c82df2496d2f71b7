// The flag registry's own types, shared by base/flags.cc and
// base/flags_registry.cc; not for other callers (use base/flags.h).
//
// FlagValue is a typed view of one storage; CommandLineFlag is one
// registered flag (current and default value, help, defining file,
// validator); FlagRegistry is the process-wide map of flags by name and by
// storage address, with the lock that guards them. Methods whose name ends in
// "Locked" expect the caller to hold the registry lock.
#ifndef BASE_FLAGS_REGISTRY_H_
#define BASE_FLAGS_REGISTRY_H_

#include <map>
#include <string>
#include <vector>

#include "base/basictypes.h"
#include "base/flags.h"
#include "base/logging.h"
#include "base/mutex.h"

// The registry's own assertions, worded apart from CHECK.
#define FLAGS_ASSERT(condition) \
  LOG_IF(FATAL, !(condition)) << "Assert failed: " #condition ". "

namespace base {
namespace flags_internal {

enum DieWhenReporting { DIE = 0, DO_NOT_DIE = 1 };

// Writes the message to standard error and, with DIE, ends the process
// through commandlineflags_exitfunc(1).
void ReportError(DieWhenReporting should_die, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Validators of all types are stored as this type and cast back by type.
typedef void (*ValidateFnProto)();

// A typed view of one value storage. It owns the storage and frees it on
// destruction; the values of registered flags are never destroyed, since
// registered flags live for the whole process.
class FlagValue {
 public:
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
  ~FlagValue();

  // Type from its text ("bool", ...); -1 when unknown.
  static int TypeFromName(const char* type);

  bool ParseFrom(const char* value);
  std::string ToString() const;
  const char* TypeName() const;
  bool Equal(const FlagValue& x) const;
  FlagValue* New() const;
  void CopyFrom(const FlagValue& x);
  bool Validate(const char* flagname, ValidateFnProto validate_fn_proto) const;
  ValueType type() const { return type_; }
  void* value_buffer() const { return value_buffer_; }

  template <typename T>
  T& As() const { return *reinterpret_cast<T*>(value_buffer_); }

 private:
  void* value_buffer_;
  ValueType type_;

  DISALLOW_COPY_AND_ASSIGN(FlagValue);
};

// One flag: name, help and defining file (literals of the definition, not
// owned), the current and default values (owned), whether the flag was ever
// modified, and its validator.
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
  ~CommandLineFlag() {
    delete current_;
    delete defvalue_;
  }

  const char* name() const { return name_; }
  const char* help() const { return help_; }
  const char* filename() const { return file_; }
  const char* CleanFileName() const { return file_; }
  std::string current_value() const { return current_->ToString(); }
  std::string default_value() const { return defvalue_->ToString(); }
  const char* type_name() const { return defvalue_->TypeName(); }
  ValidateFnProto validate_function() const { return validate_fn_proto_; }

  void FillCommandLineFlagInfo(CommandLineFlagInfo* result);
  void UpdateModifiedBit() {
    if (!modified_ && !current_->Equal(*defvalue_)) modified_ = true;
  }
  void CopyFrom(const CommandLineFlag& src);
  bool Validate(const FlagValue& value) const {
    if (validate_fn_proto_ == NULL) return true;
    return value.Validate(name(), validate_fn_proto_);
  }
  bool ValidateCurrent() const { return Validate(*current_); }

  // The values, for copies of the flag (FlagSaver).
  const FlagValue& current() const { return *current_; }
  const FlagValue& defvalue() const { return *defvalue_; }
  void set_validate_function(ValidateFnProto fn) { validate_fn_proto_ = fn; }

 private:
  friend class FlagRegistry;  // sets values and the modified state

  const char* const name_;
  const char* const help_;
  const char* const file_;
  bool modified_;
  FlagValue* defvalue_;  // owned
  FlagValue* current_;   // owned
  ValidateFnProto validate_fn_proto_;

  DISALLOW_COPY_AND_ASSIGN(CommandLineFlag);
};

struct StringCmp {
  bool operator()(const char* s1, const char* s2) const {
    return strcmp(s1, s2) < 0;
  }
};

class FlagRegistry {
 public:
  typedef std::map<const char*, CommandLineFlag*, StringCmp> FlagMap;
  typedef std::map<const void*, CommandLineFlag*> FlagPtrMap;

  FlagRegistry() : has_command_line_parsed_(false) {}

  void Lock() { lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }

  // Takes ownership of flag unless the name is taken (reported, process ends).
  void RegisterFlag(CommandLineFlag* flag);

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
  void SetCommandLineParsedMark(bool parsed) { has_command_line_parsed_ = parsed; }

  FlagMap& flags() { return flags_; }

 private:
  bool TryParseLocked(const CommandLineFlag* flag, FlagValue* flag_value,
                      const char* value, std::string* msg);

  FlagMap flags_;
  FlagPtrMap flags_by_ptr_;
  // Second definitions of taken names, kept alive but never used.
  std::vector<CommandLineFlag*> rejected_flags_;
  Mutex lock_;
  bool has_command_line_parsed_;

  DISALLOW_COPY_AND_ASSIGN(FlagRegistry);
};

// The one registry, made on first use (possibly during static
// initialisation of any file) and never destroyed.
FlagRegistry* GlobalRegistry();

class FlagRegistryLock {
 public:
  explicit FlagRegistryLock(FlagRegistry* fr) : fr_(fr) { fr_->Lock(); }
  ~FlagRegistryLock() { fr_->Unlock(); }

 private:
  FlagRegistry* const fr_;

  DISALLOW_COPY_AND_ASSIGN(FlagRegistryLock);
};

}  // namespace flags_internal
}  // namespace base

#endif  // BASE_FLAGS_REGISTRY_H_
