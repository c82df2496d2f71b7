// file::FileEnumerator walks a directory tree and hands out the paths of its
// entries one at a time; file::MatchFile expands comma-separated path
// patterns into file paths.
//
// Walking follows symbolic links (an entry is reported as what it points
// to; cycles, broken links and unreadable entries are skipped). Within a
// directory, directories come first, then the other entries, each group in
// byte order of the names; with recursion a directory comes before its
// contents. A pattern (shell wildcards, fnmatch without flags: "*" also
// matches "/" and a leading "." needs no explicit match) filters only the
// entries directly under the root; a directory it rejects is not entered.
//
// Errors: a root that cannot be walked and entries that cannot be read are
// skipped silently; the walk then simply ends.
//
// Thread safety: an enumerator belongs to one thread. MatchFile may be
// called from several threads.
#ifndef FILE_FILE_ENUMERATOR_H_
#define FILE_FILE_ENUMERATOR_H_

#include <fts.h>
#include <sys/stat.h>

#include <stack>
#include <string>
#include <vector>

#include "base/basictypes.h"

namespace file {

class FileEnumerator {
 public:
  // Bit flags; both may be given.
  enum FILE_TYPE { FILES = 1, DIRECTORIES = 2 };

  struct FindInfo {
    struct stat stat;      // the entry's stat record (links followed)
    std::string filename;  // the entry's own name, its last path component
  };

  // Walks root_path (one trailing "/" is ignored), into subdirectories when
  // recursive, returning the kinds in file_type (a FILE_TYPE or both OR'ed).
  FileEnumerator(const std::string& root_path, bool recursive, int file_type);
  // The same, keeping only entries directly under the root whose paths
  // match the root joined with pattern (File::JoinPath).
  FileEnumerator(const std::string& root_path, bool recursive, int file_type,
                 const std::string& pattern);
  ~FileEnumerator();

  // The full path of the next entry (the root, "/", and the names below
  // it), or "" when the walk is over, and for every call after that.
  const std::string Next();

  // Copies the current entry's stat record and name into *info; leaves it
  // alone outside a walk. A null info is a fatal check.
  void GetFindInfo(FindInfo* info);

  // Whether path is exactly "." or "..".
  static bool ShouldSkip(const std::string& path);

 private:
  std::string root_path_;
  bool recursive_;
  int file_type_;
  // Empty, or the pattern matched against whole paths of level-1 entries.
  std::string pattern_;
  bool is_in_find_op_;
  std::stack<std::string> pending_paths_;
  FTS* fts_;
  FTSENT* fts_ent_;

  DISALLOW_COPY_AND_ASSIGN(FileEnumerator);
};

// Clears *files, then for each comma-separated piece of patterns (trimmed of
// white space; empty pieces skipped) appends, in name order, the files
// directly under the piece's directory part (File::DirName) whose names
// match its last component (File::BaseName). A piece without a directory
// part ("x.sst", "/x.sst") matches nothing; directories never match; a file
// named by two pieces appears twice.
void MatchFile(const std::string& patterns, std::vector<std::string>* files);

}  // namespace file

#endif  // FILE_FILE_ENUMERATOR_H_
