/*
 * Walks directory trees with fts, one entry per call to Next. The root taken from pending_paths_
 * is opened with fts_open, which follows symbolic links and sorts each directory with
 * CompareEntries. Next then reads entries, filters level-1 entries by the fnmatch pattern, and
 * keeps files or directories as file_type_ asks. The walk's state between calls is fts_, fts_ent_
 * and is_in_find_op_, and GetFindInfo reads the entry Next last returned. MatchFile runs one
 * non-recursive enumerator per comma-separated pattern.
 */
#include "file/file_enumerator.h"

#include <fnmatch.h>
#include <string.h>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/file.h"

namespace file {

namespace {

// Paths this long are longer than any the system accepts.
const size_t kMaxRootLength = 4096;

// Every directory state counts: pre-order, cycle, unreadable, dot entry and post-order, so even an
// unreadable directory sorts among the directories.
bool CountsAsDirectory(int info) {
  return info == FTS_D || info == FTS_DC || info == FTS_DNR || info == FTS_DOT ||
         info == FTS_DP;
}

// Directories first, then the rest; names in ascending byte order.
int CompareEntries(const FTSENT** a, const FTSENT** b) {
  const bool a_dir = CountsAsDirectory((*a)->fts_info);
  const bool b_dir = CountsAsDirectory((*b)->fts_info);
  if (a_dir != b_dir) return a_dir ? -1 : 1;
  const size_t a_len = (*a)->fts_namelen;
  const size_t b_len = (*b)->fts_namelen;
  // The common prefix is compared as unsigned bytes; when it is equal, the shorter name sorts
  // first. "B" sorts before "a" because uppercase letters have smaller byte values, and "ab" sorts
  // before "abc".
  const int c = memcmp((*a)->fts_name, (*b)->fts_name, a_len < b_len ? a_len : b_len);
  if (c != 0) return c;
  return a_len < b_len ? -1 : (a_len > b_len ? 1 : 0);
}

// The root is matched literally: its wildcard characters are escaped so
// that a directory named like "data[1]" still matches its own entries.
std::string EscapeForFnmatch(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "data[1]" becomes "data\[1\]", which fnmatch (without FNM_NOESCAPE) reads as that literal
    // text.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

FileEnumerator::FileEnumerator(const std::string& root_path, bool recursive, int file_type)
    : recursive_(recursive), file_type_(file_type), is_in_find_op_(false), fts_(NULL),
      fts_ent_(NULL) {
  pending_paths_.push(root_path);
}

FileEnumerator::FileEnumerator(const std::string& root_path, bool recursive, int file_type,
                               const std::string& pattern)
    : recursive_(recursive), file_type_(file_type),
      pattern_(File::JoinPath(EscapeForFnmatch(root_path), pattern)), is_in_find_op_(false),
      fts_(NULL), fts_ent_(NULL) {
  pending_paths_.push(root_path);
}

FileEnumerator::~FileEnumerator() {
  // Closes a walk that was abandoned before Next returned "".
  if (fts_ != NULL) fts_close(fts_);
}

bool FileEnumerator::ShouldSkip(const std::string& path) { return path == "." || path == ".."; }

void FileEnumerator::GetFindInfo(FindInfo* info) {
  CHECK(info);
  // Before the first Next, or after the walk has ended, *info keeps its old contents.
  if (!is_in_find_op_ || fts_ent_ == NULL) return;
  if (fts_ent_->fts_statp != NULL) info->stat = *fts_ent_->fts_statp;
  info->filename.assign(fts_ent_->fts_name, fts_ent_->fts_namelen);
}

const std::string FileEnumerator::Next() {
  while (true) {
    if (!is_in_find_op_) {
      // The constructor pushes exactly one root, so once it is used up every later call returns
      // "".
      if (pending_paths_.empty()) return std::string();
      root_path_ = pending_paths_.top();
      pending_paths_.pop();
      // "/" stays the root directory rather than becoming the empty path.
      if (root_path_.size() > 1 && root_path_[root_path_.size() - 1] == '/') {
        root_path_.erase(root_path_.size() - 1);
      }
      // A NUL would cut c_str() short and name another path; such roots, like overlong ones, are
      // dropped and the walk yields nothing.
      if (root_path_.size() >= kMaxRootLength || root_path_.find('\0') != std::string::npos) {
        continue;
      }
      char* roots[] = {const_cast<char*>(root_path_.c_str()), NULL};
      // FTS_LOGICAL makes each entry report its target's kind. FTS_SEEDOT delivers dot entries as
      // FTS_DOT, which the switch passes over.
      fts_ = fts_open(roots, FTS_LOGICAL | FTS_SEEDOT, CompareEntries);
      if (fts_ == NULL) continue;
      is_in_find_op_ = true;
    }

    fts_ent_ = fts_read(fts_);
    // Null means the tree is exhausted or fts failed. Either way the stream is closed and the loop
    // returns to the pending roots, which gives "" when none are left.
    if (fts_ent_ == NULL) {
      fts_close(fts_);
      fts_ = NULL;
      is_in_find_op_ = false;
      continue;
    }
    // The root itself, at level 0, is never returned, whether in pre-order or in post-order.
    if (fts_ent_->fts_level == FTS_ROOTLEVEL) continue;

    const int info = fts_ent_->fts_info;
    // Only level-1 entries are matched, against their whole path, so everything inside a matching
    // directory passes unfiltered. A directory that fails is marked FTS_SKIP and its contents are
    // never read.
    if (fts_ent_->fts_level == 1 && !pattern_.empty() &&
        fnmatch(pattern_.c_str(), fts_ent_->fts_path, 0) != 0) {
      if (info == FTS_D) fts_set(fts_, fts_ent_, FTS_SKIP);
      continue;
    }
    if (ShouldSkip(fts_ent_->fts_path)) continue;

    switch (info) {
      case FTS_D:
        // Without recursion a directory may be returned but is never entered, so only level-1
        // entries appear.
        if (!recursive_) fts_set(fts_, fts_ent_, FTS_SKIP);
        if (file_type_ & DIRECTORIES) return fts_ent_->fts_path;
        break;
      case FTS_F:
        if (file_type_ & FILES) return fts_ent_->fts_path;
        break;
      default:
        // FTS_DOT, FTS_DP (a directory after its contents), FTS_DC (a
        // cycle), FTS_DNR, FTS_ERR, FTS_NS, FTS_SLNONE, special files.
        break;
    }
  }
}

void MatchFile(const std::string& patterns, std::vector<std::string>* files) {
  std::vector<std::string> pieces;
  SplitString(patterns, ',', &pieces);
  // *files is cleared once, before the first piece, so earlier contents never mix with the
  // results.
  files->clear();
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string piece;
    TrimWhitespaceASCII(pieces[i], TRIM_ALL, &piece);
    if (piece.empty()) continue;
    // Each piece is walked separately, with no sorting or deduplication across pieces, so the
    // order is piece order and then each walk's name order. For example, " /t/part-* " walks "/t"
    // for files named like "part-*".
    FileEnumerator enumerator(File::DirName(piece), false, FileEnumerator::FILES,
                              File::BaseName(piece));
    for (std::string path = enumerator.Next(); !path.empty(); path = enumerator.Next()) {
      files->push_back(path);
    }
  }
}

}  // namespace file
