// file::sstable::MappedVector<T> is a growable array of a trivially copyable
// T whose memory is mapped straight from the system and grown in place
// (mremap), for arrays of millions of elements that a builder fills and
// sorts. Growing never copies the elements and leaves no freed block behind
// in the heap, so the memory a full array holds is its capacity and nothing
// more; the unused tail of the capacity is never resident (an array of 2 MiB
// or more is offered huge pages, so its tail may be resident up to the
// next 2 MiB).
//
// Pointers into the array stay valid until the next push_back. Errors: the
// system refusing memory is a fatal check. Thread safety: one thread at a
// time.
#ifndef FILE_SSTABLE_INTERNAL_MAPPED_VECTOR_H_
#define FILE_SSTABLE_INTERNAL_MAPPED_VECTOR_H_

#include <stddef.h>

#include <type_traits>

namespace file {
namespace sstable {

// The untyped storage: bytes [0, capacity) mapped, grown by remapping.
class MappedBytes {
 public:
  MappedBytes() : data_(nullptr), capacity_(0) {}
  ~MappedBytes();
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;

  // Makes the capacity at least min_capacity bytes (at least doubling it);
  // the bytes held so far keep their values.
  void Grow(size_t min_capacity);
  char* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  char* data_;
  size_t capacity_;
};

template <typename T>
class MappedVector {
  static_assert(std::is_trivially_copyable<T>::value, "elements are moved as bytes");

 public:
  MappedVector() : size_(0) {}

  void push_back(const T& value) {
    if ((size_ + 1) * sizeof(T) > bytes_.capacity()) bytes_.Grow((size_ + 1) * sizeof(T));
    data()[size_++] = value;
  }

  // Empties the array; its capacity (and whatever of it is resident) stays
  // for the elements pushed next.
  void clear() { size_ = 0; }

  T* data() const { return reinterpret_cast<T*>(bytes_.data()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() const { return data(); }
  T* end() const { return data() + size_; }
  T& back() const { return data()[size_ - 1]; }
  T& operator[](size_t i) const { return data()[i]; }

 private:
  MappedBytes bytes_;
  size_t size_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_MAPPED_VECTOR_H_
