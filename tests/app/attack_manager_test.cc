// Attacks on the manager loop that need no network: an install while no
// games folder is usable (the agent started without HOME, and the password
// database names none) is refused with a clear error, and nothing is made
// below the file system's root or the working folder.
#include <filesystem>

#include "manager_harness.h"

namespace nubrix::app::testing {
namespace {

class AttackManager : public ManagerHarness {};

TEST_F(AttackManager, AnInstallWithoutAUsableGamesFolderIsRefused) {
  Start();
  for (const char* unusable : {"", "Games"}) {
    settings_->SetGamesDir(unusable);
    Serve(Descriptor(70, "b1"));
    Send(t::handler::kRequestDownload, game::DownloadRequest{70, "en_US"}, "handler");
    ws::Message m = Next(messages_);
    EXPECT_EQ(m.Code, "fail_create_game_dir") << unusable;
    EXPECT_EQ(m.Raw, "no usable games folder") << unusable;
    EXPECT_TRUE(Quiet(tasks_)) << unusable;
    EXPECT_FALSE(std::filesystem::exists("game70"));
    EXPECT_FALSE(std::filesystem::exists("Games"));
  }
}

}  // namespace
}  // namespace nubrix::app::testing
