#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "registry_test_env.h"

namespace nubrix::platform {
namespace {

using testing::ScopedRegistryHome;
constexpr auto kUser = RegistryRoot::kCurrentUser;

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

RegistryKey MustCreate(std::string_view path) {
  auto [key, err] = CreateRegistryKey(kUser, path);
  EXPECT_FALSE(err) << err.Text();
  return std::move(key);
}

TEST(Registry, TypedValuesRoundTripAndTypesAreChecked) {
  ScopedRegistryHome home;
  RegistryKey key = MustCreate("Software\\Nubrix\\Access point");
  const std::vector<uint8_t> blob = {0, 1, 2, 0xff, 0};
  ASSERT_FALSE(key.SetString("plain", "héllo wörld"));
  ASSERT_FALSE(key.SetExpandString("expand", "%USERPROFILE%\\x"));
  ASSERT_FALSE(key.SetDword("dword", 0xfffffffeu));
  ASSERT_FALSE(key.SetQword("qword", 0x0123456789abcdefULL));
  ASSERT_FALSE(key.SetBinary("blob", blob));
  ASSERT_FALSE(key.SetBinary("empty", {}));
  ASSERT_FALSE(key.SetString("", "default value"));

  EXPECT_EQ(key.GetString("plain").value, "héllo wörld");
  EXPECT_EQ(key.GetString("expand").value, "%USERPROFILE%\\x");  // read, not expanded
  EXPECT_EQ(key.GetString("").value, "default value");
  EXPECT_EQ(key.GetInteger("dword").value, 0xfffffffeu);  // zero-extended, not sign-extended
  EXPECT_EQ(key.GetInteger("qword").value, 0x0123456789abcdefULL);
  EXPECT_EQ(key.GetBinary("blob").value, blob);
  auto empty = key.GetBinary("empty");
  EXPECT_FALSE(empty.err);
  EXPECT_TRUE(empty.value.empty());
  EXPECT_EQ(key.GetValueType("expand").value, RegistryType::kExpandString);

  struct Mismatch {
    const char* name;
    int getter;  // 0 string, 1 integer, 2 binary
  };
  for (Mismatch m : {Mismatch{"dword", 0}, Mismatch{"blob", 0}, Mismatch{"plain", 1}, Mismatch{"blob", 1},
                     Mismatch{"plain", 2}, Mismatch{"qword", 2}}) {
    Error err = m.getter == 0   ? key.GetString(m.name).err
                : m.getter == 1 ? key.GetInteger(m.name).err
                                : key.GetBinary(m.name).err;
    EXPECT_TRUE(err.Is<RegistryUnexpectedType>()) << m.name << " getter " << m.getter << ": " << err.Text();
  }

  // A write replaces the value whatever its previous type.
  ASSERT_FALSE(key.SetQword("plain", 7));
  EXPECT_EQ(key.GetInteger("plain").value, 7u);
}

TEST(Registry, NamesMatchWithoutRegardToCase) {
  ScopedRegistryHome home;
  {
    RegistryKey key = MustCreate("Software\\Nubrix\\Access point");
    ASSERT_FALSE(key.SetString("cfgGamesDir", "/games"));
    ASSERT_FALSE(key.SetString("Ключ", "cyrillic"));
  }
  auto [key, err] = OpenRegistryKey(kUser, "SOFTWARE\\nubrix\\ACCESS POINT");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(key.GetString("CFGGAMESDIR").value, "/games");
  EXPECT_EQ(key.GetString("кЛЮЧ").value, "cyrillic");

  // Writing under another case replaces the one value and takes the new spelling.
  ASSERT_FALSE(key.SetString("CfgGamesDir", "/other"));
  EXPECT_EQ(Sorted(key.ReadValueNames().value), (std::vector<std::string>{"CfgGamesDir", "Ключ"}));
  EXPECT_EQ(key.GetString("cfggamesdir").value, "/other");

  // Creating a key under another case opens the existing one.
  RegistryKey again = MustCreate("software\\NUBRIX");
  EXPECT_EQ(again.ReadSubKeyNames().value, (std::vector<std::string>{"Access point"}));

  EXPECT_FALSE(key.DeleteValue("ключ"));
  EXPECT_TRUE(key.GetString("Ключ").err.Is<RegistryNotFound>());
}

TEST(Registry, MissingKeysAndValuesAreNotFoundAndOpenDoesNotCreate) {
  ScopedRegistryHome home;
  auto missing = OpenRegistryKey(kUser, "Software\\Nubrix\\Games");
  EXPECT_TRUE(missing.err.Is<RegistryNotFound>()) << missing.err.Text();
  EXPECT_EQ(missing.err.Text(), "not found");
  // Opening did not leave the key (or its parent) behind.
  EXPECT_TRUE(OpenRegistryKey(kUser, "Software\\Nubrix").err.Is<RegistryNotFound>());

  RegistryKey key = MustCreate("Software\\Nubrix\\Games");
  EXPECT_TRUE(key.GetString("InstallLocation").err.Is<RegistryNotFound>());
  EXPECT_TRUE(key.GetInteger("StartTime").err.Is<RegistryNotFound>());
  EXPECT_TRUE(key.DeleteValue("StartTime").Is<RegistryNotFound>());
  EXPECT_TRUE(DeleteRegistryKey(kUser, "Software\\Nubrix\\Nope").Is<RegistryNotFound>());
  // The other hive has nothing on Linux.
  EXPECT_TRUE(OpenRegistryKey(RegistryRoot::kLocalMachine, "Software").err.Is<RegistryNotFound>());
}

TEST(Registry, EnumeratesSubKeysAndValueNamesAndDeletesTrees) {
  ScopedRegistryHome home;
  RegistryKey games = MustCreate("Software\\Nubrix\\Games");
  for (const char* pid : {"40000", "abc", "70000"}) {
    RegistryKey game = MustCreate(std::string("Software\\Nubrix\\Games\\") + pid);
    ASSERT_FALSE(game.SetString("InstallLocation", std::string("/g/") + pid));
    ASSERT_FALSE(game.SetQword("DownloadTime", 1));
  }
  MustCreate("Software\\Nubrix\\Games\\40000\\deeper");
  EXPECT_EQ(Sorted(games.ReadSubKeyNames().value), (std::vector<std::string>{"40000", "70000", "abc"}));
  EXPECT_EQ(games.ReadSubKeyNames(2).value.size(), 2u);
  EXPECT_TRUE(games.ReadValueNames().value.empty());

  RegistryKey game = MustCreate("Software\\Nubrix\\Games\\40000");
  EXPECT_EQ(Sorted(game.ReadValueNames().value), (std::vector<std::string>{"DownloadTime", "InstallLocation"}));

  ASSERT_FALSE(DeleteRegistryKey(kUser, "Software\\Nubrix\\Games\\40000"));
  EXPECT_TRUE(OpenRegistryKey(kUser, "Software\\Nubrix\\Games\\40000\\deeper").err.Is<RegistryNotFound>());
  EXPECT_EQ(Sorted(games.ReadSubKeyNames().value), (std::vector<std::string>{"70000", "abc"}));
  // A handle to a deleted key fails instead of writing into nowhere.
  EXPECT_TRUE(game.SetString("InstallLocation", "/x"));
  // A re-created key starts empty.
  EXPECT_TRUE(MustCreate("Software\\Nubrix\\Games\\40000").ReadValueNames().value.empty());

  // A read-only handle reads but does not write.
  auto [ro, err] = OpenRegistryKey(kUser, "Software\\Nubrix\\Games\\abc", RegistryAccess::kRead);
  ASSERT_FALSE(err);
  EXPECT_EQ(ro.GetString("InstallLocation").value, "/g/abc");
  EXPECT_TRUE(ro.SetString("InstallLocation", "/x"));
  EXPECT_EQ(ro.GetString("InstallLocation").value, "/g/abc");
}

TEST(Registry, DatabaseIsPrivateToTheUser) {
  ScopedRegistryHome home;
  MustCreate("Software\\Nubrix");
  struct stat st{};
  ASSERT_EQ(stat(home.database_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home.config_dir() + "/nubrix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Registry, FallsBackToHomeConfigWhenXdgIsUnset) {
  ScopedRegistryHome home;
  unsetenv("XDG_CONFIG_HOME");  // restored by `home`
  MustCreate("Software\\Nubrix");
  EXPECT_TRUE(std::filesystem::exists(home.dir() + "/.config/nubrix/registry.db"));
}

TEST(Registry, DamagedDatabaseIsMovedAsideAndAFreshOneStarted) {
  ScopedRegistryHome home;
  std::filesystem::create_directories(home.config_dir() + "/nubrix");
  const std::string garbage(8192, 'x');
  std::ofstream(home.database_path(), std::ios::binary) << garbage;

  RegistryKey key = MustCreate("Software\\Nubrix");
  ASSERT_TRUE(key.IsOpen());
  ASSERT_FALSE(key.SetString("locale", "de_DE"));
  EXPECT_EQ(key.GetString("locale").value, "de_DE");

  auto moved_aside = [&] {
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(home.config_dir() + "/nubrix")) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("registry.db.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
        aside.push_back(entry.path().string());
      }
    }
    return aside;
  };
  std::vector<std::string> aside = moved_aside();
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0], std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, garbage);  // kept for inspection, untouched

  // Someone else takes the files away while this process has them open and
  // leaves a damaged one: the next open notices the new file, moves it aside
  // too and starts afresh.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string from = home.database_path() + suffix;
    std::rename(from.c_str(), (home.dir() + "/taken" + suffix).c_str());
  }
  std::ofstream(home.database_path(), std::ios::binary) << std::string(4096, 'y');
  RegistryKey fresh = MustCreate("Software\\Nubrix");
  EXPECT_TRUE(fresh.GetString("locale").err.Is<RegistryNotFound>());
  ASSERT_FALSE(fresh.SetString("locale", "fr_FR"));
  EXPECT_EQ(moved_aside().size(), 2u);
}

// Runs `body` in a forked child, which reports success by its exit code.
template <class F>
pid_t Spawn(F&& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  return pid;
}

bool WaitOk(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Registry, TwoProcessesShareTheStoreAndWriteAtTheSameTime) {
  ScopedRegistryHome home;
  MustCreate("Software\\Nubrix");  // the database exists before the fork

  // One process writes, the other sees it.
  pid_t writer = Spawn([] {
    auto [key, err] = CreateRegistryKey(RegistryRoot::kCurrentUser, "Software\\Nubrix\\Access point");
    return !err && !key.SetString("serialNumber", "from-child");
  });
  ASSERT_TRUE(WaitOk(writer));
  {
    auto [key, err] = OpenRegistryKey(kUser, "software\\nubrix\\access point");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(key.GetString("serialNumber").value, "from-child");
  }

  // Both write many values at once, each through fresh opens; nothing is lost.
  constexpr int kEach = 40;
  auto write_many = [](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      auto [key, err] = CreateRegistryKey(RegistryRoot::kCurrentUser, "Software\\Nubrix\\Shared\\" + prefix);
      if (err || key.SetQword("v" + std::to_string(i), static_cast<uint64_t>(i))) return false;
    }
    return true;
  };
  pid_t child = Spawn([&] { return write_many("child"); });
  EXPECT_TRUE(write_many("parent"));
  ASSERT_TRUE(WaitOk(child));
  for (const char* who : {"child", "parent"}) {
    auto [key, err] = OpenRegistryKey(kUser, std::string("Software\\Nubrix\\Shared\\") + who);
    ASSERT_FALSE(err) << who << ": " << err.Text();
    EXPECT_EQ(key.ReadValueNames().value.size(), static_cast<size_t>(kEach)) << who;
  }
  RegistryKey shared = MustCreate("Software\\Nubrix\\Shared");
  EXPECT_EQ(Sorted(shared.ReadSubKeyNames().value), (std::vector<std::string>{"child", "parent"}));
}

}  // namespace
}  // namespace nubrix::platform
