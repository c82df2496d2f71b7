// base::shared_ptr<T>: a reference-counted owning pointer. The object is
// deleted when the last shared_ptr sharing it is destroyed or reset.
//
// The counts live in a separately allocated control block and change only
// through atomic operations, so copies of one shared_ptr may be made and
// destroyed on different threads. A single shared_ptr object must not be
// written by two threads at once, and the pointed-to object has no
// synchronisation of its own.
#ifndef BASE_SHARED_PTR_H_
#define BASE_SHARED_PTR_H_

#include <stddef.h>

#include <algorithm>

#include "base/atomic.h"

namespace base {

template <typename T>
class shared_ptr;

// The counts shared by all shared_ptrs to one object. Both start at 1; the
// weak count is held by the strong owners as a group and frees the block.
class SharedPtrControlBlock {
  template <typename T>
  friend class shared_ptr;

 private:
  SharedPtrControlBlock() : refcount_(1), weak_count_(1) {}

  int refcount_;    // shared_ptrs sharing the object
  int weak_count_;  // 1 while any shared_ptr remains
};

template <typename T>
class shared_ptr {
  template <typename U>
  friend class shared_ptr;

 public:
  typedef T element_type;

  // Takes ownership of ptr; a null ptr gives an empty shared_ptr with no
  // control block.
  explicit shared_ptr(T* ptr = NULL)
      : ptr_(ptr), control_block_(ptr != NULL ? new SharedPtrControlBlock : NULL) {}

  // Shares ptr's object (nothing for an empty one).
  shared_ptr(const shared_ptr<T>& ptr) : ptr_(NULL), control_block_(NULL) {
    Initialize(ptr);
  }
  // Shares the object of a shared_ptr to a type convertible to T.
  template <typename U>
  shared_ptr(const shared_ptr<U>& ptr) : ptr_(NULL), control_block_(NULL) {
    Initialize(ptr);
  }

  // Shares ptr's object, releasing the current one; nothing when both
  // already point to the same object.
  shared_ptr<T>& operator=(const shared_ptr<T>& ptr) {
    if (ptr_ != ptr.ptr_) {
      shared_ptr<T> me(ptr);
      swap(me);
    }
    return *this;
  }
  template <typename U>
  shared_ptr<T>& operator=(const shared_ptr<U>& ptr) {
    if (ptr_ != ptr.ptr_) {
      shared_ptr<T> me(ptr);
      swap(me);
    }
    return *this;
  }

  ~shared_ptr() {
    if (ptr_ != NULL) {
      if (AtomicDecrement(&control_block_->refcount_) == 0) {
        delete ptr_;
        // The strong owners' share of the weak count goes with the object.
        if (AtomicDecrement(&control_block_->weak_count_) == 0) {
          delete control_block_;
        }
      }
    }
  }

  // Owns p instead (releasing the current object); nothing when p is the
  // pointer already held.
  void reset(T* p = NULL) {
    if (p != ptr_) {
      shared_ptr<T> tmp(p);
      tmp.swap(*this);
    }
  }

  void swap(shared_ptr<T>& r) {
    std::swap(ptr_, r.ptr_);
    std::swap(control_block_, r.control_block_);
  }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }

  // The number of shared_ptrs sharing the object; 0 when empty. A snapshot
  // only, when other threads copy or destroy sharers.
  int use_count() const {
    return control_block_ ? __atomic_load_n(&control_block_->refcount_, __ATOMIC_ACQUIRE)
                          : 0;
  }
  bool unique() const { return use_count() == 1; }

 private:
  template <typename U>
  void Initialize(const shared_ptr<U>& r) {
    if (r.control_block_ != NULL) {
      AtomicIncrement(&r.control_block_->refcount_);
      ptr_ = r.ptr_;
      control_block_ = r.control_block_;
    }
  }

  T* ptr_;
  SharedPtrControlBlock* control_block_;
};

template <typename T>
void swap(shared_ptr<T>& r, shared_ptr<T>& s) {
  r.swap(s);
}

}  // namespace base

#endif  // BASE_SHARED_PTR_H_
