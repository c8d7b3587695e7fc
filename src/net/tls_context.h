// Asio side of the TLS trust: the client context built from a TlsConfig and
// the per-connection checks. Only for .cc files of this folder.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "net/tls_config.h"
#include "base/error.h"

namespace nubrix::net {

// A client context that verifies peers against the configuration's roots
// (the system's roots alone when `cfg` is null).
std::shared_ptr<boost::asio::ssl::context> MakeSslContext(const TlsConfig* cfg);

// Server name indication and host name (or IP address) verification for one
// connection about to shake hands with `host`.
Error PrepareTlsClient(SSL* ssl, const std::string& host);

// A readable text for a failed handshake; names the certificate problem
// when verification was the cause.
std::string HandshakeErrorText(SSL* ssl, const std::string& what);

}  // namespace nubrix::net
