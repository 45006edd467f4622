/*
 * Wraps a test's function in the handler and factory classes that POCO's HTTP server expects. Both
 * constructors bind a loopback socket, plain or TLS, and pass it to start(), which records the
 * port and starts the server. For each request the factory makes a small handler object that calls
 * the one shared function.
 */
#include "LocalHttpServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/SecureServerSocket.h>

namespace tw::test {

namespace {

class FunctionHandler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit FunctionHandler(const LocalHttpServer::Handler& handler) : handler(handler) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        handler(request, response);
    }

private:
    // Refers to the function held by the factory, so the factory has to outlive each handler it
    // makes.
    const LocalHttpServer::Handler& handler;
};

class FunctionHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit FunctionHandlerFactory(LocalHttpServer::Handler handler) : handler(std::move(handler)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // POCO's server takes ownership of the returned handler and deletes it after the request.
        return new FunctionHandler(handler);
    }

private:
    LocalHttpServer::Handler handler;
};

const Poco::Net::SocketAddress LOOPBACK_ANY_PORT("127.0.0.1", 0);

} // namespace

LocalHttpServer::LocalHttpServer(Handler handler) : scheme("http")
{
    start(std::move(handler), Poco::Net::ServerSocket(LOOPBACK_ANY_PORT));
}

LocalHttpServer::LocalHttpServer(Handler handler, const TestPki::Issued& certificate) : scheme("https")
{
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, certificate.keyFile, certificate.certificateFile,
                               "", Poco::Net::Context::VERIFY_NONE);
    // start() takes the socket as a plain ServerSocket; the copy shares the same TLS
    // implementation, so accepted connections are still encrypted.
    start(std::move(handler), Poco::Net::SecureServerSocket(LOOPBACK_ANY_PORT, 64, context));
}

void LocalHttpServer::start(Handler handler, Poco::Net::ServerSocket socket)
{
    // The address was bound with port 0, so the real port is known only from the socket.
    boundPort = socket.address().port();
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(false);
    server = std::make_unique<Poco::Net::HTTPServer>(new FunctionHandlerFactory(std::move(handler)), socket, params);
    server->start();
}

LocalHttpServer::~LocalHttpServer()
{
    server->stopAll(true);
}

Poco::Net::StreamSocket LocalHttpServer::takeConnection(Poco::Net::HTTPServerRequest& request)
{
    // Relies on the request being POCO's own server-side class; another implementation would make
    // the cast throw std::bad_cast.
    return dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(request).detachSocket();
}

void LocalHttpServer::cut(Poco::Net::StreamSocket& connection)
{
    // Closing a TLS socket normally would send the closing alert, so a secure connection is
    // aborted instead.
    if (auto* secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(connection.impl()))
        secure->abort();
    else
        connection.close();
}

std::string LocalHttpServer::origin() const
{
    return scheme + "://127.0.0.1:" + std::to_string(boundPort);
}

} // namespace tw::test
