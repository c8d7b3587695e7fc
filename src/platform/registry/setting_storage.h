// A key/value store on one registry key of the current user. It holds no
// handle: every operation opens (or creates) the key, does one read, write or
// delete, and closes it again, so a storage can be made on the spot.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "base/error.h"

namespace nubrix::platform {

class SettingStorage {
 public:
  SettingStorage() = default;
  // `path` below HKEY_CURRENT_USER, e.g. "Software\\Nubrix\\Access point".
  explicit SettingStorage(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Every getter creates the key when it is missing. A missing value gives
  // the RegistryNotFound error; a value of another type an error as well.
  Result<std::string> GetStringValue(std::string_view name) const;
  Error SetStringValue(std::string_view name, std::string_view value) const;

  // Reads REG_DWORD or REG_QWORD; writes REG_QWORD.
  Result<int64_t> GetInt64Value(std::string_view name) const;
  Error SetInt64Value(std::string_view name, int64_t value) const;

  // Text stored as binary data scrambled with a key stream derived from the
  // value's name, so tokens do not stand in the store as readable text. The
  // name must not be empty.
  Result<std::string> GetEncodedStringValue(std::string_view name) const;
  Error SetEncodedStringValue(std::string_view name, std::string_view value) const;

  Error RemoveValue(std::string_view name) const;

 private:
  Result<RegistryKey> getRegistryKey() const;

  std::string path_;
};

// The scrambling step of encoded values; applying it twice with the same
// name gives the data back. Byte i is XORed with K[i mod L], where K is the
// lower-case hex MD5 of the name and L the name's length capped at 32.
std::vector<uint8_t> cryptRegistryValue(std::string_view name, std::span<const uint8_t> data);

}  // namespace nubrix::platform
