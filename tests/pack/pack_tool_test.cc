// End to end: nubrix-pack builds a small generated folder, and the result
// is checked independently of the tool (every chunk decoded with plain
// libzstd and hashed with OpenSSL), then verified and inspected.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/wait.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "pack/format/manifest.h"

namespace nubrix::pack {
namespace {

namespace fs = std::filesystem;

// code stays -1 when the shell cannot be started or the process is ended by a signal. No test
// expects -1, so both show up as failures. out mixes standard output and standard error, because
// the command line joins the two.
struct ToolRun {
  int code = -1;
  std::string out;
};

// The arguments pass through a shell as one string with no quoting, so a path with a space in it
// would split into two arguments.
ToolRun Pack(const std::string& args) {
  std::string cmd = std::string(NUBRIX_PACK_BIN) + " " + args + " 2>&1";
  ToolRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Output is read to its end before the process is reaped, so the tool cannot block on a full
  // pipe. pclose returns a wait status, not an exit code: it has to be unpacked before it can be
  // compared with 0, 1 or 2.
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened gives an empty string and no error, so callers need a second check,
// such as comparing the size with the manifest.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The stream is a temporary that closes at the end of its statement. The time must be set after
// that, since a later flush would replace it with the current time.
void WriteFile(const fs::path& p, const std::string& data, int64_t unix_time) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  // file_clock may count from another epoch than Unix time, so the seconds are converted rather
  // than used as they are.
  auto t = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_time)));
  fs::last_write_time(p, t);
}

// Gives each test a fresh game folder and an output folder beside it, not inside it, since the
// tool refuses an output within its input.
class PackToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Anything left under the
    // same name by an earlier run is removed first.
    root_ = fs::temp_directory_path() / ("pack-tool-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    game_ = root_ / "game";
    out_ = root_ / "distr" / "42";
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // 2 * 65536 + 1000 = 132072 bytes: at a chunk size of 64K that is two full chunks and a last
    // one of 1000 bytes.
    std::string random(64 * 1024 * 2 + 1000, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    // The sizes cover the chunking edges: a short last chunk, exactly one full chunk, no data at
    // all and a single byte. Keep bin/game.exe first, because the verify test reads its original
    // bytes through files_[0].
    files_ = {{"bin/game.exe", random, 1600000000},
              {"data/text.txt", text, 1600000100},
              {"data/one-chunk.bin", random.substr(0, 64 * 1024), 1600000200},
              {"empty.cfg", "", 1600000300},
              {"data/deep/er/tiny", "x", 1600000400}};
    for (const auto& f : files_) WriteFile(game_ / f.path, f.data, f.time);
  }
  void TearDown() override { fs::remove_all(root_); }

  struct File {
    std::string path, data;
    int64_t time;
  };
  fs::path root_, game_, out_;
  std::vector<File> files_;
};

TEST_F(PackToolTest, BuildMakesAServableBuildThatVerifies) {
  ToolRun b = Pack("build " + game_.string() + " " + out_.string() +
               " --id b9 --chunk-size 64K --level 5 --threads 3 --os windows --arch 386");
  ASSERT_EQ(b.code, 0) << b.out;
  const fs::path meta_path = out_ / "b9" / "windows-386.meta";
  const std::string contents = ReadFile(out_ / "b9" / "windows-386.contents");
  EXPECT_FALSE(fs::exists(out_ / "b9" / "windows-386.contents.tmp"));

  Meta meta;
  // Load and ValidateMeta return an error that converts to true, so false means success.
  ASSERT_FALSE(meta.Load(meta_path.string()));
  EXPECT_FALSE(ValidateMeta(meta));
  EXPECT_EQ(meta.Info.Id, "b9");
  EXPECT_EQ(meta.Info.FilesCount, files_.size());
  EXPECT_EQ(meta.Info.FileChunkSize, 64u * 1024);
  EXPECT_EQ(meta.Info.SizeCompressed, contents.size());

  // expected_offset is where the next chunk has to start. It runs on across files, so a gap, an
  // overlap or a changed order fails at the first chunk concerned.
  uint64_t expected_offset = 0, total = 0;
  for (const MetaEntry& e : meta.Entries) {
    auto it = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.path == e.Path; });
    ASSERT_NE(it, files_.end()) << e.Path;
    EXPECT_EQ(e.Time, it->time) << e.Path;
    EXPECT_EQ(e.SizeUncompressed, it->data.size()) << e.Path;
    total += e.SizeUncompressed;
    std::string rebuilt;
    for (const MetaChunk& c : e.Chunks) {
      EXPECT_EQ(c.PackOffset, expected_offset) << e.Path;  // files back to back, in manifest order
      expected_offset += c.SizeCompressed;
      EXPECT_LE(c.SizeUncompressed, 64u * 1024);
      // This has to stop the test, not just record a failure: the decoder below reads that range
      // straight from contents.
      ASSERT_LE(c.PackOffset + c.SizeCompressed, contents.size());
      std::string plain(c.SizeUncompressed, '\0');
      size_t n = ZSTD_decompress(plain.data(), plain.size(), contents.data() + c.PackOffset, c.SizeCompressed);
      ASSERT_FALSE(ZSTD_isError(n)) << e.Path << ": " << ZSTD_getErrorName(n);
      // The buffer has exactly the size the manifest states. A chunk that decodes to more makes
      // zstd report an error, and one that decodes to less is caught here.
      ASSERT_EQ(n, c.SizeUncompressed);
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
      EXPECT_EQ(std::vector<uint8_t>(digest, digest + 32), c.Hash) << e.Path;
      rebuilt += plain;
    }
    EXPECT_EQ(rebuilt, it->data) << e.Path;
  }
  EXPECT_EQ(meta.Info.SizeUncompressed, total);
  // Ending exactly at the file size shows that no bytes follow the last chunk.
  EXPECT_EQ(expected_offset, contents.size());
  const MetaEntry* exe = nullptr;
  for (const auto& e : meta.Entries) if (e.Path == "bin/game.exe") exe = &e;
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->Chunks.size(), 3u);

  ToolRun v = Pack("verify " + meta_path.string() + " " + game_.string());
  EXPECT_EQ(v.code, 0) << v.out;

  ToolRun i = Pack("inspect " + meta_path.string());
  ASSERT_EQ(i.code, 0) << i.out;
  auto j = nlohmann::json::parse(i.out);
  EXPECT_EQ(j["Info"]["Id"], "b9");
  EXPECT_EQ(j["Entries"].size(), files_.size());
  // A 32-byte hash printed as hex has 64 characters. This needs the first manifest entry to have
  // at least one chunk.
  EXPECT_EQ(j["Entries"][0]["Chunks"][0]["Hash"].get<std::string>().size(), 64u);
}

TEST_F(PackToolTest, VerifyListsExactlyTheBadFiles) {
  ASSERT_EQ(Pack("build " + game_.string() + " " + out_.string() + " --id b1 --chunk-size 64K").code, 0);
  // The build was given no --os or --arch, so this name also pins the defaults, linux and amd64.
  const std::string meta = (out_ / "b1" / ("linux-amd64.meta")).string();
  ASSERT_TRUE(fs::exists(meta));
  {
    // Opening for both reading and writing keeps the existing bytes, where writing alone would
    // empty the file. Byte 65536 + 5 lies in chunk 1, counted from 0. The block closes the file
    // before the tool reads it.
    std::fstream f(game_ / "bin/game.exe", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(64 * 1024 + 5);
    // XOR with 1 always gives a different byte, and the size stays the same, so only the chunk's
    // hash can reveal the damage.
    f.put('\x01' ^ files_[0].data[64 * 1024 + 5]);
  }
  fs::remove(game_ / "empty.cfg");
  // One byte plus four appended makes the size 5 expected below.
  std::ofstream(game_ / "data/deep/er/tiny", std::ios::app) << "more";
  fs::create_directories(game_ / "extra");
  std::ofstream(game_ / "extra/not-in-build") << "ignored";

  ToolRun v = Pack("verify " + meta + " " + game_.string());
  EXPECT_EQ(v.code, 1);
  EXPECT_NE(v.out.find("bad bin/game.exe: chunk 1 damaged"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("bad empty.cfg: missing"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("bad data/deep/er/tiny: size 5, want 1"), std::string::npos) << v.out;
  EXPECT_EQ(v.out.find("text.txt"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("5 files checked, 3 bad"), std::string::npos) << v.out;
  // A file the build does not know is reported but counts neither as checked nor as bad, hence 5
  // and 3 above.
  EXPECT_NE(v.out.find("not in the build extra/not-in-build"), std::string::npos) << v.out;
}

// Exit code 2 stands for a request that is wrong in itself, 1 for a proper request that fails on
// what it finds on disk.
TEST_F(PackToolTest, RefusesBadRequests) {
  struct Case {
    const char* name;
    std::string args;
    int code;
  } cases[] = {
      {"no arguments", "", 2},
      {"no id", "build " + game_.string() + " " + out_.string(), 2},
      {"id with a separator", "build " + game_.string() + " " + out_.string() + " --id ../x", 2},
      {"output inside the folder", "build " + game_.string() + " " + game_.string() + " --id b1", 2},
      {"zero chunk size", "build " + game_.string() + " " + out_.string() + " --id b1 --chunk-size 0", 2},
      {"chunks larger than an agent decodes",
       "build " + game_.string() + " " + out_.string() + " --id b1 --chunk-size 129M", 2},
      {"missing folder", "build " + (root_ / "nope").string() + " " + out_.string() + " --id b1", 1},
      {"unknown option", "verify a b --fast", 2},
      {"unreadable manifest", "inspect " + (game_ / "data/text.txt").string(), 1},
  };
  for (const Case& c : cases) {
    ToolRun r = Pack(c.args);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.out;
  }
  EXPECT_FALSE(fs::exists(game_ / "b1"));

  // What each refusal says, for the cases where the words matter.
  struct Said {
    std::string args;
    const char* says;
  } said[] = {
      {"", "usage:\n  nubrix-pack build"},
      {"build " + game_.string() + " " + out_.string(), "missing option --id"},
      {"inspect " + (game_ / "data/text.txt").string(), "not a manifest"},
      {"verify " + (out_ / "b1" / "linux-amd64.meta").string() + " " + (root_ / "nope").string(), "not a folder"},
  };
  // The last case needs a real manifest, so that the missing folder is what gets refused.
  ASSERT_EQ(Pack("build " + game_.string() + " " + out_.string() + " --id b1").code, 0);
  for (const Said& s : said) {
    ToolRun r = Pack(s.args);
    EXPECT_NE(r.out.find(s.says), std::string::npos) << s.args << ": " << r.out;
  }
  // An output inside the folder is refused even when it does not exist
  // yet and is given relative to the working folder.
  std::string rel = "cd " + game_.string() + " && " + std::string(NUBRIX_PACK_BIN) + " build . new-out --id b9 2>&1";
  EXPECT_NE(std::system(rel.c_str()), 0);
  EXPECT_FALSE(fs::exists(game_ / "new-out"));
}

}  // namespace
}  // namespace nubrix::pack
