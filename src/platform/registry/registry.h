// The registry of the current user: keys addressed by backslash-separated
// paths, each holding sub-keys and typed values. On Windows this is the real
// HKEY_CURRENT_USER hive; on Linux it is a small SQLite database in the
// user's configuration folder that behaves the same way (names compared
// without regard to case, the default value under the empty name), so every
// caller is written once.
//
// Texts are UTF-8 on every platform; the Windows side converts to and from
// UTF-16 at the boundary. No platform header is included here.
//
// Each platform file (registry_linux.cc, registry_win.cc) defines
// RegistryKey::Impl, every RegistryKey member and the three free functions;
// registry_common.cc holds the error constructors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nubrix::platform {

// The value types the agent reads and writes; numbers are those of Win32.
enum class RegistryType : uint32_t {
  kNone = 0,
  kString = 1,        // REG_SZ
  kExpandString = 2,  // REG_EXPAND_SZ
  kBinary = 3,        // REG_BINARY
  kDword = 4,         // REG_DWORD, little-endian
  kQword = 11,        // REG_QWORD, little-endian
};

// Hives. Only the current user's is writable on every platform; on Linux
// kLocalMachine has no keys at all (every open reports "not found").
enum class RegistryRoot { kCurrentUser, kLocalMachine };

enum class RegistryAccess { kRead, kAll };

// Payload of the error that a missing key or value produces, so callers can
// tell "absent" from real failures: `err.Is<RegistryNotFound>()`.
struct RegistryNotFound {};
// Payload of the error a typed getter returns for a value of another type.
struct RegistryUnexpectedType {};

// "not found" with the RegistryNotFound payload.
Error MakeRegistryNotFoundError();
// "unexpected key value type" with the RegistryUnexpectedType payload.
Error MakeRegistryUnexpectedTypeError();

// An open key. Movable, not copyable; closed by Close() or the destructor.
// A default-constructed key is closed and every operation on it fails.
class RegistryKey {
 public:
  struct Impl;  // defined by each platform's implementation

  RegistryKey();
  explicit RegistryKey(std::unique_ptr<Impl> impl);
  RegistryKey(RegistryKey&&) noexcept;
  RegistryKey& operator=(RegistryKey&&) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  bool IsOpen() const { return impl_ != nullptr; }
  void Close();

  // Reads. A missing value gives the RegistryNotFound error; a value of a
  // type the getter does not read gives RegistryUnexpectedType.
  // REG_SZ or REG_EXPAND_SZ (not expanded); a trailing zero is dropped.
  Result<std::string> GetString(std::string_view name) const;
  // REG_DWORD (zero-extended) or REG_QWORD.
  Result<uint64_t> GetInteger(std::string_view name) const;
  // REG_BINARY.
  Result<std::vector<uint8_t>> GetBinary(std::string_view name) const;
  // The stored type of a value (RegistryNotFound when absent).
  Result<RegistryType> GetValueType(std::string_view name) const;

  // Writes; an existing value of the name is replaced whatever its type.
  Error SetString(std::string_view name, std::string_view value);
  Error SetExpandString(std::string_view name, std::string_view value);
  Error SetDword(std::string_view name, uint32_t value);
  Error SetQword(std::string_view name, uint64_t value);
  Error SetBinary(std::string_view name, std::span<const uint8_t> value);

  // RegistryNotFound when the value does not exist.
  Error DeleteValue(std::string_view name);

  // Names as they were written (original case), in no particular order.
  // `limit` < 0 means all; otherwise at most that many.
  Result<std::vector<std::string>> ReadSubKeyNames(int limit = -1) const;
  Result<std::vector<std::string>> ReadValueNames(int limit = -1) const;

  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens an existing key; RegistryNotFound when it (or a parent) is missing.
// `path` is relative to the root, components separated by '\'.
Result<RegistryKey> OpenRegistryKey(RegistryRoot root, std::string_view path,
                                    RegistryAccess access = RegistryAccess::kAll);

// Opens the key, creating it and any missing parents first.
Result<RegistryKey> CreateRegistryKey(RegistryRoot root, std::string_view path,
                                      RegistryAccess access = RegistryAccess::kAll);

// Deletes the key with all its values and sub-keys (RegDeleteTree followed by
// RegDeleteKey on Windows). RegistryNotFound when the key does not exist.
Error DeleteRegistryKey(RegistryRoot root, std::string_view path);

}  // namespace nubrix::platform
