# The package formats shared by the agent and the publisher tool: the typed
# record stream, build manifests, path safety and progress aggregation.
if(WIN32)
  set(NUBRIX_PACK_OS win)
else()
  set(NUBRIX_PACK_OS linux)
endif()
nubrix_library(nubrix_pack_format
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/record_stream_writer.cc
    ${CMAKE_CURRENT_LIST_DIR}/record_stream_reader.cc
    ${CMAKE_CURRENT_LIST_DIR}/manifest.cc
    ${CMAKE_CURRENT_LIST_DIR}/manifest_zstd.cc
    ${CMAKE_CURRENT_LIST_DIR}/manifest_file_${NUBRIX_PACK_OS}.cc
    ${CMAKE_CURRENT_LIST_DIR}/manifest_validate.cc
    ${CMAKE_CURRENT_LIST_DIR}/path_safety.cc
    ${CMAKE_CURRENT_LIST_DIR}/path_safety_${NUBRIX_PACK_OS}.cc
    ${CMAKE_CURRENT_LIST_DIR}/progress.cc
  # Headers without a source of their own name, named here so that the
  # folder's other libraries growing does not move them.
  HEADERS
    ${CMAKE_CURRENT_LIST_DIR}/record_stream.h
    ${CMAKE_CURRENT_LIST_DIR}/record_stream_wire.h
    ${CMAKE_CURRENT_LIST_DIR}/manifest_schema.h
    ${CMAKE_CURRENT_LIST_DIR}/compressed_record.h
  DEPS nubrix_base nubrix_log PkgConfig::ZSTD Threads::Threads)

