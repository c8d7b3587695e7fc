#include "base/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ios>
#include <system_error>

namespace nubrix {
namespace {

TEST(SysError, KindsAreToldByCodeAndSurviveWrapping) {
  struct Case {
    int code;
    bool no_space, denied, not_found, permanent;
  } cases[] = {
      {ENOSPC, true, false, false, false},       {EDQUOT, true, false, false, false},
      {EACCES, false, true, false, false},       {EPERM, false, true, false, false},
      {ENOENT, false, false, true, false},       {EIO, false, false, false, false},
      {ENAMETOOLONG, false, false, false, true}, {EISDIR, false, false, false, true},
      {ENOTDIR, false, false, false, true},      {ELOOP, false, false, false, true},
      {EEXIST, false, false, false, true},       {EROFS, false, false, false, true},
  };
  for (const Case& c : cases) {
    Error err = MakeSysError("write", "/g/x", c.code).Wrap("download");
    SCOPED_TRACE(err.Text());
    EXPECT_EQ(IsNoSpace(err), c.no_space);
    EXPECT_EQ(IsAccessDenied(err), c.denied);
    EXPECT_EQ(IsNotFound(err), c.not_found);
    EXPECT_EQ(IsPermanentSysError(err), c.permanent);
  }
  // Only the code counts: a text that merely reads like a full disk is not one.
  EXPECT_FALSE(IsNoSpace(Error("write /g/x: no space left on device")));
  EXPECT_EQ(MakeSysError("open", "/g/x", ENOENT).Text(), "open /g/x: no such file or directory");
}

// The standard library's failures keep the system's code, whichever category
// it files it under; codes of other kinds stay text.
TEST(SysError, StandardLibraryCodesKeepTheirKind) {
  struct Case {
    std::error_code ec;
    bool sys, no_space, denied;
    const char* text;
  } cases[] = {
      {{ENOSPC, std::system_category()}, true, true, false, "write /g/x: no space left on device"},
      {{EACCES, std::generic_category()}, true, false, true, "write /g/x: permission denied"},
      {std::make_error_code(std::io_errc::stream), false, false, false, "write /g/x: iostream error"},
  };
  for (const Case& c : cases) {
    Error err = MakeSysError("write", "/g/x", c.ec);
    SCOPED_TRACE(err.Text());
    EXPECT_EQ(SysErrorOf(err) != nullptr, c.sys);
    EXPECT_EQ(IsNoSpace(err), c.no_space);
    EXPECT_EQ(IsAccessDenied(err), c.denied);
    EXPECT_EQ(err.Text(), c.text);
  }

  // A folder asked for below a file: a retry can never mend it.
  const auto dir = std::filesystem::path(::testing::TempDir()) / "sys_error_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  std::error_code ec;
  std::filesystem::create_directories(dir / "file" / "sub", ec);
  ASSERT_TRUE(ec);
  Error err = MakeSysError("mkdir", (dir / "file" / "sub").string(), ec);
  EXPECT_TRUE(IsPermanentSysError(err)) << err.Text();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nubrix
