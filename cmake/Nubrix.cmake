# Small helpers shared by every folder's CMakeLists.txt.

option(NUBRIX_WERROR "Treat compiler warnings as errors (CI sets this)" OFF)
# Precompiled headers need GCC here: ccache caches them with GCC's
# -fpch-preprocess (set up in the top CMakeLists.txt).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_nubrix_pch_default ON)
else()
  set(_nubrix_pch_default OFF)
endif()
option(NUBRIX_PCH "Precompile the heaviest headers (JSON, GoogleTest, Asio/Beast)" ${_nubrix_pch_default})

# One warning set for the project's own code, libraries and tests alike.
set(NUBRIX_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(NUBRIX_WERROR)
  list(APPEND NUBRIX_WARNINGS -Werror)
endif()

# The JSON library and the standard headers most files use, precompiled once
# and shared by every library that links the JSON library.
set(NUBRIX_PCH_COMMON <chrono> <filesystem> <functional> <map> <memory> <mutex> <string> <thread> <vector>)
set(NUBRIX_PCH_JSON <nlohmann/json.hpp> ${NUBRIX_PCH_COMMON})
# GoogleTest and the JSON library for the test programs.
set(NUBRIX_PCH_TEST <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> ${NUBRIX_PCH_COMMON})

# A target that only carries a precompiled header for others to reuse
# (REUSE_FROM needs the same compile flags, so the carrier uses the
# project's warning set).
# _nubrix_pch_carrier(<name> HEADERS ... LINKS ...)
function(_nubrix_pch_carrier name)
  if(TARGET ${name})
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "HEADERS;LINKS" ${ARGN})
  set(src ${CMAKE_BINARY_DIR}/pch/${name}.cc)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Carries the precompiled header of ${name}.\n")
  endif()
  add_library(${name} OBJECT ${src})
  target_compile_options(${name} PRIVATE ${NUBRIX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# nubrix_use_pch(<target> JSON|TEST): the shared precompiled header.
function(nubrix_use_pch target kind)
  if(NOT NUBRIX_PCH)
    return()
  endif()
  if(kind STREQUAL "JSON")
    _nubrix_pch_carrier(nubrix_pch_json HEADERS ${NUBRIX_PCH_JSON} LINKS nlohmann_json::nlohmann_json)
    target_precompile_headers(${target} REUSE_FROM nubrix_pch_json)
  else()
    _nubrix_pch_carrier(nubrix_pch_test HEADERS ${NUBRIX_PCH_TEST}
                        LINKS GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
    target_precompile_headers(${target} REUSE_FROM nubrix_pch_test)
  endif()
endfunction()

# nubrix_library(<name> SOURCES ... [HEADERS ...] [DEPS ...] [PCH ...])
# A static library; DEPS are linked PUBLIC so users inherit them, and they are
# all the library's files may include (scripts/check-layers.sh). A header
# belongs to the library that compiles its .cc; HEADERS names the header-only
# ones in folders that hold several libraries. A library that links the JSON
# library shares its precompiled header; PCH gives a library a precompiled
# header of its own instead (for headers only it may use, such as Beast).
function(nubrix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_HEADERS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${NUBRIX_WARNINGS})
  if(ARG_PCH AND NUBRIX_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  elseif("nlohmann_json::nlohmann_json" IN_LIST ARG_DEPS)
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
  target_compile_options(${name} PRIVATE ${NUBRIX_WARNINGS})
  nubrix_use_pch(${name} TEST)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "NUBRIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};NUBRIX_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
