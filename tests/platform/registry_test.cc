#include "platform/registry/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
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

// Runs one statement on a connection of the test's own; its first text.
std::string RawSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (out.empty() && sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// Overwrites every page of the store but the schema and the key table, so
// keys still open while reading values meets damage.
void DamageValuePages(const std::string& path) {
  RawSql(path, "PRAGMA wal_checkpoint(TRUNCATE)");
  const int keys = std::stoi(RawSql(path, "SELECT rootpage FROM sqlite_master WHERE name = 'reg_keys'"));
  const int index =
      std::stoi(RawSql(path, "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_reg_keys_1'"));
  const int page = std::stoi(RawSql(path, "PRAGMA page_size"));
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const off_t size = std::filesystem::file_size(path);
  const std::string garbage(page, '\xA5');
  for (int n = 2; static_cast<off_t>(n) * page <= size; ++n) {
    if (n == keys || n == index) continue;
    ASSERT_EQ(::pwrite(fd, garbage.data(), page, static_cast<off_t>(n - 1) * page), page);
  }
  ::close(fd);
}

std::vector<std::string> MovedAside(const ScopedRegistryHome& home) {
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(home.config_dir() + "/nubrix")) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("registry.db.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
      aside.push_back(entry.path().string());
    }
  }
  return aside;
}

// The process logger's ERROR lines (the logger has no removal: added once).
class ErrorLines : public log::Logger {
 public:
  static ErrorLines& Get() {
    static std::shared_ptr<ErrorLines> lines = [] {
      auto l = std::make_shared<ErrorLines>();
      log::Process().Add(l);
      return l;
    }();
    return *lines;
  }
  void Write(uint8_t level, std::string_view format, std::span<const FmtArg> args) override {
    std::lock_guard lk(mu_);
    if (level == log::kError) lines_.push_back(SprintfArgs(format, args));
  }
  std::vector<std::string> Take() {
    std::lock_guard lk(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A store damaged after it was opened, found by a later operation or by
// the integrity check of the next open: moved aside once, a fresh store
// serves from then on.
TEST(Registry, DamageFoundLaterMovesTheStoreAsideAndStartsAfresh) {
  enum class When { kOperation, kNextOpen };
  for (When when : {When::kOperation, When::kNextOpen}) {
    ScopedRegistryHome home;
    ErrorLines::Get().Take();
    {
      RegistryKey big = MustCreate("Software\\Nubrix\\Big");
      for (int i = 0; i < 300; ++i) ASSERT_FALSE(big.SetString("v" + std::to_string(i), std::string(1000, 'v')));
    }
    DamageValuePages(home.database_path());
    if (when == When::kOperation) {
      // Another writer makes this process read the file again.
      RawSql(home.database_path(), "PRAGMA user_version = 1");
      auto [key, err] = OpenRegistryKey(kUser, "Software\\Nubrix\\Big");
      ASSERT_FALSE(err) << err.Text();
      Error read = key.GetString("v7").err;
      EXPECT_EQ(read.Text(), "registry read: database disk image is malformed");
    } else {
      // A copy of the damaged file under the same name: a new file to this
      // process, so it is opened (and checked) afresh.
      std::filesystem::copy_file(home.database_path(), home.dir() + "/copy");
      std::filesystem::rename(home.dir() + "/copy", home.database_path());
    }
    RegistryKey fresh = MustCreate("Software\\Nubrix\\Big");
    EXPECT_TRUE(fresh.GetString("v7").err.Is<RegistryNotFound>());
    ASSERT_FALSE(fresh.SetString("v7", "new"));
    EXPECT_EQ(fresh.GetString("v7").value, "new");
    EXPECT_EQ(MovedAside(home).size(), 1u) << static_cast<int>(when);
    auto lines = ErrorLines::Get().Take();
    ASSERT_EQ(lines.size(), 1u) << static_cast<int>(when);
    EXPECT_TRUE(lines[0].starts_with("Registry database " + home.database_path() + " is damaged (")) << lines[0];
  }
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
