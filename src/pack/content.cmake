# The content pipeline: range downloads, streaming decode and chunk checks
# that bring an install folder to the state of a manifest.
nubrix_library(nubrix_pack_content
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/content_fetch.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_read_ahead.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_group.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_verify.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_match.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_check.cc
    ${CMAKE_CURRENT_LIST_DIR}/ordered_work.cc
    ${CMAKE_CURRENT_LIST_DIR}/chunk_seed.cc
    ${CMAKE_CURRENT_LIST_DIR}/staged_pipeline.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_pipeline.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_downloader.cc
  HEADERS
    ${CMAKE_CURRENT_LIST_DIR}/content_file.h
    ${CMAKE_CURRENT_LIST_DIR}/content_folders.h
    ${CMAKE_CURRENT_LIST_DIR}/content_progress.h
    ${CMAKE_CURRENT_LIST_DIR}/content_sha256.h
  DEPS nubrix_pack_format nubrix_platform_fs nubrix_net nubrix_log nubrix_tools OpenSSL::Crypto PkgConfig::ZSTD Threads::Threads)
