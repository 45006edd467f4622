// A proxy that never lets the request through: it answers CONNECT with
// "100 Continue", slowly, for as long as the tool listens. Cancel, or the window's
// close button, must still end the tool within moments, with both of its
// ports free, so that Tidewell can start.
#include "E2eFixture.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tw::test;

namespace {

const unsigned short TOOL_PORT = 47397;
const unsigned short LAUNCHER_PORT = 47391;

using Clock = std::chrono::steady_clock;

/// A proxy on 127.0.0.1 that reads each request's head and then sends
/// "100 Continue" every 2 s until the client goes (or a minute passes):
/// slowly enough that the few the tool takes last past the window's end.
class ContinuingProxy
{
public:
    ContinuingProxy() : listening(Poco::Net::SocketAddress("127.0.0.1", 0)), serving([this] { serve(); }) {}

    ~ContinuingProxy()
    {
        stopping = true;
        serving.join();
    }

    ContinuingProxy(const ContinuingProxy&) = delete;
    ContinuingProxy& operator=(const ContinuingProxy&) = delete;

    unsigned short port() const { return listening.address().port(); }
    /// Whether a request's head has come and is being answered.
    bool answering() const { return continuing; }

private:
    void serve()
    {
        while (!stopping) {
            if (!listening.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket connection = listening.acceptConnection();
            try {
                answer(connection);
            } catch (const Poco::Exception&) {
                // The tool went away.
            }
        }
    }

    void answer(Poco::Net::StreamSocket& connection)
    {
        std::string head;
        char bytes[4096];
        while (head.find("\r\n\r\n") == std::string::npos && !stopping) {
            if (!connection.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                continue;
            const int received = connection.receiveBytes(bytes, sizeof(bytes));
            if (received <= 0)
                return;
            head.append(bytes, static_cast<std::size_t>(received));
        }
        const std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
        for (int i = 0; i < 30 && !stopping; ++i) {
            connection.sendBytes(line.data(), static_cast<int>(line.size()));
            continuing = true;
            if (connection.poll(Poco::Timespan(2, 0), Poco::Net::Socket::SELECT_READ) &&
                connection.receiveBytes(bytes, sizeof(bytes)) <= 0)
                break;
        }
        continuing = false;
    }

    Poco::Net::ServerSocket listening;
    std::atomic<bool> stopping{false};
    std::atomic<bool> continuing{false};
    std::thread serving;
};

bool isFree(unsigned short port)
{
    try {
        Poco::Net::ServerSocket socket;
        socket.bind(Poco::Net::SocketAddress("0.0.0.0", port), false);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

enum class Ending
{
    CancelButton,
    CloseButton,
};

void PrintTo(Ending ending, std::ostream* os)
{
    *os << (ending == Ending::CancelButton ? "CancelButton" : "CloseButton");
}

class HangingProxyTest : public E2eTest, public ::testing::WithParamInterface<Ending>
{
};

} // namespace

TEST_P(HangingProxyTest, TheToolEndsWithinThreeSecondsWithBothPortsFree)
{
    const auto release = launcherRelease();
    serveDamagedLauncher(release);
    ContinuingProxy proxy;
    auto run = startTool("", {{"https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!proxy.answering() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(proxy.answering()) << "the tool never asked the proxy";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto endedAt = Clock::now();
    if (GetParam() == Ending::CancelButton)
        clickButton(w, PROGRESS_BUTTON);
    else
        probe().sendCloseRequest(w);
    const bool exited = run->waitForExit(3);
    const double seconds = std::chrono::duration<double>(Clock::now() - endedAt).count();
    ASSERT_TRUE(exited) << "the tool still runs 3 s after its window's end";
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(0, run->exitCode()) << run->err();
    EXPECT_TRUE(isFree(TOOL_PORT));
    EXPECT_TRUE(isFree(LAUNCHER_PORT));
    EXPECT_TRUE(server->requestedUris().empty()) << "the proxy let nothing through";
}

INSTANTIATE_TEST_SUITE_P(Endings, HangingProxyTest, ::testing::Values(Ending::CancelButton, Ending::CloseButton));
