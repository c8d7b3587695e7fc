if(TARGET nubrix_pack_patch_format)
  nubrix_test(pack_patch_format_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/bsdiff_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/patch_manifest_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/host_program_linux.cc
    DEPS nubrix_pack_patch_format OpenSSL::Crypto nubrix_tools PkgConfig::ZSTD)
endif()
if(TARGET nubrix_pack_patch)
  nubrix_test(pack_patch_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/patch_applier_test.cc
    DEPS nubrix_pack_patch
    TIMEOUT 300)
endif()
if(TARGET nubrix-pack AND TARGET nubrix_pack_patch_format)
  nubrix_test(pack_patch_tool_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_patch_tool_test.cc ${CMAKE_CURRENT_LIST_DIR}/host_program_linux.cc
    DEPS nubrix_pack_patch_format OpenSSL::Crypto nubrix_tools
    TIMEOUT 300)
  target_compile_definitions(pack_patch_tool_test PRIVATE NUBRIX_PACK_BIN="$<TARGET_FILE:nubrix-pack>")
  add_dependencies(pack_patch_tool_test nubrix-pack)
endif()

# Against steps made by nubrix-pack and the reference service; needs the
# publisher tool, the service and the patch driver from bench/pack.
if(NUBRIX_BUILD_BENCH AND TARGET nubrix-patch-bench)
  add_test(NAME pack_patch_integration COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/patch_integration.sh)
  set_tests_properties(pack_patch_integration PROPERTIES
    TIMEOUT 900 LABELS integration ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()
