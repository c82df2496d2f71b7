// The object registry: factories registered at load time under a base name
// (the unqualified name of a base class) and an implementation name, so that
// code can create an implementation it knows only by name.
//
// Declaring a base class registrable, beside the base class:
//
//   REGISTER_REGISTERER(FileBase);   // declares file::FileBaseRegisterer
//
// Registering an implementation, in its source file, in the namespace of the
// class:
//
//   REGISTER_CLASS(FileBase, FilePosix);
//
// The second line defines registerer::ObjectFactoryFilePosix and
// registerer::register_factory_FilePosix (nested in the class's namespace);
// the function runs as a load-time constructor of the library and stores the
// factory under base "FileBase", name "FilePosix". Lookups:
//
//   file::FileBase* f = file::FileBaseRegisterer::GetInstanceByName("FilePosix");
//
// Ownership: objects from GetInstanceByName and GetUniqInstance belong to the
// caller. Objects from GetSingletonInstanceByName belong to the at-exit
// machinery (base/singleton.h); a program that asks for one must have created
// a base::AtExitManager first. Factories and the maps are never destroyed.
//
// Thread safety: registration runs while the library is loaded, before any
// caller thread exists; lookups read the maps without a lock afterwards.
// Registering while other threads look up is not supported.
#ifndef UTIL_REGISTERER_REGISTERER_H_
#define UTIL_REGISTERER_REGISTERER_H_

#include <map>
#include <string>
#include <typeinfo>

#include "base/basictypes.h"

namespace registerer {

// An owning, type-erased holder of one value. Copies clone the value. When
// the value is a pointer only the pointer is held: the object pointed to is
// never destroyed by the Any.
class Any {
 public:
  Any() : content_(NULL) {}
  template <typename T>
  Any(const T& value) : content_(new Holder<T>(value)) {}  // NOLINT: implicit on purpose
  Any(const Any& other) : content_(other.content_ ? other.content_->clone() : NULL) {}
  Any& operator=(const Any& other) {
    if (this != &other) {
      PlaceHolder* copy = other.content_ ? other.content_->clone() : NULL;
      delete content_;
      content_ = copy;
    }
    return *this;
  }
  ~Any() { delete content_; }

  bool empty() const { return content_ == NULL; }

  // The held value as a T, or null when the Any is empty or holds a value of
  // another type (the type must be exactly the one stored).
  template <typename T>
  T* any_cast() {
    if (content_ == NULL || content_->type() != typeid(T)) return NULL;
    return &static_cast<Holder<T>*>(content_)->held_;
  }

  class PlaceHolder {
   public:
    virtual ~PlaceHolder() {}
    virtual PlaceHolder* clone() const = 0;
    virtual const std::type_info& type() const = 0;
  };

  template <typename T>
  class Holder : public PlaceHolder {
   public:
    explicit Holder(const T& value) : held_(value) {}
    virtual PlaceHolder* clone() const { return new Holder(held_); }
    virtual const std::type_info& type() const { return typeid(T); }
    T held_;
  };

 private:
  PlaceHolder* content_;
};

// Creates objects of one registered class. The base returns empty values.
class ObjectFactory {
 public:
  ObjectFactory() {}
  virtual ~ObjectFactory() {}
  virtual Any NewInstance() { return Any(); }
  virtual Any GetSingletonInstance() { return Any(); }

 private:
  DISALLOW_COPY_AND_ASSIGN(ObjectFactory);
};

typedef std::map<std::string, ObjectFactory*> FactoryMap;
typedef std::map<std::string, FactoryMap> BaseClassMap;

// The process-wide map, created on first use and never destroyed.
BaseClassMap& global_factory_map();

// Stores factory (taking ownership) under base_name/name and logs INFO
// "register instance NAME suc.". When the name is taken, logs ERROR
// "register instance NAME fail.", keeps the earlier factory and deletes this
// one. Returns whether the factory was stored.
bool RegisterFactory(const std::string& base_name, const std::string& name,
                     ObjectFactory* factory);

// The factory under base_name/name, or null after the ERROR line
// "Get instance NAME failed.".
ObjectFactory* GetFactory(const std::string& base_name, const std::string& name);

// The name of the only factory under base_name, or the empty string (after
// an ERROR line) when there are none or several.
std::string GetUniqFactoryName(const std::string& base_name);

// Whether base_name/name is registered; logs nothing.
bool IsRegistered(const std::string& base_name, const std::string& name);

// Implementation of the registerer classes' lookups for base class B. An Any
// from a factory of base B holds a B*.
template <typename B>
struct Lookup {
  static B* Take(Any value) {
    B** p = value.any_cast<B*>();
    return p == NULL ? NULL : *p;
  }
  static B* NewByName(const std::string& base_name, const std::string& name) {
    ObjectFactory* factory = GetFactory(base_name, name);
    return factory == NULL ? NULL : Take(factory->NewInstance());
  }
  static B* SingletonByName(const std::string& base_name, const std::string& name) {
    ObjectFactory* factory = GetFactory(base_name, name);
    return factory == NULL ? NULL : Take(factory->GetSingletonInstance());
  }
};

}  // namespace registerer

// Declares, in the current namespace, class base_class##Registerer with the
// static lookups of base_class:
//   GetInstanceByName(name): a new object of the class registered as name,
//     owned by the caller; null (and an ERROR line) when none is registered.
//   GetSingletonInstanceByName(name): the process-wide object of that class
//     (needs a base::AtExitManager); null when none is registered.
//   GetUniqInstanceName(): the name of the only registered class, or "".
//   GetUniqInstance(): a new object of the only registered class, or null.
//   IsValid(name): whether name is registered.
#define REGISTER_REGISTERER(base_class)                                            \
  class base_class##Registerer {                                                   \
   public:                                                                         \
    static base_class* GetInstanceByName(const ::std::string& name) {              \
      return ::registerer::Lookup<base_class>::NewByName(#base_class, name);       \
    }                                                                              \
    static base_class* GetSingletonInstanceByName(const ::std::string& name) {     \
      return ::registerer::Lookup<base_class>::SingletonByName(#base_class, name); \
    }                                                                              \
    static ::std::string GetUniqInstanceName() {                                   \
      return ::registerer::GetUniqFactoryName(#base_class);                        \
    }                                                                              \
    static base_class* GetUniqInstance() {                                         \
      const ::std::string name = GetUniqInstanceName();                            \
      return name.empty() ? NULL : GetInstanceByName(name);                        \
    }                                                                              \
    static bool IsValid(const ::std::string& name) {                               \
      return ::registerer::IsRegistered(#base_class, name);                        \
    }                                                                              \
  }

// Registers class_name, a default-constructible class of the current
// namespace derived from base_class, under base #base_class and name
// #class_name when the library is loaded. Use once per class, at namespace
// scope in a source file.
#define REGISTER_CLASS(base_class, class_name)                                        \
  namespace registerer {                                                              \
  class ObjectFactory##class_name : public ::registerer::ObjectFactory {              \
   public:                                                                            \
    virtual ::registerer::Any NewInstance() {                                         \
      return ::registerer::Any(static_cast<base_class*>(new class_name()));          \
    }                                                                                 \
  };                                                                                  \
  __attribute__((constructor)) void register_factory_##class_name() {                 \
    ::registerer::RegisterFactory(#base_class, #class_name,                           \
                                  new ObjectFactory##class_name());                   \
  }                                                                                   \
  }  // namespace registerer

#endif  // UTIL_REGISTERER_REGISTERER_H_
