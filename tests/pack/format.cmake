nubrix_test(pack_format_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/record_stream_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/manifest_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/manifest_validate_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/path_safety_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/progress_test.cc
  DEPS nubrix_pack_format)

if(TARGET nubrix-pack)
  nubrix_test(pack_tool_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_tool_test.cc
    DEPS nubrix_pack_format OpenSSL::Crypto nlohmann_json::nlohmann_json PkgConfig::ZSTD)
  target_compile_definitions(pack_tool_test PRIVATE NUBRIX_PACK_BIN="$<TARGET_FILE:nubrix-pack>")
  add_dependencies(pack_tool_test nubrix-pack)
endif()

