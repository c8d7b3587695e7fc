nubrix_test(pack_format_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/record_stream_test.cc
  DEPS nubrix_pack_format)
