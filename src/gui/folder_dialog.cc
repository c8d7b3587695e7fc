#include "gui/folder_dialog.h"

#include <mutex>

#include <QFileDialog>

namespace nubrix::gui {
namespace {

std::mutex g_mu;
DirectoryChooser g_chooser;

Result<std::string> DialogChooser(QWidget* owner, const std::string& title, const std::string& initial) {
  QString dir = QFileDialog::getExistingDirectory(owner, QString::fromStdString(title), QString::fromStdString(initial),
                                                  QFileDialog::ShowDirsOnly);
  if (dir.isEmpty()) return Error("canceled");
  return dir.toStdString();
}

}  // namespace

void SetDirectoryChooser(DirectoryChooser chooser) {
  std::lock_guard lk(g_mu);
  g_chooser = std::move(chooser);
}

Result<std::string> ChooseDirectory(QWidget* owner, const std::string& title, const std::string& initial) {
  DirectoryChooser chooser;
  {
    std::lock_guard lk(g_mu);
    chooser = g_chooser;
  }
  if (!chooser) chooser = DialogChooser;
  return chooser(owner, title, initial);
}

}  // namespace nubrix::gui
