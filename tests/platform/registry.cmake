nubrix_test(registry_test
  SOURCES registry_test.cc registry_setting_storage_test.cc registry_test_env.cc
  DEPS nubrix_platform_registry)
