// Qt looks for plugins (platform, theme, input method, image formats...) in
// QT_PLUGIN_PATH, in the application's folder and in its own plugin folder,
// and a qt.conf beside the program may move that folder: a library planted
// in any of them would run inside the agent (an image format plugin as soon
// as a banner picture is decoded). The interface pins the search to the
// system's plugin folder, before the application object exists, so that no
// plugin is ever read from anywhere else.
#pragma once

#include <QString>

namespace nubrix::gui {

// The plugin folder of the Qt this module was built against.
QString SystemPluginFolder();

// Made right before the application object, AppMade() right after it; the
// environment is the caller's again once AppMade() returns. Only on the
// main thread, before any other thread of the agent exists.
class PluginPathsPin {
 public:
  PluginPathsPin();
  ~PluginPathsPin();
  PluginPathsPin(const PluginPathsPin&) = delete;
  PluginPathsPin& operator=(const PluginPathsPin&) = delete;

  // Pins the paths again (the application's own start-up recomputes them)
  // and gives the environment back. Logs it when Qt still names another
  // folder.
  void AppMade();

 private:
  void Restore();

  bool restored_ = false;
  bool had_plugin_path_ = false;
  bool had_platform_path_ = false;
  QByteArray plugin_path_;
  QByteArray platform_path_;
};

}  // namespace nubrix::gui
