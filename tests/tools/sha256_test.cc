#include "tools/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nubrix::tools {
namespace {

std::string Hex(const Sha256Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += {kHex[b >> 4], kHex[b & 15]};
  return s;
}

TEST(Sha256file, KnownDigestsAndLargeFiles) {
  std::string path = (std::filesystem::temp_directory_path() / ("nubrix-sha-" + std::to_string(getpid()))).string();
  // A file longer than one read buffer, not a multiple of it.
  std::string big((1 << 20) * 2 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  Sha256Digest big_digest{};
  unsigned int len = 0;
  EVP_Digest(big.data(), big.size(), big_digest.data(), &len, EVP_sha256(), nullptr);

  struct Case {
    std::string content;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {big, Hex(big_digest)},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    auto [digest, err] = Sha256file(path);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Hex(digest), c.hex) << c.content.size();
  }
  std::filesystem::remove(path);
  EXPECT_TRUE(Sha256file(path).err);
}

}  // namespace
}  // namespace nubrix::tools
