// Callback objects: an abstract callable taking two arguments and returning
// a result, and its implementation over a plain function with a third
// argument bound when the callback is made.
//
//   bool Collect(const std::string& key, const std::string& value, List* out);
//   base::ResultCallback2<bool, const std::string&, const std::string&>* cb =
//       base::NewPermanentCallback(&Collect, &list);
//   cb->Run("k", "v");   // Collect("k", "v", &list)
//   delete cb;           // the caller owns a permanent callback
//
// A permanent callback may be run any number of times and is deleted by its
// owner. A one-shot callback (NewCallback) deletes itself after its single
// Run. Callbacks have no synchronisation; the bound argument is stored by
// value (a bound pointer is not owned).
#ifndef BASE_CALLBACK_SPEC_H_
#define BASE_CALLBACK_SPEC_H_

#include <stddef.h>

namespace base {

template <class R, class Arg1, class Arg2>
class ResultCallback2 {
 public:
  ResultCallback2() {}
  virtual ~ResultCallback2() {}
  virtual R Run(Arg1 arg1, Arg2 arg2) = 0;

 private:
  ResultCallback2(const ResultCallback2&) = delete;
  void operator=(const ResultCallback2&) = delete;
};

namespace callback_internal {
// Keeps a parameter out of template argument deduction.
template <class T>
struct Identity {
  typedef T type;
};
}  // namespace callback_internal

// Run(a1, a2) returns function_(a1, a2, arg3_). With del true the callback
// deletes itself after running once.
template <bool del, class R, class Arg1, class Arg2, class Arg3>
class _FunctionResultCallback_1_3 : public ResultCallback2<R, Arg1, Arg2> {
 public:
  typedef ResultCallback2<R, Arg1, Arg2> base;
  typedef R (*FunctionSignature)(Arg1, Arg2, Arg3);

  _FunctionResultCallback_1_3(FunctionSignature function, Arg3 arg3)
      : function_(function), arg3_(arg3) {}

  virtual R Run(Arg1 arg1, Arg2 arg2) {
    if (!del) return (*function_)(arg1, arg2, arg3_);
    R result = (*function_)(arg1, arg2, arg3_);
    function_ = NULL;
    delete this;
    return result;
  }

 private:
  FunctionSignature function_;
  Arg3 arg3_;
};

// A new callback, owned by the caller, that may be run any number of times.
template <class R, class Arg1, class Arg2, class Arg3>
inline typename _FunctionResultCallback_1_3<false, R, Arg1, Arg2, Arg3>::base*
NewPermanentCallback(R (*function)(Arg1, Arg2, Arg3),
                     typename callback_internal::Identity<Arg3>::type arg3) {
  return new _FunctionResultCallback_1_3<false, R, Arg1, Arg2, Arg3>(function, arg3);
}

// A new callback that deletes itself after its one Run.
template <class R, class Arg1, class Arg2, class Arg3>
inline typename _FunctionResultCallback_1_3<true, R, Arg1, Arg2, Arg3>::base*
NewCallback(R (*function)(Arg1, Arg2, Arg3),
            typename callback_internal::Identity<Arg3>::type arg3) {
  return new _FunctionResultCallback_1_3<true, R, Arg1, Arg2, Arg3>(function, arg3);
}

}  // namespace base

#endif  // BASE_CALLBACK_SPEC_H_
