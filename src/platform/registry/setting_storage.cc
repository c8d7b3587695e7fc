#include "platform/registry/setting_storage.h"

#include <algorithm>

#include "platform/registry/registry_md5.h"

namespace nubrix::platform {
namespace {

Error EmptyNameError() { return Error("empty value name"); }

}  // namespace

std::vector<uint8_t> cryptRegistryValue(std::string_view name, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(data.begin(), data.end());
  if (name.empty()) return out;
  const std::string key = RegistryMd5Hex(name);
  if (key.size() != 32) return out;  // cannot happen short of a broken crypto library
  const size_t len = std::min<size_t>(name.size(), 32);
  for (size_t i = 0; i < out.size(); ++i) out[i] ^= static_cast<uint8_t>(key[i % len]);
  return out;
}

Result<RegistryKey> SettingStorage::getRegistryKey() const {
  auto opened = OpenRegistryKey(RegistryRoot::kCurrentUser, path_, RegistryAccess::kAll);
  if (!opened.err) return opened;
  return CreateRegistryKey(RegistryRoot::kCurrentUser, path_, RegistryAccess::kAll);
}

Result<std::string> SettingStorage::GetStringValue(std::string_view name) const {
  auto [key, err] = getRegistryKey();
  if (err) return err;
  return key.GetString(name);
}

Error SettingStorage::SetStringValue(std::string_view name, std::string_view value) const {
  auto [key, err] = getRegistryKey();
  if (err) return err;
  return key.SetString(name, value);
}

Result<int64_t> SettingStorage::GetInt64Value(std::string_view name) const {
  auto [key, err] = getRegistryKey();
  if (err) return err;
  auto [v, gerr] = key.GetInteger(name);
  if (gerr) return gerr;
  return static_cast<int64_t>(v);
}

Error SettingStorage::SetInt64Value(std::string_view name, int64_t value) const {
  auto [key, err] = getRegistryKey();
  if (err) return err;
  return key.SetQword(name, static_cast<uint64_t>(value));
}

Result<std::string> SettingStorage::GetEncodedStringValue(std::string_view name) const {
  if (name.empty()) return EmptyNameError();
  auto [key, err] = getRegistryKey();
  if (err) return err;
  auto [data, gerr] = key.GetBinary(name);
  if (gerr) return gerr;
  std::vector<uint8_t> plain = cryptRegistryValue(name, data);
  if (!plain.empty() && plain.back() == 0) plain.pop_back();
  return std::string(plain.begin(), plain.end());
}

Error SettingStorage::SetEncodedStringValue(std::string_view name, std::string_view value) const {
  if (name.empty()) return EmptyNameError();
  auto [key, err] = getRegistryKey();
  if (err) return err;
  std::vector<uint8_t> data(value.begin(), value.end());
  data.push_back(0);
  return key.SetBinary(name, cryptRegistryValue(name, data));
}

Error SettingStorage::RemoveValue(std::string_view name) const {
  auto [key, err] = getRegistryKey();
  if (err) return err;
  return key.DeleteValue(name);
}

}  // namespace nubrix::platform
