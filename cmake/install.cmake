# Installation: `cmake --install build --prefix PREFIX` puts
#   PREFIX/include/...                the public headers, by their path from
#                                     the project root (file/sstable/public/...)
#   PREFIX/lib/libvarotable.so*       the shared object, versioned (SONAME
#                                     libvarotable.so.MAJOR)
#   PREFIX/lib/libvarotable.a         the static archive
#   PREFIX/bin/varotable              the command-line tool
#   PREFIX/lib/pkgconfig/varotable.pc for pkg-config
#   PREFIX/lib/cmake/VaroTable/       for find_package(VaroTable), giving the
#                                     targets VaroTable::varotable (shared) and
#                                     VaroTable::varotable_static
# Every installed file finds the others relative to itself, so the prefix
# may be chosen at install time.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public headers and the headers they include.
file(GLOB VAROTABLE_PUBLIC_HEADERS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/file/sstable/public/*.h)
list(APPEND VAROTABLE_PUBLIC_HEADERS
  ${CMAKE_SOURCE_DIR}/file/status.h
  ${CMAKE_SOURCE_DIR}/base/callback_spec.h)
foreach(header ${VAROTABLE_PUBLIC_HEADERS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${header})
  get_filename_component(rel_dir ${rel} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${rel_dir})
endforeach()

install(TARGETS varotable varotable_static EXPORT VaroTableTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET varotable_tool)
  install(TARGETS varotable_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(VAROTABLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VaroTable)
install(EXPORT VaroTableTargets NAMESPACE VaroTable:: DESTINATION ${VAROTABLE_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VaroTableConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VaroTableConfig.cmake INSTALL_DESTINATION ${VAROTABLE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VaroTableConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VaroTableConfig.cmake
  ${CMAKE_BINARY_DIR}/VaroTableConfigVersion.cmake DESTINATION ${VAROTABLE_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place.
file(RELATIVE_PATH VAROTABLE_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/varotable.pc.in ${CMAKE_BINARY_DIR}/varotable.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/varotable.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The install test: installs into a temporary prefix and builds programs
# against it with pkg-config and find_package, and installs the Python
# package into a virtual environment there.
if(NOT VAROTABLE_SANITIZE AND NOT VAROTABLE_TSAN)
  find_program(VAROTABLE_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_test(NAME install_test
    COMMAND ${CMAKE_COMMAND} -E env
      "CMAKE=${CMAKE_COMMAND}" "PYTHON3=${VAROTABLE_SYSTEM_PYTHON3}"
      bash ${CMAKE_SOURCE_DIR}/cmake/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(install_test PROPERTIES TIMEOUT 600)
endif()
