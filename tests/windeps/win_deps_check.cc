// Uses each Windows dependency once for real (a known digest, a TLS context,
// the algorithms the agent names, round trips through both compressors, a resolver channel, a suffix array,
// a loopback socket, a JSON parse), so a prefix that links but misbehaves is
// caught too. Prints one line per check; exit status 1 when any failed.
#include <ares.h>
#include <bzlib.h>
#include <divsufsort.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <zstd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Returns an empty string on success, else what went wrong.
using Check = std::string (*)();

std::vector<unsigned char> Sample() {
  std::vector<unsigned char> data(256 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 7) ^ (i >> 9));
  return data;
}

std::string CheckSha256() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr) != 1 || len != 32) return "EVP_Digest failed";
  static const char kWant[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  char hex[65];
  for (unsigned i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  return std::string(hex) == kWant ? "" : std::string("digest ") + hex;
}

std::string CheckTlsContext() {
  unsigned char random[32];
  if (RAND_bytes(random, sizeof random) != 1) return "RAND_bytes failed";
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return "SSL_CTX_new failed";
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
  SSL* ssl = SSL_new(ctx);
  ok = ok && ssl != nullptr;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return ok ? "" : "SSL_new failed";
}

// OpenSSL is built without the families nothing here uses: a library
// configured without one the agent or its TLS handshakes need fails to
// compile or link here, or reports it missing.
std::string CheckAlgorithms() {
  const EVP_MD* digests[] = {EVP_md5(), EVP_sha1(), EVP_sha256(), EVP_sha384()};
  for (const EVP_MD* md : digests) {
    if (md == nullptr) return "a digest is missing";
  }
  const EVP_CIPHER* ciphers[] = {EVP_aes_256_cbc(), EVP_aes_128_gcm(), EVP_aes_256_gcm(), EVP_chacha20_poly1305()};
  for (const EVP_CIPHER* cipher : ciphers) {
    if (cipher == nullptr) return "a cipher is missing";
  }
  for (const char* key_type : {"RSA", "RSA-PSS", "EC", "ED25519", "X25519", "DH"}) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, key_type, nullptr);
    if (ctx == nullptr) return std::string("no key type ") + key_type;
    EVP_PKEY_CTX_free(ctx);
  }
  return "";
}

// Asio's TLS layer, which calls OpenSSL through its own headers.
std::string CheckAsioTls() {
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  boost::system::error_code ec;
  if (ctx.set_verify_mode(boost::asio::ssl::verify_peer, ec); ec) return "set_verify_mode: " + ec.message();
  if (ctx.set_options(boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1, ec); ec) {
    return "set_options: " + ec.message();
  }
  return "";
}

std::string CheckZstd() {
  std::vector<unsigned char> in = Sample();
  std::vector<unsigned char> packed(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress(packed.data(), packed.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(n)) return ZSTD_getErrorName(n);
  std::vector<unsigned char> out(in.size());
  size_t m = ZSTD_decompress(out.data(), out.size(), packed.data(), n);
  if (ZSTD_isError(m)) return ZSTD_getErrorName(m);
  return m == in.size() && out == in ? "" : "round trip differs";
}

std::string CheckBzip2() {
  std::vector<unsigned char> in = Sample();
  std::vector<char> packed(in.size() + in.size() / 100 + 600);
  unsigned packed_len = packed.size();
  int rc = BZ2_bzBuffToBuffCompress(packed.data(), &packed_len, reinterpret_cast<char*>(in.data()),
                                    in.size(), 9, 0, 0);
  if (rc != BZ_OK) return "compress: " + std::to_string(rc);
  std::vector<unsigned char> out(in.size());
  unsigned out_len = out.size();
  rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &out_len, packed.data(), packed_len, 0, 0);
  if (rc != BZ_OK) return "decompress: " + std::to_string(rc);
  return out_len == in.size() && out == in ? "" : "round trip differs";
}

std::string CheckCares() {
  int rc = ares_library_init(ARES_LIB_INIT_ALL);
  if (rc != ARES_SUCCESS) return std::string("ares_library_init: ") + ares_strerror(rc);
  ares_channel channel = nullptr;
  rc = ares_init(&channel);
  std::string result = rc == ARES_SUCCESS ? "" : std::string("ares_init: ") + ares_strerror(rc);
  if (channel != nullptr) ares_destroy(channel);
  ares_library_cleanup();
  return result;
}

std::string CheckDivsufsort() {
  static const char kText[] = "banana";
  saidx_t sa[6];
  if (divsufsort(reinterpret_cast<const sauchar_t*>(kText), sa, 6) != 0) return "divsufsort failed";
  static const saidx_t kWant[6] = {5, 3, 1, 0, 4, 2};
  for (int i = 0; i < 6; ++i) {
    if (sa[i] != kWant[i]) return "wrong suffix array";
  }
  return "";
}

std::string CheckAsioLoopback() {
  boost::asio::io_context io;
  boost::system::error_code ec;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::asio::ip::tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
  if (acceptor.open(any.protocol(), ec); ec) return "open: " + ec.message();
  if (acceptor.bind(any, ec); ec) return "bind: " + ec.message();
  if (acceptor.listen(1, ec); ec) return "listen: " + ec.message();
  boost::asio::ip::tcp::socket client(io);
  if (client.connect(acceptor.local_endpoint(), ec); ec) return "connect: " + ec.message();
  boost::asio::ip::tcp::socket server = acceptor.accept(ec);
  return ec ? "accept: " + ec.message() : "";
}

std::string CheckJson() {
  nlohmann::json doc = nlohmann::json::parse(R"({"a":[1,2,3]})", nullptr, false);
  return !doc.is_discarded() && doc["a"][2] == 3 ? "" : "parse failed";
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    Check check;
  };
  static const Case kCases[] = {
      {"openssl sha256", CheckSha256},
      {"openssl tls", CheckTlsContext},
      {"openssl algorithms", CheckAlgorithms},
      {"asio tls", CheckAsioTls},
      {"zstd", CheckZstd},
      {"bzip2", CheckBzip2},
      {"c-ares", CheckCares},
      {"divsufsort", CheckDivsufsort},
      {"asio loopback", CheckAsioLoopback},
      {"json", CheckJson},
  };
  int failed = 0;
  for (const Case& c : kCases) {
    std::string error = c.check();
    if (error.empty()) {
      std::printf("ok: %s\n", c.name);
    } else {
      std::printf("FAILED: %s: %s\n", c.name, error.c_str());
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
