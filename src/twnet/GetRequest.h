#pragma once

#include "CancellableWait.h"
#include "ConnectionWatchdog.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/SharedPtr.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

namespace tw::util {

/// The longest a request waits for the network: for the connection (to the
/// host, or to the proxy: the name's lookup and the race of its
/// addresses together), for the proxy's answer to CONNECT, and for the
/// TLS handshake, each at most connect in total; then for the answer's
/// head, informational answers ("100 Continue") included, at most head in
/// total; for any byte of the answer at most stall; and a body that brings
/// fewer than floor's bytes in one of its windows is a stall too. Each
/// fails with Poco::TimeoutException.
struct RequestTimeouts
{
    Poco::Timespan connect{10, 0};
    Poco::Timespan stall{30, 0};
    Poco::Timespan head{30, 0};
    ConnectionWatchdog::BodyFloor floor;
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
/// SystemProxy's. Once cancel (when given; it must outlive the session) is
/// cancelled, every step of the request, from the name's lookup to the
/// last byte of the body, ends at once, with RequestCancelledException
/// from here or from the session's receiveResponse, and a failed read of
/// the body whose networkException says so.
Poco::SharedPtr<Poco::Net::HTTPClientSession> sendGetRequest(const Poco::URI& uri,
                                                              const Poco::Net::NameValueCollection& headers = {},
                                                              const CancellableWait* cancel = nullptr);

/// Every request from now on waits as long as these say instead of the
/// defaults; for tests that make a host stall.
void overrideRequestTimeouts(const RequestTimeouts& timeouts);

} // namespace tw::util
