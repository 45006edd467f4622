#include "ProxyTunnel.h"

#include "ConnectionWatchdog.h"
#include "HappyEyeballs.h"
#include "Logging.h"
#include "TransientRetry.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <chrono>
#include <typeinfo>

namespace tw::util {

POCO_IMPLEMENT_EXCEPTION(ProxyRefusedException, Poco::Net::HTTPException, "Proxy refused")
POCO_IMPLEMENT_EXCEPTION(ProxyAuthenticationException, ProxyRefusedException, "Proxy authentication required")

namespace ProxyTunnel {

namespace {

/// As many "100 Continue" answers to CONNECT as GetRequest takes from a host.
const int MOST_CONTINUES = 3;

std::string authority(const std::string& host, Poco::UInt16 port)
{
    const std::string shownHost = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return shownHost + ":" + std::to_string(port);
}

} // namespace

// POCO's own tunnel (HTTPClientSession::proxyConnect, which HTTPSClientSession
// uses with a proxy) sends empty Basic credentials to every proxy and tells
// a 407 from any other refusal only by the proxy's reason text; this one
// sends credentials only when the settings have them and names the proxy in
// its errors.
Poco::Net::StreamSocket open(const Proxy& proxy, const std::string& host, Poco::UInt16 port,
                             Poco::Timespan connectTimeout, Poco::Timespan receiveTimeout,
                             const CancellableWait* cancel)
{
    const std::string target = authority(host, port);
    Poco::Net::StreamSocket connection = HappyEyeballs::connect(proxy.host, proxy.port, connectTimeout, cancel);
    connection.setSendTimeout(receiveTimeout);
    connection.setReceiveTimeout(receiveTimeout);
    // Without a host of its own the session keeps this connection.
    Poco::Net::HTTPClientSession session(connection);
    session.setKeepAlive(true);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_CONNECT, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(host, port);
    if (!proxy.username.empty())
        Poco::Net::HTTPBasicCredentials(proxy.username, proxy.password).proxyAuthenticate(request);
    Poco::Net::HTTPResponse response;
    {
        // POCO reads "100 Continue" answers for as long as they come: the
        // watchdog bounds the whole answer, and it has ended before the
        // connection goes on to the TLS handshake.
        ConnectionWatchdog watchdog(connection, cancel);
        watchdog.limitPhase(std::chrono::milliseconds(connectTimeout.totalMilliseconds()), "the proxy's answer");
        try {
            session.sendRequest(request);
            // The answers "100 Continue" are counted, as a request's are.
            for (int continues = 0; session.peekResponse(response);)
                if (++continues > MOST_CONTINUES)
                    throw Poco::Net::MessageException("The proxy " + proxy.address() +
                                                      " answered \"100 Continue\" again and again");
            session.receiveResponse(response);
            watchdog.endPhase();
            watchdog.throwIfCut();
        } catch (const Poco::Exception&) {
            watchdog.throwIfCut();
            throw;
        }
    }
    const int status = response.getStatus();
    if (status == Poco::Net::HTTPResponse::HTTP_OK)
        return session.detachSocket();
    // tinyproxy answers wrong credentials with 401 rather than 407.
    if (status == Poco::Net::HTTPResponse::HTTP_PROXY_AUTHENTICATION_REQUIRED ||
        status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
        if (proxy.username.empty())
            TW_LOG(Poco::Message::PRIO_WARNING, "The proxy %s asks for a user name and password, which the proxy settings do not give",
                   proxy.address());
        else
            TW_LOG(Poco::Message::PRIO_WARNING, "The proxy %s refused the user name %s and its password", proxy.address(),
                   proxy.username);
        throw ProxyAuthenticationException(proxy.address());
    }
    throwIfHostBusy(response, "The proxy " + proxy.address() + " on the way to " + target);
    throw ProxyRefusedException("The proxy " + proxy.address() + " refused the connection to " + target,
                                "HTTP " + std::to_string(status) + " " + response.getReason());
}

} // namespace ProxyTunnel

} // namespace tw::util
