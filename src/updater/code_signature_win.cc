/*
 * Asks Windows to judge a program file's Authenticode signature, then compares the signer's
 * certificate with the pinned digest. WinVerifyTrust runs twice over the same data block: the
 * first call verifies and keeps its state, the second releases it, and the signer is read from
 * that state in between.
 */
#include "updater/code_signature.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <algorithm>
#include <cctype>

#include "base/gofmt.h"
#include "base/hex.h"
#include "platform/registry/wide_win.h"
#include "tools/sha256.h"

namespace nubrix::updater {
namespace {

// The size test comes first because std::equal reads as many characters from `b` as `a` has.
// Letter case is ignored: "AB" equals "ab".
bool SameHex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string_view BuiltInCodeSigner() { return NUBRIX_CODE_SIGNER; }

Error VerifyCodeSignature(const std::string& path, std::string_view signer_sha256) {
  if (signer_sha256.empty()) return {};
  const std::wstring wpath = platform::Wide(path);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = wpath.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation lists would be fetched from the network during an update;
  // the pinned signer below is what a stolen certificate would not pass.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  Error result;
  if (status != ERROR_SUCCESS) {
    // Trust failures are negative as a LONG; the unsigned cast prints, for example, 0x800b0100
    // instead of a negative number.
    result = Errorf("update signature does not verify: %s (%#x)", platform::SystemMessage(static_cast<DWORD>(status)),
                    static_cast<uint32_t>(status));
  } else {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain || !signer->pasCertChain[0].pCert) {
      result = Error("update signature does not verify: no signer");
    } else {
      // Element 0 of the chain is the signer's own certificate, not an issuer's. The provider
      // state owns it, so it is hashed before the close below.
      const CERT_CONTEXT* cert = signer->pasCertChain[0].pCert;
      const auto digest = tools::Sha256Of({cert->pbCertEncoded, cert->cbCertEncoded});
      if (!SameHex(EncodeHex(digest), signer_sha256)) result = Error("update signed by another certificate");
    }
  }
  // Reached after success and failure alike; a return between the two calls would leak the state.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

}  // namespace nubrix::updater
