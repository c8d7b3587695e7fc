nubrix_test(pack_content_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/chunk_seed_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_pipeline_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/content_units_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/ordered_work_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/staged_pipeline_test.cc
  DEPS nubrix_pack_content
  TIMEOUT 300)
