#include "GetRequest.h"

#include "BodyProgress.h"
#include "ClientTls.h"
#include "HappyEyeballs.h"
#include "Logging.h"
#include "ProxyTunnel.h"
#include "SystemProxy.h"
#include "TlsTimeouts.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <memory>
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

/// The "100 Continue" answers taken before the answer itself: a GET asks
/// for none, and a host or proxy that keeps sending them holds the request.
const int MOST_CONTINUES = 3;

std::chrono::milliseconds millisecondsOf(Poco::Timespan span)
{
    return std::chrono::milliseconds(span.totalMilliseconds());
}

/// A TCP connection to the URI's host, or through the proxy to it.
Poco::Net::StreamSocket connect(const Poco::URI& uri, const RequestTimeouts& timeouts, const CancellableWait* cancel)
{
    if (const std::optional<Proxy> proxy = proxyFor(uri))
        return ProxyTunnel::open(*proxy, uri.getHost(), uri.getPort(), timeouts.connect, timeouts.stall, cancel);
    return HappyEyeballs::connect(uri.getHost(), uri.getPort(), timeouts.connect, cancel);
}

/// A session whose connection a watchdog guards for as long as the session
/// lives: the answer's head within its limit, the body at its floor, and a
/// cancel at once. POCO's own receiveResponse reads "100 Continue" answers
/// for as long as the host sends them; the head's limit ends that too.
template <class Session>
class GuardedSession : public Session, public BodyProgress
{
public:
    template <class... SessionArguments>
    GuardedSession(std::unique_ptr<ConnectionWatchdog> watchdog, const RequestTimeouts& timeouts,
                   const SessionArguments&... arguments)
        : Session(arguments...), watchdog(std::move(watchdog)), timeouts(timeouts)
    {
    }

    std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override
    {
        try {
            return Session::sendRequest(request);
        } catch (const Poco::Exception&) {
            watchdog->throwIfCut();
            throw;
        }
    }

    void bodyBytesReceived(std::size_t bytes) override { watchdog->received(bytes); }

    std::istream& receiveResponse(Poco::Net::HTTPResponse& response) override
    {
        watchdog->limitPhase(millisecondsOf(timeouts.head), "the answer's head");
        try {
            // Read here, the answers "100 Continue" are counted; the final
            // answer, once read, is taken by receiveResponse as it is.
            for (int continues = 0; Session::peekResponse(response);)
                if (++continues > MOST_CONTINUES)
                    throw Poco::Net::MessageException("The host answered \"100 Continue\" more than " +
                                                      std::to_string(MOST_CONTINUES) + " times");
            std::istream& body = Session::receiveResponse(response);
            watchdog->watchBody(timeouts.floor);
            return body;
        } catch (const Poco::Exception&) {
            watchdog->throwIfCut();
            throw;
        }
    }

protected:
    /// The body's streams read here. Their failure reaches the caller only
    /// as the session's networkException: a cut says there why it came.
    int read(char* buffer, std::streamsize length) override
    {
        int received = 0;
        try {
            received = Session::read(buffer, length);
        } catch (const Poco::Exception&) {
            failIfCut();
            throw;
        }
        if (received <= 0)
            failIfCut();
        else
            watchdog->received(static_cast<std::size_t>(received));
        return received;
    }

private:
    void failIfCut()
    {
        try {
            watchdog->throwIfCut();
        } catch (const Poco::Exception& why) {
            this->setException(why);
            throw;
        }
    }

    std::unique_ptr<ConnectionWatchdog> watchdog;
    RequestTimeouts timeouts;
};

/// An HTTPS session on a TLS connection made beforehand. POCO 1.11's own
/// constructor for that throws: it sets the port of a session that is
/// already connected.
class SessionOnConnection : public GuardedSession<Poco::Net::HTTPSClientSession>
{
public:
    SessionOnConnection(const Poco::Net::SecureStreamSocket& tls, std::unique_ptr<ConnectionWatchdog> watchdog,
                        const RequestTimeouts& timeouts)
        : GuardedSession(std::move(watchdog), timeouts, tls.context())
    {
        // Without a host of its own the session never drops this
        // connection for one of its making.
        attachSocket(tls);
    }
};

using PlainSession = GuardedSession<Poco::Net::HTTPClientSession>;

/// TLS over a connection made here, direct or through a proxy alike: the
/// handshake, bounded in total by the connect time-out, verifies the
/// certificate against the URI's host, never the proxy's.
Poco::SharedPtr<Poco::Net::HTTPClientSession> openHttpsSession(const Poco::URI& uri, const RequestTimeouts& timeouts,
                                                               const CancellableWait* cancel)
{
    Poco::Net::StreamSocket connection = connect(uri, timeouts, cancel);
    auto watchdog = std::make_unique<ConnectionWatchdog>(connection, cancel);
    watchdog->limitPhase(millisecondsOf(timeouts.connect), "the TLS handshake");
    try {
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
        watchdog->endPhase();
        return new SessionOnConnection(tls, std::move(watchdog), timeouts);
    } catch (const Poco::Exception&) {
        watchdog->throwIfCut();
        throw;
    }
}

Poco::SharedPtr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& uri, const CancellableWait* cancel)
{
    const RequestTimeouts timeouts = currentTimeouts();
    if (uri.getScheme() == "https")
        return openHttpsSession(uri, timeouts, cancel);
    Poco::Net::StreamSocket connection = connect(uri, timeouts, cancel);
    connection.setSendTimeout(timeouts.stall);
    connection.setReceiveTimeout(timeouts.stall);
    auto watchdog = std::make_unique<ConnectionWatchdog>(connection, cancel);
    return new PlainSession(std::move(watchdog), timeouts, connection);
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
                                                              const Poco::Net::NameValueCollection& headers,
                                                              const CancellableWait* cancel)
{
    Poco::SharedPtr<Poco::Net::HTTPClientSession> session = openSession(uri, cancel);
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
