// scoped_ptr<C> owns one object made with new; scoped_array<C> owns an array
// made with new[]. Neither is copyable. operator-> on a null scoped_ptr is a
// fatal assertion.
#ifndef BASE_SCOPED_PTR_H_
#define BASE_SCOPED_PTR_H_

#include <assert.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace scoped_ptr_internal {

// The C library's assertion report, also in builds with NDEBUG (where
// <assert.h> declares nothing): "prog: file:line: function: Assertion
// `expr' failed." on standard error, then abort().
[[noreturn]] inline void AssertFail(const char* expr, const char* file, unsigned int line,
                                    const char* function) {
  fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name,
          file, line, function, expr);
  fflush(stderr);
  abort();
}

}  // namespace scoped_ptr_internal

template <class C>
class scoped_ptr {
 public:
  typedef C element_type;

  explicit scoped_ptr(C* p = NULL) : ptr_(p) {}
  ~scoped_ptr() { delete ptr_; }

  // Deletes the held object and takes p; resetting to the held pointer keeps it.
  void reset(C* p = NULL) {
    if (p != ptr_) {
      C* old = ptr_;
      ptr_ = p;
      delete old;
    }
  }

  C& operator*() const {
    assert(ptr_ != NULL);
    return *ptr_;
  }
  C* operator->() const {
    if (ptr_ == NULL) {
      scoped_ptr_internal::AssertFail("ptr_ != NULL", "./base/scoped_ptr.h", __LINE__,
                                      __PRETTY_FUNCTION__);
    }
    return ptr_;
  }
  C* get() const { return ptr_; }

  bool operator==(C* p) const { return ptr_ == p; }
  bool operator!=(C* p) const { return ptr_ != p; }

  void swap(scoped_ptr& p2) { std::swap(ptr_, p2.ptr_); }

  // Returns the pointer and forgets it without deleting.
  C* release() {
    C* retval = ptr_;
    ptr_ = NULL;
    return retval;
  }

 private:
  C* ptr_;

  scoped_ptr(const scoped_ptr&) = delete;
  void operator=(const scoped_ptr&) = delete;
};

template <class C>
void swap(scoped_ptr<C>& p1, scoped_ptr<C>& p2) {
  p1.swap(p2);
}

template <class C>
class scoped_array {
 public:
  typedef C element_type;

  explicit scoped_array(C* p = NULL) : array_(p) {}
  ~scoped_array() { delete[] array_; }

  void reset(C* p = NULL) {
    if (p != array_) {
      C* old = array_;
      array_ = p;
      delete[] old;
    }
  }

  C& operator[](ptrdiff_t i) const {
    assert(i >= 0);
    assert(array_ != NULL);
    return array_[i];
  }
  C* get() const { return array_; }

  bool operator==(C* p) const { return array_ == p; }
  bool operator!=(C* p) const { return array_ != p; }

  void swap(scoped_array& p2) { std::swap(array_, p2.array_); }

  C* release() {
    C* retval = array_;
    array_ = NULL;
    return retval;
  }

 private:
  C* array_;

  scoped_array(const scoped_array&) = delete;
  void operator=(const scoped_array&) = delete;
};

#endif  // BASE_SCOPED_PTR_H_
