// Linux programs started by Windows tests that run under Wine: the
// reference service and helper servers (dnsmasq, tinyproxy) run on the host
// beside the Windows program under test, as the real service runs beside a
// player's machine. Wine starts a Linux program when CreateProcess names
// one, but gives no handle to wait on or end it and cannot pass its own
// pipes; so a small shell runs the program, records its pid and output in
// files, and ends it when asked (SIGTERM) or when the test process is gone.
//
// On Windows builds only; outside Wine, Start fails with a clear error.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace nubrix::devservice {

// "C:\users\x\Temp\a" <-> "/home/x/.wine/drive_c/users/x/Temp/a".
Result<std::string> HostPath(const std::string& windows_path);
Result<std::string> WindowsPath(const std::string& host_path);

// Runs argv with standard output and error appended to `out_path` (a
// Windows path). argv[0] is a host path; an argument that names a Windows
// path ("C:\...", whole or after an "=", as in "--static /files/=C:\...")
// is passed as the host's path, any other as it is.
// Returns the host pid that Running and Stop take.
Result<int> StartHostProcess(const std::vector<std::string>& argv, const std::string& out_path);
bool HostProcessRunning(int pid);
// SIGTERM, then SIGKILL after 10 s; returns once the process is gone.
void StopHostProcess(int pid);

}  // namespace nubrix::devservice
