# The shapes of the project's targets: a library per folder under src/ that sees only the folders it may use, a
# test program per folder under tests/, and the CTest entries that run a test program in a few processes.

# crestel_include_folder(<target> <name> <folder>...)
# Gives <target>, and whoever links it, the include folder build/include/<name>: a link to each src/<folder> named,
# and nothing else, so that including a header from another folder is a compile error.
function(crestel_include_folder target name)
  set(include_dir ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${include_dir})
  file(MAKE_DIRECTORY ${include_dir})
  foreach(seen IN LISTS ARGN)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${seen})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${seen} ${include_dir}/${seen} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${include_dir})
endfunction()

# crestel_warnings(<target>)
# The warning policy of the project's own code. It is GCC's (the compiler of every build but the checked build);
# clang warns about other things. At -O3 (Release) GCC 12 reports overlapping or out-of-range copies inside the
# standard library's own string code after inlining; those stay warnings, so a packager's Release build does not
# fail on them.
function(crestel_warnings target)
  if(CRESTEL_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Werror -Wno-error=restrict -Wno-error=array-bounds
                                             -Wno-error=stringop-overflow -Wno-error=stringop-overread)
  endif()
endfunction()

# crestel_unity(<target>...)
# With CRESTEL_UNITY_LIBS, each <target> compiles its files in unity batches. A file that cannot share a unit
# (names of its own that clash with another file's) sets SKIP_UNITY_BUILD_INCLUSION; files with compile
# definitions of their own compile alone anyway.
function(crestel_unity)
  if(NOT CRESTEL_UNITY_LIBS)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 8)
    # GCC takes each file of a unit for a header, and so warns of every type in an anonymous namespace that a
    # class of the file uses.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()

# crestel_library(<folder> [USES <folder>...] [LINKS <target>...] [QT] [PARTS <subfolder>...]
#                 [REACHES "<part> <part>"...] [ASSEMBLY <root header>...] [ALONE <file>...] [NO_UNITY])
# The static library crestel_<folder> from src/<folder>. It sees the headers of its own folder and of the folders it
# USES, and no others: each is a link in an include folder of the library's own, so that including a header from a
# folder it may not use is a compile error. Whoever links the library sees the same folders. QT: Qt's meta-object
# compiler runs over the folder's headers. A folder without sources makes no library.
# PARTS: subfolders that hold one concern each. A part's files see the folders the library USES, the headers at the
# folder's root (the pieces the parts share) and their own subfolder, not the other parts: a part reaches another
# only through the root. Each REACHES pair names an exception: the first part also sees the second. The files at
# the root see every part; the root headers ASSEMBLY names put the parts together, and the parts do not see them.
# Each part compiles as an object library, crestel_<folder>_<part>, whose objects go into crestel_<folder>; the
# library's CRESTEL_PARTS property lists them.
# In unity batches (crestel_unity), the files ALONE names (paths under src/<folder>) compile alone: they keep
# file-local helpers of the same names as another file's, which would clash in one unit or, as overloads, change
# which one a call picks. NO_UNITY: the library compiles file by file (too many such helpers to be worth it).
function(crestel_library folder)
  cmake_parse_arguments(ARG "QT;NO_UNITY" "" "USES;LINKS;PARTS;REACHES;ASSEMBLY;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.c)
  if(NOT sources)
    return()
  endif()
  if(ARG_QT)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
    list(APPEND sources ${headers})
  endif()
  foreach(part IN LISTS ARG_PARTS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${folder}/${part}/")
  endforeach()
  add_library(crestel_${folder} STATIC ${sources})
  if(ARG_QT)
    set_target_properties(crestel_${folder} PROPERTIES AUTOMOC ON)
  endif()
  crestel_include_folder(crestel_${folder} ${folder} ${folder} ${ARG_USES})
  set(used_libraries)
  foreach(seen IN LISTS ARG_USES)
    if(TARGET crestel_${seen})
      list(APPEND used_libraries crestel_${seen})
    endif()
  endforeach()
  target_link_libraries(crestel_${folder} PUBLIC ${used_libraries} ${ARG_LINKS})
  # The source folder reaches the programs and tests that link the library, and only the library files that read
  # it: a path in every library file's flags would make each checkout's objects differ for the compiler cache.
  set_target_properties(crestel_${folder} PROPERTIES CRESTEL_LIBRARY ON)
  target_compile_definitions(crestel_${folder} INTERFACE
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:CRESTEL_LIBRARY>>>:CRESTEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}">)
  foreach(source IN LISTS sources)
    if(source MATCHES "/(foundation/OVPaths|filters/opencl)[.]cpp$")
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS CRESTEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
  endforeach()
  crestel_warnings(crestel_${folder})
  if(NOT ARG_NO_UNITY)
    crestel_unity(crestel_${folder})
  endif()
  foreach(name IN LISTS ARG_ALONE)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${folder}/${name})
      message(FATAL_ERROR "crestel_library(${folder}): ALONE names ${name}, which is not in src/${folder}")
    endif()
    set_source_files_properties(${CMAKE_SOURCE_DIR}/src/${folder}/${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  if(ARG_PARTS)
    crestel_library_parts(${folder} "${ARG_USES}" "${ARG_PARTS}" "${ARG_REACHES}" "${ARG_ASSEMBLY}" "${ARG_LINKS}"
                          ${ARG_QT})
  endif()
endfunction()

# The parts of crestel_library's PARTS: one object library each, with an include folder that shows the folders the
# library uses, a <folder> directory of links to the root's headers but the assembly's, and the part's own
# subfolder (and those its REACHES pairs name). Compile settings are the library's.
function(crestel_library_parts folder uses parts reaches assembly links qt)
  file(GLOB root_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
  foreach(name IN LISTS assembly)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${folder}/${name})
      message(FATAL_ERROR "crestel_library(${folder}): ASSEMBLY names ${name}, which is not at the folder's root")
    endif()
    list(REMOVE_ITEM root_headers ${CMAKE_SOURCE_DIR}/src/${folder}/${name})
  endforeach()
  set(part_targets)
  foreach(part IN LISTS parts)
    set(part_dir ${CMAKE_SOURCE_DIR}/src/${folder}/${part})
    file(GLOB_RECURSE part_sources CONFIGURE_DEPENDS ${part_dir}/*.cpp ${part_dir}/*.c)
    if(qt)
      file(GLOB_RECURSE part_headers CONFIGURE_DEPENDS ${part_dir}/*.h)
      list(APPEND part_sources ${part_headers})
    endif()
    set(seen_parts ${part})
    foreach(pair IN LISTS reaches)
      string(REPLACE " " ";" pair "${pair}")
      list(GET pair 0 from)
      list(GET pair 1 to)
      if(NOT to IN_LIST parts)
        message(FATAL_ERROR "crestel_library(${folder}): REACHES names ${to}, which is no part")
      endif()
      if(from STREQUAL part)
        list(APPEND seen_parts ${to})
      endif()
    endforeach()
    set(include_dir ${CMAKE_BINARY_DIR}/include/${folder}.${part})
    file(REMOVE_RECURSE ${include_dir})
    file(MAKE_DIRECTORY ${include_dir}/${folder})
    set(used_libraries)
    foreach(seen IN LISTS uses)
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${seen})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${seen} ${include_dir}/${seen} SYMBOLIC)
      endif()
      if(TARGET crestel_${seen})
        list(APPEND used_libraries crestel_${seen})
      endif()
    endforeach()
    foreach(header IN LISTS root_headers)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${include_dir}/${folder}/${name} SYMBOLIC)
    endforeach()
    foreach(seen IN LISTS seen_parts)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder}/${seen} ${include_dir}/${folder}/${seen} SYMBOLIC)
    endforeach()
    set(target crestel_${folder}_${part})
    add_library(${target} OBJECT ${part_sources})
    if(qt)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
    target_include_directories(${target} PRIVATE ${include_dir})
    target_link_libraries(${target} PRIVATE ${used_libraries} ${links})
    set_target_properties(${target} PROPERTIES CRESTEL_LIBRARY ON)
    crestel_warnings(${target})
    crestel_unity(${target})
    target_sources(crestel_${folder} PRIVATE $<TARGET_OBJECTS:${target}>)
    list(APPEND part_targets ${target})
  endforeach()
  set_target_properties(crestel_${folder} PROPERTIES CRESTEL_PARTS "${part_targets}")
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

# crestel_test_compile_settings(<test program> [NO_UNITY] [UNITY_GROUPS <group>...])
# How test programs compile: in unity batches when CRESTEL_UNITY_TESTS is on (unless NO_UNITY), unoptimised in the
# sanitizer build (which optimises the libraries a little; the test files themselves compile faster without), and
# with CRESTEL_TEST_OPTIMIZATION (CI: -O1) otherwise. The libraries under test keep the build type's flags.
# UNITY_GROUPS, for folders whose files cannot all share a unit: each group is a string of the names (without
# "_test.cpp") of files under tests/<folder>/ that compile together; a file in no group compiles alone.
function(crestel_test_compile_settings program)
  cmake_parse_arguments(ARG "NO_UNITY" "" "UNITY_GROUPS" ${ARGN})
  if(CRESTEL_UNITY_TESTS AND ARG_UNITY_GROUPS)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # GCC takes each file of a unit for a header, and so warns of every test fixture in an anonymous namespace.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
    endif()
    string(REGEX REPLACE "^test_" "" folder ${program})
    set(index 0)
    foreach(group IN LISTS ARG_UNITY_GROUPS)
      string(REPLACE " " ";" names "${group}")
      foreach(name IN LISTS names)
        set(file ${CMAKE_SOURCE_DIR}/tests/${folder}/${name}_test.cpp)
        if(NOT EXISTS ${file})
          message(FATAL_ERROR "${program}: the unity group names ${name}, but there is no ${file}")
        endif()
        set_source_files_properties(${file} TARGET_DIRECTORY ${program} PROPERTIES UNITY_GROUP group${index})
      endforeach()
      math(EXPR index "${index} + 1")
    endforeach()
  elseif(CRESTEL_UNITY_TESTS AND NOT ARG_NO_UNITY)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(CRESTEL_SANITIZE)
    target_compile_options(${program} PRIVATE -O0)
  elseif(CRESTEL_TEST_OPTIMIZATION)
    target_compile_options(${program} PRIVATE ${CRESTEL_TEST_OPTIMIZATION})
  endif()
endfunction()

# crestel_shared_pch(<target> <first target> <header>...)
# Precompiles <header>s for <target>. With GCC, targets after the first reuse the first one's precompiled header
# (GCC accepts it where their flags differ only in include folders and in macros those headers never read), so the
# headers are compiled once for all. Clang refuses a precompiled header made with other macro definitions: there
# each target keeps its own.
function(crestel_shared_pch target first)
  if(target STREQUAL first OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} PRIVATE ${ARGN})
  else()
    target_precompile_headers(${target} REUSE_FROM ${first})
  endif()
endfunction()

# crestel_tests(<folder> [SHARDS <n>] [APART <gtest filter>] [LINKS <target>...] [MAIN <target>]
#               [LIBRARY <folder>] [EXCLUDE <subfolder>...] [ENVIRONMENT <VAR=value>...] [NO_UNITY]
#               [UNITY_GROUPS <group>...])
# One test program per folder under tests/, test_<folder> (a subfolder a/b makes test_a_b), from the folder's files
# and its subfolders' except those EXCLUDE names (which hold a program of their own), linking its folder's library
# or LIBRARY's (and so what that uses) and GoogleTest's main (or MAIN), run by CTest in shards. A folder without
# tests or without a library makes none.
function(crestel_tests folder)
  cmake_parse_arguments(ARG "NO_UNITY" "SHARDS;APART;MAIN;LIBRARY" "LINKS;ENVIRONMENT;UNITY_GROUPS;EXCLUDE" ${ARGN})
  string(REPLACE "/" "_" program "test_${folder}")
  if(NOT ARG_LIBRARY)
    set(ARG_LIBRARY ${folder})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  foreach(subfolder IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/${folder}/${subfolder}/")
  endforeach()
  if(NOT sources OR NOT TARGET crestel_${ARG_LIBRARY})
    return()
  endif()
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  add_executable(${program} ${sources})
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Test files all include GoogleTest and the standard containers: precompiled once, by the first test program.
  crestel_shared_pch(${program} test_foundation <gtest/gtest.h> <gmock/gmock.h> <vector> <string> <memory>
                     <functional> <cmath> <random> <algorithm>)
  if(ARG_NO_UNITY)
    crestel_test_compile_settings(${program} NO_UNITY)
  else()
    crestel_test_compile_settings(${program} UNITY_GROUPS ${ARG_UNITY_GROUPS})
  endif()
  target_link_libraries(${program} PRIVATE crestel_${ARG_LIBRARY} ${ARG_LINKS} GTest::gtest GTest::gmock ${ARG_MAIN})
  target_compile_definitions(${program} PRIVATE CRESTEL_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
                             CRESTEL_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources")
  crestel_test_shards(${program} SHARDS ${ARG_SHARDS} APART "${ARG_APART}"
                      ENVIRONMENT "CRESTEL_RESOURCES_DIR=${CMAKE_SOURCE_DIR}/resources" ${ARG_ENVIRONMENT})
endfunction()
