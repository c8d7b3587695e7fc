# The Windows cross build (mingw-w64, cmake/toolchain-mingw-*.cmake): the
# third-party libraries under the Linux target names (cmake/WinDeps.cmake)
# and what every Windows program of the tree shares.
include(${CMAKE_CURRENT_LIST_DIR}/WinDeps.cmake)

# The interface on Windows is native Win32 code (src/gui/gui_win.cmake), no
# toolkit.
set(NUBRIX_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(NUBRIX_BUILD_FUZZ OFF CACHE BOOL "" FORCE)

# Unity builds: each target's files are compiled in batches, one compiler run
# per batch, so windows.h, Asio/Beast, the JSON library and GoogleTest are
# parsed, and the templates the files share instantiated and optimised, once
# per batch instead of once per file. This is most of what a cold cross
# build costs, twice over (two triples). The Linux build keeps one file per
# run, so a clash only a batch sees (two file-local helpers of one name, a
# windows.h macro reaching the next file) shows first in the cross builds of
# scripts/wine-test.sh, which CI runs. -DCMAKE_UNITY_BUILD=OFF turns it off.
set(CMAKE_UNITY_BUILD ON CACHE BOOL "Compile each target's files in batches")
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16 CACHE STRING "Files per batch of a unity build")

enable_language(RC)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
# Asio's reactor instead of completion ports: a connection is dialled on a
# private context and then handed to the one it lives on, and a socket bound
# to a completion port cannot move (Wine, and Windows before 8.1, refuse
# release() outright).
add_compile_definitions(BOOST_ASIO_DISABLE_IOCP)
# The system's texts for network errors in UTF-8, like every other text the
# agent logs and sends; left alone, Boost writes them in the ANSI code page,
# which on a localised Windows is neither ASCII nor UTF-8.
add_compile_definitions(BOOST_SYSTEM_USE_UTF8)
# Semaphores on Win32 semaphores (winpthreads' sem_t). GCC 12's own ones
# wait through a shared pool that can miss a wake-up on systems without a
# futex, and every std::stop_callback waits on one when it is destroyed while
# another thread runs it: a thread blocked on a queue with a stop token could
# then never end, and its owner's join hung (most often at shutdown).
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
# Win32 casts between function pointer types (GetProcAddress) on purpose.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-cast-function-type>)

# One self-contained program each: nothing but system DLLs to ship beside it.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static -static-libgcc -static-libstdc++")
# A release build ships without symbols (the download stays small).
string(APPEND CMAKE_EXE_LINKER_FLAGS_RELEASE " -s")
# The 32-bit programs may use the whole 4 GB a 64-bit Windows gives them
# instead of 2 GB (a large game's patch step, many downloads at once).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--large-address-aware")
endif()

# OpenSSL's random numbers come from the system's generator.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES bcrypt)

# Authenticode signatures (osslsigncode): with the certificate and key the
# build is configured with, or, when none is, with a test certificate the
# build makes in its folder (signing/). Programs signed with the test
# certificate verify against it (scripts/wine-test.sh does), not against
# Windows' roots.
set(NUBRIX_SIGN_CERT "" CACHE FILEPATH "PEM certificate (signer first, then its chain) that signs the Windows programs")
set(NUBRIX_SIGN_KEY "" CACHE FILEPATH "The signing certificate's PEM private key")
set(NUBRIX_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures (none: no time stamp)")
find_program(NUBRIX_OSSLSIGNCODE osslsigncode)
if(NUBRIX_SIGN_CERT AND NOT NUBRIX_SIGN_KEY)
  message(FATAL_ERROR "NUBRIX_SIGN_CERT needs NUBRIX_SIGN_KEY")
endif()
# The configured signer is the one updates must be signed by too
# (src/updater/code_signature.h): the SHA-256 of its certificate.
set(NUBRIX_CODE_SIGNER "")
if(NUBRIX_SIGN_CERT)
  set(_sign_cert ${NUBRIX_SIGN_CERT})
  set(_sign_key ${NUBRIX_SIGN_KEY})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/signing)
  execute_process(COMMAND openssl x509 -in ${NUBRIX_SIGN_CERT} -outform DER -out ${CMAKE_BINARY_DIR}/signing/signer.der
                  RESULT_VARIABLE _sign_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT _sign_rc EQUAL 0)
    message(FATAL_ERROR "NUBRIX_SIGN_CERT: no PEM certificate in ${NUBRIX_SIGN_CERT}")
  endif()
  file(SHA256 ${CMAKE_BINARY_DIR}/signing/signer.der NUBRIX_CODE_SIGNER)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NUBRIX_SIGN_CERT})
else()
  set(_sign_cert ${CMAKE_BINARY_DIR}/signing/test-signer.pem)
  set(_sign_key ${CMAKE_BINARY_DIR}/signing/test-signer-key.pem)
  if(NUBRIX_OSSLSIGNCODE AND NOT EXISTS ${_sign_cert})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/signing)
    execute_process(
      COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Nubrix test code signing"
              -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning"
              -keyout ${_sign_key} -out ${_sign_cert}
      RESULT_VARIABLE _sign_rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _sign_rc EQUAL 0)
      message(FATAL_ERROR "could not make the test signing certificate (openssl req: ${_sign_rc})")
    endif()
  endif()
endif()
# What the set-up program's build (scripts/build-installer.sh) signs with.
set(NUBRIX_SIGN_CERT_IN_USE ${_sign_cert} CACHE INTERNAL "")
set(NUBRIX_SIGN_KEY_IN_USE ${_sign_key} CACHE INTERNAL "")
if(NOT NUBRIX_OSSLSIGNCODE)
  message(STATUS "osslsigncode not found: the Windows programs are not signed")
endif()

# nubrix_sign_program(<target>): signs the target's file after every link.
function(nubrix_sign_program target)
  if(NOT NUBRIX_OSSLSIGNCODE)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/sign-pe.sh ${NUBRIX_SIGN_CERT_IN_USE} ${NUBRIX_SIGN_KEY_IN_USE}
            $<TARGET_FILE:${target}> ${NUBRIX_SIGN_TIMESTAMP_URL}
    VERBATIM)
endfunction()

# nubrix_windows_program(<target> [GUI]): the version resource, the
# application manifest (cmake/app.manifest.in), for the agent the icon, and
# the signature; GUI programs get no console window.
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
  set(NUBRIX_RC_MANIFEST ${CMAKE_BINARY_DIR}/generated/rc/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/app.manifest.in ${NUBRIX_RC_MANIFEST} @ONLY)
  set(rc ${CMAKE_BINARY_DIR}/generated/rc/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the manifest itself; the build does not see that include.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${NUBRIX_RC_MANIFEST})
  if(ARG_GUI)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  nubrix_sign_program(${target})
endfunction()

# Every *_win.cc that no library of this build compiles yet (a Windows twin
# written ahead of its use), compiled on its own so that none rots unseen.
# Files that use the Qt toolkit, themselves or through a project header they
# include, are left out: the Windows agent has no toolkit.
function(nubrix_compile_unlinked_win_sources)
  file(GLOB_RECURSE unlinked CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*_win.cc ${CMAKE_SOURCE_DIR}/tools/*_win.cc)
  _nubrix_collect_targets(${CMAKE_SOURCE_DIR} targets)  # cmake/LayerMap.cmake
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
      list(REMOVE_ITEM unlinked ${source})
    endforeach()
  endforeach()
  foreach(f IN LISTS unlinked)
    file(STRINGS ${f} uses_qt REGEX "^#include <Q")
    file(STRINGS ${f} project_headers REGEX "^#include \"[a-z_]+/[a-z_0-9]+\\.h\"")
    foreach(line IN LISTS project_headers)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      if(EXISTS ${CMAKE_SOURCE_DIR}/src/${header})
        file(STRINGS ${CMAKE_SOURCE_DIR}/src/${header} header_qt REGEX "^#include <Q")
        list(APPEND uses_qt ${header_qt})
      endif()
    endforeach()
    if(uses_qt)
      list(REMOVE_ITEM unlinked ${f})
    endif()
  endforeach()
  if(unlinked)
    add_library(nubrix_win_objects OBJECT ${unlinked})
    target_compile_options(nubrix_win_objects PRIVATE ${NUBRIX_WARNINGS})
    target_link_libraries(nubrix_win_objects PRIVATE nubrix_base nlohmann_json::nlohmann_json)
  endif()
endfunction()
