/*
 * Implements StringPiece's out-of-line members: stream output, copying into strings and buffers,
 * forward and backward searches for a byte, a substring or a byte set, and substr. Every position
 * argument is clamped or checked against length_ before any byte is read, and each search returns
 * npos when nothing matches. The set searches build a 256-entry table of the set's bytes so each
 * byte of the piece costs one lookup.
 */
#include "base/string_piece.h"

#include <algorithm>
#include <ostream>

namespace base {

// npos is the largest size_type value, so as a default pos it means "to the end" once clamped.
const StringPiece::size_type StringPiece::npos = static_cast<size_type>(-1);

std::ostream& operator<<(std::ostream& o, const StringPiece& piece) {
  // write rather than <<, so embedded NULs are printed and no terminator is needed.
  o.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  return o;
}

void StringPiece::CopyToString(std::string* target) const {
  if (empty()) {
    target->clear();
  } else {
    target->assign(ptr_, length_);
  }
}

void StringPiece::AppendToString(std::string* target) const {
  if (!empty()) target->append(ptr_, length_);
}

StringPiece::size_type StringPiece::copy(char* buf, size_type n, size_type pos) const {
  // A pos past the end is cut to length_, giving a count of 0; e.g. length 5, pos 3, n 10 copies 2
  // bytes.
  if (pos > length_) pos = length_;
  size_type ret = std::min(length_ - pos, n);
  if (ret > 0) memcpy(buf, ptr_ + pos, ret);
  return ret;
}

StringPiece::size_type StringPiece::find(const StringPiece& s, size_type pos) const {
  if (pos > length_) return npos;
  // An empty needle matches at pos itself, including pos == length_.
  if (s.length_ == 0) return pos;
  const char* result = std::search(ptr_ + pos, ptr_ + length_, s.ptr_, s.ptr_ + s.length_);
  const size_type xpos = result - ptr_;
  // std::search returns the range end when nothing matches; then xpos + s.length_ exceeds length_
  // for a non-empty needle and npos results.
  return xpos + s.length_ <= length_ ? xpos : npos;
}

StringPiece::size_type StringPiece::find(char c, size_type pos) const {
  if (pos >= length_) return npos;
  const void* result = memchr(ptr_ + pos, c, length_ - pos);
  return result == NULL ? npos : static_cast<const char*>(result) - ptr_;
}

StringPiece::size_type StringPiece::rfind(const StringPiece& s, size_type pos) const {
  if (length_ < s.length_) return npos;
  if (s.length_ == 0) return std::min(length_, pos);
  // The range ends where a match starting at the latest allowed start would end; e.g. length 10,
  // needle 3, pos 4 gives last = ptr_ + 7, so matches start at 4 or earlier.
  const char* last = ptr_ + std::min(length_ - s.length_, pos) + s.length_;
  const char* result = std::find_end(ptr_, last, s.ptr_, s.ptr_ + s.length_);
  return result != last ? static_cast<size_type>(result - ptr_) : npos;
}

StringPiece::size_type StringPiece::rfind(char c, size_type pos) const {
  if (length_ == 0) return npos;
  // Counting down with the i == 0 break keeps the unsigned index from wrapping below zero.
  for (size_type i = std::min(pos, length_ - 1);; --i) {
    if (ptr_[i] == c) return i;
    if (i == 0) break;
  }
  return npos;
}

namespace {

// A 256-entry membership table of the bytes of s.
void BuildLookupTable(const StringPiece& s, bool* table) {
  for (size_t i = 0; i < s.size(); ++i) {
    table[static_cast<unsigned char>(s.data()[i])] = true;
  }
}

}  // namespace

StringPiece::size_type StringPiece::find_first_of(const StringPiece& s,
                                                  size_type pos) const {
  if (length_ == 0 || s.length_ == 0) return npos;
  if (s.length_ == 1) return find(s.ptr_[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (size_type i = pos; i < length_; ++i) {
    if (lookup[static_cast<unsigned char>(ptr_[i])]) return i;
  }
  return npos;
}

StringPiece::size_type StringPiece::find_first_not_of(const StringPiece& s,
                                                      size_type pos) const {
  if (length_ == 0) return npos;
  // With an empty set every byte qualifies, so the answer is pos when it is in range.
  if (s.length_ == 0) return pos < length_ ? pos : npos;
  if (s.length_ == 1) return find_first_not_of(s.ptr_[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (size_type i = pos; i < length_; ++i) {
    if (!lookup[static_cast<unsigned char>(ptr_[i])]) return i;
  }
  return npos;
}

StringPiece::size_type StringPiece::find_first_not_of(char c, size_type pos) const {
  for (; pos < length_; ++pos) {
    if (ptr_[pos] != c) return pos;
  }
  return npos;
}

StringPiece::size_type StringPiece::find_last_of(const StringPiece& s,
                                                 size_type pos) const {
  if (length_ == 0 || s.length_ == 0) return npos;
  if (s.length_ == 1) return rfind(s.ptr_[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (size_type i = std::min(pos, length_ - 1);; --i) {
    if (lookup[static_cast<unsigned char>(ptr_[i])]) return i;
    if (i == 0) break;
  }
  return npos;
}

StringPiece::size_type StringPiece::find_last_not_of(const StringPiece& s,
                                                     size_type pos) const {
  if (length_ == 0) return npos;
  size_type i = std::min(pos, length_ - 1);
  if (s.length_ == 0) return i;
  if (s.length_ == 1) return find_last_not_of(s.ptr_[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (;; --i) {
    if (!lookup[static_cast<unsigned char>(ptr_[i])]) return i;
    if (i == 0) break;
  }
  return npos;
}

StringPiece::size_type StringPiece::find_last_not_of(char c, size_type pos) const {
  if (length_ == 0) return npos;
  for (size_type i = std::min(pos, length_ - 1);; --i) {
    if (ptr_[i] != c) return i;
    if (i == 0) break;
  }
  return npos;
}

StringPiece StringPiece::substr(size_type pos, size_type n) const {
  if (pos > length_) pos = length_;
  // The clamp above keeps length_ - pos from wrapping.
  if (n > length_ - pos) n = length_ - pos;
  return StringPiece(ptr_ + pos, n);
}

}  // namespace base
