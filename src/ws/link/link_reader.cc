/*
 * Blocks the caller in ReadMessage while a second thread watches the ping deadline. A missed
 * deadline and a stop both act by closing the connection, so a failed read is the one way out of
 * the loop.
 */
#include "ws/link/link_reader.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "log/log.h"

namespace nubrix::ws {

Error ReadLink(net::WsConn& conn, std::chrono::milliseconds ping_wait,
               const std::function<void(std::string)>& on_text, std::stop_token st) {
  std::mutex mu;
  std::condition_variable_any cv;
  auto deadline = std::chrono::steady_clock::now() + ping_wait;
  conn.SetPingHandler([&](std::string_view) {
    {
      std::lock_guard lk(mu);
      deadline = std::chrono::steady_clock::now() + ping_wait;
    }
    cv.notify_all();
  });

  // The ping watch: closing the connection is all it may do.
  std::jthread watch([&](std::stop_token wst) {
    std::unique_lock lk(mu);
    while (!wst.stop_requested()) {
      // The copy lets the predicate notice a moved deadline. With a wait of 70 s, a ping at 30 s
      // moves it from 70 to 100, and the watch starts a new wait.
      auto until = deadline;
      if (cv.wait_until(lk, wst, until, [&] { return deadline != until; })) continue;  // a ping came
      if (wst.stop_requested()) break;
      if (std::chrono::steady_clock::now() < deadline) continue;
      // The ping handler takes the same mutex, so it must not be held while Close runs.
      lk.unlock();
      log::Error("Ping wait timeout exceeded");
      conn.Close();
      lk.lock();
      // Keep waiting until the reader stops us; no second close is needed.
      cv.wait(lk, wst, [] { return false; });
    }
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
  // The handler refers to this function's locals, so it is removed before they go out of scope.
  conn.SetPingHandler(nullptr);
  watch.request_stop();
  watch.join();
  return ended;
}

}  // namespace nubrix::ws
