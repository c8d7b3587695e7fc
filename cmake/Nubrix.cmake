# Small helpers shared by every folder's CMakeLists.txt.

# nubrix_library(<name> SOURCES ... [HEADERS ...] [DEPS ...])
# A static library; DEPS are linked PUBLIC so users inherit them, and they are
# all the library's files may include (scripts/check-layers.sh). A header
# belongs to the library that compiles its .cc; HEADERS names the header-only
# ones in folders that hold several libraries.
function(nubrix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_HEADERS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# nubrix_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest binary registered with CTest test by test.
function(nubrix_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE -Wall -Wno-unused-parameter)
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
