/*
 * Parses the service's ready line and sends admin requests over a loopback connection. PlainHttp
 * builds the request text, ExchangeOnLoopback sends it and collects the raw reply, and PlainHttp
 * then splits that into status and body. Admin adds the stored admin port.
 */
#include "devservice/launcher/launcher.h"

#include <cstdlib>
#include <sstream>

#include "devservice/launcher/launcher_io.h"

namespace nubrix::devservice {

Result<ReadyLine> ParseReadyLine(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word != "READY") return Error("unexpected first line: " + line);
  ReadyLine ready;
  // The words after READY may come in any order, and unknown ones are skipped. For "READY
  // https=8443 admin=9000 ca=/tmp/ca.pem" the ports become 8443 and 9000; a missing or non-numeric
  // port ends up as 0 and is refused below.
  while (in >> word) {
    if (word.starts_with("https=")) ready.https_port = std::atoi(word.c_str() + 6);
    if (word.starts_with("admin=")) ready.admin_port = std::atoi(word.c_str() + 6);
    if (word.starts_with("ca=")) ready.ca_file = word.substr(3);
  }
  if (ready.https_port == 0 || ready.admin_port == 0 || ready.ca_file.empty()) {
    return Error("bad READY line: " + line);
  }
  return ready;
}

// Returns the reply head and body unparsed. It reads until Recv gives 0, so the request has to ask
// the peer to close, as PlainHttp does.
Result<std::string> ExchangeOnLoopback(int port, const std::string& req) {
  auto [conn, err] = LoopbackConn::Dial(port);
  if (err) return err;
  size_t off = 0;
  while (off < req.size()) {
    long n = conn->Send(req.data() + off, req.size() - off);
    if (n <= 0) return Error("send to admin port failed");
    // Send may accept less than offered; the next round goes on from the first unsent byte.
    off += static_cast<size_t>(n);
  }
  std::string resp;
  char buf[8192];
  for (;;) {
    long n = conn->Recv(buf, sizeof(buf));
    if (n < 0) return Error("read from admin port failed");
    if (n == 0) break;
    resp.append(buf, static_cast<size_t>(n));
  }
  return resp;
}

std::string Launcher::BaseUrl(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(https_port_);
}

Result<AdminReply> Launcher::Admin(const std::string& method, const std::string& path, const std::string& body) const {
  return PlainHttp(admin_port_, method, path, body);
}

Result<AdminReply> PlainHttp(int port, const std::string& method, const std::string& path, const std::string& body) {
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nContent-Type: application/json\r\n\r\n" + body;
  auto [resp, err] = ExchangeOnLoopback(port, req);
  if (err) return err;
  size_t head_end = resp.find("\r\n\r\n");
  if (head_end == std::string::npos || resp.compare(0, 9, "HTTP/1.1 ") != 0) return Error("bad admin reply");
  AdminReply r;
  r.status = std::atoi(resp.c_str() + 9);
  // Skips the four characters of the blank line; what follows is kept as received.
  r.body = resp.substr(head_end + 4);
  return r;
}

}  // namespace nubrix::devservice
