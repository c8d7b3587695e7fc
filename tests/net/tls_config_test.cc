/*
 * Tests which lists of PEM texts CreateTlsConfig accepts or rejects, and that the extra roots come
 * in a fixed order. The time comes from a FakeClock, so the expected expiry results do not depend
 * on the machine's date. The first test walks a table of cases; the second reads the certificates'
 * subjects back with OpenSSL.
 */
#include "net/tls_config.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>

#include "test_pki.h"

namespace nubrix::net {
namespace {

Clock::TimePoint Utc(int year, int month, int day) {
  using namespace std::chrono;
  return Clock::TimePoint(sys_days(std::chrono::year(year) / month / day));
}

// The subject of the first certificate of a PEM text, in OpenSSL's one-line
// form ("" when there is none).
std::string Subject(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return "";
  char buf[512] = {};
  // The subject is copied into buf, so the certificate can be freed before the text is returned.
  X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
  X509_free(cert);
  return buf;
}

TEST(TlsConfigTest, ChecksEveryTextInOrder) {
  testing::TrustTestCa();
  const auto& roots = ExtraRootPems();
  // The cases below index roots[0] to roots[2], so a wrong count has to stop the test here.
  ASSERT_EQ(roots.size(), 3u);
  std::string key = testing::ReadFile(testing::TestPki::Get().server_key);
  struct Case {
    const char* name;
    std::vector<std::string> pems;
    Clock::TimePoint now;
    std::string want;  // "" for success
  } cases[] = {
      {"the program's roots today", roots, Utc(2026, 12, 15), ""},
      {"second is a key", {roots[0], key, roots[2]}, Utc(2026, 12, 15), "wrong cert type #1 PRIVATE KEY"},
      {"no PEM block", {"just text"}, Utc(2026, 12, 15), "fail parse pem #0"},
      {"third has no block", {roots[0], roots[1], ""}, Utc(2026, 12, 15), "fail parse pem #2"},
      // Certum CA ends on 2027-06-11; the others are still valid then.
      {"first expired", roots, Utc(2027, 6, 12), "expired cert #0"},
      {"bad DER", {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}, Utc(2026, 12, 15), "x509:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(c.now);
    auto [cfg, err] = CreateTlsConfig(c.pems, clock);
    if (c.want.empty()) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_TRUE(cfg->system_roots);
      EXPECT_EQ(cfg->extra_pems.size(), 3u);
    } else {
      ASSERT_TRUE(err);
      // Only the start of the message is compared, as rfind from position 0 can match nowhere
      // else. The wanted "x509:" thus accepts whatever detail follows, while "#1" names the second
      // text, counting from 0.
      EXPECT_EQ(err.Text().rfind(c.want, 0), 0u) << err.Text();
      EXPECT_EQ(cfg, nullptr);
    }
  }
}

TEST(TlsConfigTest, ExtraRootsAreTheThreeInOrder) {
  const char* names[] = {"Certum CA", "Certum Trusted Network CA", "ISRG Root X1"};
  for (size_t i = 0; i < 3; ++i) {
    // Base64 does not show the subject: the certificate is read back.
    std::string subject = Subject(ExtraRootPems()[i]);
    // A substring is enough, because the one-line subject can carry other fields besides the name.
    EXPECT_NE(subject.find(names[i]), std::string::npos) << subject;
  }
}

}  // namespace
}  // namespace nubrix::net
