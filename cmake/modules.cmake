# The clang builds (scripts/test.sh's checked builds) compile every library
# and test program with a precompiled header of the standard library
# headers most files include (and GoogleTest for the tests): their parsing
# was a fifth of each file's compile there. GCC builds go without: GCC's
# precompiled header, ten times the size, saved little, and the shipped
# build keeps compiling each file from its own includes.
set(KS_PCH_HEADERS <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string>
  <string_view> <utility> <vector>)
function(ks_precompile target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_precompile_headers(${target} PRIVATE ${KS_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

# One static library per source folder, so that a layer links only what it
# stands on and a half-finished folder never breaks the build of another.
#
#   ks_module(<name> [RECURSE] [DIR <dir>] [EXCLUDE <file>...]
#             [EXCLUDE_DIRS <subdir>...] [DEPS <target>...] [EXTRA <file>...])
#
# creates target ks_<name> from every .cpp in src/<dir> (default: <name>);
# RECURSE takes the sub-folders too (the command groups of cli/), except
# those named by EXCLUDE_DIRS, which are libraries of their own. EXTRA adds
# sources generated at build time (the docs tree, the rulebook table).
function(ks_module name)
  cmake_parse_arguments(M "RECURSE" "DIR" "EXCLUDE;EXCLUDE_DIRS;DEPS;EXTRA" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${name})
  endif()
  if(M_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${M_DIR}/*.cpp)
    foreach(d ${M_EXCLUDE_DIRS})
      list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${M_DIR}/${d}/")
    endforeach()
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${M_DIR}/*.cpp)
  endif()
  foreach(ex ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/src/${M_DIR}/${ex})
  endforeach()
  list(APPEND srcs ${M_EXTRA})
  if(NOT srcs)
    # An empty folder still gives a target, so dependants link cleanly.
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}_stub.cpp)
    file(WRITE ${stub} "namespace ks { int ${name}_module_stub = 0; }\n")
    set(srcs ${stub})
  endif()
  add_library(ks_${name} STATIC ${srcs})
  target_include_directories(ks_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(ks_${name} PUBLIC ${M_DEPS})
  ks_precompile(ks_${name})
endfunction()

# ks_test(<name> [DIR <dir>] [DEPS <target>...] [FILTER <gtest filter>])
# builds test_<name> from every .cpp in tests/<dir> and registers its cases.
# With FILTER, only the cases it names are registered, and only the files
# that define tests of its suites (the part of each pattern before the dot)
# are compiled, with those that define no test at all (shared helpers).
function(ks_test name)
  cmake_parse_arguments(T "" "DIR;FILTER" "DEPS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${name})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${T_DIR}/*.cpp)
  if(T_FILTER)
    string(REPLACE ":" ";" patterns "${T_FILTER}")
    set(suites)
    foreach(p ${patterns})
      string(REGEX REPLACE "\\..*$" "" suite "${p}")
      list(APPEND suites "${suite}")
    endforeach()
    list(JOIN suites "|" suites)
    set(kept)
    foreach(src ${srcs})
      file(STRINGS ${src} defines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      file(STRINGS ${src} ours REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\((${suites}),")
      if(NOT defines OR ours)
        list(APPEND kept ${src})
      endif()
    endforeach()
    set(srcs ${kept})
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} ks_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # The test programs' own code only drives the code under test, which is
  # built as the build type says; optimising it past -O1 doubled its compile
  # time and changed nothing the tests check.
  target_compile_options(test_${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  ks_precompile(test_${name} <gtest/gtest.h>)
  # Only the end-to-end tests need the built program; naming it elsewhere
  # would make every test binary wait for the whole program to build.
  set(env "KS_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(name STREQUAL "e2e")
    set(env "KS_BIN=$<TARGET_FILE:ks>;${env}")
  endif()
  set(filter)
  if(T_FILTER)
    set(filter TEST_FILTER "${T_FILTER}")
  endif()
  gtest_discover_tests(test_${name} ${filter}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT "${env}"
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
endfunction()

# ks_lean_link(<target>) links a program the way the shipped `ks` is linked:
# the C++ runtime and libm from their static archives, packed relocations,
# no symbol table in a Release build.
# The start-up baseline uses it too, so both are measured linked alike.
# Sanitizer builds keep the shared runtimes the sanitizers expect.
function(ks_lean_link target)
  if(KS_SANITIZE OR KS_TSAN)
    return()
  endif()
  # The C++ runtime: binding its symbols at every start cost more than the
  # program's own work for short commands.
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  # The shipped build (Release, scripts/build.sh) carries no symbol table:
  # `ks mcp install` copies the executable into every install folder. So
  # does the normal test build (scripts/test.sh), which is a Release build;
  # a RelWithDebInfo or Debug build keeps its symbols.
  target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
  # Position-independent data tables (catalogues, the built-in docs) need
  # tens of thousands of relative relocations at start; packed, they cost
  # little to apply.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KS_HAVE_RELR)
  if(KS_HAVE_RELR)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  # Of the maths library the program calls only the rounding-mode pair the
  # C++ runtime's number parsing uses. Taken from the static archive (named
  # up front, as the runtime comes last on the link line), they leave the
  # shared one out of every run, and each of the thousands of symbols
  # libcurl's libraries bind on the first request is looked up in one
  # library fewer.
  find_library(KS_LIBM_STATIC NAMES libm.a)
  if(KS_LIBM_STATIC)
    target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-u,fegetround -Wl,-u,fesetround)
    target_link_libraries(${target} PRIVATE ${KS_LIBM_STATIC})
  endif()
endfunction()
