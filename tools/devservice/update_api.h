// The agent's update channel: per branch and platform an information file
// "/update/<branch>/<os>-<arch>.json" ({"id","hash"[,"version"][,"sig"]};
// the version is the one stamped in the executable, the signature covers
// it and the digest) and per build
// the Zstandard-compressed executable "/update/<id>/<os>-<arch>". Tests and
// the demo publish builds through the admin API (/update), with a real
// digest and signature or with broken ones.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "handler.h"

namespace nubrix::devservice {

inline constexpr char kUpdatePath[] = "/update";

struct UpdatePublish {
  std::string branch = "pr";
  std::string os = "linux";
  std::string arch = "amd64";
  std::string id;
  std::string file;  // the uncompressed executable
  // Hexadecimal 32-byte Ed25519 private key (seed): "sig" is made with it.
  std::string sign_key;
  // Given: written as they are instead of the real digest / version /
  // signature (the signature is then made for the version given).
  std::optional<std::string> hash;
  std::optional<std::string> version;
  std::optional<std::string> sig;
};

class UpdateStore {
 public:
  using Json = nlohmann::ordered_json;

  // Reads, digests, signs and compresses the file; answers the information
  // file's contents and the compressed size.
  Result<Json> Publish(const UpdatePublish& p);
  // Forgets the information file of a branch and platform (the agent then
  // gets 404).
  bool Withdraw(const std::string& branch, const std::string& os, const std::string& arch);
  void Reset();
  // The body served at `path` (below kUpdatePath), if any.
  std::optional<std::string> Find(const std::string& path) const;

 private:
  mutable std::mutex mu_;  // guards files_
  std::map<std::string, std::string> files_;  // path -> body
};

class UpdateHandler : public Handler {
 public:
  explicit UpdateHandler(const UpdateStore& store) : store_(store) {}
  Response Handle(const Request& req, std::stop_token st) override;

 private:
  const UpdateStore& store_;
};

// Ed25519 public key (hexadecimal) of a hexadecimal private key; "" when the
// key is not one.
std::string Ed25519PublicKeyHex(const std::string& private_key_hex);

}  // namespace nubrix::devservice
