# Registry of the current user and the setting storage on top of it.
# Linux keeps the hive in SQLite; Windows uses the real registry.
if(WIN32)
  # The UTF-16 and system-error helpers of every Win32 call live with the
  # lowest library that makes such calls.
  set(NUBRIX_REGISTRY_PLATFORM_SOURCES registry_win.cc registry_md5_win.cc wide_win.cc)
  set(NUBRIX_REGISTRY_PLATFORM_DEPS advapi32 bcrypt)
else()
  set(NUBRIX_REGISTRY_PLATFORM_SOURCES registry_linux.cc registry_md5_linux.cc)
  set(NUBRIX_REGISTRY_PLATFORM_DEPS SQLite::SQLite3 OpenSSL::Crypto)
endif()
nubrix_library(nubrix_registry
  SOURCES registry_common.cc ${NUBRIX_REGISTRY_PLATFORM_SOURCES} setting_storage.cc
  HEADERS wide_win.h
  DEPS nubrix_base nubrix_log ${NUBRIX_REGISTRY_PLATFORM_DEPS})
