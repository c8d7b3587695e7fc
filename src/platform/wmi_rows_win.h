// The rows of a WMI query that runs semi-synchronously, read within a time
// limit: a WMI service that hangs (a repository being rebuilt, a stuck
// provider) must not hold up what waits for the answer, the device facts of
// authentication among them. Included only by *_win.cc files and the tests.
#pragma once

#include <windows.h>
#include <wbemidl.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/wmi_win.h"

namespace nubrix::platform {

// Every row of `rows` with the listed properties, until the enumeration
// ends; an error naming the limit when it has not ended within `limit`
// (the rows read so far are dropped: a part of an answer is no answer).
Result<std::vector<WmiRow>> ReadWmiRows(IEnumWbemClassObject* rows, const std::vector<std::string>& properties,
                                        std::chrono::milliseconds limit);

}  // namespace nubrix::platform
