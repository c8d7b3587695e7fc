/*
 * Publishes executables as update builds and serves them from memory. Publish reads, digests,
 * optionally signs and compresses a file, then stores two bodies in files_ under their full
 * request paths: the information JSON and the compressed build. UpdateHandler looks a request's
 * decoded path up in the same map, which mu_ guards.
 */
#include "update_api.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zstd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "base/version_stamp.h"

namespace nubrix::devservice {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string Hex(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Odd lengths are refused. Empty text gives an empty vector, which PrivateKey then rejects by its
// size.
std::optional<std::vector<unsigned char>> Unhex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<unsigned char> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1) return std::nullopt;
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

// Null for anything but a 32-byte seed; callers must test it.
PkeyPtr PrivateKey(const std::string& hex) {
  auto seed = Unhex(hex);
  if (!seed || seed->size() != 32) return PkeyPtr(nullptr, EVP_PKEY_free);
  return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()), EVP_PKEY_free);
}

Result<std::string> Sign(const std::string& key_hex, const std::string& data) {
  PkeyPtr key = PrivateKey(key_hex);
  if (!key) return Error("sign_key must be 64 hexadecimal digits");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 hashes internally, so no digest is named and the data is signed in one call. The
  // 64-byte signature becomes 128 digits.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Error("signing failed");
  }
  return Hex(sig, len);
}

// Publish and Withdraw both build the key here, so they agree: "pr", "linux", "amd64" give
// "/update/pr/linux-amd64.json".
std::string InfoPath(const std::string& branch, const std::string& os, const std::string& arch) {
  return std::string(kUpdatePath) + "/" + branch + "/" + os + "-" + arch + ".json";
}

}  // namespace

std::string Ed25519PublicKeyHex(const std::string& private_key_hex) {
  PkeyPtr key = PrivateKey(private_key_hex);
  unsigned char pub[32];
  size_t len = sizeof pub;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1) return "";
  return Hex(pub, len);
}

// Nothing is stored until every step has succeeded, so a failed publish leaves the earlier build
// in place.
Result<UpdateStore::Json> UpdateStore::Publish(const UpdatePublish& p) {
  if (p.id.empty() || p.file.empty()) return Error("want {id, file}");
  std::ifstream in(p.file, std::ios::binary);
  if (!in) return Error("cannot read " + p.file);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string exe = ss.str();

  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(exe.data()), exe.size(), digest);
  // The digest is of the uncompressed file, not of the body served.
  Json info = {{"id", p.id}, {"hash", p.hash ? *p.hash : Hex(digest, sizeof digest)}};
  std::string version;
  if (p.version) {
    version = *p.version;
  } else if (auto stamps = build_info::FindVersionStamps(exe); !stamps.empty()) {
    // The first stamp counts when the file holds several.
    version = stamps.front();
  }
  if (!version.empty()) info["version"] = version;
  // A given signature wins over sign_key.
  if (p.sig) {
    info["sig"] = *p.sig;
  } else if (!p.sign_key.empty()) {
    if (version.empty()) return Error("the file carries no version to sign");
    // Signs the real digest even when p.hash replaces the one written to "hash", so the two can
    // differ on purpose.
    auto [sig, err] = Sign(p.sign_key, build_info::UpdateSignedText(version, Hex(digest, sizeof digest)));
    if (err) return err;
    info["sig"] = sig;
  }

  // The bound is the worst case, so compression cannot run out of room; the string is then cut to
  // the size used.
  std::string packed(ZSTD_compressBound(exe.size()), '\0');
  size_t n = ZSTD_compress(packed.data(), packed.size(), exe.data(), exe.size(), 3);
  if (ZSTD_isError(n)) return Error(std::string("zstd: ") + ZSTD_getErrorName(n));
  packed.resize(n);

  // Taken only after the slow work. Both bodies go in under one lock, so no reader finds the new
  // information without its build.
  std::lock_guard lock(mu_);
  files_[std::string(kUpdatePath) + "/" + p.id + "/" + p.os + "-" + p.arch] = std::move(packed);
  files_[InfoPath(p.branch, p.os, p.arch)] = info.dump();
  return Json{{"info", info}, {"compressed_size", n}, {"size", exe.size()}};
}

bool UpdateStore::Withdraw(const std::string& branch, const std::string& os, const std::string& arch) {
  std::lock_guard lock(mu_);
  // The compressed build stays; false means there was nothing to withdraw.
  return files_.erase(InfoPath(branch, os, arch)) > 0;
}

void UpdateStore::Reset() {
  std::lock_guard lock(mu_);
  files_.clear();
}

std::optional<std::string> UpdateStore::Find(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  // A copy, so it stays valid after the lock is released.
  return it->second;
}

Response UpdateHandler::Handle(const Request& req, std::stop_token) {
  if (req.method != "GET" && req.method != "HEAD") return Response::Text(405, "method not allowed\n");
  auto body = store_.Find(PercentDecode(req.path));
  if (!body) return Response::Text(404, "not found\n");
  Response r;
  r.body = std::move(*body);
  r.SetHeader("Content-Type", req.path.ends_with(".json") ? "application/json" : "application/octet-stream");
  r.head_only = req.method == "HEAD";
  return r;
}

}  // namespace nubrix::devservice
