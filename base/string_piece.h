// base::StringPiece: a non-owning view of a byte range (pointer and length).
//
// The viewed bytes belong to someone else and must outlive the piece; the
// bytes need not be NUL-terminated and may contain NULs. A piece built from
// a null C string, or default-constructed, is empty with a null data().
//
// Thread safety: a StringPiece is a plain value with no synchronisation;
// const methods may run concurrently, mutators need external locking.
#ifndef BASE_STRING_PIECE_H_
#define BASE_STRING_PIECE_H_

#include <stddef.h>
#include <string.h>

#include <iosfwd>
#include <string>

#include "base/basictypes.h"

namespace base {

class StringPiece {
 public:
  typedef size_t size_type;
  typedef const char* const_iterator;

  static const size_type npos;

  StringPiece() : ptr_(NULL), length_(0) {}
  StringPiece(const char* str)  // NOLINT: implicit on purpose
      : ptr_(str), length_(str == NULL ? 0 : strlen(str)) {}
  StringPiece(const std::string& str)  // NOLINT: implicit on purpose
      : ptr_(str.data()), length_(str.size()) {}
  StringPiece(const char* offset, size_type len) : ptr_(offset), length_(len) {}

  const char* data() const { return ptr_; }
  size_type size() const { return length_; }
  size_type length() const { return length_; }
  bool empty() const { return length_ == 0; }

  void clear() {
    ptr_ = NULL;
    length_ = 0;
  }
  void set(const char* data, size_type len) {
    ptr_ = data;
    length_ = len;
  }
  void set(const char* str) {
    ptr_ = str;
    length_ = str == NULL ? 0 : strlen(str);
  }
  void set(const void* data, size_type len) {
    ptr_ = static_cast<const char*>(data);
    length_ = len;
  }

  // No bounds check, like std::string::operator[].
  char operator[](size_type i) const { return ptr_[i]; }

  // n must not exceed size().
  void remove_prefix(size_type n) {
    ptr_ += n;
    length_ -= n;
  }
  void remove_suffix(size_type n) { length_ -= n; }

  // Negative, zero or positive as *this orders before, equal to or after x,
  // comparing bytes as unsigned values; a proper prefix orders first.
  int compare(const StringPiece& x) const {
    const size_type min_len = length_ < x.length_ ? length_ : x.length_;
    int r = min_len == 0 ? 0 : memcmp(ptr_, x.ptr_, min_len);
    if (r == 0) {
      if (length_ < x.length_) r = -1;
      else if (length_ > x.length_) r = +1;
    }
    return r;
  }

  std::string as_string() const {
    return empty() ? std::string() : std::string(ptr_, length_);
  }
  void CopyToString(std::string* target) const;
  void AppendToString(std::string* target) const;

  bool starts_with(const StringPiece& x) const {
    return length_ >= x.length_ &&
           (x.length_ == 0 || memcmp(ptr_, x.ptr_, x.length_) == 0);
  }
  bool ends_with(const StringPiece& x) const {
    return length_ >= x.length_ &&
           (x.length_ == 0 ||
            memcmp(ptr_ + (length_ - x.length_), x.ptr_, x.length_) == 0);
  }

  const_iterator begin() const { return ptr_; }
  const_iterator end() const { return ptr_ + length_; }

  size_type max_size() const { return length_; }
  size_type capacity() const { return length_; }

  // Copies up to n bytes starting at pos into buf; returns the count copied.
  // pos must not exceed size().
  size_type copy(char* buf, size_type n, size_type pos = 0) const;

  size_type find(const StringPiece& s, size_type pos = 0) const;
  size_type find(char c, size_type pos = 0) const;
  size_type rfind(const StringPiece& s, size_type pos = npos) const;
  size_type rfind(char c, size_type pos = npos) const;

  size_type find_first_of(const StringPiece& s, size_type pos = 0) const;
  size_type find_first_of(char c, size_type pos = 0) const { return find(c, pos); }
  size_type find_first_not_of(const StringPiece& s, size_type pos = 0) const;
  size_type find_first_not_of(char c, size_type pos = 0) const;
  size_type find_last_of(const StringPiece& s, size_type pos = npos) const;
  size_type find_last_of(char c, size_type pos = npos) const { return rfind(c, pos); }
  size_type find_last_not_of(const StringPiece& s, size_type pos = npos) const;
  size_type find_last_not_of(char c, size_type pos = npos) const;

  // The piece from pos (cut to size()) of at most n bytes (cut to what remains).
  StringPiece substr(size_type pos, size_type n = npos) const;

 private:
  const char* ptr_;
  size_type length_;
};

inline bool operator==(const StringPiece& x, const StringPiece& y) {
  return x.size() == y.size() &&
         (x.size() == 0 || memcmp(x.data(), y.data(), x.size()) == 0);
}
inline bool operator!=(const StringPiece& x, const StringPiece& y) { return !(x == y); }
inline bool operator<(const StringPiece& x, const StringPiece& y) { return x.compare(y) < 0; }
inline bool operator>(const StringPiece& x, const StringPiece& y) { return y < x; }
inline bool operator<=(const StringPiece& x, const StringPiece& y) { return !(x > y); }
inline bool operator>=(const StringPiece& x, const StringPiece& y) { return !(x < y); }

// Writes the viewed bytes.
std::ostream& operator<<(std::ostream& o, const StringPiece& piece);

}  // namespace base

#endif  // BASE_STRING_PIECE_H_
