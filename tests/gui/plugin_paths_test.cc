// Plugins planted where Qt would look by default (the program's folder,
// QT_PLUGIN_PATH, a folder a planted qt.conf names) never load into the
// interface: the test copies itself into a folder full of planted plugins
// and runs there, once as the interface starts Qt and once as a plain Qt
// program does (which loads them, so the plants are real plugins).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLibraryInfo>

#include "gui/plugin_paths.h"
#include "gui/base/user_interface.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  ASSERT_TRUE(out.good()) << p;
}

// The child's side, run in place of the tests when NBX_PLUGIN_CHILD is set:
// starts Qt as it says ("interface" or "plain"), asks for an image of the
// planted format and prints Qt's plugin folders, Qt's own plugin folder and
// QT_PLUGIN_PATH as they are then.
int RunChild(const std::string& mode) {
  std::unique_ptr<nubrix::gui::UserInterface> ui;
  std::optional<QApplication> plain;
  if (mode == "interface") {
    ui = nubrix::gui::NewUserInterface();
    if (ui->headless()) {
      std::cout << "headless\n";
      return 1;
    }
  } else {
    static int argc = 1;
    static char name[] = "plain";
    static char* argv[] = {name, nullptr};
    plain.emplace(argc, argv);
  }
  QImage picture;
  if (picture.loadFromData(QByteArray("not really a picture"), "nbxplanted")) std::cout << "decoded\n";
  std::cout << "paths=" << QCoreApplication::libraryPaths().join(':').toStdString() << "\n";
  std::cout << "env=" << qgetenv("QT_PLUGIN_PATH").toStdString() << "\n";
  std::cout << "info=" << QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() << "\n";
  std::cout.flush();
  ui.reset();
  plain.reset();
  return 0;
}

[[maybe_unused]] const int kChild = [] {
  if (const char* mode = std::getenv("NBX_PLUGIN_CHILD")) std::exit(RunChild(mode));
  return 0;
}();

class PluginPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nbx-plug-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The program's folder: the program and, beside it, plugins and a
    // qt.conf that moves Qt's plugin folder to one more planted folder.
    fs::create_directories(app_dir());
    fs::copy_file(fs::read_symlink("/proc/self/exe"), app_dir() / "program");
    fs::permissions(app_dir() / "program", fs::perms::owner_all);
    for (const fs::path& plugins : {app_dir(), env_dir(), conf_dir()}) {
      fs::create_directories(plugins / "imageformats");
      fs::create_directories(plugins / "platformthemes");
      fs::copy_file(PLANTED_IMAGE, plugins / "imageformats" / "libnbxplanted.so");
      fs::copy_file(PLANTED_THEME, plugins / "platformthemes" / "libnbxplanted.so");
    }
    WriteFile(app_dir() / "qt.conf",
              "[Paths]\nPrefix=" + conf_dir().string() + "\nPlugins=" + conf_dir().string() + "\n");
    WriteFile(app_dir() / "qt6.conf", ReadFile(app_dir() / "qt.conf"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path app_dir() const { return dir_ / "app"; }
  fs::path env_dir() const { return dir_ / "env"; }
  fs::path conf_dir() const { return dir_ / "conf"; }

  // Runs the planted program in `mode`, with QT_PLUGIN_PATH naming the
  // planted folder or not set; its output. `Loaded(run)` then names the
  // plugins it loaded.
  std::string Run(const std::string& mode, bool plugin_path, const std::string& run) {
    const fs::path out = dir_ / (run + ".out");
    std::vector<std::string> env = {
        "NBX_PLUGIN_CHILD=" + mode,
        "NBX_PLANTED_LOG=" + (dir_ / (run + ".loaded")).string(),
        "QT_QPA_PLATFORM=offscreen",
        "QT_QPA_PLATFORMTHEME=nbxplanted",
        "HOME=" + dir_.string(),
        "XDG_RUNTIME_DIR=" + dir_.string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_DATA_HOME=" + (dir_ / "data").string(),
        "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "PATH=/usr/bin:/bin",
    };
    if (plugin_path) env.push_back("QT_PLUGIN_PATH=" + env_dir().string());
    std::vector<std::string> args = {(app_dir() / "program").string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string output = ReadFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    return output;
  }
  std::string Loaded(const std::string& run) { return ReadFile(dir_ / (run + ".loaded")); }

  fs::path dir_;
};

TEST_F(PluginPaths, PlantedPluginsNeverLoad) {
  const std::string system = nubrix::gui::SystemPluginFolder().toStdString();
  ASSERT_TRUE(fs::is_directory(system)) << system;

  // A plain Qt program takes the plants: they are plugins Qt would load,
  // from QT_PLUGIN_PATH first, else from the program's folder.
  Run("plain", true, "plain-env");
  EXPECT_NE(Loaded("plain-env").find((env_dir() / "imageformats").string()), std::string::npos)
      << Loaded("plain-env");
  EXPECT_NE(Loaded("plain-env").find((env_dir() / "platformthemes").string()), std::string::npos)
      << Loaded("plain-env");
  Run("plain", false, "plain-app");
  EXPECT_NE(Loaded("plain-app").find((app_dir() / "imageformats").string()), std::string::npos)
      << Loaded("plain-app");
  EXPECT_NE(Loaded("plain-app").find((app_dir() / "platformthemes").string()), std::string::npos)
      << Loaded("plain-app");

  // The interface loads none of them, not even while its application
  // object is made, and gives QT_PLUGIN_PATH back as it was.
  for (bool plugin_path : {true, false}) {
    SCOPED_TRACE(plugin_path ? "QT_PLUGIN_PATH set" : "QT_PLUGIN_PATH not set");
    const std::string run = plugin_path ? "interface-env" : "interface-app";
    const std::string out = Run("interface", plugin_path, run);
    EXPECT_EQ(Loaded(run), "");
    EXPECT_NE(out.find("paths=" + system + "\n"), std::string::npos) << out;
    // Qt's own folders are the compiled-in ones, whatever qt.conf lies
    // beside the program.
    EXPECT_EQ(fs::weakly_canonical(out.substr(out.find("info=") + 5, out.find('\n', out.find("info=")) - out.find("info=") - 5)),
              fs::path(system)) << out;
    EXPECT_NE(out.find("env=" + (plugin_path ? env_dir().string() : std::string()) + "\n"), std::string::npos)
        << out;
  }
}

}  // namespace
