#include "tools/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nubrix::tools {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "nubrix-files-XXXXXX").string();
    root_ = mkdtemp(templ.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(P(rel)).parent_path());
    std::ofstream(P(rel), std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(P(rel), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string root_;
};

TEST_F(FilesTest, ExistsDirAndExistsFile) {
  Write("file", "x");
  fs::create_directory(P("dir"));
  fs::create_directory_symlink(P("dir"), P("link-to-dir"));
  struct Case {
    std::string path;
    bool dir, file;
  };
  const Case cases[] = {
      {P("file"), false, true},
      {P("dir"), true, false},
      {P("link-to-dir"), true, false},  // links are followed
      {P("missing"), false, false},
      {P("file/below"), false, false},  // cannot be examined
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExistsDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ExistsFile(c.path), c.file) << c.path;
  }
}

TEST_F(FilesTest, CheckOrCreateDirAndCreateDir) {
  Write("file", "x");
  fs::create_directory(P("dir"));
  EXPECT_EQ(CheckOrCreateDir("").Text(), "empty path");
  EXPECT_EQ(CheckOrCreateDir(P("file")).Text(), "not is dir");
  EXPECT_FALSE(CheckOrCreateDir(P("dir")));
  // Only the last level is made.
  Error err = CheckOrCreateDir(P("no/parent"));
  EXPECT_NE(err.Text().find("no such file or directory"), std::string::npos) << err.Text();
  EXPECT_FALSE(fs::exists(P("no")));

  mode_t mask = umask(0);
  umask(mask);
  ASSERT_FALSE(CheckOrCreateDir(P("leaf")));
  EXPECT_EQ(fs::status(P("leaf")).permissions(), static_cast<fs::perms>(0775 & ~mask));

  // CreateDir makes every missing level and ignores anything that exists.
  ASSERT_FALSE(CreateDir(P("a/b/c")));
  EXPECT_TRUE(ExistsDir(P("a/b/c")));
  EXPECT_FALSE(CreateDir(P("a/b/c")));
  EXPECT_FALSE(CreateDir(P("file")));
  EXPECT_TRUE(ExistsFile(P("file")));
}

TEST_F(FilesTest, CopyDirOverwritesAndCopyDirNoOverKeeps) {
  Write("src/a.txt", "short");
  Write("src/sub/b.txt", "bee");
  Write("src/sub/deeper/c.txt", "sea");
  fs::create_directories(P("src/empty"));
  fs::create_symlink(P("src/a.txt"), P("src/link"));  // not a regular file: skipped

  Write("over/a.txt", "a much longer destination text");
  ASSERT_FALSE(CopyDir(P("src"), P("over")));
  EXPECT_EQ(Read("over/a.txt"), "short");  // truncated to the source's length
  EXPECT_EQ(Read("over/sub/deeper/c.txt"), "sea");
  EXPECT_TRUE(ExistsDir(P("over/empty")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(P("over/link"))));

  Write("keep/sub/b.txt", "mine");
  ASSERT_FALSE(CopyDirNoOver(P("src/"), P("keep")));  // a trailing slash changes nothing
  EXPECT_EQ(Read("keep/sub/b.txt"), "mine");
  EXPECT_EQ(Read("keep/a.txt"), "short");
  EXPECT_EQ(Read("keep/sub/deeper/c.txt"), "sea");
  EXPECT_TRUE(ExistsDir(P("keep/empty")));

  // A source that cannot be read copies nothing and reports nothing.
  EXPECT_FALSE(CopyDir(P("missing"), P("nowhere")));
  EXPECT_FALSE(fs::exists(P("nowhere")));
  // A file that cannot be written stops the copy with its error.
  Write("blocked", "x");
  EXPECT_TRUE(CopyDir(P("src"), P("blocked/inside")));
}

TEST_F(FilesTest, CopyFileCountsBytesAndReportsOpenErrors) {
  Write("in", std::string(3 << 20, 'z'));  // several buffer loads
  Write("out", std::string(5 << 20, 'o'));
  auto [n, err] = CopyFile(P("in"), P("out"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(n, 3 << 20);
  EXPECT_EQ(fs::file_size(P("out")), 3u << 20);

  EXPECT_NE(CopyFile(P("missing"), P("out2")).err.Text().find("no such file"), std::string::npos);
  EXPECT_FALSE(fs::exists(P("out2")));
  EXPECT_TRUE(CopyFile(P("in"), P("no/dir/out")).err);
}

}  // namespace
}  // namespace nubrix::tools
