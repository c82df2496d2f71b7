// file::sstable::FileInfo is a table's metadata block: four reserved items
// (average key length, average value length, comparator name, last key) under
// keys with the prefix "hfile.", followed by the user items in the order they
// were added.
//
// On disk (never compressed, no magic): the item count (signed 32-bit
// big-endian, 4 plus the user items), then per item the key length
// (variable-length integer), the key, the type byte 01, the value length and
// the value. The reserved averages are 4-byte big-endian integers.
//
// Writing side: AddItem and the setters, then ToString. Reading side:
// FromString fills the reserved values and appends the user items to
// meta_items (in file order; a later reserved item replaces an earlier one).
// A FileInfo is meant to be parsed once.
//
// Errors: FromString returns false for an item that runs past the end of the
// block or a truncated count, never reading outside the block; the caller
// logs. Wrong type bytes, counts and duplicate keys are accepted.
//
// Thread safety: once parsed, read-only and safe to read from many threads.
#ifndef FILE_SSTABLE_INTERNAL_FILE_INFO_H_
#define FILE_SSTABLE_INTERNAL_FILE_INFO_H_

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "base/basictypes.h"
#include "file/sstable/internal/block.h"

namespace file {
namespace sstable {

class FileInfo : public Block {
 public:
  static const std::string RESERVED_PREFIX;  // "hfile."
  static const std::string AVG_KEY_LEN;      // "hfile.AVG_KEY_LEN"
  static const std::string AVG_VALUE_LEN;    // "hfile.AVG_VALUE_LEN"
  static const std::string COMPARATOR;       // "hfile.COMPARATOR"
  static const std::string LASTKEY;          // "hfile.LASTKEY"

  FileInfo();
  virtual ~FileInfo();

  // Appends one user item; items are neither sorted nor de-duplicated.
  void AddItem(const std::string& key, const std::string& value);

  void set_last_key(const std::string& last_key) { last_key_ = last_key; }
  void set_avg_key_len(int32 len) { avg_key_len_ = len; }
  void set_avg_value_len(int32 len) { avg_value_len_ = len; }
  void set_comparator(const std::string& comparator) { comparator_ = comparator; }
  void set_item_num(int32 num) { item_num_ = num; }

  int32 get_item_num() const { return item_num_; }
  const std::string get_last_key() const { return last_key_; }
  int32 get_avg_key_len() const { return avg_key_len_; }
  int32 get_avg_value_len() const { return avg_value_len_; }
  const std::string get_comparator() const { return comparator_; }

  // The reserved items and the user items added with AddItem (not the
  // meta_items found by FromString).
  virtual const std::string ToString() const;
  virtual bool FromString(const std::string& str);
  // The same on the size bytes at data, which stay the caller's.
  bool FromBytes(const char* data, size_t size);

  // User items found by FromString, in file order. Read by the table loader.
  std::vector<std::pair<std::string, std::string> > meta_items;

  // Every item FromString found, the reserved ones included, in file order:
  // its key, its type byte and the length its value field declares. For
  // checkers such as the tool's verify; readers use the values above.
  struct Item {
    std::string key;
    char type;
    int32 value_size;
  };
  const std::vector<Item>& parsed_items() const { return parsed_items_; }

 private:
  int32 item_num_;
  std::string last_key_;
  int32 avg_key_len_;
  int32 avg_value_len_;
  std::string comparator_;
  std::string buffer_;  // serialised user items added so far
  std::vector<Item> parsed_items_;

  DISALLOW_COPY_AND_ASSIGN(FileInfo);
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_FILE_INFO_H_
