/*
 * Decodes the hexadecimal key and signature, rebuilds the signed text from version and digest, and
 * has OpenSSL check the Ed25519 signature over it. An empty Error is returned only after that
 * check succeeds.
 */
#include "updater/signature.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "base/hex.h"
#include "base/version_stamp.h"

namespace nubrix::updater {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kSigSize = 64;

}  // namespace

Error VerifyUpdateSignature(std::string_view version, std::string_view sha256_hex, std::string_view public_key_hex,
                            std::string_view sig_hex) {
  auto [key, kerr] = DecodeHex(public_key_hex);
  // The key is judged before the signature, so a malformed key is reported even when the signature
  // is missing too.
  if (kerr || key.size() != kKeySize) return Error("invalid update key");
  if (sig_hex.empty()) return Error("update signature missing");
  auto [sig, serr] = DecodeHex(sig_hex);
  if (serr || sig.size() != kSigSize) return Error("update signature invalid");
  const std::string text = build_info::UpdateSignedText(version, sha256_hex);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return Error("invalid update key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signs the message itself, in one piece: no digest is named.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return Error("update signature invalid");
  }
  // Only 1 means verified: a mismatch gives 0 and other errors can be negative, so a plain truth
  // test would accept some failures.
  if (EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1) {
    return Error("update signature invalid");
  }
  return {};
}

}  // namespace nubrix::updater
