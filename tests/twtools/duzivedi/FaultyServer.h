#pragma once

#include "TestPki.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServer;
class HTTPServerResponse;
} // namespace Poco::Net

namespace tw::test {

/// What the server does wrong with one file.
enum class Fault
{
    /// Announces the whole length, sends half of the body, then closes the
    /// connection.
    DropMidBody,
    /// Announces the whole length, sends a first part (never the whole
    /// body), then sends nothing more until the server goes; the connection
    /// stays open.
    Stall,
    /// Sends the whole body in small pieces spread over about four seconds.
    Trickle,
    /// Announces the whole length, sends half of the body in small pieces
    /// over about four seconds, then closes the connection.
    TrickleThenDrop,
    /// Answers the first request as usual and every later one with 500.
    ServerErrorAfterFirst,
    /// Answers 500 with an error page.
    ServerError,
    /// Answers 404 with an error page.
    NotFound,
    /// Sends the body in chunks, ends after the chunk of its first line
    /// without the last chunk, and cuts the connection.
    ChunksCutAfterTheFirstLine,
    /// Sends no length, half of the body, then closes the connection: only
    /// the close tells where the body ends.
    NoLengthClosedEarly,
    /// Answers 200 with a maintenance page.
    MaintenancePage,
    /// Answers 503 with "Retry-After: 1".
    Busy,
    /// Answers 503 with "Retry-After: 10", the longest wait the tool obeys.
    BusyForLong,
    /// Announces the whole length, sends half of the body, then nothing
    /// for 40 s, and closes the connection.
    StallForForty,
};

/// What the server does wrong with a connection, before TLS and before any
/// request.
enum class ConnectionFault
{
    /// Resets it at once (RST), as a network that drops it does.
    Reset,
    /// Keeps it open and never says a word, as a host that hangs does.
    Silent,
};

/// A static HTTPS host for the end-to-end tests that misbehaves on purpose:
/// it serves the files below rootDir like nginx does, except the ones given
/// a fault. Runs in the test's process on the loopback address, on the
/// port the end-to-end build of the tool fetches from.
class FaultyServer
{
public:
    /// Listens at once. Throws Poco::Exception when the port cannot be bound.
    FaultyServer(const std::string& rootDir, const TestPki::Issued& certificate, unsigned short port);

    /// Lets stalled answers end, then stops and waits for every request.
    ~FaultyServer();

    FaultyServer(const FaultyServer&) = delete;
    FaultyServer& operator=(const FaultyServer&) = delete;

    /// The fault of the file at uri ("/00-updates/twupdate.info"): for its
    /// first times requests, or for all of them with -1.
    void setFault(const std::string& uri, Fault fault, int times = -1);

    /// The fault of the first count connections, or of all with -1.
    void setConnectionFault(ConnectionFault fault, int count);

    /// Requests for uri answered or under way.
    int requests(const std::string& uri) const;

    /// When each request for uri came, in order.
    std::vector<std::chrono::steady_clock::time_point> requestTimes(const std::string& uri) const;

    /// Connections accepted so far, those with a fault among them.
    int connections() const;

    /// Waits up to timeoutSeconds until an answer stalls; true when one has.
    bool waitForStall(int timeoutSeconds);

    /// What the test and the server's request threads share.
    struct Shared;

private:
    std::shared_ptr<Shared> shared;
    std::unique_ptr<Poco::Net::HTTPServer> server;
};

} // namespace tw::test
