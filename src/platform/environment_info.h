// The description of the PC that the service receives as "info" with every
// authentication request.
#pragma once

#include <string>
#include <vector>

namespace nubrix::platform {

struct BuildInfo {
  std::string Os;
  std::string Arch;
  std::string Version;
};

struct EnvironmentInfo {
  std::string Branch;
  std::string Version;
  BuildInfo Build;
  int VM = 0;
  int Admin = 0;
  std::string Locale;
  std::string SN;
  std::string Mac;
  std::string GwMac;
  std::string Win;
  std::string Video;
  std::string Enc;
  std::string Proc;
  std::string Mem;
  std::vector<std::string> DisksSN;
};

// Queries every piece afresh (only the serial is cached). `branch` and
// `locale` come from the user settings, `build` from the program itself.
EnvironmentInfo CollectEnvironmentInfo(const std::string& branch, const std::string& locale,
                                       const BuildInfo& build);

// The JSON text of the record, keys in the service's order; "disks_sn" is
// null when the list is empty.
std::string EnvironmentInfoJson(const EnvironmentInfo& info);

}  // namespace nubrix::platform
