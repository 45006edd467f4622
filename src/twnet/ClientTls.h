#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Net/StreamSocket.h>

#include <string>

namespace tw::util::ClientTls {

/// A new TLS context for one client session: TLS 1.2 or later, no suite
/// without authentication or encryption. The server must present a
/// certificate that chains within a depth of 9 to a trusted authority and
/// names the host asked for; one that fails is rejected without asking
/// anybody. The trusted authorities are those embedded at build time, and
/// only those, or the system's when none were (SystemTrust). Throws
/// Poco::Net::SSLException when the embedded authorities hold no
/// certificate or the system's cannot be read.
Poco::Net::Context::Ptr createContext();

/// Throws Poco::Net::SSLException unless the server at the other end of
/// this TLS connection presented a certificate (which the context then
/// verified). Throws Poco::InvalidArgumentException for a plain connection.
void requirePeerCertificate(const Poco::Net::StreamSocket& connection);

/// Trusts exactly the certificates of this PEM text from now on, in place
/// of those of the build; for tests that run their own authority. Call it
/// before the first request.
void overrideTrustedAuthorities(const std::string& pem);

} // namespace tw::util::ClientTls
