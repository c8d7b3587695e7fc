// Where the system keeps the root certificates it trusts: the OpenSSL
// default paths on Linux, the "ROOT" certificate store on Windows. Only for
// .cc files of this folder.
#pragma once

#include <openssl/x509.h>

namespace nubrix::net {

// Adds the system's root certificates to `store`; false when none could be
// loaded. Leaves no error on OpenSSL's error queue.
bool AddSystemRoots(X509_STORE* store);

}  // namespace nubrix::net
