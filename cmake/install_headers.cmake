# Run by `cmake --install` (see install.cmake): copies the public headers and
# every project header they include into PREFIX/include/varotable/, keeping
# their paths from the project root, and rewrites them for that place:
#   #include "file/status.h"   becomes  #include "varotable/file/status.h"
#   FILE_STATUS_H_              becomes  VAROTABLE_FILE_STATUS_H_
# so that a program includes <varotable/file/sstable/public/sstable.h> with
# only PREFIX/include on its include path, and no generic directory name
# (file/, base/) or include guard of the library reaches it.
#
# Expects VAROTABLE_SOURCE_DIR, VAROTABLE_INCLUDE_DEST (relative to the
# prefix) and VAROTABLE_PUBLIC_HEADERS (paths from the project root).
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VAROTABLE_INCLUDE_DEST}/varotable")
set(pending ${VAROTABLE_PUBLIC_HEADERS})
set(done "")
while(pending)
  list(POP_FRONT pending rel)
  list(FIND done ${rel} seen)
  if(NOT seen EQUAL -1)
    continue()
  endif()
  list(APPEND done ${rel})
  if(NOT EXISTS "${VAROTABLE_SOURCE_DIR}/${rel}")
    message(FATAL_ERROR "public header ${rel} includes a file that does not exist")
  endif()
  file(READ "${VAROTABLE_SOURCE_DIR}/${rel}" text)
  # Project headers it includes go along.
  string(REGEX MATCHALL "#include \"(base|file|util)/[^\"]+\"" includes "${text}")
  foreach(line ${includes})
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${line}")
    list(APPEND pending ${included})
  endforeach()
  string(REGEX REPLACE "#include \"((base|file|util)/[^\"]+)\"" "#include \"varotable/\\1\"" text "${text}")
  string(REGEX REPLACE "([^A-Z0-9_])((BASE|FILE|UTIL)_[A-Z0-9_]*_H_)" "\\1VAROTABLE_\\2" text "${text}")
  message(STATUS "Installing: ${dest}/${rel}")
  file(WRITE "${dest}/${rel}" "${text}")
endwhile()
