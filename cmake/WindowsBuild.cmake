# The Windows cross build (mingw-w64, cmake/toolchain-mingw-*.cmake): the
# imported targets the folders link, made from the static libraries that
# scripts/win-deps.sh installs into NUBRIX_WIN_DEPS_PREFIX and from the
# host's header-only libraries, plus what every Windows program shares.

set(NUBRIX_WIN_DEPS_PREFIX "" CACHE PATH
    "Prefix with the static OpenSSL, zstd, bzip2 and c-ares for this triple (scripts/win-deps.sh --print-prefix)")
if(NOT NUBRIX_WIN_DEPS_PREFIX OR NOT EXISTS ${NUBRIX_WIN_DEPS_PREFIX}/include)
  message(FATAL_ERROR "NUBRIX_WIN_DEPS_PREFIX must name the prefix scripts/win-deps.sh built for this triple")
endif()

# The interface on Windows is native Win32 code (src/gui/gui_win.cmake), no
# toolkit.
set(NUBRIX_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(NUBRIX_BUILD_FUZZ OFF CACHE BOOL "" FORCE)

enable_language(RC)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# Win32 casts between function pointer types (GetProcAddress) on purpose.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-cast-function-type>)

# One self-contained program each: nothing but system DLLs to ship beside it.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static -static-libgcc -static-libstdc++")

# Header-only libraries from the host: only their own folders are exposed, so
# no Linux header can shadow a mingw one.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(dir boost nlohmann)
  if(NOT EXISTS ${_host_headers}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${_host_headers}/${dir} SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_host_headers})
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE ${_host_headers})
# Asio's Windows sockets and the error texts it asks the system for.
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

# _nubrix_win_dep(<target> <library file names...> [LIBS system libraries...])
function(_nubrix_win_dep target)
  cmake_parse_arguments(ARG "" "" "NAMES;LIBS;DEFS" ${ARGN})
  find_library(_lib_${target} NAMES ${ARG_NAMES} PATHS ${NUBRIX_WIN_DEPS_PREFIX}/lib ${NUBRIX_WIN_DEPS_PREFIX}/lib64
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _lib_${target})
    message(FATAL_ERROR "${ARG_NAMES} not found in ${NUBRIX_WIN_DEPS_PREFIX}")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${_lib_${target}})
  target_include_directories(${target} SYSTEM INTERFACE ${NUBRIX_WIN_DEPS_PREFIX}/include)
  target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  target_compile_definitions(${target} INTERFACE ${ARG_DEFS})
endfunction()

_nubrix_win_dep(OpenSSL::Crypto NAMES libcrypto.a LIBS ws2_32 crypt32 user32 advapi32 bcrypt)
_nubrix_win_dep(OpenSSL::SSL NAMES libssl.a LIBS OpenSSL::Crypto)
_nubrix_win_dep(PkgConfig::ZSTD NAMES libzstd.a)
_nubrix_win_dep(BZip2::BZip2 NAMES libbz2.a)
_nubrix_win_dep(PkgConfig::DIVSUFSORT NAMES libdivsufsort.a)
_nubrix_win_dep(PkgConfig::CARES NAMES libcares.a libcares_static.a LIBS ws2_32 advapi32 iphlpapi DEFS CARES_STATICLIB)
set(OPENSSL_FOUND TRUE)
set(OPENSSL_VERSION 3)

# nubrix_windows_program(<target> [GUI]): the version resource and, for the
# agent, the icon; GUI programs get no console window.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/base/build_info.h _version_line REGEX "kVersion = \"[0-9.]+\"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" NUBRIX_VERSION "${_version_line}")
string(REPLACE "." "," NUBRIX_VERSION_COMMAS "${NUBRIX_VERSION},0")
function(nubrix_windows_program target)
  cmake_parse_arguments(ARG "GUI" "DESCRIPTION;ICON" "" ${ARGN})
  set(NUBRIX_RC_DESCRIPTION ${ARG_DESCRIPTION})
  set(NUBRIX_RC_NAME ${target})
  if(ARG_ICON)
    set(NUBRIX_RC_ICON "1 ICON \"${ARG_ICON}\"")
  else()
    set(NUBRIX_RC_ICON "")
  endif()
  set(rc ${CMAKE_BINARY_DIR}/generated/rc/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(ARG_GUI)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()
