// The start-up entry and the URI protocol in the current user's registry.
#include "log/log.h"
#include "platform/autorun.h"
#include "platform/executable.h"
#include "platform/registry.h"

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
  // Write errors are ignored: the protocol is a convenience, not a start-up
  // condition.
  SetValue(kClassKey, "", "URL:nubrixlink Protocol");
  SetValue(kClassKey, "URL Protocol", "");
  SetValue(std::string(kClassKey) + "\\shell\\open\\command", "", "\"" + exe + "\" -uri \"%1\"");
  SetValue(std::string(kClassKey) + "\\DefaultIcon", "", exe + ",1");
  log::Debug("URI protocol set");
  return {};
}

Error UriSchemeUninstall() { return DeleteRegistryKey(RegistryRoot::kCurrentUser, kClassKey); }

}  // namespace nubrix::platform
