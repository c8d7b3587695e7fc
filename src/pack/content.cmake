# The content pipeline: range downloads, streaming decode and chunk checks
# that bring an install folder to the state of a manifest.
if(WIN32)
  set(NUBRIX_CONTENT_PLATFORM ${CMAKE_CURRENT_LIST_DIR}/content_file_win.cc)
else()
  set(NUBRIX_CONTENT_PLATFORM ${CMAKE_CURRENT_LIST_DIR}/content_file_linux.cc)
endif()
nubrix_library(nubrix_pack_content
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/content_fetch.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_read_ahead.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_group.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_verify.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_pipeline.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_downloader.cc
    ${NUBRIX_CONTENT_PLATFORM}
  DEPS nubrix_pack_format nubrix_log nubrix_tools OpenSSL::Crypto PkgConfig::ZSTD Threads::Threads)
