// Path splitting on arbitrary bytes: BaseName, DirName, GetExtension,
// JoinPath and scheme classification must not crash and must keep their
// results inside the input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "file/file.h"
#include "file/file_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  file::GetFileType(path);

  const std::string dir = file::File::DirName(path);
  if (path.compare(0, dir.size(), dir) != 0) abort();
  if (!path.empty() && path.find('/') != std::string::npos && path[dir.size()] != '/') abort();

  const std::string base = file::File::BaseName(path);
  if (path.find(base) == std::string::npos) abort();

  const std::string ext = file::File::GetExtension(path);
  if (ext.size() > base.size() || base.compare(base.size() - ext.size(), ext.size(), ext) != 0) {
    abort();
  }
  if (!ext.empty() && ext[0] != '.') abort();

  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string joined = file::File::JoinPath(path.substr(0, cut), path.substr(cut));
  if (joined.size() > path.size() + 1) abort();
  return 0;
}
