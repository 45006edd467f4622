#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/SharedPtr.h>
#include <Poco/URI.h>

namespace tw::util {

/// Opens a new session for the URI (HTTPS with a verified server
/// certificate, or plain HTTP, by its scheme; the URI's port or the scheme's
/// own) and sends a GET for the URI's path alone, with a Host header naming
/// the host without the port, and the headers given (a Range). Returns the session, on which the caller
/// receives the response. Throws the network layer's Poco::Exception when
/// connecting, the TLS handshake or the certificate check fails, and
/// Poco::Net::SSLException when an HTTPS server shows no certificate.
Poco::SharedPtr<Poco::Net::HTTPClientSession> sendGetRequest(const Poco::URI& uri,
                                                              const Poco::Net::NameValueCollection& headers = {});

} // namespace tw::util
