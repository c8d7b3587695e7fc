/*
 * Asks the toolkit's directory dialog for a folder and turns an empty answer into an error.
 */
#include "gui/folder_dialog.h"

#include <QFileDialog>

namespace nubrix::gui {

Result<std::string> SystemDirectoryDialog(QWidget* owner, const std::string& title, const std::string& initial) {
  QString dir = QFileDialog::getExistingDirectory(owner, QString::fromStdString(title), QString::fromStdString(initial),
                                                  QFileDialog::ShowDirsOnly);
  // getExistingDirectory reports a canceled dialog as an empty string.
  if (dir.isEmpty()) return Error("canceled");
  return dir.toStdString();
}

}  // namespace nubrix::gui
