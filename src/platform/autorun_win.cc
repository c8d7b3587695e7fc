// The start-up entry and the URI protocol in the current user's registry.
#include "log/log.h"
#include "platform/autorun.h"
#include "platform/executable.h"
#include "platform/registry/registry.h"

namespace nubrix::platform {
namespace {

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kClassKey[] = "Software\\Classes\\nubrix";

Error SetValue(const std::string& path, const std::string& name, const std::string& value) {
  auto [key, err] = CreateRegistryKey(RegistryRoot::kCurrentUser, path);
  if (err) return err;
  return key.SetString(name, value);
}

}  // namespace

Error EnableAutoRun(const std::string& name, const std::string& arguments) {
  auto [exe, err] = ExecutablePath();
  if (err) return err;
  if (Error e = SetValue(kRunKey, name, "\"" + exe + "\" " + arguments)) return e;
  log::Debug("Autorun ON");
  return {};
}

Error DisableAutoRun(const std::string& name) {
  auto [key, err] = CreateRegistryKey(RegistryRoot::kCurrentUser, kRunKey);
  if (err) return err;
  if (Error e = key.DeleteValue(name)) return e;
  log::Debug("Autorun OFF");
  return {};
}

Error UriSchemeInstall() {
  auto [exe, err] = ExecutablePath();
  if (err) return err;
  // Every value is tried; the first failure is returned and the protocol is
  // not reported as set. The caller goes on either way: the protocol is a
  // convenience, not a start-up condition.
  Error first;
  auto set = [&first](const std::string& path, const std::string& name, const std::string& value) {
    Error e = SetValue(path, name, value);
    if (e && !first) first = e;
  };
  set(kClassKey, "", "URL:nubrixlink Protocol");
  set(kClassKey, "URL Protocol", "");
  set(std::string(kClassKey) + "\\shell\\open\\command", "", "\"" + exe + "\" -uri \"%1\"");
  // The executable's first icon (index 0): the agent carries only the one.
  set(std::string(kClassKey) + "\\DefaultIcon", "", exe + ",0");
  if (first) return first;
  log::Debug("URI protocol set");
  return {};
}

Error UriSchemeUninstall() { return DeleteRegistryKey(RegistryRoot::kCurrentUser, kClassKey); }

}  // namespace nubrix::platform
