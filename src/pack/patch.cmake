# Patch steps: the BSDIFF40 reader and the patch manifest (shared with the
# publisher tool), and the applier that updates an install folder.
if(NOT TARGET BZip2::BZip2)
  find_package(BZip2 REQUIRED)
endif()
nubrix_library(nubrix_pack_patch_format
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bsdiff_apply.cc
    ${CMAKE_CURRENT_LIST_DIR}/bzip2_stream.cc
    ${CMAKE_CURRENT_LIST_DIR}/patch_manifest.cc
  HEADERS ${CMAKE_CURRENT_LIST_DIR}/bsdiff.h ${CMAKE_CURRENT_LIST_DIR}/patch_manifest_schema.h
  DEPS nubrix_pack_format BZip2::BZip2 nlohmann_json::nlohmann_json Threads::Threads)

if(TARGET nubrix_pack_content)
  nubrix_library(nubrix_pack_patch
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/patch_finder.cc
      ${CMAKE_CURRENT_LIST_DIR}/patch_fs_common.cc
      ${CMAKE_CURRENT_LIST_DIR}/patch_fs_${NUBRIX_PACK_OS}.cc
      ${CMAKE_CURRENT_LIST_DIR}/patch_file.cc
      ${CMAKE_CURRENT_LIST_DIR}/patch_apply_files.cc
      ${CMAKE_CURRENT_LIST_DIR}/patch_applier.cc
      ${CMAKE_CURRENT_LIST_DIR}/patch_driver.cc
    DEPS nubrix_pack_patch_format nubrix_pack_content nubrix_platform_fs)
endif()
