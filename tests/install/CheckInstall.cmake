cmake_minimum_required(VERSION 3.25)
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DCXX=... -DVERSION=... -DLIBDIR=...
#       -DPUBLIC_HEADERS=module/A.h;... -P CheckInstall.cmake
# Installs the build into PREFIX (emptied first) and checks the installed tree; every
# fault found is reported, then the script fails.

set(faults "")
macro(fault text)
  string(APPEND faults "  ${text}\n")
endmacro()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

# The program runs from the installed tree, its libraries found there.
execute_process(COMMAND "${PREFIX}/bin/tankload" --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^tankload ${VERSION}\n")
  fault("bin/tankload --version: status ${rc}, \"${out}${err}\"")
endif()
foreach(module platform convert record sheet db)
  if(NOT EXISTS "${PREFIX}/${LIBDIR}/libtankload-${module}.so.${VERSION}")
    fault("no ${LIBDIR}/libtankload-${module}.so.${VERSION}")
  endif()
endforeach()

# Public headers present, each one compiling on its own with nothing but the installed
# tree on the include path (no private header, no header of the source tree).
set(include_dir "${PREFIX}/include/tankload")
set(scratch "${PREFIX}/../header-check")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}")
foreach(header ${PUBLIC_HEADERS})
  if(NOT EXISTS "${include_dir}/${header}")
    fault("public header ${header} missing")
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${header}" name)
  file(WRITE "${scratch}/${name}.cpp" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only -Wall -Wextra -Werror
    -I "${include_dir}" "${scratch}/${name}.cpp"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fault("public header ${header} does not compile on its own:\n${out}")
  endif()
endforeach()

# Every other header of the module folders stays private; nothing else is installed
# beside the public ones.
file(GLOB_RECURSE installed RELATIVE "${include_dir}" "${include_dir}/*")
foreach(header ${installed})
  if(NOT header IN_LIST PUBLIC_HEADERS)
    fault("include/tankload/${header} installed but not public")
  endif()
endforeach()

foreach(file
    "${LIBDIR}/cmake/tankload/tankloadConfig.cmake"
    "${LIBDIR}/cmake/tankload/tankloadConfigVersion.cmake"
    "${LIBDIR}/cmake/tankload/tankloadTargets.cmake"
    "${LIBDIR}/pkgconfig/tankload.pc"
    share/applications/tankload.desktop
    share/icons/hicolor/scalable/apps/tankload.svg
    share/man/man1/tankload.1.gz
    share/doc/tankload/file-format.md)
  if(NOT EXISTS "${PREFIX}/${file}")
    fault("${file} missing")
  endif()
endforeach()

# The pkg-config file names the prefix the tree was installed to.
if(EXISTS "${PREFIX}/${LIBDIR}/pkgconfig/tankload.pc")
  file(STRINGS "${PREFIX}/${LIBDIR}/pkgconfig/tankload.pc" prefix_line REGEX "^prefix=")
  if(NOT prefix_line STREQUAL "prefix=${PREFIX}")
    fault("tankload.pc: \"${prefix_line}\" instead of prefix=${PREFIX}")
  endif()
endif()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/tankload.desktop"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    fault("desktop-file-validate: ${out}")
  endif()
endif()

# The manual page describes every option that --help lists.
execute_process(COMMAND "${PREFIX}/bin/tankload" --help
  RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err)
file(READ "${SOURCE_DIR}/packaging/tankload.1" page)
string(REPLACE "\\-" "-" page "${page}")
string(REGEX MATCHALL "(^|[ \n])--[a-z][a-z-]*" options "${help}")
list(TRANSFORM options STRIP)
list(REMOVE_DUPLICATES options)
if(NOT options)
  fault("tankload --help lists no option (status ${rc}): ${err}")
endif()
foreach(option ${options})
  string(FIND "${page}" "${option}" at)
  if(at EQUAL -1)
    fault("the manual page does not describe ${option}")
  endif()
endforeach()

if(faults)
  message(FATAL_ERROR "The installed tree in ${PREFIX}:\n${faults}")
endif()
message(STATUS "Installed tree in ${PREFIX}: checked ${PUBLIC_HEADERS}")
