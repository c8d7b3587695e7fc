nubrix_test(pack_format_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/record_stream_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/manifest_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/manifest_validate_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/path_safety_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/progress_test.cc
  DEPS nubrix_pack_format)
