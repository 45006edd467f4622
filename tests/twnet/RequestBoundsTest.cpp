#include "BlackHole.h"
#include "CancellableWait.h"
#include "ClientTls.h"
#include "GetRequest.h"
#include "LocalHttpServer.h"
#include "TempDir.h"
#include "TestPki.h"
#include "WholeBody.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

using tw::test::LocalHttpServer;
using tw::test::TestPki;
using tw::util::CancellableWait;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using tw::test::BlackHole;

namespace {

/// A TCP server on 127.0.0.1 that plays a script with each connection, one
/// at a time, until it goes.
class ScriptedServer
{
public:
    using Script = std::function<void(Poco::Net::StreamSocket&, const std::atomic<bool>& stopping)>;

    explicit ScriptedServer(Script script)
        : listening(Poco::Net::SocketAddress("127.0.0.1", 0)), serving([this, script] { serve(script); })
    {
    }

    ~ScriptedServer()
    {
        stopping = true;
        serving.join();
    }

    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    unsigned short port() const { return listening.address().port(); }

private:
    void serve(const Script& script)
    {
        while (!stopping) {
            if (!listening.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket connection = listening.acceptConnection();
            try {
                script(connection, stopping);
            } catch (const Poco::Exception&) {
                // The client went away.
            }
        }
    }

    Poco::Net::ServerSocket listening;
    std::atomic<bool> stopping{false};
    std::thread serving;
};

/// Whether the peer closed; waits at most wait for it.
bool peerClosed(Poco::Net::StreamSocket& connection, milliseconds wait)
{
    char bytes[4096];
    if (!connection.poll(Poco::Timespan(wait.count() * 1000), Poco::Net::Socket::SELECT_READ))
        return false;
    return connection.receiveBytes(bytes, sizeof(bytes)) <= 0;
}

void staySilent(Poco::Net::StreamSocket& connection, const std::atomic<bool>& stopping)
{
    while (!stopping && !peerClosed(connection, milliseconds(50))) {
    }
}

/// Sends "100 Continue" every 400 ms, for at most 20 s, while the peer
/// listens: slowly enough that the few a request takes last past its
/// cancel and its limits.
void continueForEver(Poco::Net::StreamSocket& connection, const std::atomic<bool>& stopping)
{
    const std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
    for (int i = 0; i < 50 && !stopping; ++i) {
        connection.sendBytes(line.data(), static_cast<int>(line.size()));
        // The whole pause, whatever the peer sends meanwhile (a request),
        // but not a moment longer than the peer stays.
        for (int step = 0; step < 8; ++step)
            if (peerClosed(connection, milliseconds(50)))
                return;
    }
}

/// Sends "100 Continue" every 10 ms, for at most 20 s, while the peer listens.
void continueOften(Poco::Net::StreamSocket& connection, const std::atomic<bool>& stopping)
{
    const std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
    for (int i = 0; i < 2000 && !stopping; ++i) {
        connection.sendBytes(line.data(), static_cast<int>(line.size()));
        if (peerClosed(connection, milliseconds(10)))
            return;
    }
}

struct Outcome
{
    std::exception_ptr failure;
    milliseconds took{0};
};

/// One whole GET of url: the answer's head, then its body to the end.
Outcome fetch(const std::string& url, const CancellableWait* cancel)
{
    Outcome outcome;
    const Clock::time_point start = Clock::now();
    try {
        auto session = tw::util::sendGetRequest(Poco::URI(url), {}, cancel);
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        std::string bytes;
        Poco::StreamCopier::copyToString(body, bytes);
        tw::util::requireBodyDelivered(*session, response, static_cast<Poco::Int64>(bytes.size()));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    outcome.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return outcome;
}

template <typename Expected>
void expectFailure(const Outcome& outcome)
{
    ASSERT_TRUE(outcome.failure) << "the request succeeded";
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const Expected&) {
    } catch (const Poco::Exception& other) {
        ADD_FAILURE() << "ended with " << other.displayText();
    }
}

const std::atomic<bool> never{false};

/// Where a request can hang, each way a host or proxy can make it.
enum class Hang
{
    Connecting,
    SilentProxy,
    ProxyContinuesForEver,
    SilentInTheHandshake,
    HostContinuesForEver,
    BodyDrips,
};

class RequestBoundsTest : public ::testing::TestWithParam<Hang>
{
protected:
    void SetUp() override
    {
        tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem());
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
    }

    void TearDown() override
    {
        unsetenv("https_proxy");
        tw::util::overrideRequestTimeouts({});
    }

    /// The URL of a file that hangs the request as hang says; what serves
    /// it lives as long as the test.
    std::string hangingUrl(Hang hang)
    {
        switch (hang) {
        case Hang::Connecting:
            blackHole.emplace();
            return "https://127.0.0.1:" + std::to_string(blackHole->address().port()) + "/twupdate.info";
        case Hang::SilentProxy:
        case Hang::ProxyContinuesForEver:
            scripted.emplace(hang == Hang::SilentProxy ? staySilent : continueForEver);
            EXPECT_EQ(0, setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(scripted->port())).c_str(), 1));
            return "https://127.0.0.1:1/twupdate.info";
        case Hang::SilentInTheHandshake:
            scripted.emplace(staySilent);
            return "https://127.0.0.1:" + std::to_string(scripted->port()) + "/twupdate.info";
        case Hang::HostContinuesForEver:
            tls.emplace(
                [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
                    Poco::Net::StreamSocket connection = LocalHttpServer::takeConnection(request);
                    continueForEver(connection, never);
                },
                pki.issueServerCertificate("server", {"127.0.0.1"}));
            return tls->origin() + "/twupdate.info";
        case Hang::BodyDrips:
            tls.emplace(
                [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
                    Poco::Net::StreamSocket connection = LocalHttpServer::takeConnection(request);
                    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
                    connection.sendBytes(head.data(), static_cast<int>(head.size()));
                    for (int i = 0; i < 200 && !peerClosed(connection, milliseconds(100)); ++i)
                        connection.sendBytes("x", 1);
                },
                pki.issueServerCertificate("server", {"127.0.0.1"}));
            return tls->origin() + "/package.zip";
        }
        return "";
    }

    tw::test::TempDir folder;
    TestPki pki{folder / "pki"};
    std::optional<BlackHole> blackHole;
    std::optional<ScriptedServer> scripted;
    std::optional<LocalHttpServer> tls;
};

} // namespace

TEST_P(RequestBoundsTest, ACancelEndsTheRequestAtOnce)
{
    const std::string url = hangingUrl(GetParam());
    CancellableWait cancel;
    std::future<Outcome> request = std::async(std::launch::async, [&] { return fetch(url, &cancel); });
    std::this_thread::sleep_for(milliseconds(700));
    const Clock::time_point cancelledAt = Clock::now();
    cancel.cancel();
    ASSERT_EQ(std::future_status::ready, request.wait_for(std::chrono::seconds(3))) << "still under way after the cancel";
    const auto afterCancel = std::chrono::duration_cast<milliseconds>(Clock::now() - cancelledAt);
    EXPECT_LT(afterCancel.count(), 300);
    expectFailure<tw::util::RequestCancelledException>(request.get());
}

TEST_P(RequestBoundsTest, EachStepEndsWithinItsLimitInTotal)
{
    // Every read of these gets a byte well within the stall time.
    tw::util::RequestTimeouts timeouts;
    timeouts.connect = Poco::Timespan(1, 0);
    timeouts.head = Poco::Timespan(1, 0);
    timeouts.floor = {100, milliseconds(1000)};
    tw::util::overrideRequestTimeouts(timeouts);
    const std::string url = hangingUrl(GetParam());
    std::future<Outcome> request = std::async(std::launch::async, [&] { return fetch(url, nullptr); });
    ASSERT_EQ(std::future_status::ready, request.wait_for(std::chrono::seconds(5))) << "still under way after 5 s";
    const Outcome outcome = request.get();
    // The handshake's limit follows the connection's, and the body's floor
    // its head's.
    EXPECT_LT(outcome.took.count(), 2600);
    expectFailure<Poco::TimeoutException>(outcome);
}

std::string nameOf(const ::testing::TestParamInfo<Hang>& info)
{
    switch (info.param) {
    case Hang::Connecting:
        return "Connecting";
    case Hang::SilentProxy:
        return "SilentProxy";
    case Hang::ProxyContinuesForEver:
        return "ProxyContinuesForEver";
    case Hang::SilentInTheHandshake:
        return "SilentInTheHandshake";
    case Hang::HostContinuesForEver:
        return "HostContinuesForEver";
    case Hang::BodyDrips:
        return "BodyDrips";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Hangs, RequestBoundsTest,
                         ::testing::Values(Hang::Connecting, Hang::SilentProxy, Hang::ProxyContinuesForEver,
                                           Hang::SilentInTheHandshake, Hang::HostContinuesForEver, Hang::BodyDrips),
                         nameOf);

TEST(RequestFloorTest, AChunkedBodyThatKeepsTheFloorIsReadWholeHoweverLongItTakes)
{
    tw::test::TempDir folder;
    TestPki pki{folder / "pki"};
    tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem());
    for (const char* name : {"https_proxy", "HTTPS_PROXY"})
        unsetenv(name);
    tw::util::RequestTimeouts timeouts;
    timeouts.floor = {100, milliseconds(400)};
    tw::util::overrideRequestTimeouts(timeouts);
    // 200 bytes every 100 ms for 2 s, read by readWholeBody from the
    // socket itself: five windows of the floor, each well above it.
    const std::string piece(200, 'c');
    LocalHttpServer server(
        [&](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
            response.setChunkedTransferEncoding(true);
            std::ostream& out = response.send();
            for (int i = 0; i < 20 && out; ++i) {
                out << piece << std::flush;
                std::this_thread::sleep_for(milliseconds(100));
            }
        },
        pki.issueServerCertificate("server", {"127.0.0.1"}));
    auto session = tw::util::sendGetRequest(Poco::URI(server.origin() + "/twupdate.info"));
    Poco::Net::HTTPResponse response;
    std::istream& body = session->receiveResponse(response);
    EXPECT_EQ(piece.size() * 20, tw::util::readWholeBody(*session, response, body, 1 << 20).bytes.size());
    tw::util::overrideRequestTimeouts({});
}

TEST(RequestContinuesTest, AFewContinueAnswersAreTakenAndAFloodEndsTheRequest)
{
    tw::test::TempDir folder;
    TestPki pki{folder / "pki"};
    tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem());
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    LocalHttpServer host(
        [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
            Poco::Net::StreamSocket connection = LocalHttpServer::takeConnection(request);
            continueOften(connection, never);
        },
        pki.issueServerCertificate("server", {"127.0.0.1"}));
    ScriptedServer proxy(continueOften);
    struct Case
    {
        const char* name;
        std::string url;
        std::string proxy;
    };
    const std::vector<Case> cases = {
        {"a host", host.origin() + "/twupdate.info", ""},
        {"a proxy", "https://127.0.0.1:1/twupdate.info", "http://127.0.0.1:" + std::to_string(proxy.port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.proxy.empty())
            unsetenv("https_proxy");
        else
            ASSERT_EQ(0, setenv("https_proxy", c.proxy.c_str(), 1));
        // Long before the head's limit of 30 s.
        const Outcome outcome = fetch(c.url, nullptr);
        EXPECT_LT(outcome.took.count(), 1000);
        expectFailure<Poco::Net::MessageException>(outcome);
    }
    unsetenv("https_proxy");
}

TEST(RequestContinuesTest, AnAnswerAfterAFewContinuesIsTheAnswer)
{
    tw::test::TempDir folder;
    TestPki pki{folder / "pki"};
    tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem());
    for (const char* name : {"https_proxy", "HTTPS_PROXY"})
        unsetenv(name);
    LocalHttpServer host(
        [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
            Poco::Net::StreamSocket connection = LocalHttpServer::takeConnection(request);
            const std::string answer = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
                                       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
            connection.sendBytes(answer.data(), static_cast<int>(answer.size()));
            peerClosed(connection, milliseconds(2000));
        },
        pki.issueServerCertificate("server", {"127.0.0.1"}));
    auto session = tw::util::sendGetRequest(Poco::URI(host.origin() + "/twupdate.info"));
    Poco::Net::HTTPResponse response;
    std::istream& body = session->receiveResponse(response);
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_OK, response.getStatus());
    std::string text;
    Poco::StreamCopier::copyToString(body, text);
    EXPECT_EQ("hello", text);
}
