# GoogleTest programs: the name_test.cc files of one folder are linked into
# one program named after the folder (base/*_test.cc -> base_tests), so that a
# build links a handful of programs instead of one per file, and every test
# program reuses one precompiled header of GoogleTest, GoogleMock and the
# standard library.
#
# CTest still runs every test file as an entry of its own, in a process of its
# own, named after the file's path (file/sstable/internal/sstable_test.cc ->
# file_sstable_internal_sstable_test): the entry runs the folder's program
# with VAROTABLE_TEST_FILE naming the file, and the program's main
# (base/test_main.cc) runs only the tests defined in that file. Tests that
# change process-wide state (flags, argv, logging) thus never meet the tests
# of another file, and CTest spreads the files over the cores as before.
#
#   varotable_test_programs(SOURCES file... LIBRARIES lib... [ALONE file...])
#     one program per folder of the given files, linked with LIBRARIES; a
#     file in ALONE (one that changes process-wide state as it is loaded,
#     before any test runs) gets a program of its own, named like its entry
#   varotable_test_program(name SOURCES file... LIBRARIES lib... [NO_PCH])
#     one program of the given files; NO_PCH compiles them as they are, with
#     nothing included before their own first line

# The precompiled header every test program shares: the first program made
# builds it and the others reuse it (all are compiled with the same options,
# as executables).
set(VAROTABLE_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <atomic> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map>
  <memory> <mutex> <set> <sstream> <string> <thread> <unordered_map> <utility> <vector>)
set_property(GLOBAL PROPERTY VAROTABLE_TEST_PCH_OWNER "")

# The tests' own code is compiled with less optimisation than the library
# they test, which keeps the build's own: GoogleTest's macros expand to much
# code, costly to optimise, while the tests spend their time in the library.
# -O1 in the optimised builds (which keeps the warnings that need data-flow
# analysis); -O0 under the sanitizers, which multiply the cost of optimising
# (the plain build gives those warnings).
if(VAROTABLE_SANITIZE)
  set(test_optimisation -O0)
else()
  set(test_optimisation -O1)
endif()
set(VAROTABLE_TEST_COMPILE_OPTIONS
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${test_optimisation}>)

# The one main of every program, compiled once.
add_library(varotable_test_main OBJECT ${CMAKE_SOURCE_DIR}/base/test_main.cc)
target_link_libraries(varotable_test_main PUBLIC GTest::gtest)
target_compile_options(varotable_test_main PRIVATE ${VAROTABLE_TEST_COMPILE_OPTIONS})

function(varotable_test_program name)
  cmake_parse_arguments(arg "NO_PCH" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE varotable_test_main ${arg_LIBRARIES} GTest::gtest
    GTest::gmock)
  target_compile_options(${name} PRIVATE ${VAROTABLE_TEST_COMPILE_OPTIONS})
  # Sanitizer runtimes linked in (CMakeLists.txt).
  target_link_options(${name} PRIVATE ${VAROTABLE_SANITIZER_PROGRAM_LINK_OPTIONS})
  get_property(pch_owner GLOBAL PROPERTY VAROTABLE_TEST_PCH_OWNER)
  if(arg_NO_PCH)
  elseif(pch_owner)
    target_precompile_headers(${name} REUSE_FROM ${pch_owner})
  else()
    target_precompile_headers(${name} PRIVATE ${VAROTABLE_TEST_PCH_HEADERS})
    set_property(GLOBAL PROPERTY VAROTABLE_TEST_PCH_OWNER ${name})
  endif()
  # Unity batches of the test files (VAROTABLE_UNITY_BUILD).
  set_target_properties(${name} PROPERTIES
    UNITY_BUILD ${VAROTABLE_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${VAROTABLE_UNITY_BATCH})
  foreach(test_src ${arg_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${test_src})
    string(REGEX REPLACE "\\.cc$" "" test_name ${rel})
    string(REPLACE "/" "_" test_name ${test_name})
    add_test(NAME ${test_name} COMMAND ${name})
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 600
      ENVIRONMENT "VAROTABLE_BUILD_DIR=${CMAKE_BINARY_DIR};VAROTABLE_TEST_FILE=${rel}")
  endforeach()
endfunction()

function(varotable_test_programs)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES;ALONE" ${ARGN})
  set(folders "")
  foreach(test_src ${arg_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${test_src})
    if(test_src IN_LIST arg_ALONE)
      string(REGEX REPLACE "\\.cc$" "" name ${rel})
      string(REPLACE "/" "_" name ${name})
      varotable_test_program(${name} SOURCES ${test_src} LIBRARIES ${arg_LIBRARIES})
      continue()
    endif()
    get_filename_component(folder ${rel} DIRECTORY)
    string(REPLACE "/" "_" name ${folder})
    list(APPEND folders ${name})
    list(APPEND sources_${name} ${test_src})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(name ${folders})
    varotable_test_program(${name}_tests SOURCES ${sources_${name}} LIBRARIES ${arg_LIBRARIES})
  endforeach()
endfunction()
