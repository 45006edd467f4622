#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/SharedPtr.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

namespace tw::util {

/// The longest a request waits for the network: for the connection (to the
/// host, or to the proxy), and for the TLS handshake, each at most
/// connect; then for any byte of the answer at most stall, after which the
/// read fails with Poco::TimeoutException.
struct RequestTimeouts
{
    Poco::Timespan connect{10, 0};
    Poco::Timespan stall{30, 0};
};

/// Opens a new session for the URI (HTTPS with a verified server
/// certificate, or plain HTTP, by its scheme; the URI's port or the scheme's
/// own), through the proxy that the system names for it (SystemProxy), and
/// sends a GET for the URI's path alone, with a Host header naming the
/// host without the port, and the headers given (a Range). Returns the
/// session, on which the caller receives the response. Throws the network
/// layer's Poco::Exception when connecting, the TLS handshake or the
/// certificate check fails, and Poco::Net::SSLException when an HTTPS
/// server shows no certificate; for the proxy, ProxyTunnel's errors and
/// SystemProxy's.
Poco::SharedPtr<Poco::Net::HTTPClientSession> sendGetRequest(const Poco::URI& uri,
                                                              const Poco::Net::NameValueCollection& headers = {});

/// Every request from now on waits as long as these say instead of the
/// defaults; for tests that make a host stall.
void overrideRequestTimeouts(const RequestTimeouts& timeouts);

} // namespace tw::util
