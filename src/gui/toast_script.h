// Windows: shows a toast document through the Windows Runtime toast
// interface, reached from a PowerShell script. The script text is fixed;
// the document reaches it as a file named on its command line, so nothing
// that came from the service is ever read as script.
#pragma once

#include <stop_token>
#include <string>

#include "base/error.h"

namespace nubrix::gui {

// The script, without its byte-order mark.
extern const char kToastScript[];

// Writes the document and the script to the temporary folder (owner only),
// runs PowerShell on them with a hidden window and waits for it; a start
// failure or a non-zero exit is an error. Both files are deleted on every
// way out. `st` ends a run that hangs.
Error ShowToastDocument(const std::string& xml, std::stop_token st);

}  // namespace nubrix::gui
