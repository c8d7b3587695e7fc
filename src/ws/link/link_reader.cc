#include "ws/link/link_reader.h"

#include <atomic>
#include <thread>

#include "log/log.h"

namespace nubrix::ws {

Error ReadLink(net::WsConn& conn, Clock& clock, std::chrono::milliseconds ping_wait,
               const std::function<void(std::string)>& on_text, std::stop_token st) {
  // A ping only moves the deadline; the watch, waking at the deadline it
  // knew, finds the later one and sleeps on.
  std::atomic<Clock::Duration::rep> deadline{(clock.Steady() + ping_wait).count()};
  conn.SetPingHandler([&](std::string_view) { deadline.store((clock.Steady() + ping_wait).count()); });

  // The ping watch: closing the connection is all it may do.
  std::jthread watch([&](std::stop_token wst) {
    for (;;) {
      Clock::Duration left = Clock::Duration(deadline.load()) - clock.Steady();
      if (left <= Clock::Duration::zero()) break;
      if (!clock.Sleep(left, wst)) return;
    }
    log::Error("Ping wait timeout exceeded");
    conn.Close();
  });
  std::stop_callback on_stop(st, [&] { conn.Close(); });

  Error ended;
  while (true) {
    auto [msg, err] = conn.ReadMessage();
    if (err) {
      ended = err;
      break;
    }
    if (msg.type == net::WsMessageType::kText) on_text(std::move(msg.data));
  }
  conn.SetPingHandler(nullptr);
  watch.request_stop();
  watch.join();
  return ended;
}

}  // namespace nubrix::ws
