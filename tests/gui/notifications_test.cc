// Notifications against a stand-in notification server on a private session
// bus started by the test: what reaches the server, and the "open" action
// coming back.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <QBuffer>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <gtest/gtest.h>

#include "child_process.h"
#include "gui/base/toast.h"
#include "gui_test_util.h"
#include "log_capture.h"
#include "settings/settings.h"
#include "test_server.h"

namespace nubrix::gui {

// What the server received in Notify.
struct Received {
  QString appName, summary, body;
  QStringList actions;
  int imageWidth = 0, imageHeight = 0, imageChannels = 0;
  qsizetype imageBytes = 0;
};

class FakeNotifications : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit FakeNotifications(QObject* parent) : QDBusAbstractAdaptor(parent) {}
  std::vector<Received> received;
  uint nextId = 41;

 public slots:
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")}; }
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    Received r{app, summary, body, actions};
    if (hints.contains(QStringLiteral("image-data"))) {
      const QDBusArgument arg = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
      int w = 0, h = 0, stride = 0, bits = 0, channels = 0;
      bool alpha = false;
      QByteArray data;
      arg.beginStructure();
      arg >> w >> h >> stride >> alpha >> bits >> channels >> data;
      arg.endStructure();
      r.imageWidth = w;
      r.imageHeight = h;
      r.imageChannels = channels;
      r.imageBytes = data.size();
    }
    received.push_back(r);
    return ++nextId;
  }
  void CloseNotification(uint) {}
};

namespace {

using namespace std::chrono_literals;
using net::testing::ChildProcess;
using net::testing::LogCapture;
using net::testing::Reply;
using net::testing::TestServer;
using testing::App;
using testing::PumpUntil;
using testing::TempDir;
using testing::ThreadResult;

std::string JpegBytes() {
  QImage img(64, 32, QImage::Format_RGB32);
  img.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG");
  return bytes.toStdString();
}

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ASSERT_FALSE(settings::ApplyTranslations("en_US"));
    const std::string socket = dir_.path() + "/bus";
    address_ = "unix:path=" + socket;
    ASSERT_TRUE(daemon_.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
                              dir_.path() + "/dbus.log"));
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(socket); }, 10s));
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    opened_ = dir_.path() + "/opened";
    const std::string opener = dir_.path() + "/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_ << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    StopToastActions();
    if (server_conn_) {
      server_conn_->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
      QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
    setenv("PATH", old_path_.c_str(), 1);
    daemon_.Stop();
  }

  FakeNotifications* StartServer() {
    server_conn_.emplace(QDBusConnection::connectToBus(QString::fromStdString(address_), "fake-notifications"));
    auto* host = new QObject(&App());
    auto* fake = new FakeNotifications(host);
    EXPECT_TRUE(server_conn_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), host));
    EXPECT_TRUE(server_conn_->registerService(QStringLiteral("org.freedesktop.Notifications")));
    return fake;
  }

  std::optional<Error> PushOnTask(Toast toast) {
    ThreadResult<Error> result;
    std::jthread task([&] { result.Set(toast.Push()); });
    PumpUntil([&] { return result.Ready(); }, 20s);
    task.join();
    if (!result.Ready()) return std::nullopt;
    return result.Get();
  }

  std::string Opened() {
    std::ifstream f(opened_);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  TempDir dir_;
  ChildProcess daemon_;
  std::string address_;
  std::optional<QDBusConnection> server_conn_;
  std::string opened_;
  std::string old_path_;
};

TEST_F(NotificationsTest, ANotificationWithItsPictureAndOpenActionReachesTheServer) {
  const std::string jpeg = JpegBytes();
  TestServer pictures([&](const net::testing::TestRequest&, net::testing::TestConn& c) { c.Write(Reply(200, jpeg)); });
  FakeNotifications* fake = StartServer();
  StartToastActions();

  Toast toast = NewToast("<b>Sale</b> & more", pictures.Url("/p.jpg"), "https://nubrix.example/c?c=x&k=v1");
  std::optional<Error> err = PushOnTask(toast);
  ASSERT_TRUE(err);
  ASSERT_FALSE(*err) << err->Text();
  ASSERT_EQ(fake->received.size(), 1u);
  const Received& r = fake->received[0];
  EXPECT_EQ(r.appName, QStringLiteral("Nubrix"));
  // The server reads markup, so the text arrives escaped and shows as written.
  EXPECT_EQ(r.body, QStringLiteral("&lt;b&gt;Sale&lt;/b&gt; &amp; more"));
  EXPECT_TRUE(r.actions.contains(QStringLiteral("open")));
  EXPECT_TRUE(r.actions.contains(QString::fromStdString(testing::PhraseOf("en_US", "toast_button"))));
  EXPECT_EQ(r.imageWidth, 64);
  EXPECT_EQ(r.imageHeight, 32);
  EXPECT_EQ(r.imageChannels, 4);
  EXPECT_EQ(r.imageBytes, 64 * 32 * 4);

  // The user presses "open": the link goes to the desktop opener. An action
  // for a notification of another program opens nothing.
  for (uint id : {7u, fake->nextId}) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << QStringLiteral("open");
    ASSERT_TRUE(server_conn_->send(signal));
  }
  ASSERT_TRUE(PumpUntil([&] { return !Opened().empty(); }));
  PumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(Opened(), "https://nubrix.example/c?c=x&k=v1\n");
}

TEST_F(NotificationsTest, NothingIsShownForABadPictureABadLinkOrNoServer) {
  TestServer pictures([&](const net::testing::TestRequest& req, net::testing::TestConn& c) {
    c.Write(req.target == "/ok.jpg" ? Reply(200, JpegBytes()) : Reply(200, "<html>not a picture</html>"));
  });
  LogCapture logs;
  // No server on the bus yet.
  std::optional<Error> err = PushOnTask(NewToast("t", pictures.Url("/ok.jpg"), "https://nubrix.example/"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(*err);

  FakeNotifications* fake = StartServer();
  err = PushOnTask(NewToast("t", pictures.Url("/page.jpg"), "https://nubrix.example/"));
  EXPECT_TRUE(*err);
  EXPECT_TRUE(logs.Contains("[ERROR] Fail decode banner image, not a PNG or JPEG picture"));
  err = PushOnTask(NewToast("t", pictures.Url("/ok.jpg"), "file:///etc/passwd"));
  EXPECT_TRUE(*err);
  EXPECT_TRUE(fake->received.empty());
}

}  // namespace
}  // namespace nubrix::gui

#include "notifications_test.moc"
