#pragma once

#include "TestPki.h"

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>

#include <functional>
#include <memory>
#include <string>

namespace tw::test {

/// An in-process HTTP or HTTPS server on 127.0.0.1 at a free port, for unit
/// tests of the client side. Requests are handled on the server's own
/// threads, so the handler must guard what it shares with the test.
class LocalHttpServer
{
public:
    using Handler = std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    /// Plain HTTP.
    explicit LocalHttpServer(Handler handler);

    /// HTTPS with the given server certificate.
    LocalHttpServer(Handler handler, const TestPki::Issued& certificate);

    /// Stops accepting and waits for the requests in progress.
    ~LocalHttpServer();

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    unsigned short port() const { return boundPort; }

    /// "https://127.0.0.1:<port>" (or "http://...").
    std::string origin() const;

    /// Takes the connection of a request away from the server, so that a
    /// handler can answer with bytes that POCO's own response never sends
    /// (chunks without the last one, a body that never ends).
    static Poco::Net::StreamSocket takeConnection(Poco::Net::HTTPServerRequest& request);

    /// Ends a connection taken over the way a pulled cable or a crashed
    /// server does: no TLS goodbye, nothing more.
    static void cut(Poco::Net::StreamSocket& connection);

private:
    void start(Handler handler, Poco::Net::ServerSocket socket);

    std::string scheme;
    unsigned short boundPort = 0;
    std::unique_ptr<Poco::Net::HTTPServer> server;
};

} // namespace tw::test
