# What the Windows build uses in place of the Linux packages.
if(ZEL_DEV_SERVER OR ZEL_BENCH)
  message(FATAL_ERROR "The Windows build has no zel-dev-server and no benchmarks: "
                      "set ZEL_DEV_SERVER and ZEL_BENCH to OFF (the windows preset does)")
endif()

# zlib from libz-mingw-w64-dev inflates gzip replies in the WinHTTP backend.
# The static archive, named in full: zel.exe must not need zlib1.dll.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package(ZLIB REQUIRED)

# toml++ is header-only and the same for every target, but Debian ships it
# only among the Linux headers. A folder of our own holding just a link to it
# puts toml++ on the include path without /usr/include, whose C library
# headers must never reach a mingw build.
find_path(ZEL_TOMLPP_DIR toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT ZEL_TOMLPP_DIR)
  message(FATAL_ERROR "toml++ not found: install libtomlplusplus-dev (scripts/setup.sh)")
endif()
set(zel_tomlpp_include ${PROJECT_BINARY_DIR}/tomlplusplus-include)
file(MAKE_DIRECTORY ${zel_tomlpp_include})
file(CREATE_LINK ${ZEL_TOMLPP_DIR}/toml++ ${zel_tomlpp_include}/toml++ SYMBOLIC)
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${zel_tomlpp_include})

# GoogleTest built from Debian's sources with the cross compiler (with its own
# flags: zel's warnings are the zel_warnings target, which it does not link).
if(ZEL_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own CMake files name the targets GTest::gtest, GTest::gtest_main, GTest::gmock.
endif()

# The C libraries zel.exe links statically, each built for mingw from its
# Debian source package by scripts/windows_deps.sh into
# build/windows-deps/<package>-<version>/ (include/ and lib/).
set(ZEL_WINDOWS_DEPS "${PROJECT_SOURCE_DIR}/build/windows-deps" CACHE PATH
    "Where scripts/windows_deps.sh puts the libraries zel.exe links")

# zel_windows_dep(PACKAGE LIBRARY [REQUIRED]): the imported target
# zel_<PACKAGE> for lib/LIBRARY of the newest complete build of PACKAGE. A
# required one that is missing stops the configuration; any other is left
# out, and with it the reader that needs it (src/CMakeLists.txt builds the
# readers whose libraries are there).
function(zel_windows_dep package library)
  file(GLOB builds LIST_DIRECTORIES true "${ZEL_WINDOWS_DEPS}/${package}-*")
  list(FILTER builds EXCLUDE REGEX "\\.partial$")
  list(SORT builds COMPARE NATURAL ORDER DESCENDING)
  foreach(dir IN LISTS builds)
    if(EXISTS "${dir}/.built" AND EXISTS "${dir}/lib/${library}")
      message(STATUS "${package} for Windows: ${dir}")
      add_library(zel_${package} STATIC IMPORTED GLOBAL)
      set_target_properties(zel_${package} PROPERTIES
        IMPORTED_LOCATION "${dir}/lib/${library}"
        INTERFACE_INCLUDE_DIRECTORIES "${dir}/include")
      return()
    endif()
  endforeach()
  if("REQUIRED" IN_LIST ARGN)
    message(FATAL_ERROR "${package} for mingw not found in ${ZEL_WINDOWS_DEPS}: "
                        "run scripts/windows_deps.sh (scripts/setup.sh does)")
  endif()
  message(STATUS "${package} for Windows not built (scripts/windows_deps.sh ${package}): its reader is left out")
endfunction()

# libmpg123 decodes pieces; what its libmpg123.pc lists as Libs.private is
# shlwapi (a system DLL) for the path functions of its compat layer.
zel_windows_dep(mpg123 libmpg123.a REQUIRED)
set_property(TARGET zel_mpg123 PROPERTY INTERFACE_LINK_LIBRARIES shlwapi)
# TagLib makes a book's tag; TAGLIB_STATIC keeps its headers from declaring
# DLL imports.
zel_windows_dep(taglib libtag.a REQUIRED)
set_property(TARGET zel_taglib PROPERTY INTERFACE_COMPILE_DEFINITIONS TAGLIB_STATIC)

# The EPUB reader's minizip and pugixml and the Markdown reader's cmark-gfm.
zel_windows_dep(pugixml libpugixml.a)
zel_windows_dep(minizip libminizip.a)
zel_windows_dep(cmark-gfm libcmark-gfm.a)
if(TARGET zel_cmark-gfm)
  # The extensions library (tables, strikethrough, task lists) over the core
  # one; the STATIC_DEFINEs keep their headers from declaring DLL imports.
  get_target_property(zel_cmark_core zel_cmark-gfm IMPORTED_LOCATION)
  get_filename_component(zel_cmark_lib "${zel_cmark_core}" DIRECTORY)
  add_library(zel_cmark INTERFACE)
  target_link_libraries(zel_cmark INTERFACE
    "${zel_cmark_lib}/libcmark-gfm-extensions.a" zel_cmark-gfm)
  target_compile_definitions(zel_cmark INTERFACE
    CMARK_GFM_STATIC_DEFINE CMARK_GFM_EXTENSIONS_STATIC_DEFINE)
endif()
if(TARGET zel_minizip)
  # minizip inflates with the static zlib found above.
  set_property(TARGET zel_minizip PROPERTY INTERFACE_LINK_LIBRARIES ${ZLIB_LIBRARY})
endif()
