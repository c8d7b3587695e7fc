// A player's folders and a game's files named outside the Windows ANSI code
// page (a user "Zoë 李", a games folder "游戏"): every layer that turns text
// into a path must reach the same file as the folder handles, which convert
// on their own. Runs on Linux and, where the conversions matter, under wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "base/env.h"
#include "base/u8path.h"
#include "game/descriptor/descriptor.h"
#include "game/discovery/discovery.h"
#include "game/descriptor/game_files.h"
#include "harness.h"
#include "platform/fs/safe_dir.h"
#include "settings/config.h"
#include "settings/settings.h"
#include "tools/files.h"
#include "../game/search_probe.h"
#include "../net/test_os.h"
#ifndef _WIN32
#include "../platform/registry_test_env.h"
#endif

namespace nubrix::distribution {
namespace {

namespace fs = std::filesystem;
using pack::testing::BuildPackage;
using pack::testing::FileSpec;
using pack::testing::Package;
using pack::testing::RandomBytes;
using testing::Harness;
using testing::ServeBuild;
using tools::GenericPathString;
using tools::JoinPath;
using tools::PathString;
using tools::U8Path;

// Outside every ANSI code page, inside some but not the usual one, inside
// cp1252 but not ASCII, and plain.
constexpr const char* kNames[] = {"游戏", "Игры Zoë 李", "jeu été", "plain"};

// A fresh folder with a non-ANSI name under the system's temporary folder,
// removed afterwards.
class WideTempDir {
 public:
  WideTempDir() {
    static std::atomic<int> n{0};
    path_ = PathString(fs::temp_directory_path() / U8Path("nubrix 路径 ü-" +
                                                            std::to_string(net::testing::CurrentProcessId()) + "-" +
                                                            std::to_string(n++)));
    std::error_code ec;
    fs::remove_all(U8Path(path_), ec);
    fs::create_directories(U8Path(path_));
  }
  ~WideTempDir() {
    std::error_code ec;
    fs::remove_all(U8Path(path_), ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The names in `dir` as the standard library lists them.
std::set<std::string> Listed(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(U8Path(dir))) names.insert(PathString(e.path().filename()));
  return names;
}

std::string ReadThroughStd(const std::string& path) {
  std::ifstream in(U8Path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One whole games search reports an installed game at `location`.
bool SearchFinds(const game::DiscoveryEnv& env, const std::string& location) {
  std::stop_source stop;
  auto bus = event::NewBus(stop.get_token());
  game::testing::SearchProbe probe(*bus);
  game::RunSearch(bus->NewClient("game"), env);
  game::testing::Found found = probe.Collect([](const game::Info& info) { return info.Location; });
  return std::find(found.begin(), found.end(), std::pair<std::string, int>(location, game::kStateInstalled)) !=
         found.end();
}

TEST(NonAnsiPathsTest, HelpersAndFolderHandlesNameTheSameFiles) {
  WideTempDir tmp;
  auto [root, err] = platform::SafeDir::Open(tmp.path());
  ASSERT_FALSE(err) << err.Text();
  for (const std::string name : kNames) {
    SCOPED_TRACE(name);
    // Made by the folder handle, found by the helpers...
    auto [f, ferr] = root.CreateOrTruncate(name + ".txt");
    ASSERT_FALSE(ferr) << ferr.Text();
    ASSERT_FALSE(f.Close());
    const std::string file = JoinPath(tmp.path(), name + ".txt");
    EXPECT_TRUE(fs::is_regular_file(U8Path(file)));
    EXPECT_EQ(tools::ParentPath(file), tmp.path());
    EXPECT_EQ(PathString(U8Path(file).filename()), name + ".txt");
    // ... and the other way round, nested.
    const std::string folder = JoinPath(JoinPath(tmp.path(), name), name);
    fs::create_directories(U8Path(folder));
    EXPECT_FALSE(tools::CheckOrCreateDir(JoinPath(folder, "Games")));
    EXPECT_FALSE(root.Stat(name + "/" + name + "/Games").err);
    EXPECT_FALSE(game::WriteGameFile(folder, "x.json", "{}", false));
    EXPECT_EQ(ReadThroughStd(JoinPath(folder, "x.json")), "{}");
    EXPECT_EQ(GenericPathString(U8Path(JoinPath(folder, "x.json")).lexically_relative(U8Path(tmp.path()))),
              name + "/" + name + "/x.json");
  }
  std::set<std::string> want;
  for (const std::string name : kNames) want.insert({name, name + ".txt"});
  EXPECT_EQ(Listed(tmp.path()), want);
}

// Where paths are UTF-16 (Windows); on Linux they are bytes.
constexpr bool kWidePaths = std::is_same_v<fs::path::value_type, wchar_t>;

// Text from a hostile manifest or descriptor that is not UTF-8, and a name
// listed from the disk that is no UTF-16, never throw: Linux names are bytes
// and stay as they are; on Windows the broken part reads as U+FFFD, as the
// folder handles' own conversion reads it.
TEST(NonAnsiPathsTest, TextThatIsNotUtf8NamesAFileWithoutThrowing) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string text;
    std::string wide_form;
  } cases[] = {
      {"bad\xff", "bad" + r},
      {"cut \xe6\xb8", "cut " + r},
      {"\xed\xa0\x80 surrogate", r + r + r + " surrogate"},
      {"over\xc0\xaf", "over" + r + r},
      {"游戏 \xf4\x90\x80\x80", "游戏 " + r + r + r + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string back, generic;
    EXPECT_NO_THROW(back = PathString(U8Path(c.text)));
    EXPECT_NO_THROW(generic = GenericPathString(U8Path("dir/" + c.text)));
    EXPECT_EQ(back, kWidePaths ? c.wide_form : c.text);
    EXPECT_EQ(generic, "dir/" + (kWidePaths ? c.wide_form : c.text));
  }
  // A name as the system lists it that is no text either.
  fs::path::string_type native(1, static_cast<fs::path::value_type>(kWidePaths ? 0xD800 : 0xFF));
  std::string listed;
  EXPECT_NO_THROW(listed = PathString(fs::path(native)));
  EXPECT_EQ(listed, kWidePaths ? r : "\xff");
}

// A folder planted in the games folder under a name that is no text (bytes
// that are not UTF-8 on Linux, an unpaired surrogate on Windows) is passed
// over; the search goes on and ends.
TEST(NonAnsiPathsTest, GamesSearchPassesOverANameThatIsNoText) {
#ifndef _WIN32
  platform::testing::ScopedRegistryHome registry;
#endif
  WideTempDir home;
  const std::string games = JoinPath(home.path(), "游戏");
  fs::path::string_type planted(1, static_cast<fs::path::value_type>(kWidePaths ? 0xD800 : 0xFF));
  planted += static_cast<fs::path::value_type>('x');
  std::error_code ec;
  fs::create_directories(U8Path(games) / fs::path(planted), ec);
  // Wine keeps no such name (its files are UTF-8 on Linux); Windows does.
  if (ec) {
    ASSERT_TRUE(kWidePaths) << ec.message();
  }
  ASSERT_FALSE(tools::CheckOrCreateDir(games));
  game::DistributiveConfig config;
  config.pid = 9;
  config.install.id = "b1";
  const std::string game = JoinPath(games, "Игра");
  ASSERT_FALSE(tools::CheckOrCreateDir(game));
  ASSERT_FALSE(config.Save(JoinPath(game, game::kInfoFileName)));

  game::DiscoveryEnv env;
  env.games_dir = [&] { return games; };
  env.desktop_dir = [&] { return home.path(); };
  EXPECT_TRUE(SearchFinds(env, game));
}

TEST(NonAnsiPathsTest, EnvironmentValuesComeBackAsUtf8) {
  const std::string long_value = "C:\\Users\\Zoë 李\\" + std::string(600, 'x') + "\\游戏.pem";
  for (const std::string& value : {std::string("C:\\Users\\Zoë 李\\AppData\\ca 证书.pem"), long_value}) {
    net::testing::SetEnvVar("NUBRIX_TEST_WIDE_VALUE", value);
    EXPECT_EQ(GetEnv("NUBRIX_TEST_WIDE_VALUE"), value);
  }
  EXPECT_EQ(GetEnv("NUBRIX_TEST_NEVER_SET_VARIABLE"), std::nullopt);
}

TEST(NonAnsiPathsTest, SettingsPathsAndTheCustomConfigurationBesideTheProgram) {
  WideTempDir tmp;
  const std::string exe = JoinPath(JoinPath(tmp.path(), "Zoë 李"), "nubrix-agent.exe");
  EXPECT_EQ(settings::PathRoot(exe), PathString(U8Path(tmp.path()).root_path()));
  fs::create_directories(U8Path(tools::ParentPath(exe)));
  {
    std::ofstream out(U8Path(settings::CustomConfigPath(exe)), std::ios::binary);
    out << R"({"download-url": "https://dl.example/游戏"})";
  }
  settings::Config config;
  ASSERT_FALSE(settings::LoadConfigForBranch(config, "custom", Result<std::string>(exe)));
  EXPECT_EQ(config.GetDownloadUrl(), "https://dl.example/游戏");
}

TEST(NonAnsiPathsTest, GameFilesCopyTreeKeepsWideNames) {
  WideTempDir tmp;
  const std::string game = JoinPath(tmp.path(), "游戏");
  const std::vector<std::string> rels = {"配置 ü.txt", "données/carte 北.ini"};
  ASSERT_FALSE(tools::CheckOrCreateDir(game));
  for (const std::string& rel : rels) {
    ASSERT_FALSE(game::WriteGameFile(game, "nbrx-cfg/init/" + rel, rel, true));
  }
  ASSERT_FALSE(game::CopyTreeOver(game, "nbrx-cfg/init", false));
  for (const std::string& rel : rels) EXPECT_EQ(ReadThroughStd(JoinPath(game, rel)), rel) << rel;
}

// An install into a games folder of a user whose name is outside the code
// page, of a game whose own names are too: the files land byte for byte,
// the games search finds the game where it is, a check repairs a damaged
// wide-named file and the removal leaves no folder behind.
TEST(NonAnsiPathsTest, InstallFindCheckAndRemoveUnderWideNames) {
#ifndef _WIN32
  // Discovery also reads the per-user store, which on Linux is a file.
  platform::testing::ScopedRegistryHome registry;
#endif
  const std::vector<FileSpec> files = {
      {"游戏.exe", RandomBytes(3000, 1)},
      {"données/carte ü/Éte 北.bin", RandomBytes(70000, 2)},
      {"Игры/уровень 1.txt", std::string(40000, 'l')},
      {"empty 空", ""}};
  Package pkg = BuildPackage(files, 16384);
  Harness h;
  ServeBuild(h.http, 5, "b1", pkg.meta, pkg.contents);
  WideTempDir home;
  const std::string games = JoinPath(JoinPath(home.path(), "Zoë 李"), "游戏");
  ASSERT_FALSE(tools::CheckOrCreateDir(tools::ParentPath(games)));
  ASSERT_FALSE(tools::CheckOrCreateDir(games));
  game::DistributiveConfig config;
  config.pid = 5;
  config.install.id = "b1";
  config.install.directory = "Игра 游戏";
  auto [location, lerr] = config.GetInstallLocation(games);
  ASSERT_FALSE(lerr) << lerr.Text();
  ASSERT_EQ(tools::ParentPath(location), games);

  Subject s{ActionDownload, 5, location, "", "b1"};
  h.Request(s);
  auto done = h.NextDone();
  ASSERT_TRUE(done);
  ASSERT_EQ(h.fail().size(), 0u);
  for (const FileSpec& f : files) {
    auto [data, rerr] = game::ReadGameFile(location, f.path, 1 << 20);
    EXPECT_FALSE(rerr) << f.path;
    EXPECT_EQ(data, f.data) << f.path;
    EXPECT_EQ(ReadThroughStd(JoinPath(location, f.path)), f.data) << f.path;
  }
  EXPECT_EQ(Listed(games), std::set<std::string>{"Игра 游戏"});
  ASSERT_FALSE(config.Save(JoinPath(location, game::kInfoFileName)));

  // The games search walks the folder and reports the game's own path.
  game::DiscoveryEnv env;
  env.download_base_url = [] { return std::string(testing::kBase); };
  env.branch = [] { return std::string("pr"); };
  env.games_dir = [&] { return games; };
  env.desktop_dir = [&] { return home.path(); };
  env.os_id = "linux";
  env.arch_id = "amd64";
  env.http = &h.http;
  EXPECT_TRUE(SearchFinds(env, location));

  const FileSpec& damaged = files[1];
  ASSERT_FALSE(game::WriteGameFile(location, damaged.path, "short", false));
  s.Action = ActionCheck;
  h.Request(s);
  ASSERT_TRUE(h.NextDone());
  EXPECT_EQ(ReadThroughStd(JoinPath(location, damaged.path)), damaged.data);

  s.Action = ActionRemove;
  h.Request(s);
  ASSERT_TRUE(h.NextDone());
  EXPECT_EQ(h.fail().size(), 0u);
  EXPECT_FALSE(fs::exists(U8Path(location)));
  EXPECT_TRUE(fs::is_directory(U8Path(games)));
}

}  // namespace
}  // namespace nubrix::distribution
