#include "net/tls_config.h"

#include <gtest/gtest.h>

#include <ctime>

#include "test_pki.h"

namespace nubrix::net {
namespace {

Clock::TimePoint Utc(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  return Clock::TimePoint(std::chrono::seconds(timegm(&t)));
}

TEST(TlsConfigTest, ChecksEveryTextInOrder) {
  testing::TrustTestCa();
  const auto& roots = ExtraRootPems();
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
      EXPECT_EQ(err.Text().rfind(c.want, 0), 0u) << err.Text();
      EXPECT_EQ(cfg, nullptr);
    }
  }
}

TEST(TlsConfigTest, ExtraRootsAreTheThreeInOrder) {
  const char* names[] = {"Certum CA", "Certum Trusted Network CA", "ISRG Root X1"};
  for (size_t i = 0; i < 3; ++i) {
    // Base64 does not show the subject; the order is checked by the tool.
    std::string path = testing::TestPki::Get().dir + "/root" + std::to_string(i) + ".pem";
    FILE* f = fopen(path.c_str(), "w");
    fputs(ExtraRootPems()[i].c_str(), f);
    fclose(f);
    std::string cmd = "openssl x509 -noout -subject -in " + path;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512] = {};
    fgets(buf, sizeof buf, p);
    pclose(p);
    EXPECT_NE(std::string(buf).find(names[i]), std::string::npos) << buf;
  }
}

}  // namespace
}  // namespace nubrix::net
