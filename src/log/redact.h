// Secrets (link tokens, access and refresh tokens) never reach a log line or
// a telemetry message in clear. Whoever receives a secret registers it here;
// the process logger and the telemetry send side scrub every text they emit,
// replacing each registered secret by its first 4 characters and "…" while
// keeping the rest of the line. Scrubbing the finished text, rather than
// trusting each call site, also catches a secret echoed inside an error text
// of a server or a library.
#pragma once

#include <string>
#include <string_view>

namespace nubrix::log {

// Secrets shorter than this are not registered: their first 4 characters
// would give most of them away, and short texts would scrub ordinary words.
inline constexpr size_t kMinSecretSize = 8;
// The registry keeps the most recent secrets; older ones (tokens replaced
// long ago) drop out so the registry stays small whatever runs long.
inline constexpr size_t kMaxSecrets = 64;

// Registers `secret` (ignored when shorter than kMinSecretSize).
void AddSecret(std::string_view secret);
// Registers the lower- and upper-case hexadecimal forms of binary secret
// bytes, the forms in which they travel in links and command lines.
void AddSecretBytes(std::string_view bytes);
// Removes a secret that no longer exists (wiped tokens).
void ForgetSecret(std::string_view secret);

// Whether any secret is registered (lets callers skip the formatting that
// scrubbing needs).
bool HasSecrets();

// "abcd…" for the secret "abcdefgh...".
std::string RedactedForm(std::string_view secret);
// `text` with every registered secret replaced by its redacted form.
std::string Redact(std::string text);

// A secret value that formats redacted with %v and registers itself, so a
// copy printed by mistake, or its clear text reaching a line another way, is
// scrubbed all the same.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value);

  // The clear value, for the one place that needs it (a request body).
  const std::string& Reveal() const { return value_; }
  bool empty() const { return value_.empty(); }
  std::string GoString() const { return RedactedForm(value_); }
  bool operator==(const Secret&) const = default;

 private:
  std::string value_;
};

// Forgets every secret (tests only).
void ClearSecretsForTest();

}  // namespace nubrix::log
