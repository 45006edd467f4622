#pragma once

#include <openssl/ssl.h>

namespace tw::util::SystemTrust {

/// Makes the context trust the certificate authorities that the system
/// trusts, for a build without authorities of its own. On Windows these
/// are the certificates of the system's "ROOT" store, with those of the
/// intermediate "CA" store to build chains with, read when the context is
/// made: a company's own authority, added to the store, is then trusted
/// too, and no file on the drive or the disk decides what is. A chain
/// holding any certificate of the "Disallowed" store is refused, as
/// Windows refuses it, even when its root is trusted. Elsewhere
/// they are OpenSSL's locations of the system's authorities. Throws
/// Poco::Net::SSLException when the system's authorities cannot be read.
void trustSystemAuthorities(SSL_CTX* context);

} // namespace tw::util::SystemTrust
