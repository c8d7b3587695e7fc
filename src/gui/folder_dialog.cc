/*
 * Picks a folder through a replaceable chooser, falling back to the platform's dialog when none is
 * set.
 */
#include "gui/folder_dialog.h"

#include <mutex>


namespace nubrix::gui {
namespace {

std::mutex g_mu;  // guards g_chooser
DirectoryChooser g_chooser;

}  // namespace

void SetDirectoryChooser(DirectoryChooser chooser) {
  std::lock_guard lk(g_mu);
  g_chooser = std::move(chooser);
}

Result<std::string> ChooseDirectory(QWidget* owner, const std::string& title, const std::string& initial) {
  DirectoryChooser chooser;
  {
    std::lock_guard lk(g_mu);
    // Copied under the lock and called after its release, so an open dialog does not block
    // SetDirectoryChooser.
    chooser = g_chooser;
  }
  if (!chooser) chooser = SystemDirectoryDialog;
  return chooser(owner, title, initial);
}

}  // namespace nubrix::gui
