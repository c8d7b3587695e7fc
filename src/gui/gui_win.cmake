# The native Windows interface, without a toolkit: the tray on the main
# thread's loop and each small window on a thread of its own. Used by this
# folder's CMakeLists.txt for the Windows agent and by the Wine test project.

# The files that reach the network (the banner and toast pictures) apart, so
# the Wine test project can build the rest without the network library.
set(NUBRIX_GUI_WIN_NET_SOURCES picture_bytes.cc toast_win.cc)
# The Wine tests link their own picture source in place of this file's, which
# needs its object apart from the others of a unity build's batch.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/picture_bytes.cc PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set(NUBRIX_GUI_WIN_SOURCES win_interface_win.cc tray_win.cc win_window_win.cc win_picture_win.cc
    confirm_window_win.cc settings_window_win.cc accounts_window_win.cc banners_window_win.cc
    display_win.cc toast_script_win.cc native_win.cc module_entry.cc)
set(NUBRIX_GUI_WIN_LIBS shell32 ole32 windowscodecs gdi32 user32 uuid)

# Writes <out> with the bytes of src/gui/art as the functions of
# embedded_art.h.
function(nubrix_embed_gui_art out)
  set(art ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/art)
  set(body "// Generated from src/gui/art; do not edit.\n#include \"gui/embedded_art.h\"\n\n")
  string(APPEND body "namespace nubrix::gui {\nnamespace {\n\n")
  foreach(pair "kMainIcon;main.ico" "kDisconnectedIcon;disconnected.ico" "kPlaceholder;banner_placeholder.png")
    list(GET pair 0 name)
    list(GET pair 1 file)
    file(READ ${art}/${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const uint8_t ${name}[] = {${bytes}};\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${art}/${file})
  endforeach()
  string(APPEND body "\n}  // namespace\n\n")
  string(APPEND body "std::span<const uint8_t> MainIconFile() { return kMainIcon; }\n")
  string(APPEND body "std::span<const uint8_t> DisconnectedIconFile() { return kDisconnectedIcon; }\n")
  string(APPEND body "std::span<const uint8_t> BannerPlaceholderPng() { return kPlaceholder; }\n\n")
  string(APPEND body "}  // namespace nubrix::gui\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${body}" @ONLY)
endfunction()
