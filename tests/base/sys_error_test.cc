#include "base/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
}  // namespace nubrix
