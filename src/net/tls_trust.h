// Where the system keeps the root certificates it trusts: the OpenSSL
// default paths on Linux, the "ROOT" certificate store on Windows. Only for
// .cc files of this folder.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace nubrix::net {

// Adds the system's root certificates to `store`; false when none could be
// loaded. Leaves no error on OpenSSL's error queue.
bool AddSystemRoots(X509_STORE* store);

// Gives the system's own verifier the last word on a server chain that
// OpenSSL cannot build from the roots it holds, once OpenSSL has checked the
// name. Windows: the chain engine with the SSL policy, which knows roots
// not yet copied into OpenSSL's store and fetches those Windows has not
// downloaded yet; a chain it trusts is accepted. Any other fault (expired,
// wrong name, bad signature) stays a failure. Nothing on Linux, whose
// store is the system's.
void UseSystemVerifier(SSL_CTX* ctx);

}  // namespace nubrix::net
