# The third-party libraries of the Windows build, under the target names the
# Linux build gets from find_package/pkg-config, so the libraries' own
# CMakeLists.txt link the same names on both systems:
#   OpenSSL::Crypto OpenSSL::SSL PkgConfig::ZSTD BZip2::BZip2 PkgConfig::CARES
#   PkgConfig::DIVSUFSORT                    static, from scripts/win-deps.sh
#   Boost::headers nlohmann_json::nlohmann_json   Debian's headers, only their folders
# and nubrix_win_deps_googletest(), which adds Debian's GoogleTest sources.
#
# NUBRIX_WIN_DEPS_PREFIX (cache variable or environment variable) names the
# prefix `scripts/win-deps.sh --print-prefix <triple>` prints; when it is not
# set, configuring runs that script for the toolchain's triple (the first time
# it builds the libraries, which takes a while).
include_guard(GLOBAL)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(NUBRIX_WIN_TRIPLE x86_64-w64-mingw32)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  set(NUBRIX_WIN_TRIPLE i686-w64-mingw32)
else()
  message(FATAL_ERROR "Windows dependencies: no mingw-w64 triple for processor \"${CMAKE_SYSTEM_PROCESSOR}\"")
endif()

if(NOT NUBRIX_WIN_DEPS_PREFIX AND DEFINED ENV{NUBRIX_WIN_DEPS_PREFIX})
  set(NUBRIX_WIN_DEPS_PREFIX $ENV{NUBRIX_WIN_DEPS_PREFIX})
endif()
if(NOT NUBRIX_WIN_DEPS_PREFIX)
  get_filename_component(_nubrix_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  message(STATUS "Windows dependencies: scripts/win-deps.sh --print-prefix ${NUBRIX_WIN_TRIPLE}")
  execute_process(
    COMMAND ${_nubrix_root}/scripts/win-deps.sh --print-prefix ${NUBRIX_WIN_TRIPLE}
    OUTPUT_VARIABLE _prefix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _prefix)
    message(FATAL_ERROR "Windows dependencies: scripts/win-deps.sh failed (${_rc})")
  endif()
  set(NUBRIX_WIN_DEPS_PREFIX ${_prefix} CACHE PATH "Prefix of the Windows libraries (scripts/win-deps.sh)")
endif()
if(NOT EXISTS ${NUBRIX_WIN_DEPS_PREFIX}/.nubrix-win-deps-stamp)
  message(FATAL_ERROR "Windows dependencies: ${NUBRIX_WIN_DEPS_PREFIX} is not a complete prefix "
                      "(run scripts/win-deps.sh --print-prefix ${NUBRIX_WIN_TRIPLE})")
endif()
message(STATUS "Windows dependencies: ${NUBRIX_WIN_DEPS_PREFIX}")

function(_nubrix_win_static_lib target file)
  if(TARGET ${target})
    return()
  endif()
  set(path ${NUBRIX_WIN_DEPS_PREFIX}/lib/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "Windows dependencies: ${path} is missing")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${path}
    INTERFACE_INCLUDE_DIRECTORIES ${NUBRIX_WIN_DEPS_PREFIX}/include
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# The system libraries each static library calls into.
_nubrix_win_static_lib(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 user32 advapi32)
_nubrix_win_static_lib(OpenSSL::SSL libssl.a OpenSSL::Crypto)
_nubrix_win_static_lib(PkgConfig::ZSTD libzstd.a)
_nubrix_win_static_lib(BZip2::BZip2 libbz2.a)
_nubrix_win_static_lib(PkgConfig::CARES libcares.a ws2_32 advapi32 iphlpapi)
_nubrix_win_static_lib(PkgConfig::DIVSUFSORT libdivsufsort.a)
# Without it ares.h declares the functions as DLL imports.
set_property(TARGET PkgConfig::CARES APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CARES_STATICLIB)

# Debian's header-only libraries: a folder holding only their links, so the
# host's other headers never leak into the Windows build.
set(_headers ${CMAKE_BINARY_DIR}/win-deps-headers)
file(MAKE_DIRECTORY ${_headers})
foreach(dir boost nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "Windows dependencies: /usr/include/${dir} is missing (scripts/install-deps.sh)")
  endif()
  if(NOT EXISTS ${_headers}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${_headers}/${dir} SYMBOLIC)
  endif()
endforeach()
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
  # Asio's sockets live in these two system libraries on Windows.
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_headers}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_headers}
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_headers}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_headers})
endif()

# GoogleTest built from Debian's sources (package googletest), into this
# build: GTest::gtest, GTest::gtest_main, GTest::gmock.
macro(nubrix_win_deps_googletest)
  if(NOT TARGET GTest::gtest)
    if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
      message(FATAL_ERROR "Windows dependencies: /usr/src/googletest is missing (Debian package googletest)")
    endif()
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
endmacro()
