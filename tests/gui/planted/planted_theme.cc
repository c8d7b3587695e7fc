// A plugin planted as a platform theme "nbxplanted", which Qt loads while
// the application object is made.
#include <QObject>
#include <QtPlugin>

#include "planted_log.h"

class PlantedTheme : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "planted.json")
};

#include "planted_theme.moc"
