#include "gui/plugin_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "log/log.h"

#ifndef NUBRIX_QT_PLUGIN_DIR
#error "NUBRIX_QT_PLUGIN_DIR names the system's Qt plugin folder"
#endif

namespace nubrix::gui {
namespace {

constexpr char kPluginPath[] = "QT_PLUGIN_PATH";
constexpr char kPlatformPluginPath[] = "QT_QPA_PLATFORM_PLUGIN_PATH";

QStringList Pinned() { return {SystemPluginFolder()}; }

// The folder of the running program, as Qt will add it.
QString ProgramFolder() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2); }

}  // namespace

QString SystemPluginFolder() {
  const QString dir = QStringLiteral(NUBRIX_QT_PLUGIN_DIR);
  const QString canonical = QDir(dir).canonicalPath();
  return canonical.isEmpty() ? dir : canonical;
}

PluginPathsPin::PluginPathsPin() {
  had_plugin_path_ = qEnvironmentVariableIsSet(kPluginPath);
  plugin_path_ = qgetenv(kPluginPath);
  had_platform_path_ = qEnvironmentVariableIsSet(kPlatformPluginPath);
  platform_path_ = qgetenv(kPlatformPluginPath);
  qunsetenv(kPlatformPluginPath);
  // Paths set before the application exists are replayed onto the list its
  // start-up computes anew, as removals of what the first list held: the
  // program's folder is in that first list only through QT_PLUGIN_PATH, so
  // it is named there (and nothing else) to be removed with the rest.
  qputenv(kPluginPath, QFile::encodeName(ProgramFolder()));
  QCoreApplication::setLibraryPaths(Pinned());
}

PluginPathsPin::~PluginPathsPin() { Restore(); }

void PluginPathsPin::AppMade() {
  QCoreApplication::setLibraryPaths(Pinned());
  Restore();
  const QStringList now = QCoreApplication::libraryPaths();
  if (now != Pinned()) {
    log::Error("Qt plugin folders are %s, not only %s", now.join(QStringLiteral(":")).toStdString(),
               SystemPluginFolder().toStdString());
  }
}

void PluginPathsPin::Restore() {
  if (restored_) return;
  restored_ = true;
  if (had_plugin_path_) {
    qputenv(kPluginPath, plugin_path_);
  } else {
    qunsetenv(kPluginPath);
  }
  if (had_platform_path_) qputenv(kPlatformPluginPath, platform_path_);
}

}  // namespace nubrix::gui
