// A plugin planted as an image format "nbxplanted".
#include <QObject>
#include <QtPlugin>

#include "planted_log.h"

class PlantedImageFormat : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "planted.json")
};

#include "planted_image.moc"
