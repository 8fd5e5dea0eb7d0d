# Common settings for every target of the project: warnings per target, optional
# -Werror and sanitizers, never edits of CMAKE_CXX_FLAGS.

include(GNUInstallDirs)

function(tankload_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  # GCC 12 reports overlaps that cannot happen in inlined std::string concatenation at -O3
  # (a known false -Wrestrict, fixed in GCC 13); other compilers and versions keep it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TANKLOAD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(TANKLOAD_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                           -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# tankload_library(name [DEPS ...] [PUBLIC_HEADERS ...]): a module library whose sources
# are the .cpp files of its folder; headers are included as "module/Header.h".
#
# With TANKLOAD_SHARED_LIBS the library is libtankload-<name>.so.<soversion>, installed
# with the headers that PUBLIC_HEADERS names (under include/tankload/<name>/; every other
# header of the folder stays private) and exported as tankload::<name>. DEPS are the
# modules it calls and the outside libraries it is built with. Inside the build tree
# all of them reach whoever links the library (the tests use the outside libraries'
# headers too); the installed library names only the modules, since public headers use
# no outside library's headers (tests/install checks each one on its own).
function(tankload_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_HEADERS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(TANKLOAD_SHARED_LIBS)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  add_library(tankload::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME tankload-${name}
    EXPORT_NAME ${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${TANKLOAD_SOVERSION}
    # The modules beside it in the same lib folder, wherever the tree is installed.
    INSTALL_RPATH "$ORIGIN")
  target_include_directories(${name} PUBLIC
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tankload>")
  target_compile_features(${name} PUBLIC cxx_std_20)
  foreach(dep ${ARG_DEPS})
    set(project_target FALSE)
    if(TARGET ${dep})
      get_target_property(imported ${dep} IMPORTED)
      if(NOT imported)
        set(project_target TRUE)
      endif()
    endif()
    if(project_target)
      target_link_libraries(${name} PUBLIC ${dep})
    else()
      target_link_libraries(${name} PUBLIC "$<BUILD_INTERFACE:${dep}>")
    endif()
  endforeach()
  tankload_settings(${name})

  foreach(header ${ARG_PUBLIC_HEADERS})
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
      message(FATAL_ERROR "${name}: public header ${header} does not exist")
    endif()
    set_property(GLOBAL APPEND PROPERTY TANKLOAD_PUBLIC_HEADERS "${name}/${header}")
  endforeach()
  if(TANKLOAD_SHARED_LIBS)
    install(TARGETS ${name} EXPORT tankloadTargets
      LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
    install(FILES ${ARG_PUBLIC_HEADERS}
      DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tankload/${name}")
  endif()
endfunction()

# tankload_test(name [DEPS ...]): one GoogleTest program built from the .cpp files of
# the calling folder (tests/<module>/) and linked with the shared test support
# (tests/support/), registered with CTest.
function(tankload_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} test_support
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    TANKLOAD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TANKLOAD_SHARED_FIXTURES="${PROJECT_SOURCE_DIR}/../shared/fixtures")
  tankload_settings(${name}_tests)
  include(GoogleTest)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
