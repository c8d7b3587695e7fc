# Small helpers shared by every folder's CMakeLists.txt.

option(NUBRIX_WERROR "Treat compiler warnings as errors" OFF)
# Precompiled headers (GCC only): ccache caches the files that use them only
# with GCC's -fpch-preprocess, given to those files alone so that every
# other file keeps the command line (and the cache entries) it had.
option(NUBRIX_PCH "Precompile the heaviest headers (JSON, GoogleTest, Asio/Beast)" OFF)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(NUBRIX_PCH OFF)
endif()

# Full debug information is most of what a RelWithDebInfo compile writes and
# most of what its links read. Line tables alone (-g1) still give a debugger
# and a crash report file and line; CI builds with them (scripts/build.sh,
# NUBRIX_DEBUG_LINES=ON), developers' folders keep full information.
option(NUBRIX_DEBUG_LINES "Debug information: line tables only (-g1)" OFF)
if(NUBRIX_DEBUG_LINES)
  # After the build type's -g on every command line, so it wins.
  add_compile_options(-g1)
endif()

# A sanitized build of everything, the agent and the tests alike (for
# scripts/sanitize.sh, and for soaks against a sanitized agent): "address",
# "thread", "undefined" or a comma list such as "address,undefined".
set(NUBRIX_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize=); empty for none")
if(NUBRIX_SANITIZE)
  add_compile_options(-fsanitize=${NUBRIX_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${NUBRIX_SANITIZE})
endif()

# GNU ld spends most of a program's link reading debug information on one
# thread; LLVM's linker does the same link in a third of the CPU time.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  find_program(NUBRIX_LLD ld.lld)
  set(default "")
  if(NUBRIX_LLD)
    set(default lld)
  endif()
  set(NUBRIX_LINKER "${default}" CACHE STRING "Linker for -fuse-ld= (empty: the compiler's default)")
  if(NUBRIX_LINKER)
    add_link_options(-fuse-ld=${NUBRIX_LINKER})
  endif()
endif()

# The warning set of the project's own code. Tests build with -Wall alone
# unless NUBRIX_TEST_WEXTRA is on. Both options are off for a plain
# configure and on in scripts/build.sh, which CI builds through.
option(NUBRIX_TEST_WEXTRA "Build the tests with -Wextra too" OFF)
set(NUBRIX_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set(NUBRIX_TEST_WARNINGS -Wall -Wno-unused-parameter)
if(NUBRIX_TEST_WEXTRA)
  set(NUBRIX_TEST_WARNINGS ${NUBRIX_WARNINGS})
endif()
if(NUBRIX_WERROR)
  list(APPEND NUBRIX_WARNINGS -Werror)
  list(APPEND NUBRIX_TEST_WARNINGS -Werror)
endif()

# The JSON library and the standard headers most files use, precompiled once
# and shared by every library that links the JSON library.
set(NUBRIX_PCH_COMMON <chrono> <filesystem> <functional> <map> <memory> <mutex> <string> <thread> <vector>)
set(NUBRIX_PCH_JSON <nlohmann/json.hpp> ${NUBRIX_PCH_COMMON})
# GoogleTest and the JSON library for the test programs.
set(NUBRIX_PCH_TEST <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> ${NUBRIX_PCH_COMMON})

set(NUBRIX_PCH_FLAGS $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
# Qt compiles position-independent code, which the shared headers are not:
# targets that use Qt (directly or through the user interface library)
# compile without them.
set(NUBRIX_PCH_SKIP "Qt6?::|nubrix_gui")

# _nubrix_pch_carrier(<name> HEADERS ... LINKS ... WARNINGS ...)
# A target that only carries a precompiled header for others to reuse
# (REUSE_FROM needs the same compile flags, so the carrier uses its users'
# warning set).
function(_nubrix_pch_carrier name)
  if(TARGET ${name})
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "HEADERS;LINKS;WARNINGS" ${ARGN})
  set(src ${CMAKE_BINARY_DIR}/pch/${name}.cc)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Carries the precompiled header of ${name}.\n")
  endif()
  add_library(${name} OBJECT ${src})
  target_compile_options(${name} PRIVATE ${ARG_WARNINGS} ${NUBRIX_PCH_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# nubrix_use_pch(<target> JSON|TEST): the shared precompiled header.
function(nubrix_use_pch target kind)
  if(NOT NUBRIX_PCH)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${NUBRIX_PCH_FLAGS})
  if(kind STREQUAL "JSON")
    _nubrix_pch_carrier(nubrix_pch_json HEADERS ${NUBRIX_PCH_JSON} LINKS nlohmann_json::nlohmann_json
                        WARNINGS ${NUBRIX_WARNINGS})
    target_precompile_headers(${target} REUSE_FROM nubrix_pch_json)
  else()
    _nubrix_pch_carrier(nubrix_pch_test HEADERS ${NUBRIX_PCH_TEST}
                        LINKS GTest::gtest GTest::gmock nlohmann_json::nlohmann_json
                        WARNINGS ${NUBRIX_TEST_WARNINGS})
    target_precompile_headers(${target} REUSE_FROM nubrix_pch_test)
  endif()
endfunction()

# nubrix_library(<name> [OBJECT] SOURCES ... [DEPS ...] [PCH ...])
# A static library (OBJECT: an object library, its objects linked straight
# into each target that links it), one per folder: its files are the folder's
# files. DEPS are linked PUBLIC so users inherit them, and they are all the
# library's files may include (scripts/check-layers.sh). A library that
# links the JSON library shares its precompiled header; PCH gives a library
# a precompiled header of its own instead (for headers only it may use, such
# as Beast).
function(nubrix_library name)
  cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;DEPS;PCH" ${ARGN})
  set(type STATIC)
  if(ARG_OBJECT)
    set(type OBJECT)
  endif()
  add_library(${name} ${type} ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${NUBRIX_WARNINGS})
  if(ARG_PCH AND NUBRIX_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
    target_compile_options(${name} PRIVATE ${NUBRIX_PCH_FLAGS})
  elseif("nlohmann_json::nlohmann_json" IN_LIST ARG_DEPS AND NOT "${ARG_DEPS}" MATCHES "${NUBRIX_PCH_SKIP}")
    nubrix_use_pch(${name} JSON)
  endif()
endfunction()

# nubrix_program(<name> SOURCES ... [DEPS ...])
# An executable of the project (not a test) with the project's warnings.
function(nubrix_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${NUBRIX_WARNINGS})
endfunction()

# nubrix_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest binary registered with CTest test by test.
function(nubrix_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${NUBRIX_TEST_WARNINGS})
  if(NOT "${ARG_DEPS}" MATCHES "${NUBRIX_PCH_SKIP}")
    nubrix_use_pch(${name} TEST)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "NUBRIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};NUBRIX_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Cross-built tests cannot be listed at build time; each program is one
    # test, run by scripts/wine-test.sh.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# _nubrix_static_closure(<target> <out>): the project's static libraries
# <target> links, directly or through their public links.
function(_nubrix_static_closure target out)
  set(found "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(l IN LISTS links)
      if(l MATCHES "^nubrix_" AND TARGET ${l} AND NOT l IN_LIST found)
        get_target_property(type ${l} TYPE)
        if(type STREQUAL "STATIC_LIBRARY")
          list(APPEND found ${l})
          list(APPEND todo ${l})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# nubrix_gui_host(<target>): a program that loads the interface module
# (src/gui). The module leaves the project's libraries to its host, so that
# both share one logger, bus and settings: the host exports its symbols and
# carries every object of the libraries the interface links, whether the
# host itself uses them or not. Builds the module with the host.
function(nubrix_gui_host target)
  if(NOT TARGET nubrix_gui_module)
    return()
  endif()
  _nubrix_static_closure(nubrix_gui libs)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  # Once, ahead of everything: the link line repeats static libraries, and
  # every repetition taken whole would define its symbols again.
  set(files "")
  foreach(l IN LISTS libs)
    list(APPEND files "$<TARGET_FILE:${l}>")
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--whole-archive,$<JOIN:${files},,>,--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${libs})
  add_dependencies(${target} nubrix_gui_module)
endfunction()
