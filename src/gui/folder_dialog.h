// The folder dialog of the settings window. The chooser can be replaced so
// that tests and scripted runs pick a folder without a dialog.
#pragma once

#include <functional>
#include <string>

#include <QWidget>

#include "base/error.h"

namespace nubrix::gui {

// The chosen folder, or the error "canceled". Opens on `initial` when it is
// not empty.
Result<std::string> ChooseDirectory(QWidget* owner, const std::string& title, const std::string& initial);

// The platform's own dialog.
Result<std::string> SystemDirectoryDialog(QWidget* owner, const std::string& title, const std::string& initial);

using DirectoryChooser = std::function<Result<std::string>(QWidget*, const std::string&, const std::string&)>;
// An empty function brings the dialog back.
void SetDirectoryChooser(DirectoryChooser chooser);

}  // namespace nubrix::gui
