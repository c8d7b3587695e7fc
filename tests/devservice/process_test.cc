// The real nubrix-devservice over TLS on loopback, driven through its admin
// API and fetched from with curl.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "devservice/launcher/launcher.h"

namespace nubrix::devservice {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CurlResult {
  int exit_code = -1;
  int status = 0;
  std::string body;
};

// Runs curl (no config file, no proxy) trusting `ca`; the HTTP status is
// taken from -w so the body stays exact.
CurlResult Curl(const std::string& ca, const std::string& args, const fs::path& out_file) {
  std::string cmd = "curl -q -sS --noproxy '*' --cacert '" + ca + "' -o '" + out_file.string() +
                    "' -w '%{http_code}' " + args + " 2>/dev/null";
  CurlResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[64] = {0};
  size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  int st = ::pclose(p);
  r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.status = std::atoi(std::string(buf, n).c_str());
  r.body = ReadFile(out_file);
  fs::remove(out_file);
  return r;
}

class DevserviceProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/devservice-process-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "files");
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "certdir");
    content_.resize(1000);
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir_ / "files/a.bin", std::ios::binary) << content_;
    std::ofstream(dir_ / "files/empty.bin");

    // Curl must see only what the test gives it.
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (dir_ / "certdir").c_str(), 1);
    ::setenv("NO_PROXY", "*", 1);
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(v);
    }
    svc_ = new Launcher();
    Error err = svc_->Start(DEVSERVICE_BIN, {"--data-dir", (dir_ / "data").string(), "--static",
                                             "/files=" + (dir_ / "files").string(), "--doh", "api.test=127.0.0.7,42"});
    ASSERT_FALSE(err) << err.Text();
    ::setenv("SSL_CERT_FILE", svc_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
    fs::remove_all(dir_);
  }
  void SetUp() override {
    ASSERT_NE(svc_, nullptr);
    ASSERT_EQ(svc_->Admin("POST", "/reset").value.status, 200);
  }

  CurlResult Fetch(const std::string& args) { return Curl(svc_->ca_file(), args, dir_ / "out.bin"); }
  std::string Url(const std::string& path) { return "'" + svc_->BaseUrl() + path + "'"; }
  Json Log(const std::string& query = "") {
    auto [reply, err] = svc_->Admin("GET", "/log?wait_ms=10000" + query);
    EXPECT_FALSE(err);
    return Json::parse(reply.body)["requests"];
  }
  void Admin(const std::string& method, const std::string& path, const std::string& body) {
    auto [reply, err] = svc_->Admin(method, path, body);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  static inline fs::path dir_;
  static inline std::string content_;
  static inline Launcher* svc_ = nullptr;
};

TEST_F(DevserviceProcessTest, ServesRangesAndLogsThem) {
  struct Case {
    const char* range;  // "" for none
    int status;
    size_t first, length;
  };
  const Case cases[] = {
      {"", 200, 0, 1000}, {"0-99", 206, 0, 100}, {"990-", 206, 990, 10}, {"-5", 206, 995, 5}, {"1000-", 416, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    std::string range = *c.range ? std::string("-r ") + c.range + " " : "";
    CurlResult r = Fetch(range + Url("/files/a.bin"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, content_.substr(c.first, c.length));
  }
  // The unsatisfiable answer names the size.
  {
    std::string cmd = "curl -q -sS --noproxy '*' --cacert '" + svc_->ca_file() + "' -D - -o /dev/null -r 2000- " +
                      Url("/files/a.bin");
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096] = {0};
    size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    ::pclose(p);
    EXPECT_NE(std::string(buf, n).find("Content-Range: bytes */1000"), std::string::npos) << buf;
  }
  EXPECT_EQ(Fetch(Url("/files/empty.bin")).status, 200);
  EXPECT_EQ(Fetch(Url("/files/missing.bin")).status, 404);

  Json log = Log("&prefix=/files/a.bin");
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1]["range"], "bytes=0-99");
  EXPECT_EQ(log[1]["status"], 206);
  EXPECT_EQ(log[1]["bytes_sent"], 100);
  EXPECT_EQ(log[3]["bytes_sent"], 5);
  EXPECT_EQ(log[4]["status"], 416);
  for (const auto& e : log) EXPECT_TRUE(e["done"].get<bool>());

  Admin("DELETE", "/log", "");
  EXPECT_TRUE(Log().empty());
}

TEST_F(DevserviceProcessTest, KnobsBreakTheNextRequestsThenGoAway) {
  Admin("POST", "/knobs",
        R"([{"prefix":"/files/","status":500,"times":2},
            {"prefix":"/files/","close_after":100,"times":1},
            {"prefix":"/files/","length_delta":7,"times":1},
            {"prefix":"/files/","ignore_range":true,"times":1},
            {"prefix":"/files/","delay_ms":50,"times":1}])");
  std::vector<std::pair<int, int>> seen;  // (curl exit code, status)
  std::vector<size_t> sizes;
  for (int i = 0; i < 7; ++i) {
    CurlResult r = Fetch("-r 0-99 " + Url("/files/a.bin"));
    seen.emplace_back(r.exit_code, r.status);
    sizes.push_back(r.body.size());
  }
  // 18: curl's "partial file" (the body ended early or was shorter than announced).
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{
                      {0, 500}, {0, 500}, {0, 206}, {18, 206}, {0, 200}, {0, 206}, {0, 206}}));
  EXPECT_EQ(sizes[4], 1000u);  // whole file despite the range
  EXPECT_EQ(sizes[5], 100u);

  Json log = Log("&prefix=/files/");
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0]["fault"], "status=500");
  EXPECT_EQ(log[2]["fault"], "close_after=100");
  EXPECT_EQ(log[2]["bytes_sent"], 100);
  EXPECT_EQ(log[3]["fault"], "length_delta=7");
  EXPECT_EQ(log[5]["fault"], "delay=50");
  EXPECT_EQ(log[6]["fault"], "");

  // close_after smaller than the body: the client sees the connection drop.
  Admin("POST", "/knobs", R"({"prefix":"/files/","close_after":10,"times":1})");
  CurlResult cut = Fetch(Url("/files/a.bin"));
  EXPECT_EQ(cut.exit_code, 18);
  EXPECT_EQ(cut.body.size(), 10u);

  // A stalled answer never completes; curl gives up on its own limit.
  Admin("POST", "/knobs", R"({"prefix":"/files/","stall":true,"times":1})");
  CurlResult stalled = Fetch("-m 3 " + Url("/files/a.bin"));
  EXPECT_EQ(stalled.exit_code, 28);  // operation timed out
  EXPECT_EQ(Fetch(Url("/files/a.bin")).body, content_);
}

TEST_F(DevserviceProcessTest, JsonRpcAndDnsOverHttps) {
  Admin("POST", "/rpc",
        R"([{"method":"auth.get","status":500,"error":{"code":1,"message":"failed"},"times":1},
            {"method":"auth.get","result":{"token":"t"}}])");
  std::string call = R"(-d '{"jsonrpc":"2.0","method":"auth.get","params":{},"id":1}' )";
  CurlResult first = Fetch(call + Url("/api"));
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(Json::parse(first.body)["error"]["message"], "failed");
  EXPECT_EQ(Json::parse(Fetch(call + Url("/api")).body)["result"]["token"], "t");
  CurlResult unknown = Fetch(R"(-d '{"jsonrpc":"2.0","method":"x","id":1}' )" + Url("/api"));
  EXPECT_EQ(Json::parse(unknown.body)["error"]["code"], -32601);
  Json log = Log("&prefix=/api");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(Json::parse(log[0]["body"].get<std::string>())["method"], "auth.get");

  CurlResult dns = Fetch(Url("/resolve?name=API.test.&random_padding=ABCDEF&type=A"));
  EXPECT_EQ(dns.status, 200);
  Json reply = Json::parse(dns.body);
  EXPECT_EQ(reply["Status"], 0);
  EXPECT_EQ(reply["Answer"][0], Json::parse(R"({"name":"api.test.","type":1,"TTL":42,"data":"127.0.0.7"})"));
  Admin("POST", "/doh", R"({"name":"later.test","ip":"127.0.0.8"})");
  EXPECT_EQ(Json::parse(Fetch(Url("/resolve?name=later.test&type=A")).body)["Answer"][0]["data"], "127.0.0.8");
  EXPECT_EQ(Json::parse(Fetch(Url("/resolve?name=none.test&type=A")).body)["Status"], 3);
}

std::vector<std::string> SanOf(const fs::path& pem) {
  std::vector<std::string> out;
  FILE* f = fopen(pem.c_str(), "r");
  if (!f) return out;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!cert) return out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName))));
    } else if (gn->type == GEN_IPADD && ASN1_STRING_length(gn->d.iPAddress) == 4) {
      const unsigned char* ip = ASN1_STRING_get0_data(gn->d.iPAddress);
      out.push_back("IP:" + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
                    std::to_string(ip[3]));
    }
  }
  GENERAL_NAMES_free(names);
  X509_free(cert);
  return out;
}

TEST_F(DevserviceProcessTest, CertificatesNameLoopbackAndOtherCasOrNamesAreRefused) {
  EXPECT_EQ(SanOf(dir_ / "data/server.pem"), (std::vector<std::string>{"IP:127.0.0.1", "DNS:localhost"}));
  EXPECT_EQ(Fetch(Url("/files/empty.bin")).status, 200);
  EXPECT_EQ(Fetch("'https://localhost:" + std::to_string(svc_->https_port()) + "/files/empty.bin'").status, 200);

  // Another data folder: another CA, which this one's clients do not trust.
  Launcher other_ca;
  ASSERT_FALSE(other_ca.Start(DEVSERVICE_BIN, {"--data-dir", (dir_ / "data2").string()}));
  EXPECT_NE(ReadFile(other_ca.ca_file()), ReadFile(svc_->ca_file()));
  CurlResult r = Curl(svc_->ca_file(), "'" + other_ca.BaseUrl() + "/resolve?name=x'", dir_ / "o.bin");
  EXPECT_EQ(r.exit_code, 60);  // peer certificate cannot be authenticated

  // The same CA, but a certificate for another name.
  fs::create_directories(dir_ / "data3");
  fs::copy_file(dir_ / "data/ca.pem", dir_ / "data3/ca.pem");
  fs::copy_file(dir_ / "data/ca.key", dir_ / "data3/ca.key");
  Launcher other_name;
  ASSERT_FALSE(other_name.Start(DEVSERVICE_BIN, {"--data-dir", (dir_ / "data3").string(), "--cert-name",
                                                 "other.example"}));
  EXPECT_EQ(ReadFile(dir_ / "data3/ca.pem"), ReadFile(svc_->ca_file()));  // CA reused
  std::string port = std::to_string(other_name.https_port());
  EXPECT_EQ(Curl(svc_->ca_file(), "'" + other_name.BaseUrl() + "/resolve?name=x'", dir_ / "o.bin").exit_code, 60);
  EXPECT_EQ(Curl(svc_->ca_file(),
                 "--resolve other.example:" + port + ":127.0.0.1 'https://other.example:" + port + "/resolve?name=x'",
                 dir_ / "o.bin")
                .exit_code,
            0);

  // A restart on the same folder keeps the CA and the certificate.
  std::string ca_before = ReadFile(dir_ / "data2/ca.pem");
  std::string cert_before = ReadFile(dir_ / "data2/server.pem");
  other_ca.Stop();
  Launcher again;
  ASSERT_FALSE(again.Start(DEVSERVICE_BIN, {"--data-dir", (dir_ / "data2").string()}));
  EXPECT_EQ(ReadFile(dir_ / "data2/ca.pem"), ca_before);
  EXPECT_EQ(ReadFile(dir_ / "data2/server.pem"), cert_before);
}

}  // namespace
}  // namespace nubrix::devservice
