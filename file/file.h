// file::File: static conveniences over FileBase and the system beneath it:
// whole-file read and write, directory creation and listing, path joining
// and splitting, file size, extension and temporary names. No state and no
// instances; any thread may call any operation.
//
// Errors: the boolean results, with one ERROR line where noted; the
// ...OrDie forms turn false into a fatal check. Listings return full joined
// paths in directory order.
#ifndef FILE_FILE_H_
#define FILE_FILE_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "base/basictypes.h"

namespace file {

class File {
 public:
  // FileBase::Exists and FileBase::IsDir (a symbolic link is no directory).
  static bool Exists(const std::string& name);
  static bool IsDir(const std::string& path);

  // Appends the whole file to *output (not cleared first); false, after an
  // ERROR line, when the file cannot be opened or read. Bytes read before a
  // read error are appended too.
  static bool ReadFileToString(const std::string& name, std::string* output);
  static void ReadFileToStringOrDie(const std::string& name, std::string* output);

  // Replaces the file's content with contents (note the argument order), or
  // appends contents to the file; created when missing. False after an
  // ERROR line when the open or the write fails.
  static bool WriteStringToFile(const std::string& contents, const std::string& name);
  static void WriteStringToFileOrDie(const std::string& contents, const std::string& name);
  static bool AppendStringToFile(const std::string& contents, const std::string& name);
  static void AppendStringToFileOrDie(const std::string& contents, const std::string& name);

  // One directory with mode; no parents, no scheme, an existing one fails.
  static bool CreateDir(const std::string& name, int mode);
  // Creates path and its missing parents, top down. False when path already
  // exists (a directory included) or a level cannot be created.
  static bool RecursivelyCreateDir(const std::string& path, int mode);
  // FileBase::DeleteRecursively, its status dropped.
  static void DeleteRecursively(const std::string& name);

  // basename when it starts with "/"; otherwise dirname, "/" unless dirname
  // ends with one, and basename ("" and "x" give "/x").
  static std::string JoinPath(const std::string& dirname, const std::string& basename);

  // FileBase listings; true when the status is ok.
  static bool GetFilesInDir(const std::string& dir, std::vector<std::string>* files);
  static void GetFilesInDirOrDie(const std::string& dir, std::vector<std::string>* files);
  static bool GetDirsInDir(const std::string& dir, std::vector<std::string>* dirs);
  // Appends (without clearing) the files of dir, then recursively those of
  // each subdirectory; symbolic links are listed as files and never entered.
  // A missing dir adds nothing.
  static void GetFilesInDirRecursively(const std::string& dir, std::vector<std::string>* paths);

  // basename + "_" + UTC time to the millisecond + process id, formatted
  // "%s_%04d%02d%02d%02d%02d%02d%03d%05d", such that nothing exists under
  // that name at the moment of the check. Creates nothing: a caller that
  // creates the file must create it exclusively (O_EXCL). When the names of
  // the current millisecond are taken, waits for the clock to move on.
  static const std::string MakeTempFile(const std::string& basename);

  // The last component, trailing "/" ignored: "/a/b/" and "b" give "b";
  // "/" and "///" give "/"; "//" gives "//"; "" gives "".
  static const std::string BaseName(const std::string& path);
  // Everything before the last "/", nothing stripped first: "/a/b/" gives
  // "/a/b", "/a" gives "", "a" gives "".
  static const std::string DirName(const std::string& path);

  // The size of the file at name (symbolic links followed). False without a
  // log line when name is missing or a directory; false after an ERROR line
  // when it cannot be examined.
  static bool FileSize(const std::string& name, size_t* result);

  // The extension of BaseName(path), dot included: "a.txt" gives ".txt",
  // ".bashrc" gives ".bashrc", "a.tar.gz" gives ".tar.gz" (a short second
  // extension before gz, z or bz2, any case, is kept), "a", "." and ".."
  // give "".
  static std::string GetExtension(const std::string& path);

 private:
  File();
  DISALLOW_COPY_AND_ASSIGN(File);
};

}  // namespace file

#endif  // FILE_FILE_H_
