# The shapes of the project's targets: a library per folder under src/ that sees only the folders it may use, a
# test program per folder under tests/, and the CTest entries that run a test program in a few processes.

# crestel_library(<folder> [USES <folder>...] [LINKS <target>...] [QT])
# The static library crestel_<folder> from src/<folder>. It sees the headers of its own folder and of the folders it
# USES, and no others: each is a link in an include folder of the library's own, so that including a header from a
# folder it may not use is a compile error. Whoever links the library sees the same folders. QT: Qt's meta-object
# compiler runs over the folder's headers. A folder without sources makes no library.
function(crestel_library folder)
  cmake_parse_arguments(ARG "QT" "" "USES;LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.c)
  if(NOT sources)
    return()
  endif()
  if(ARG_QT)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
    list(APPEND sources ${headers})
  endif()
  add_library(crestel_${folder} STATIC ${sources})
  if(ARG_QT)
    set_target_properties(crestel_${folder} PROPERTIES AUTOMOC ON)
  endif()
  set(include_dir ${CMAKE_BINARY_DIR}/include/${folder})
  file(REMOVE_RECURSE ${include_dir})
  file(MAKE_DIRECTORY ${include_dir})
  set(used_libraries)
  foreach(seen IN ITEMS ${folder} ${ARG_USES})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${seen})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${seen} ${include_dir}/${seen} SYMBOLIC)
    endif()
    if(NOT seen STREQUAL folder AND TARGET crestel_${seen})
      list(APPEND used_libraries crestel_${seen})
    endif()
  endforeach()
  target_include_directories(crestel_${folder} PUBLIC ${include_dir})
  target_link_libraries(crestel_${folder} PUBLIC ${used_libraries} ${ARG_LINKS})
  target_compile_definitions(crestel_${folder} PUBLIC CRESTEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The warning policy is GCC's (the compiler of every build but the fuzz build); clang warns about other things.
  # At -O3 (Release) GCC 12 reports overlapping or out-of-range copies inside the standard library's own string
  # code after inlining; those stay warnings, so a packager's Release build does not fail on them.
  if(CRESTEL_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(crestel_${folder} PRIVATE -Werror -Wno-error=restrict -Wno-error=array-bounds
                                                     -Wno-error=stringop-overflow -Wno-error=stringop-overread)
  endif()
endfunction()

# crestel_test_shards(<test program> [SHARDS <n>] [APART <gtest filter>] [ENVIRONMENT <VAR=value>...])
# CTest runs the program in <n> processes, each taking every n-th case (GoogleTest's sharding), so that start-up
# (about a second for programs that load the image libraries) is paid a few times rather than once a case. The
# cases that APART names run in a process of their own, <program>.apart, for settings of their own.
function(crestel_test_shards program)
  cmake_parse_arguments(ARG "" "SHARDS;APART" "ENVIRONMENT" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  set(environment ${ARG_ENVIRONMENT})
  if(ARG_APART)
    add_test(NAME ${program}.apart COMMAND ${program})
    set_tests_properties(${program}.apart PROPERTIES ENVIRONMENT "${environment};GTEST_FILTER=${ARG_APART}")
    list(APPEND environment "GTEST_FILTER=-${ARG_APART}")
  endif()
  foreach(shard RANGE 1 ${ARG_SHARDS})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${program}.${shard} COMMAND ${program})
    set_tests_properties(${program}.${shard} PROPERTIES ENVIRONMENT
                         "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# crestel_test_compile_settings(<test program> [NO_UNITY])
# How test programs compile: in unity batches when CRESTEL_UNITY_TESTS is on (unless NO_UNITY), and unoptimised in
# the sanitizer build (which optimises the libraries a little; the test files themselves compile faster without).
function(crestel_test_compile_settings program)
  cmake_parse_arguments(ARG "NO_UNITY" "" "" ${ARGN})
  if(CRESTEL_UNITY_TESTS AND NOT ARG_NO_UNITY)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(CRESTEL_SANITIZE)
    target_compile_options(${program} PRIVATE -O0)
  endif()
endfunction()

# crestel_tests(<folder> [SHARDS <n>] [APART <gtest filter>] [LINKS <target>...] [MAIN <target>]
#               [ENVIRONMENT <VAR=value>...] [NO_UNITY])
# One test program per folder under tests/, test_<folder>, linking its folder's library (and so what that uses) and
# GoogleTest's main (or MAIN), run by CTest in shards. A folder without tests or without a library makes none.
function(crestel_tests folder)
  cmake_parse_arguments(ARG "NO_UNITY" "SHARDS;APART;MAIN" "LINKS;ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources OR NOT TARGET crestel_${folder})
    return()
  endif()
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  add_executable(test_${folder} ${sources})
  target_include_directories(test_${folder} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Test files all include GoogleTest and the standard containers: precompile them once per folder.
  target_precompile_headers(test_${folder} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <vector> <string> <memory>
                            <functional> <cmath> <random> <algorithm>)
  if(ARG_NO_UNITY)
    crestel_test_compile_settings(test_${folder} NO_UNITY)
  else()
    crestel_test_compile_settings(test_${folder})
  endif()
  target_link_libraries(test_${folder} PRIVATE crestel_${folder} ${ARG_LINKS} GTest::gtest GTest::gmock ${ARG_MAIN})
  target_compile_definitions(test_${folder} PRIVATE CRESTEL_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
                             CRESTEL_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")
  crestel_test_shards(test_${folder} SHARDS ${ARG_SHARDS} APART "${ARG_APART}"
                      ENVIRONMENT "CRESTEL_RESOURCES_DIR=${CMAKE_SOURCE_DIR}/resources" ${ARG_ENVIRONMENT})
endfunction()
