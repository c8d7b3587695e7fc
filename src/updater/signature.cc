#include "updater/signature.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "base/gofmt.h"
#include "base/u8path.h"
#include "base/hex.h"
#include "updater/update_info.h"

#ifndef NUBRIX_UPDATE_PUBKEY
#define NUBRIX_UPDATE_PUBKEY ""
#endif

namespace nubrix::updater {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSigSize = 64;

Result<std::vector<uint8_t>> ReadWhole(const std::string& path, int64_t max_size) {
  std::ifstream in(tools::U8Path(path), std::ios::binary | std::ios::ate);
  if (!in) return Error("open " + path + ": cannot read");
  std::streamoff size = in.tellg();
  if (size < 0) return Error("read " + path + ": cannot tell the size");
  if (size > max_size) return Error("update too large");
  std::vector<uint8_t> data(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(data.data()), size)) return Error("read " + path + ": short read");
  return data;
}

}  // namespace

std::string_view BuiltInUpdateKey() { return NUBRIX_UPDATE_PUBKEY; }

Error VerifyFileSignature(const std::string& path, std::string_view public_key_hex, std::string_view sig_hex,
                          int64_t max_size) {
  auto [key, kerr] = DecodeHex(public_key_hex);
  if (kerr || key.size() != kKeySize) return Error("invalid update key");
  if (sig_hex.empty()) return Error("update signature missing");
  auto [sig, serr] = DecodeHex(sig_hex);
  if (serr || sig.size() != kSigSize) return Error("update signature invalid");
  auto [data, rerr] = ReadWhole(path, max_size);
  if (rerr) return rerr;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return Error("invalid update key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signs the message itself, in one piece: no digest is named and
  // the whole file is handed over at once.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return Error("update signature invalid");
  }
  if (EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) != 1) {
    return Error("update signature invalid");
  }
  return {};
}

}  // namespace nubrix::updater
