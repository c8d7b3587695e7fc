if(TARGET nubrix_pack_patch_format)
  nubrix_test(pack_patch_format_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/bsdiff_test.cc
      ${CMAKE_CURRENT_LIST_DIR}/patch_manifest_test.cc
    DEPS nubrix_pack_patch_format OpenSSL::Crypto nubrix_tools)
endif()
if(TARGET nubrix_pack_patch)
  nubrix_test(pack_patch_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/patch_applier_test.cc
    DEPS nubrix_pack_patch
    TIMEOUT 300)
endif()
