// The trust the agent puts in servers: the system's root certificates plus
// a few roots carried in the program. Certificates are always verified,
// with the host name; nothing here can turn that off.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace nubrix::net {

struct TlsConfig {
  // False when the system's roots could not be loaded.
  bool system_roots = true;
  // Extra roots, each text holding one or more PEM certificates.
  std::vector<std::string> extra_pems;
};

// Checks the PEM texts (numbered from 0; the first block of each must be an
// unexpired certificate) and makes a configuration trusting the system's
// roots and every certificate of the texts.
Result<std::shared_ptr<const TlsConfig>> CreateTlsConfig(const std::vector<std::string>& pems,
                                                         Clock& clock = SystemClock());

// The roots the program carries: Certum CA, Certum Trusted Network CA and
// ISRG Root X1, in this order.
const std::vector<std::string>& ExtraRootPems();

}  // namespace nubrix::net
