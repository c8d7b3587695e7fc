// A folder handle as a boundary, tried with real links, hard links, pipes
// and swapped folders: nothing outside the folder is read, written or
// deleted through it, and nothing blocks.
#include "platform/fs/safe_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/sys_error.h"
#include "platform/fs/safe_dir_path.h"

namespace nubrix::platform {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes through a link if one has the name, so cases that plant links must do so after their
// targets are written.
void Put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives 0 both for success and for an error that carries no system code, so comparing with a
// nonzero errno fails in either case.
int CodeOf(const Error& err) {
  const SysError* s = SysErrorOf(err);
  return s ? s->code : 0;
}

// Runs every test twice: with openat2 and with the element-by-element walk
// older kernels get.
class SafeDirTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The switch is global to the process, not part of a SafeDir, so it is set before any folder
    // is opened and TearDown puts it back for later tests.
    internal::UseOpenat2(GetParam());
    char tmpl[] = "/tmp/nubrix-safedir-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    // The bait: each attempt to get out of root aims at this file, and "keep" must still be in it
    // afterwards.
    Put(outside_ / "secret", "keep");
  }
  void TearDown() override {
    internal::UseOpenat2(true);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  SafeDir Root() {
    auto [d, err] = SafeDir::Open(root_.string());
    // A fatal ASSERT needs a function returning void, so this one only records the failure. The
    // move below is needed because a structured binding is not moved from implicitly on return.
    EXPECT_FALSE(err) << err.Text();
    return std::move(d);
  }

  fs::path base_, root_, outside_;
};

// Whatever holds the name, the caller must end up with a plain file of its own with only the new
// contents. A link must not be written through, a hard link must not be truncated in place, and
// opening a pipe must not hang.
TEST_P(SafeDirTest, CreateFileReplacesWhatIsNotOurOwnPlainFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& secret)> plant;
  } cases[] = {
      {"link to a file outside", [](auto& at, auto& secret) { fs::create_symlink(secret, at); }},
      {"dangling link", [](auto& at, auto&) { fs::create_symlink("/nonexistent/nubrix", at); }},
      {"hard link to a file outside", [](auto& at, auto& secret) { fs::create_hard_link(secret, at); }},
      {"named pipe", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"plain file", [](auto& at, auto&) { Put(at, "old contents, longer"); }},
      {"nothing", [](auto&, auto&) {}},
  };
  SafeDir root = Root();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path at = root_ / "sub" / "f.bin";
    fs::create_directories(at.parent_path());
    std::error_code ec;
    // Clears what the previous case left. It removes the name itself, so a link goes and its
    // target stays; a missing name is no error.
    fs::remove(at, ec);
    c.plant(at, outside_ / "secret");

    auto [f, err] = root.CreateOrTruncate("sub/f.bin");
    ASSERT_FALSE(err) << err.Text();
    // Shorter than the 20 bytes of the "plain file" case, so old contents that were not cut off
    // would show up behind it.
    const std::string data = "new";
    ASSERT_FALSE(f.Write({reinterpret_cast<const uint8_t*>(data.data()), data.size()}));
    ASSERT_FALSE(f.Close());

    EXPECT_EQ(Slurp(outside_ / "secret"), "keep");
    struct stat st;
    // lstat looks at the name itself; stat would follow a link left in place and report a regular
    // file.
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // One link means the name no longer shares its file with the secret, as it did in the hard
    // link case.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(Slurp(at), "new");
  }
}

TEST_P(SafeDirTest, ReadingAndResumingRefuseAnythingButOurOwnPlainFile) {
  fs::create_symlink(outside_ / "secret", root_ / "link");
  fs::create_hard_link(outside_ / "secret", root_ / "hard");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);  // nobody will ever write to it
  fs::create_directories(root_ / "dir");
  SafeDir root = Root();
  // All four must fail with the same error type, and without blocking: a plain open of a pipe for
  // reading waits until a writer comes. The hard link is a regular file by type, so only its link
  // count gives it away.
  for (const char* name : {"link", "hard", "pipe", "dir"}) {
    SCOPED_TRACE(name);
    auto r = root.OpenRead(name);
    EXPECT_TRUE(r.err.Is<NotRegularFileError>()) << r.err.Text();
    // Asking for the entry's details as well must not loosen the check, so the call is tried both
    // with and without them.
    EntryInfo info;
    auto ri = root.OpenRead(name, &info);
    EXPECT_TRUE(ri.err.Is<NotRegularFileError>()) << ri.err.Text();
    auto w = root.OpenWrite(name);
    EXPECT_TRUE(w.err.Is<NotRegularFileError>()) << w.err.Text();
  }
  EXPECT_EQ(Slurp(outside_ / "secret"), "keep");
  // A missing name has its own kind of error, so callers can tell it from an entry that was
  // refused.
  EXPECT_TRUE(IsNotFound(root.OpenRead("missing").err));
  // The look at an open file tells its size, and the file reads from its
  // start.
  {
    std::ofstream(root_ / "dir" / "plain.dat") << "twelve bytes";
  }
  EntryInfo info;
  auto [f, err] = root.OpenRead("dir/plain.dat", &info);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(info.kind, EntryInfo::kFile);
  EXPECT_EQ(info.size, 12u);
  // A count of one is what separates this file from the "hard" entry above, which has two names.
  EXPECT_EQ(info.links, 1u);
  uint8_t buf[16];
  auto [n, rerr] = f.Read(buf);
  ASSERT_FALSE(rerr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "twelve bytes");
}

// The link sits in the middle of the path, where O_NOFOLLOW on the last element alone would not
// stop it.
TEST_P(SafeDirTest, AFolderThatIsALinkIsNeverEntered) {
  fs::create_directories(root_ / "a");
  // The target has a real file called secret, so an operation that followed the link would find it
  // and succeed instead of failing for want of a file.
  fs::create_directory_symlink(outside_, root_ / "a" / "b");
  SafeDir root = Root();

  struct Case {
    const char* what;
    std::function<Error()> op;
  } cases[] = {
      {"create", [&] { return root.CreateOrTruncate("a/b/secret").err; }},
      {"read", [&] { return root.OpenRead("a/b/secret").err; }},
      {"resume", [&] { return root.OpenWrite("a/b/secret").err; }},
      {"remove", [&] { return root.Remove("a/b/secret"); }},
      {"mkdir", [&] { return root.MakeDirs("a/b/c").err; }},
      {"open folder", [&] { return root.OpenDir("a/b").err; }},
      {"set times", [&] { return root.SetTimes("a/b/secret", 1); }},
      {"rename from", [&] { return root.Rename("a/b/secret", "x"); }},
  };
  for (const Case& c : cases) {
    Error err = c.op();
    // ELOOP is asked for by number because another error, such as not found, would mean that the
    // walk had gone through the link.
    EXPECT_EQ(CodeOf(err), ELOOP) << c.what << ": " << err.Text();
    EXPECT_TRUE(IsPermanentSysError(err)) << c.what;
  }
  EXPECT_EQ(Slurp(outside_ / "secret"), "keep");
  // Following the link in the "mkdir" case would have made this folder.
  EXPECT_FALSE(fs::exists(outside_ / "c"));

  // The link itself is ours to remove; what it points to stays.
  EXPECT_FALSE(root.Remove("a/b"));
  // symlink_status checks the name itself, so the link must be gone and not merely broken.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "a" / "b")));
  EXPECT_EQ(Slurp(outside_ / "secret"), "keep");
}

// A handle stands for the opened folder and not for its path, so a swap between opening and use
// must not redirect it.
TEST_P(SafeDirTest, AFolderSwappedForALinkAfterItWasOpenedIsNotFollowed) {
  Put(root_ / "a" / "f", "ours");
  SafeDir root = Root();
  auto [a, err] = root.OpenDir("a");
  ASSERT_FALSE(err) << err.Text();
  // Swap: the folder moves away and a link to the outside takes its name.
  fs::rename(root_ / "a", root_ / "moved");
  fs::create_directory_symlink(outside_, root_ / "a");
  // The same file name on both sides: a handle that looked its path up again would delete this
  // one.
  Put(outside_ / "f", "outside");

  // The handle still names the folder we opened, wherever it went.
  EXPECT_FALSE(a.Remove("f"));
  // The deletion took effect in the folder under its new name.
  EXPECT_FALSE(fs::exists(root_ / "moved" / "f"));
  EXPECT_EQ(Slurp(outside_ / "f"), "outside");
  // A fresh walk from the top refuses the link.
  EXPECT_EQ(CodeOf(root.Remove("a/f")), ELOOP);
  EXPECT_EQ(Slurp(outside_ / "f"), "outside");
}

TEST_P(SafeDirTest, FoldersAndFilesInTheWrongPlaceAreReportedNotReplaced) {
  Put(root_ / "file", "x");
  fs::create_directories(root_ / "folder" / "inner");
  SafeDir root = Root();
  // A file where a folder is needed is an error, not something to replace; only the last element
  // of CreateOrTruncate gives way, and then only if it is no folder.
  EXPECT_EQ(CodeOf(root.MakeDirs("file/sub").err), ENOTDIR);
  EXPECT_EQ(CodeOf(root.CreateOrTruncate("file/sub").err), ENOTDIR);
  EXPECT_EQ(CodeOf(root.CreateOrTruncate("folder").err), EISDIR);
  // Remove takes one entry and does not descend, so a tree has to be deleted from the inside out,
  // as the last two calls do.
  EXPECT_EQ(CodeOf(root.Remove("folder")), ENOTEMPTY);
  EXPECT_TRUE(fs::is_directory(root_ / "folder" / "inner"));
  EXPECT_FALSE(root.Remove("folder/inner"));
  EXPECT_FALSE(root.Remove("folder"));
}

TEST_P(SafeDirTest, PathsThatClimbOutAreRefused) {
  SafeDir root = Root();
  // Besides absolute paths and "..", empty and "." elements are refused too.
  // "a/../../outside/secret" would climb two levels after entering one and so end up beside root.
  for (const char* rel : {"", "../outside/secret", "a/../../outside/secret", "/etc/passwd", "a//b", ".", "a/."}) {
    SCOPED_TRACE(rel);
    EXPECT_TRUE(root.CreateOrTruncate(rel).err);
    EXPECT_TRUE(root.OpenRead(rel).err);
    EXPECT_TRUE(root.Remove(rel));
  }
  EXPECT_EQ(Slurp(outside_ / "secret"), "keep");
}

TEST_P(SafeDirTest, TheFolderItselfMustNotBeALink) {
  fs::create_directory_symlink(outside_, base_ / "linked");
  auto [d, err] = SafeDir::Open((base_ / "linked").string());
  // Without this check the handle would quietly stand for the outside folder, and all later walks
  // would start there.
  EXPECT_EQ(CodeOf(err), ELOOP) << err.Text();
  // Unlike Open, Create makes the missing folders on the way, here both new and deep.
  auto [c, cerr] = SafeDir::Create((base_ / "new" / "deep").string());
  ASSERT_FALSE(cerr) << cerr.Text();
  EXPECT_TRUE(fs::is_directory(base_ / "new" / "deep"));
}

TEST_P(SafeDirTest, EverydayOperationsWork) {
  SafeDir root = Root();
  // Neither a nor b exists yet; creating a file makes its parent folders.
  auto [f, err] = root.CreateOrTruncate("a/b/c.dat");
  ASSERT_FALSE(err) << err.Text();
  const std::string data = "0123456789";
  ASSERT_FALSE(f.Write({reinterpret_cast<const uint8_t*>(data.data()), data.size()}));
  // Set after the write, since a later write would move the modification time to the present.
  ASSERT_FALSE(f.SetTimes(1700000000));
  ASSERT_FALSE(f.Close());
  struct stat st;
  ASSERT_EQ(::stat((root_ / "a/b/c.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);

  auto [w, werr] = root.OpenWrite("a/b/c.dat");
  ASSERT_FALSE(werr) << werr.Text();
  // OpenWrite keeps the contents, so cutting to 4 leaves "0123", which is read back after the
  // rename.
  ASSERT_FALSE(w.Truncate(4));
  ASSERT_FALSE(w.Close());
  auto [info, serr] = root.Stat("a/b/c.dat");
  ASSERT_FALSE(serr);
  EXPECT_EQ(info.kind, EntryInfo::kFile);
  EXPECT_EQ(info.size, 4u);

  // Backslashes separate elements just as slashes do, so both names here are paths below root.
  ASSERT_FALSE(root.Rename("a\\b\\c.dat", "a/d.dat"));
  auto [r, rerr] = root.OpenRead("a/d.dat");
  ASSERT_FALSE(rerr) << rerr.Text();
  uint8_t buf[16];
  auto [n, nerr] = r.Read(buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "0123");
  EXPECT_FALSE(root.SetTimes("a/d.dat", 5));
  // The file goes first, then the folders from the inside out, because Remove refuses a folder
  // that still holds something.
  EXPECT_FALSE(root.Remove("a/d.dat"));
  EXPECT_FALSE(root.Remove("a/b"));
  EXPECT_FALSE(root.Remove("a"));
  EXPECT_TRUE(fs::is_empty(root_));
}

// The value goes to UseOpenat2 in SetUp, and the last argument turns it into a readable ending for
// the test's name, such as openat2.
INSTANTIATE_TEST_SUITE_P(Walk, SafeDirTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "per_element"; });

}  // namespace
}  // namespace nubrix::platform
