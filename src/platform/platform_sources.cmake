# Sources of the platform layer (without the registry, see registry.cmake),
# shared by the main build and the Windows cross build.
set(NUBRIX_PLATFORM_COMMON_SOURCES
  ap_window.cc command_line.cc device.cc environment_info.cc mutex.cc shell_common.cc)
set(NUBRIX_PLATFORM_LINUX_SOURCES
  ap_window_linux.cc autorun_linux.cc child_reaper_linux.cc desktop_entry.cc device_linux.cc executable_linux.cc
  foreground_linux.cc process_control_linux.cc relaunch_linux.cc
  locale_linux.cc mmap_linux.cc mutex_linux.cc posix_util_linux.cc screen_saver_linux.cc shared_token_linux.cc
  shell_linux.cc shortcut_linux.cc log_location_linux.cc)
set(NUBRIX_PLATFORM_WIN_SOURCES
  ap_window_win.cc autorun_win.cc device_win.cc executable_win.cc mmap_win.cc
  foreground_win.cc process_control_win.cc relaunch_win.cc
  mutex_win.cc process_wait_win.cc screen_saver_win.cc shared_token_win.cc shell_win.cc shortcut_win.cc wmi_win.cc
  log_location_win.cc)
set(NUBRIX_PLATFORM_WIN_LIBS
  advapi32 bcrypt iphlpapi ole32 oleaut32 shell32 user32 uuid wbemuuid)
