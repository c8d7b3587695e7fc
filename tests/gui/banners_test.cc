// The banners window against a loopback picture server: paging, pictures
// that fail and come back, views reported only for pictures that loaded,
// links opened through the desktop opener, and closing by a newer window.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "event/bus.h"
#include "gui/base/topics.h"
#include "gui/base/dialogs.h"
#include "gui_test_util.h"
#include "korvex/topics.h"
#include "log_capture.h"
#include "test_server.h"

namespace nubrix::gui {
namespace {

using namespace std::chrono_literals;
using net::testing::LogCapture;
using net::testing::Reply;
using net::testing::TestServer;
using testing::App;
using testing::FindWindow;
using testing::PumpUntil;
using testing::TempDir;
using testing::ThreadResult;

std::string PngBytes(QColor colour) {
  QImage img(712, 400, QImage::Format_RGB32);
  img.fill(colour);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes.toStdString();
}

class BannersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("no_proxy");
    // Links go to a stand-in for the desktop opener that writes them down.
    opened_ = tools_.path() + "/opened";
    const std::string opener = tools_.path() + "/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_ << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (tools_.path() + ":" + old_path_).c_str(), 1);
    bus_ = event::NewBus(stop_.get_token());
    observer_ = bus_->NewClient("observer");
    observer_.Subscribe(topics::korvex::kView, views_);
  }
  void TearDown() override {
    QApplication::closeAllWindows();
    PumpUntil([] { return false; }, 50ms);
    setenv("PATH", old_path_.c_str(), 1);
    stop_.request_stop();
  }

  std::vector<std::string> Views() {
    std::vector<std::string> out;
    while (auto v = views_.TryPop()) out.push_back(v->Data);
    return out;
  }
  std::string Opened() {
    std::ifstream f(opened_);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  TempDir tools_;
  std::string opened_;
  std::string old_path_;
  std::stop_source stop_;
  std::shared_ptr<event::Bus> bus_;
  event::Client observer_;
  event::Inbox<std::string> views_{16};
};

TEST_F(BannersTest, PagesThroughThreeBannersAndReportsOnlyLoadedPictures) {
  const std::string red = PngBytes(Qt::red);
  const std::string green = PngBytes(Qt::green);
  std::atomic<bool> second_works = false;
  TestServer server([&](const net::testing::TestRequest& req, net::testing::TestConn& conn) {
    if (req.target == "/a.png") {
      conn.Write(Reply(200, red));
    } else if (req.target == "/b.png") {
      conn.Write(second_works ? Reply(200, green) : Reply(404, "<html>not found</html>"));
    } else {
      conn.Write(Reply(200, "<html>an error page with status 200</html>"));
    }
  });
  std::vector<korvex::WindowBanner> banners = {
      {"va", server.Url("/a.png"), "https://nubrix.example/click?k=va"},
      {"vb", server.Url("/b.png"), "https://nubrix.example/click?k=vb"},
      {"vc", server.Url("/c.png"), "https://nubrix.example/click?k=vc"},
  };
  LogCapture logs;
  event::Client own = bus_->NewClient("gui-banners");
  ThreadResult<Error> result;
  std::jthread opener([&] { result.Set(OpenWindowBanners(banners, own)); });
  QWidget* w = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (w = FindWindow("banners-window")) != nullptr; }));
  EXPECT_EQ(w->size(), QSize(712, 400));
  auto* back = w->findChild<QPushButton*>("back");
  auto* next = w->findChild<QPushButton*>("next");
  auto* picture = w->findChild<QLabel*>("picture");
  EXPECT_TRUE(back->isVisible());
  EXPECT_FALSE(back->isEnabled());
  EXPECT_TRUE(next->isEnabled());
  std::vector<std::string> views;
  ASSERT_TRUE(PumpUntil([&] {
    auto v = Views();
    views.insert(views.end(), v.begin(), v.end());
    return !views.empty();
  }));
  EXPECT_EQ(views, std::vector<std::string>{"va"});
  ASSERT_TRUE(PumpUntil([&] { return picture->pixmap().toImage().pixelColor(300, 150) == QColor(Qt::red); }));

  QTest::mouseClick(next, Qt::LeftButton);  // b: 404
  ASSERT_TRUE(PumpUntil([&] { return logs.Contains("[ERROR] Fail download banner image, status: 404"); }));
  QTest::mouseClick(next, Qt::LeftButton);  // c: not a picture
  EXPECT_FALSE(next->isEnabled());
  EXPECT_TRUE(back->isEnabled());
  ASSERT_TRUE(PumpUntil([&] {
    return logs.Contains("[ERROR] Fail decode banner image, not a PNG or JPEG picture");
  }));

  // Back on b the picture is asked for again, and now it comes.
  second_works = true;
  QTest::mouseClick(back, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return picture->pixmap().toImage().pixelColor(300, 150) == QColor(Qt::green); }));
  ASSERT_TRUE(PumpUntil([&] {
    auto v = Views();
    views.insert(views.end(), v.begin(), v.end());
    return views.size() >= 2;
  }));
  EXPECT_EQ(views, (std::vector<std::string>{"va", "vb"}));
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_FALSE(back->isEnabled());
  PumpUntil([] { return false; }, 100ms);
  EXPECT_TRUE(Views().empty());  // a was cached: no second view

  // Opening with several banners keeps the window and opens the link.
  QTest::mouseClick(w->findChild<QPushButton*>("open"), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return Opened() == "https://nubrix.example/click?k=va\n"; }));
  EXPECT_TRUE(FindWindow("banners-window"));

  // Its own id leaves it open; another window's id closes it.
  observer_.Publish(topics::gui_banners::kClose, own.id());
  PumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(result.Ready());
  observer_.Publish(topics::gui_banners::kClose, event::NewClientId());
  ASSERT_TRUE(PumpUntil([&] { return result.Ready(); }));
  EXPECT_FALSE(result.Get());
}

TEST_F(BannersTest, ALoneBannerHasNoPagingAndOpeningItClosesTheWindow) {
  const std::string red = PngBytes(Qt::red);
  TestServer server([&](const net::testing::TestRequest&, net::testing::TestConn& conn) { conn.Write(Reply(200, red)); });
  ThreadResult<Error> result;
  std::jthread opener([&] {
    result.Set(OpenWindowBanners({{"v1", server.Url("/a.png"), "https://nubrix.example/c?k=v1"}},
                               bus_->NewClient("gui-banners")));
  });
  QWidget* w = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (w = FindWindow("banners-window")) != nullptr; }));
  EXPECT_FALSE(w->findChild<QPushButton*>("back")->isVisible());
  EXPECT_FALSE(w->findChild<QPushButton*>("next")->isVisible());
  // A click on the picture acts like the open button.
  QTest::mouseClick(w->findChild<QLabel*>("picture"), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return result.Ready(); }));
  ASSERT_TRUE(PumpUntil([&] { return Opened() == "https://nubrix.example/c?k=v1\n"; }));
}

}  // namespace
}  // namespace nubrix::gui
