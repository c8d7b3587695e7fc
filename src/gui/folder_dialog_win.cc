/*
 * Passes the request to BrowseForFolder, with the owner's native window handle as an integer, or 0
 * without an owner.
 */
#include "gui/folder_dialog.h"

#include "gui/native_win.h"

namespace nubrix::gui {

Result<std::string> SystemDirectoryDialog(QWidget* owner, const std::string& title, const std::string& initial) {
  const intptr_t window = owner ? static_cast<intptr_t>(owner->winId()) : 0;
  return BrowseForFolder(window, title, initial);
}

}  // namespace nubrix::gui
