/*
 * Serialises and parses a table's metadata block, which holds a count, four reserved items and the
 * user items. AddItem serialises each user item into buffer_ at once and raises the count.
 * ToString writes the count, the reserved items from the fields, then buffer_. FromBytes walks
 * items until the bytes run out and checks every length against the end before reading. Reserved
 * keys fill the fields, and any other key goes to meta_items. Every item seen is also recorded in
 * parsed_items_.
 */
#include "file/sstable/internal/file_info.h"

#include "base/logging.h"
#include "file/sstable/internal/coding.h"

namespace file {
namespace sstable {

namespace {

// The comparator name written when set_comparator is never called.
const char kDefaultComparator[] = "com.kelvane.util.Bytes$ByteArrayComparator";
const char kItemType = 0x01;

// Item layout: key length, key, type byte, value length, value. Lengths use coding's
// variable-length integers.
void AppendItem(const std::string& key, const std::string& value, std::string* out) {
  coding::AppendVint(static_cast<int32>(key.size()), out);
  out->append(key);
  out->push_back(kItemType);
  coding::AppendVint(static_cast<int32>(value.size()), out);
  out->append(value);
}

// A reserved integer item always declares value length 4, followed by the value as four big-endian
// bytes.
void AppendIntItem(const std::string& key, int32 value, std::string* out) {
  coding::AppendVint(static_cast<int32>(key.size()), out);
  out->append(key);
  out->push_back(kItemType);
  coding::AppendVint(4, out);
  coding::AppendBigEndian32(value, out);
}

}  // namespace

const std::string FileInfo::RESERVED_PREFIX = "hfile.";
const std::string FileInfo::AVG_KEY_LEN = FileInfo::RESERVED_PREFIX + "AVG_KEY_LEN";
const std::string FileInfo::AVG_VALUE_LEN = FileInfo::RESERVED_PREFIX + "AVG_VALUE_LEN";
const std::string FileInfo::COMPARATOR = FileInfo::RESERVED_PREFIX + "COMPARATOR";
const std::string FileInfo::LASTKEY = FileInfo::RESERVED_PREFIX + "LASTKEY";

// The count starts at 4 to cover the four reserved items that ToString always writes.
FileInfo::FileInfo()
    : item_num_(4), avg_key_len_(0), avg_value_len_(0), comparator_(kDefaultComparator) {}

FileInfo::~FileInfo() {}

void FileInfo::AddItem(const std::string& key, const std::string& value) {
  AppendItem(key, value, &buffer_);
  ++item_num_;
}

// buffer_ is filled only by AddItem, so a FileInfo filled by FromString writes its reserved values
// alone and drops meta_items.
const std::string FileInfo::ToString() const {
  std::string out;
  coding::AppendBigEndian32(item_num_, &out);
  AppendIntItem(AVG_KEY_LEN, avg_key_len_, &out);
  AppendIntItem(AVG_VALUE_LEN, avg_value_len_, &out);
  AppendItem(COMPARATOR, comparator_, &out);
  AppendItem(LASTKEY, last_key_, &out);
  out.append(buffer_);
  return out;
}

bool FileInfo::FromString(const std::string& str) { return FromBytes(str.data(), str.size()); }

bool FileInfo::FromBytes(const char* data, size_t size) {
  const char* const begin = data;
  const char* const end = begin + size;
  if (size < 4) return false;
  const char* cursor = begin;
  // The count is stored as read. The loop below runs to the end of the bytes, whatever the count
  // says.
  item_num_ = ReadInt32(&cursor);
  while (cursor < end) {
    VLOG(7) << "BEGIN:" << (cursor - begin);
    int32 key_size;
    if (!coding::ReadVintChecked(&cursor, end, &key_size)) return false;
    // The key and the type byte.
    if (key_size < 0 || end - cursor < static_cast<int64>(key_size) + 1) return false;
    // The length check above uses int64 so that key_size + 1 cannot overflow for a length near the
    // int32 maximum.
    std::string key(cursor, key_size);
    const char type = cursor[key_size];
    cursor += key_size + 1;
    int32 value_size;
    if (!coding::ReadVintChecked(&cursor, end, &value_size)) return false;
    if (value_size < 0) return false;
    // The item is recorded before its value is checked, so a parse that fails below still lists
    // the cut item in parsed_items_.
    parsed_items_.push_back(Item{key, type, value_size});
    if (key == AVG_KEY_LEN || key == AVG_VALUE_LEN) {
      // The integer follows the length field whatever that field says.
      if (end - cursor < 4) return false;
      // A declared length such as 9 is ignored: exactly 4 bytes are read. The continue skips the
      // value-length check below.
      int32 value = ReadInt32(&cursor);
      if (key == AVG_KEY_LEN) {
        avg_key_len_ = value;
        VLOG(7) << "avg key len: " << value;
      } else {
        avg_value_len_ = value;
        VLOG(7) << "avg value len: " << value;
      }
      continue;
    }
    if (end - cursor < value_size) return false;
    std::string value(cursor, value_size);
    cursor += value_size;
    if (key == COMPARATOR) {
      comparator_.swap(value);
      VLOG(7) << "comparator: " << comparator_;
    } else if (key == LASTKEY) {
      last_key_.swap(value);
      VLOG(7) << "last key: " << last_key_;
    } else {
      // The value is moved in by swap rather than copied.
      meta_items.push_back(std::make_pair(key, std::string()));
      meta_items.back().second.swap(value);
    }
  }
  return true;
}

}  // namespace sstable
}  // namespace file
