# Installation: `cmake --install build --prefix PREFIX` puts
#   PREFIX/include/varotable/...      the public headers, by their path from
#                                     the project root, included as
#                                     <varotable/file/sstable/public/...>
#   PREFIX/lib/libvarotable.so*       the shared object, versioned (SONAME
#                                     libvarotable.so.MAJOR)
#   PREFIX/lib/libvarotable.a         the static archive
#   PREFIX/bin/varotable              the command-line tool
#   PREFIX/lib/pkgconfig/varotable.pc for pkg-config
#   PREFIX/lib/cmake/VaroTable/       for find_package(VaroTable), giving the
#                                     targets VaroTable::varotable (shared) and
#                                     VaroTable::varotable_static
#   PREFIX/lib/pythonX.Y/site-packages/varotable   the Python package (or
#                                     dist-packages where Debian's python3
#                                     looks; VAROTABLE_PYTHON_DIR overrides)
# Programs linked through pkg-config or the CMake package carry the library
# directory as their run path, so they find libvarotable.so without
# LD_LIBRARY_PATH.
# Every installed file finds the others relative to itself, so the prefix
# may be chosen at install time.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The public headers, with the project headers they include, under
# PREFIX/include/varotable/ (cmake/install_headers.cmake rewrites their
# includes for that place).
file(GLOB VAROTABLE_PUBLIC_HEADERS CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/file/sstable/public/*.h)
install(CODE "
  set(VAROTABLE_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(VAROTABLE_INCLUDE_DEST \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(VAROTABLE_PUBLIC_HEADERS \"${VAROTABLE_PUBLIC_HEADERS}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_headers.cmake\")")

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

# The Python package, beside the library: the installed package loads
# PREFIX/lib/libvarotable.so relative to its own place (python/varotable/
# _lib.py). Where it goes is decided when installing, from the prefix: a
# virtual environment's site-packages, Debian's dist-packages for /usr and
# /usr/local, else lib/pythonX.Y/site-packages (put that on PYTHONPATH).
find_program(VAROTABLE_INSTALL_PYTHON3 NAMES python3)
set(VAROTABLE_PYTHON_DIR "" CACHE STRING
  "Where cmake --install puts the Python package (relative to the prefix or absolute); empty: chosen from the prefix")
if(VAROTABLE_INSTALL_PYTHON3 AND EXISTS ${CMAKE_SOURCE_DIR}/python/varotable)
  execute_process(COMMAND ${VAROTABLE_INSTALL_PYTHON3} -c
      "import sys; print('%d.%d' % sys.version_info[:2]); print(int(any(p.endswith('dist-packages') for p in sys.path)))"
    OUTPUT_VARIABLE python_facts OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE python_rc)
  if(python_rc EQUAL 0)
    string(REPLACE "\n" ";" python_facts "${python_facts}")
    list(GET python_facts 0 VAROTABLE_PYTHON_VERSION)
    list(GET python_facts 1 VAROTABLE_PYTHON_DEBIAN)
    file(GLOB VAROTABLE_PYTHON_FILES CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/python/varotable/*.py ${CMAKE_SOURCE_DIR}/python/varotable/py.typed)
    # The compiled module (python/CMakeLists.txt), when it was built; a
    # python3 of another version ignores it and uses ctypes.
    if(VAROTABLE_PYTHON_NATIVE)
      list(APPEND VAROTABLE_PYTHON_FILES ${VAROTABLE_PYTHON_NATIVE})
    endif()
    install(CODE "
      set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
      if(NOT \"${VAROTABLE_PYTHON_DIR}\" STREQUAL \"\")
        set(python_dir \"${VAROTABLE_PYTHON_DIR}\")
      elseif(EXISTS \"\${prefix}/pyvenv.cfg\")
        file(GLOB python_dir RELATIVE \"\${prefix}\" \"\${prefix}/lib/python3*/site-packages\")
      elseif(NOT ${VAROTABLE_PYTHON_DEBIAN})
        set(python_dir lib/python${VAROTABLE_PYTHON_VERSION}/site-packages)
      elseif(prefix STREQUAL /usr)
        set(python_dir lib/python3/dist-packages)
      else()
        set(python_dir lib/python${VAROTABLE_PYTHON_VERSION}/dist-packages)
      endif()
      if(NOT IS_ABSOLUTE \"\${python_dir}\")
        set(python_dir \"\${prefix}/\${python_dir}\")
      endif()
      file(INSTALL ${VAROTABLE_PYTHON_FILES} DESTINATION \"\${python_dir}/varotable\")")
  endif()
endif()

# The install test: installs into a temporary prefix and builds programs
# against it with pkg-config and find_package, and installs the Python
# package into a virtual environment there.
if(NOT VAROTABLE_SANITIZE AND NOT VAROTABLE_TSAN)
  find_program(VAROTABLE_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_test(NAME install_test
    COMMAND ${CMAKE_COMMAND} -E env
      "CMAKE=${CMAKE_COMMAND}" "PYTHON3=${VAROTABLE_SYSTEM_PYTHON3}"
      bash ${CMAKE_SOURCE_DIR}/cmake/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  # COST (seconds, roughly): one of the longest tests, started first.
  set_tests_properties(install_test PROPERTIES TIMEOUT 600 COST 70)
endif()
