# Late binding of the image library (OpenImageIO) for the programs that link the engine.
#
# The image library needs some 260 shared libraries, whose loading and symbol binding takes about 400 ms before
# main. A program linked late gets stubs for the functions its libraries call (generated from their static
# archives by lazy-library/make_lazy_stubs.py) that load it on the first call: a program that never decodes or
# encodes through it never loads it. Its small utility library stays an ordinary dependency (it holds the classes
# the code derives from). The checked builds link it plainly.
#
#   crestel_link_image_library_late(<target> [LIBS <library target>...])
# LIBS are the project's libraries <target> links (the engine's when not given); each set gets its own stubs.
get_target_property(CRESTEL_LAZY_SONAME OpenImageIO::OpenImageIO IMPORTED_SONAME_NONE)
if(NOT CRESTEL_LAZY_SONAME)
  get_target_property(CRESTEL_LAZY_SONAME OpenImageIO::OpenImageIO IMPORTED_SONAME)
endif()
find_program(CRESTEL_LAZY_PYTHON python3)
if(CRESTEL_LAZY_SONAME AND CRESTEL_LAZY_PYTHON AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64"
   AND NOT CRESTEL_SANITIZE AND NOT CRESTEL_FUZZ AND NOT CRESTEL_TSAN)
  set(CRESTEL_LATE_IMAGE_LIBRARY ON)
  enable_language(ASM)
else()
  set(CRESTEL_LATE_IMAGE_LIBRARY OFF)
endif()
set(CRESTEL_LAZY_DIR ${CMAKE_CURRENT_LIST_DIR}/lazy-library)

function(crestel_link_image_library_late target)
  if(NOT CRESTEL_LATE_IMAGE_LIBRARY)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT ARG_LIBS)
    set(ARG_LIBS ${CRESTEL_ALL_LIBS})
  endif()
  string(MD5 set_key "${ARG_LIBS}")
  string(SUBSTRING ${set_key} 0 8 set_key)
  set(stubs_target crestel_lazy_image_library_${set_key})
  if(NOT TARGET ${stubs_target})
    set(stubs ${CMAKE_BINARY_DIR}/lazy-library/stubs-${set_key}.S)
    set(archives)
    foreach(lib IN LISTS ARG_LIBS)
      list(APPEND archives $<TARGET_FILE:${lib}>)
    endforeach()
    add_custom_command(OUTPUT ${stubs}
      COMMAND ${CRESTEL_LAZY_PYTHON} ${CRESTEL_LAZY_DIR}/make_lazy_stubs.py ${stubs}
              $<TARGET_FILE:OpenImageIO::OpenImageIO> --keep $<TARGET_FILE:OpenImageIO::OpenImageIO_Util>
              --objects ${archives}
      DEPENDS ${CRESTEL_LAZY_DIR}/make_lazy_stubs.py ${ARG_LIBS}
      COMMENT "Stubs of the image library for late binding")
    add_library(${stubs_target} OBJECT ${stubs} ${CRESTEL_LAZY_DIR}/lazy_library.cpp)
    target_compile_definitions(${stubs_target} PRIVATE LAZY_LIBRARY_SONAME="${CRESTEL_LAZY_SONAME}")
    target_link_libraries(${stubs_target} PUBLIC ${CMAKE_DL_LIBS})
  endif()
  # The stubs come first on the link line; with --as-needed the image library is then left out of the program's
  # needed libraries.
  target_link_libraries(${target} PRIVATE ${stubs_target})
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()
