// WebSocket endpoints of nubrix-devservice: pushes, pings, what clients
// send, and closing, seen by a small Beast client over TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "devservice/launcher/launcher.h"

namespace nubrix::devservice {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// A blocking client: the constructor connects, does the TLS handshake and then the WebSocket
// upgrade. A failure in any of these throws, which the refused path at the end of the test relies
// on.
class WsClient {
 public:
  WsClient(const std::string& ca_file, int port, const std::string& path) : tls_(asio::ssl::context::tls_client) {
    // The service's own CA file is loaded as the trust root, so the handshake also proves that the
    // service's certificate chains to it.
    tls_.load_verify_file(ca_file);
    tls_.set_verify_mode(asio::ssl::verify_peer);
    ws_ = std::make_unique<websocket::stream<asio::ssl::stream<tcp::socket>>>(ioc_, tls_);
    auto& ssl = ws_->next_layer();
    ssl.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    tcp::resolver resolver(ioc_);
    asio::connect(beast::get_lowest_layer(*ws_), resolver.resolve("127.0.0.1", std::to_string(port)));
    ssl.handshake(asio::ssl::stream_base::client);
    ws_->handshake("127.0.0.1:" + std::to_string(port), path);
  }
  websocket::stream<asio::ssl::stream<tcp::socket>>& ws() { return *ws_; }
  // Returns one whole message. Control frames are handled inside the read, so pings are answered
  // only while a read is running.
  std::string Read() {
    beast::flat_buffer buf;
    ws_->read(buf);
    return beast::buffers_to_string(buf.data());
  }

 private:
  // The I/O context is declared before the stream and so outlives it, as the stream's socket
  // needs.
  asio::io_context ioc_;
  asio::ssl::context tls_;
  std::unique_ptr<websocket::stream<asio::ssl::stream<tcp::socket>>> ws_;
};

// Polls the received log until `pred` holds (generous limit for a loaded
// machine).
Json WaitReceived(const Launcher& svc, const std::function<bool(const Json&)>& pred) {
  Json list;
  // 600 rounds with a 50 ms sleep make at least 30 s before it gives up.
  for (int i = 0; i < 600; ++i) {
    list = Json::parse(svc.Admin("GET", "/ws/received?path=/ws").value.body)["received"];
    if (pred(list)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Also reached when the limit runs out, with the last list seen, so callers must check the
  // content themselves.
  return list;
}

bool HasKind(const Json& list, const std::string& kind) {
  for (const auto& e : list) {
    if (e["kind"] == kind) return true;
  }
  return false;
}

TEST(DevserviceWsTest, PushesPingsRecordsAndCloses) {
  char tmpl[] = "/tmp/devservice-ws-XXXXXX";
  // mkdtemp writes the final name into the array, which is why it is not a pointer to a literal.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  ::setenv("HOME", dir.c_str(), 1);
  Launcher svc;
  ASSERT_FALSE(svc.Start(DEVSERVICE_BIN, {"--data-dir", (dir / "data").string(), "--ws", "/ws", "--ws", "/metrics"}));

  // A push before anyone is connected waits for the first client.
  EXPECT_EQ(Json::parse(svc.Admin("POST", "/ws/push", R"({"path":"/ws","text":"early"})").value.body)["delivered"], 0);
  WsClient client(svc.ca_file(), svc.https_port(), "/ws");
  EXPECT_EQ(client.Read(), "early");

  Json sessions = Json::parse(svc.Admin("GET", "/ws/sessions").value.body)["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["path"], "/ws");

  EXPECT_EQ(Json::parse(svc.Admin("POST", "/ws/push", R"({"path":"/ws","json":{"cmd":"hi"}})").value.body)["delivered"],
            1);
  EXPECT_EQ(client.Read(), R"({"cmd":"hi"})");
  ASSERT_FALSE(svc.Admin("POST", "/ws/push", R"({"session":)" + std::to_string(sessions[0]["id"].get<int>()) +
                                                 R"(,"base64":"AAEC/w=="})")
                   .err);
  // The length is given because the literal starts with a zero byte; without it the string would
  // be empty.
  EXPECT_EQ(client.Read(), std::string("\x00\x01\x02\xff", 4));
  EXPECT_TRUE(client.ws().got_binary());

  client.ws().text(true);
  client.ws().write(asio::buffer(std::string("from client")));
  client.ws().binary(true);
  client.ws().write(asio::buffer(std::string("\x01\x02", 2)));

  // Pings: the client answers them while it reads; once the service has seen
  // a pong, a message ends the read.
  int pings = 0;
  // The callback runs inside Read on this same thread, so a plain int is enough for the count.
  client.ws().control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++pings;
  });
  ASSERT_EQ(svc.Admin("POST", "/ws/ping", R"({"path":"/ws","interval_ms":20})").value.status, 200);
  // A second thread is needed: this one must sit in Read to answer the pings, while the other
  // waits for a pong to be logged and then sends the text that ends the read.
  std::jthread pusher([&] {
    WaitReceived(svc, [](const Json& l) { return HasKind(l, "pong"); });
    EXPECT_FALSE(svc.Admin("POST", "/ws/ping", R"({"path":"/ws","interval_ms":0})").err);
    EXPECT_FALSE(svc.Admin("POST", "/ws/push", R"({"path":"/ws","text":"after pings"})").err);
  });
  EXPECT_EQ(client.Read(), "after pings");
  EXPECT_GE(pings, 1);
  // Joined here so that the pusher's requests are finished before the close is sent.
  pusher.join();

  // A close from the service ends the client's read with code 1000.
  ASSERT_FALSE(svc.Admin("POST", "/ws/close", R"({"path":"/ws"})").err);
  beast::flat_buffer buf;
  beast::error_code ec;
  // A close arrives as an error and not as a message, so this read takes an error code where Read
  // would throw.
  client.ws().read(buf, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(client.ws().reason().code, websocket::close_code::normal);

  Json received = WaitReceived(svc, [](const Json& l) { return HasKind(l, "close"); });
  std::vector<std::string> kinds;
  for (const auto& e : received) {
    // The number of pongs depends on timing, so they are left out before the order is compared.
    if (e["kind"] != "pong") kinds.push_back(e["kind"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"open", "text", "binary", "close"}));
  // Fixed positions work in the unfiltered list because both messages were written before pings
  // were asked for, so any pong comes after them.
  EXPECT_EQ(received[1]["data"], "from client");
  EXPECT_EQ(received[2]["base64"], "AQI=");
  EXPECT_TRUE(Json::parse(svc.Admin("GET", "/ws/sessions").value.body)["sessions"].empty());

  // Paths that are not WebSocket endpoints refuse the upgrade.
  EXPECT_THROW(WsClient(svc.ca_file(), svc.https_port(), "/other"), boost::system::system_error);
  svc.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nubrix::devservice
