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

# nubrix_windows_program(<target> [GUI]): the version resource, the
# application manifest (cmake/app.manifest.in) and, for the agent, the icon;
# GUI programs get no console window.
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
