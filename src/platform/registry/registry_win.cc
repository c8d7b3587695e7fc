// The registry interface on the real Win32 hives.
#include <windows.h>

#include <cstring>

#include "platform/registry/registry.h"
#include "platform/registry/wide_win.h"

namespace nubrix::platform {

struct RegistryKey::Impl {
  HKEY key = nullptr;
  ~Impl() {
    if (key) RegCloseKey(key);
  }
};

namespace {

HKEY RootKey(RegistryRoot root) {
  return root == RegistryRoot::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

REGSAM Sam(RegistryAccess access) { return access == RegistryAccess::kAll ? KEY_ALL_ACCESS : KEY_READ; }

Error RegError(const char* what, LSTATUS rc) {
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return MakeRegistryNotFoundError();
  return SysCallError(what, static_cast<DWORD>(rc));
}

// Reads a value's type and bytes.
Error QueryRaw(HKEY key, std::string_view name, DWORD& type, std::vector<uint8_t>& data) {
  std::wstring wname = Wide(name);
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    LSTATUS rc = RegQueryValueExW(key, wname.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
    if (rc == ERROR_SUCCESS && (!data.empty() || size == 0)) {
      data.resize(size);
      return {};
    }
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return RegError("RegQueryValueEx", rc);
    data.resize(size == 0 ? 1 : size);
  }
  return Error("RegQueryValueEx: value keeps changing");
}

Error SetRaw(HKEY key, std::string_view name, DWORD type, const void* data, size_t size) {
  std::wstring wname = Wide(name);
  LSTATUS rc = RegSetValueExW(key, wname.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
  if (rc != ERROR_SUCCESS) return RegError("RegSetValueEx", rc);
  return {};
}

Error SetText(HKEY key, std::string_view name, DWORD type, std::string_view value) {
  std::wstring w = Wide(value);
  return SetRaw(key, name, type, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
}

}  // namespace

RegistryKey::RegistryKey() = default;
RegistryKey::RegistryKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

void RegistryKey::Close() { impl_.reset(); }

Result<std::string> RegistryKey::GetString(std::string_view name) const {
  if (!impl_) return Error("registry key is closed");
  DWORD type = 0;
  std::vector<uint8_t> data;
  if (Error err = QueryRaw(impl_->key, name, type, data)) return err;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return MakeRegistryUnexpectedTypeError();
  std::wstring w(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(w.data(), data.data(), w.size() * sizeof(wchar_t));
  if (!w.empty() && w.back() == L'\0') w.pop_back();
  return Narrow(w);
}

Result<uint64_t> RegistryKey::GetInteger(std::string_view name) const {
  if (!impl_) return Error("registry key is closed");
  DWORD type = 0;
  std::vector<uint8_t> data;
  if (Error err = QueryRaw(impl_->key, name, type, data)) return err;
  if (type == REG_DWORD && data.size() == 4) {
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    return static_cast<uint64_t>(v);
  }
  if (type == REG_QWORD && data.size() == 8) {
    uint64_t v;
    std::memcpy(&v, data.data(), 8);
    return v;
  }
  return MakeRegistryUnexpectedTypeError();
}

Result<std::vector<uint8_t>> RegistryKey::GetBinary(std::string_view name) const {
  if (!impl_) return Error("registry key is closed");
  DWORD type = 0;
  std::vector<uint8_t> data;
  if (Error err = QueryRaw(impl_->key, name, type, data)) return err;
  if (type != REG_BINARY) return MakeRegistryUnexpectedTypeError();
  return data;
}

Result<RegistryType> RegistryKey::GetValueType(std::string_view name) const {
  if (!impl_) return Error("registry key is closed");
  DWORD type = 0;
  std::wstring wname = Wide(name);
  LSTATUS rc = RegQueryValueExW(impl_->key, wname.c_str(), nullptr, &type, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return RegError("RegQueryValueEx", rc);
  return static_cast<RegistryType>(type);
}

Error RegistryKey::SetString(std::string_view name, std::string_view value) {
  if (!impl_) return Error("registry key is closed");
  return SetText(impl_->key, name, REG_SZ, value);
}

Error RegistryKey::SetExpandString(std::string_view name, std::string_view value) {
  if (!impl_) return Error("registry key is closed");
  return SetText(impl_->key, name, REG_EXPAND_SZ, value);
}

Error RegistryKey::SetDword(std::string_view name, uint32_t value) {
  if (!impl_) return Error("registry key is closed");
  return SetRaw(impl_->key, name, REG_DWORD, &value, sizeof value);
}

Error RegistryKey::SetQword(std::string_view name, uint64_t value) {
  if (!impl_) return Error("registry key is closed");
  return SetRaw(impl_->key, name, REG_QWORD, &value, sizeof value);
}

Error RegistryKey::SetBinary(std::string_view name, std::span<const uint8_t> value) {
  if (!impl_) return Error("registry key is closed");
  return SetRaw(impl_->key, name, REG_BINARY, value.data(), value.size());
}

Error RegistryKey::DeleteValue(std::string_view name) {
  if (!impl_) return Error("registry key is closed");
  std::wstring wname = Wide(name);
  LSTATUS rc = RegDeleteValueW(impl_->key, wname.c_str());
  if (rc != ERROR_SUCCESS) return RegError("RegDeleteValue", rc);
  return {};
}

Result<std::vector<std::string>> RegistryKey::ReadSubKeyNames(int limit) const {
  if (!impl_) return Error("registry key is closed");
  std::vector<std::string> names;
  for (DWORD i = 0; limit < 0 || static_cast<int>(names.size()) < limit; ++i) {
    wchar_t buf[256];
    DWORD len = 256;
    LSTATUS rc = RegEnumKeyExW(impl_->key, i, buf, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return RegError("RegEnumKeyEx", rc);
    names.push_back(Narrow(std::wstring_view(buf, len)));
  }
  return names;
}

Result<std::vector<std::string>> RegistryKey::ReadValueNames(int limit) const {
  if (!impl_) return Error("registry key is closed");
  std::vector<std::string> names;
  for (DWORD i = 0; limit < 0 || static_cast<int>(names.size()) < limit; ++i) {
    std::wstring buf(16384, L'\0');
    DWORD len = static_cast<DWORD>(buf.size());
    LSTATUS rc = RegEnumValueW(impl_->key, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return RegError("RegEnumValue", rc);
    names.push_back(Narrow(std::wstring_view(buf.data(), len)));
  }
  return names;
}

Result<RegistryKey> OpenRegistryKey(RegistryRoot root, std::string_view path, RegistryAccess access) {
  std::wstring wpath = Wide(path);
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(RootKey(root), wpath.c_str(), 0, Sam(access), &key);
  if (rc != ERROR_SUCCESS) return RegError("RegOpenKeyEx", rc);
  auto impl = std::make_unique<RegistryKey::Impl>();
  impl->key = key;
  return RegistryKey(std::move(impl));
}

Result<RegistryKey> CreateRegistryKey(RegistryRoot root, std::string_view path, RegistryAccess access) {
  std::wstring wpath = Wide(path);
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(RootKey(root), wpath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, Sam(access),
                               nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return RegError("RegCreateKeyEx", rc);
  auto impl = std::make_unique<RegistryKey::Impl>();
  impl->key = key;
  return RegistryKey(std::move(impl));
}

Error DeleteRegistryKey(RegistryRoot root, std::string_view path) {
  std::wstring wpath = Wide(path);
  LSTATUS rc = RegDeleteTreeW(RootKey(root), wpath.c_str());
  if (rc != ERROR_SUCCESS) return RegError("RegDeleteTree", rc);
  // RegDeleteTree removes the key itself too on current systems; older ones
  // leave it empty for RegDeleteKey.
  rc = RegDeleteKeyW(RootKey(root), wpath.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return RegError("RegDeleteKey", rc);
  return {};
}

}  // namespace nubrix::platform
