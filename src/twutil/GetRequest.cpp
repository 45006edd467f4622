#include "GetRequest.h"

#include "ClientTls.h"
#include "Logging.h"
#include "ProxyTunnel.h"
#include "SystemProxy.h"
#include "TlsTimeouts.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SocketAddress.h>

#include <mutex>

namespace tw::util {

namespace {

struct TimeoutsInForce
{
    std::mutex mutex;
    RequestTimeouts timeouts;
};

TimeoutsInForce& timeoutsInForce()
{
    static TimeoutsInForce instance;
    return instance;
}

RequestTimeouts currentTimeouts()
{
    TimeoutsInForce& inForce = timeoutsInForce();
    std::lock_guard<std::mutex> lock(inForce.mutex);
    return inForce.timeouts;
}

/// The system's proxy for the URI. The choice goes to the log when it
/// differs from the one logged last, so a run names it once.
std::optional<Proxy> proxyFor(const Poco::URI& uri)
{
    const SystemProxy::Choice choice = SystemProxy::forUrl(uri);
    const std::string line = choice.proxy ? "Connecting to " + uri.getHost() + " through the proxy " +
                                                choice.proxy->address() + " (" + choice.reason +
                                                (choice.proxy->username.empty() ? "" : ", as " + choice.proxy->username) + ")"
                                          : "Connecting to " + uri.getHost() + " directly (" + choice.reason + ")";
    static std::mutex mutex;
    static std::string lastLogged;
    std::lock_guard<std::mutex> lock(mutex);
    if (line != lastLogged) {
        lastLogged = line;
        TW_LOG(Poco::Message::PRIO_INFORMATION, line);
    }
    return choice.proxy;
}

/// A TCP connection to the URI's host, or through the proxy to it.
Poco::Net::StreamSocket connect(const Poco::URI& uri, const RequestTimeouts& timeouts)
{
    if (const std::optional<Proxy> proxy = proxyFor(uri))
        return ProxyTunnel::open(*proxy, uri.getHost(), uri.getPort(), timeouts.connect, timeouts.stall);
    Poco::Net::StreamSocket connection;
    connection.connect(Poco::Net::SocketAddress(uri.getHost(), uri.getPort()), timeouts.connect);
    return connection;
}

/// An HTTPS session on a TLS connection made beforehand. POCO 1.11's own
/// constructor for that throws: it sets the port of a session that is
/// already connected.
class SessionOnConnection : public Poco::Net::HTTPSClientSession
{
public:
    explicit SessionOnConnection(const Poco::Net::SecureStreamSocket& tls) : HTTPSClientSession(tls.context())
    {
        // Without a host of its own the session never drops this
        // connection for one of its making.
        attachSocket(tls);
    }
};

/// TLS over a connection made here, direct or through a proxy alike: the
/// handshake, bounded by the connect time-out, verifies the certificate
/// against the URI's host, never the proxy's.
Poco::SharedPtr<Poco::Net::HTTPClientSession> openHttpsSession(const Poco::URI& uri, const RequestTimeouts& timeouts)
{
    Poco::Net::StreamSocket connection = connect(uri, timeouts);
    connection.setSendTimeout(timeouts.stall);
    TlsTimeouts::setForHandshake(connection, timeouts.connect);
    Poco::Net::SecureStreamSocket tls =
        Poco::Net::SecureStreamSocket::attach(connection, uri.getHost(), ClientTls::createContext());
    // attach tries the handshake once: one that outlasts the socket's
    // time-out is left half done there, and only one that finished there
    // has had its host name checked. Both are made sure of here.
    if (tls.completeHandshake() != 1)
        throw Poco::Net::SSLConnectionUnexpectedlyClosedException();
    tls.verifyPeerCertificate();
    // Nothing of the request goes to a server that showed no certificate.
    ClientTls::requirePeerCertificate(tls);
    TlsTimeouts::setForReads(tls, timeouts.stall);
    return new SessionOnConnection(tls);
}

Poco::SharedPtr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& uri)
{
    const RequestTimeouts timeouts = currentTimeouts();
    if (uri.getScheme() == "https")
        return openHttpsSession(uri, timeouts);
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session = new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort());
    session->setTimeout(timeouts.connect, timeouts.stall, timeouts.stall);
    return session;
}

/// The URI's path, percent-encoded again where it must be, without query or
/// fragment.
std::string requestTarget(const Poco::URI& uri)
{
    Poco::URI pathOnly;
    pathOnly.setPath(uri.getPath().empty() ? "/" : uri.getPath());
    return pathOnly.getPathEtc();
}

} // namespace

Poco::SharedPtr<Poco::Net::HTTPClientSession> sendGetRequest(const Poco::URI& uri,
                                                              const Poco::Net::NameValueCollection& headers)
{
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session = openSession(uri);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, requestTarget(uri),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(uri.getHost());
    for (const auto& [name, value] : headers)
        request.set(name, value);
    session->sendRequest(request);
    return session;
}

void overrideRequestTimeouts(const RequestTimeouts& timeouts)
{
    TimeoutsInForce& inForce = timeoutsInForce();
    std::lock_guard<std::mutex> lock(inForce.mutex);
    inForce.timeouts = timeouts;
}

} // namespace tw::util
