/*
 * Serves the files below a folder over HTTPS on the loopback address and spoils chosen answers or
 * connections on purpose. A connection first meets the filter, which may turn it down; each
 * request it lets through gets a handler of its own, which notes the request, takes one use of the
 * fault planned for its URI and answers with the file whole, cut, slowed or stalled, or with an
 * error or another page. The test's thread and the server's threads meet in one shared state
 * behind one mutex. Stalled handlers wait on its condition variable, so the destructor raises the
 * stop flag and wakes them before it stops the server.
 */
#include "FaultyServer.h"

#include "LocalHttpServer.h"
#include "TestFiles.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/TCPServer.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace tw::test {

// The server object, the filter, the factory and the handlers hold this together, so it lives as
// long as the last of them. Its plans, counters and flags are touched only with mutex held.
struct FaultyServer::Shared
{
    struct Planned
    {
        Fault fault;
        /// Requests left that meet it; -1 for all.
        int times;
    };

    mutable std::mutex mutex;
    // Notified for two events: an answer starts to stall, or the server stops. Different waiters
    // share it, so it takes notify_all, and each wait checks its own condition again.
    std::condition_variable changed;
    std::map<std::string, Planned> faults;
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> requests;
    std::optional<ConnectionFault> connectionFault;
    // Connections left that meet connectionFault: a count above 0 runs down to 0, which means
    // none; a negative one stays as it is and means all.
    int faultyConnections = 0;
    int connections = 0;
    /// Connections kept open without a word until the server goes.
    std::vector<Poco::Net::StreamSocket> silent;
    // Answers that have ever begun to stall. It is not lowered when one ends, so it does not tell
    // how many stall now.
    int stalled = 0;
    bool stopping = false;
};

namespace {

const std::size_t STALL_AFTER_BYTES = 64 * 1024;
const auto FORTY_SECONDS = std::chrono::seconds(40);
const int TRICKLE_PIECES = 40;
const auto TRICKLE_PAUSE = std::chrono::milliseconds(100);

std::string errorPage(int status)
{
    return "<html><body><h1>" + std::to_string(status) + "</h1></body></html>\n";
}

class FaultyHandler : public Poco::Net::HTTPRequestHandler
{
public:
    FaultyHandler(std::shared_ptr<FaultyServer::Shared> shared, std::string rootDir)
        : shared(std::move(shared)), rootDir(std::move(rootDir))
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        const std::string uri = request.getURI();
        bool faulty = false;
        Fault fault = Fault::NotFound;
        int answered = 0;
        {
            // Finding a fault and using it up happen under one lock, so two requests at once
            // cannot both take its last use. With times 2 the count goes 2, 1, 0 and the third
            // request is answered normally. The lock ends before the file is read, so a slow
            // answer holds up no other.
            std::lock_guard<std::mutex> lock(shared->mutex);
            auto& times = shared->requests[uri];
            times.push_back(std::chrono::steady_clock::now());
            answered = static_cast<int>(times.size());
            const auto found = shared->faults.find(uri);
            if (found != shared->faults.end() && found->second.times != 0) {
                faulty = true;
                fault = found->second.fault;
                if (found->second.times > 0)
                    --found->second.times;
            }
        }
        // The spared first request has already cost one use: with times 2, the first is served
        // whole, the second gets the error and the third is normal again. Requests made before
        // setFault count too, so a URI asked for earlier fails at once.
        if (faulty && fault == Fault::ServerErrorAfterFirst)
            faulty = answered > 1;
        const std::string path = rootDir + uri;
        const bool present = Poco::File(path).exists() && Poco::File(path).isFile();
        // A file that is not there gives 404 whatever fault is planned.
        if (!present || (faulty && fault == Fault::NotFound))
            return answerStatus(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        if (faulty && (fault == Fault::ServerError || fault == Fault::ServerErrorAfterFirst))
            return answerStatus(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
        if (faulty && (fault == Fault::Busy || fault == Fault::BusyForLong)) {
            response.set("Retry-After", fault == Fault::Busy ? "1" : "10");
            return answerStatus(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        }

        const std::string body = readFile(path);
        if (faulty && fault == Fault::ChunksCutAfterTheFirstLine)
            return sendFirstChunkOnly(request, body);
        if (faulty && fault == Fault::MaintenancePage)
            return answerPage(response, Poco::Net::HTTPResponse::HTTP_OK,
                              "<html><body><h1>Back soon</h1><p>Maintenance</p></body></html>\n");
        // With neither a length nor chunks, only the close marks the end of the body, so HTTP
        // itself does not show that half is missing.
        if (faulty && fault == Fault::NoLengthClosedEarly) {
            std::ostream& out = response.send();
            out.write(body.data(), static_cast<std::streamsize>(body.size() / 2));
            out.flush();
            // Without a length and keep-alive, the server closes the connection.
            return;
        }
        response.setContentType("application/octet-stream");
        response.setContentLength64(static_cast<Poco::Int64>(body.size()));
        // The head, with the full length, goes out before the body. A throw further down can
        // therefore cut the body short but no longer change the status.
        std::ostream& out = response.send();
        if (!faulty) {
            out.write(body.data(), static_cast<std::streamsize>(body.size()));
            return;
        }
        if (fault == Fault::DropMidBody) {
            out.write(body.data(), static_cast<std::streamsize>(body.size() / 2));
            out.flush();
            // The server closes a connection whose handler fails; the client
            // is left with a body cut short.
            throw Poco::IOException("connection dropped on purpose");
        }
        if (fault == Fault::Trickle || fault == Fault::TrickleThenDrop) {
            const std::size_t length = fault == Fault::Trickle ? body.size() : body.size() / 2;
            if (!trickle(out, body.substr(0, length)) || fault == Fault::TrickleThenDrop)
                throw Poco::IOException("trickled answer ended");
            return;
        }
        if (fault == Fault::StallForForty) {
            out.write(body.data(), static_cast<std::streamsize>(body.size() / 2));
            out.flush();
            std::unique_lock<std::mutex> lock(shared->mutex);
            ++shared->stalled;
            shared->changed.notify_all();
            shared->changed.wait_for(lock, FORTY_SECONDS, [this] { return shared->stopping; });
            throw Poco::IOException("stalled answer ended");
        }
        // Half the file, but at most 64 KiB: of 4 MiB 64 KiB go out, of 10,000 bytes 5,000. The
        // client has a beginning and waits for the rest.
        out.write(body.data(), static_cast<std::streamsize>(std::min(body.size() / 2, STALL_AFTER_BYTES)));
        out.flush();
        stallUntilStopped();
        throw Poco::IOException("stalled answer ended");
    }

private:
    void answerStatus(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status)
    {
        answerPage(response, status, errorPage(status));
    }

    void answerPage(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                    const std::string& page)
    {
        response.setStatus(status);
        response.setContentType("text/html");
        response.setContentLength64(static_cast<Poco::Int64>(page.size()));
        response.send() << page;
    }

    /// Writes bytes in TRICKLE_PIECES pieces with a pause before each;
    /// false when the server stops first.
    bool trickle(std::ostream& out, const std::string& bytes)
    {
        // The 1 added keeps the step above 0 for short bodies, or the loop would never advance.
        // 100,000 bytes make pieces of 2,501, so 40 of them in about 4 seconds; 10 bytes go singly
        // in about 1 second.
        const std::size_t piece = bytes.size() / TRICKLE_PIECES + 1;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            {
                std::unique_lock<std::mutex> lock(shared->mutex);
                // The pause is also the watch for the stop. A stall elsewhere wakes it too, but
                // the condition is then false and it waits out its time.
                if (shared->changed.wait_for(lock, TRICKLE_PAUSE, [this] { return shared->stopping; }))
                    return false;
            }
            out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
            out.flush();
        }
        return true;
    }

    /// POCO's own chunked answer always ends with the last chunk, so these
    /// bytes go out on the connection directly.
    void sendFirstChunkOnly(Poco::Net::HTTPServerRequest& request, const std::string& body)
    {
        // The body must contain a newline: without one the line is empty, and its chunk of size 0
        // would end the answer properly.
        const std::string firstLine = body.substr(0, body.find('\n') + 1);
        std::ostringstream answer;
        // Chunk sizes are written in hexadecimal, so a line of 26 bytes is announced as 1a. No
        // chunk of size 0 follows, which is how the client can tell that the answer is incomplete.
        answer << "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
               << std::hex << firstLine.size() << "\r\n" << firstLine << "\r\n";
        Poco::Net::StreamSocket connection = LocalHttpServer::takeConnection(request);
        const std::string bytes = answer.str();
        connection.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
        LocalHttpServer::cut(connection);
    }

    void stallUntilStopped()
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        ++shared->stalled;
        shared->changed.notify_all();
        shared->changed.wait(lock, [this] { return shared->stopping; });
    }

    std::shared_ptr<FaultyServer::Shared> shared;
    std::string rootDir;
};

/// Counts the connections and meets the planned ones with their fault
/// before TLS begins: a connection it turns down the server drops.
class ConnectionFaults : public Poco::Net::TCPServerConnectionFilter
{
public:
    explicit ConnectionFaults(std::shared_ptr<FaultyServer::Shared> shared) : shared(std::move(shared)) {}

    bool accept(const Poco::Net::StreamSocket& connection) override
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Counted before any fault is considered, so connections() includes those turned down.
        ++shared->connections;
        if (!shared->connectionFault || shared->faultyConnections == 0)
            return true;
        if (shared->faultyConnections > 0)
            --shared->faultyConnections;
        if (*shared->connectionFault == ConnectionFault::Silent) {
            // A copy of a POCO socket shares the same connection, so this one keeps it open after
            // the server lets go of its own.
            shared->silent.push_back(connection);
            return false;
        }
        // Closed with lingering off, the connection ends with a reset
        // rather than a goodbye.
        Poco::Net::StreamSocket(connection).setLinger(true, 0);
        return false;
    }

private:
    std::shared_ptr<FaultyServer::Shared> shared;
};

class FaultyHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    FaultyHandlerFactory(std::shared_ptr<FaultyServer::Shared> shared, std::string rootDir)
        : shared(std::move(shared)), rootDir(std::move(rootDir))
    {
    }

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new FaultyHandler(shared, rootDir);
    }

private:
    std::shared_ptr<FaultyServer::Shared> shared;
    std::string rootDir;
};

} // namespace

FaultyServer::FaultyServer(const std::string& rootDir, const TestPki::Issued& certificate, unsigned short port)
    : shared(std::make_shared<Shared>())
{
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, certificate.keyFile, certificate.certificateFile,
                               "", Poco::Net::Context::VERIFY_NONE);
    Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", port), 64, context);
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    // One request per connection: the answer without a length relies on the close that follows it.
    params->setKeepAlive(false);
    // Without a trailing separator a request URI "/00-updates/x" joins as is.
    std::string root = rootDir;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    server = std::make_unique<Poco::Net::HTTPServer>(new FaultyHandlerFactory(shared, root), socket, params);
    // The filter has to be in place before start(), so that the first connection already passes
    // through it.
    server->setConnectionFilter(new ConnectionFaults(shared));
    server->start();
}

FaultyServer::~FaultyServer()
{
    {
        // Set under the lock, so that no handler can check the flag, miss the notification and
        // then sleep on.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stopping = true;
    }
    shared->changed.notify_all();
    // The mutex must be free here, since handlers that wake up need it to finish their waits.
    server->stopAll(true);
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->silent.clear();
}

// Replaces the URI's earlier plan along with its remaining uses; times 0 switches the fault off.
// It may be called while the server runs and counts from the next request.
void FaultyServer::setFault(const std::string& uri, Fault fault, int times)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->faults[uri] = {fault, times};
}

void FaultyServer::setConnectionFault(ConnectionFault fault, int count)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->connectionFault = fault;
    shared->faultyConnections = count;
}

// Takes no lock itself: requestTimes does, and locking this mutex twice in one thread is not
// allowed.
int FaultyServer::requests(const std::string& uri) const
{
    return static_cast<int>(requestTimes(uri).size());
}

// Returns a copy, which stays valid while new requests are added; a URI never asked for gives an
// empty list.
std::vector<std::chrono::steady_clock::time_point> FaultyServer::requestTimes(const std::string& uri) const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    const auto found = shared->requests.find(uri);
    return found == shared->requests.end() ? std::vector<std::chrono::steady_clock::time_point>{} : found->second;
}

int FaultyServer::connections() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->connections;
}

// A stall that began before the call counts as well, so it then returns true at once; false means
// the time ran out.
bool FaultyServer::waitForStall(int timeoutSeconds)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->changed.wait_for(lock, std::chrono::seconds(timeoutSeconds), [this] { return shared->stalled > 0; });
}

} // namespace tw::test
