#include "platform/environment_info.h"

#include <nlohmann/json.hpp>

#include "platform/device.h"

namespace nubrix::platform {

EnvironmentInfo CollectEnvironmentInfo(const std::string& branch, const std::string& locale,
                                       const BuildInfo& build) {
  EnvironmentInfo info;
  info.Branch = branch;
  info.Version = build.Version;
  info.Build = build;
  info.VM = 0;
  info.Admin = IsAdmin() ? 1 : 0;
  info.Locale = locale;
  info.SN = GetSN();
  info.Mac = GetMac();
  info.GwMac = GetGwMac();
  info.Win = GetWin();
  info.Video = GetVideo();
  info.Enc = GetEnc();
  info.Proc = GetProc();
  info.Mem = GetMem();
  info.DisksSN = GetDisksSn();
  return info;
}

std::string EnvironmentInfoJson(const EnvironmentInfo& info) {
  nlohmann::ordered_json build;
  build["os"] = info.Build.Os;
  build["arch"] = info.Build.Arch;
  build["version"] = info.Build.Version;
  nlohmann::ordered_json j;
  j["branch"] = info.Branch;
  j["version"] = info.Version;
  j["build"] = build;
  j["vm"] = info.VM;
  j["admin"] = info.Admin;
  j["locale"] = info.Locale;
  j["sn"] = info.SN;
  j["mac"] = info.Mac;
  j["gw_mac"] = info.GwMac;
  j["win"] = info.Win;
  j["video"] = info.Video;
  j["enc"] = info.Enc;
  j["proc"] = info.Proc;
  j["mem"] = info.Mem;
  j["disks_sn"] = info.DisksSN.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(info.DisksSN);
  // Serial numbers and names from firmware may hold bytes that are not
  // UTF-8; they are replaced rather than failing the whole request.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nubrix::platform
