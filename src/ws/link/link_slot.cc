/*
 * Holds the current link and runs its reader as a task, which shares ownership of the connection
 * and so can finish after the slot has dropped it.
 */
#include "ws/link/link_slot.h"

#include "base/gofmt.h"
#include "ws/link/link_reader.h"

namespace nubrix::ws {

std::string HandshakeText(const Error& err) {
  if (const auto* r = err.As<net::WsHandshakeResponse>()) return Sprintf("%d %s", r->status, r->body);
  return "<nil>";
}

void LinkSlot::Open(std::unique_ptr<net::WsConn> link, std::function<void(std::string)> on_text,
                    std::function<void(const Error&)> on_end) {
  link_ = std::shared_ptr<net::WsConn>(std::move(link));
  // Counting starts at 1, so each link opened by this slot has its own number.
  const uint64_t generation = ++generation_;
  tasks_.Start([link = link_, generation, ping_wait = ping_wait_, ended = ended_, on_text = std::move(on_text),
                on_end = std::move(on_end)](std::stop_token) {
    on_end(ReadLink(*link, ping_wait, on_text, {}));
    ended->TryPush(generation);
  });
}

void LinkSlot::Write(const std::string& text) {
  if (link_) IgnoreError(link_->WriteMessage(net::WsMessageType::kText, text), "a broken link shows up in the reader");
}

// Call only while IsOpen(). The close frame goes first, as nothing can be sent afterwards; closing
// then ends the reader, whose report no longer passes IsCurrent.
void LinkSlot::Close() {
  IgnoreError(link_->WriteClose(1000, ""), "the peer may be gone already");
  link_->Close();
  link_.reset();
}

}  // namespace nubrix::ws
