// The tool refuses to run beside another copy of itself or beside the
// launcher, and takes its ports from the launcher's properties.
#include "E2eFixture.h"

#include "TestFiles.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace tw::test;

namespace {

const unsigned short OWN_PORT = 47397;
const unsigned short LAUNCHER_PORT = 47391;

/// Binds the port on every IPv4 address the way another program would,
/// without sharing it; listening as the launcher does when asked. Null
/// when the port is taken.
std::unique_ptr<Poco::Net::ServerSocket> holdPort(unsigned short port, bool listen = false)
{
    try {
        auto socket = std::make_unique<Poco::Net::ServerSocket>();
        socket->bind(Poco::Net::SocketAddress("0.0.0.0", port), false);
        if (listen)
            socket->listen();
        return socket;
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

bool isFree(unsigned short port)
{
    return holdPort(port) != nullptr;
}

unsigned short freePort()
{
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("0.0.0.0", 0));
    return probe.address().port();
}

class InstanceCheckTest : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        install(release);
        publish(release);
        startServer();
    }

    /// Nothing was fetched: the tool refused before the repair.
    void expectNoRepairStarted()
    {
        EXPECT_TRUE(server->requestedUris().empty());
        EXPECT_FALSE(exists(drive(".tmp")));
    }

    const std::vector<LauncherPackage> release = launcherRelease();
};

} // namespace

TEST_F(InstanceCheckTest, AnotherProgramOnTheToolsPortMeansAnotherCopyRunsAndTheLaunchersPortIsLeftAlone)
{
    writeProperties("log_level=8\n");
    const auto other = holdPort(OWN_PORT);
    ASSERT_NE(nullptr, other);
    const Picture alreadyRunning =
        reference().info(EnglishTexts::ONE_INSTANCE_HEADING, EnglishTexts::ONE_INSTANCE_1, "");

    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, alreadyRunning, "already-running-dialog"));
    // While the tool tells the user, the launcher could start.
    EXPECT_TRUE(isFree(LAUNCHER_PORT));
    pressKey(w, 100, 500, "Return");
    expectExit(*run, 255);

    EXPECT_TRUE(logHas("Another duzivedi instance is running. Exiting."));
    EXPECT_FALSE(logHas("Tidewell application is running. Exiting."));
    expectNoRepairStarted();
}

TEST_F(InstanceCheckTest, TheLaunchersPortTakenMeansTidewellRunsWhileTheToolKeepsItsOwnPort)
{
    writeProperties("log_level=8\n");
    const auto launcher = holdPort(LAUNCHER_PORT, true);
    ASSERT_NE(nullptr, launcher);
    const Picture tidewellRunning = reference().info(EnglishTexts::TW_RUNNING_HEADING, EnglishTexts::TW_RUNNING_1,
                                                     EnglishTexts::TW_RUNNING_2);

    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, tidewellRunning, "tidewell-running-dialog"));
    EXPECT_FALSE(isFree(OWN_PORT)) << "a second copy started now would not notice this one";
    probe().sendCloseRequest(w);
    expectExit(*run, 255);

    EXPECT_TRUE(isFree(OWN_PORT));
    EXPECT_TRUE(logHas("Tidewell application is running. Exiting."));
    expectNoRepairStarted();
}

TEST_F(InstanceCheckTest, OfTwoCopiesStartedAtOnceExactlyOneRefuses)
{
    writeProperties("log_level=8\n");
    const Picture repaired = repairedInfo();
    const Picture alreadyRunning =
        reference().info(EnglishTexts::ONE_INSTANCE_HEADING, EnglishTexts::ONE_INSTANCE_1, "");

    auto first = startTool();
    auto second = startTool();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (probe().topLevelWindows().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Both windows sit in the middle of the screen, one over the other: the
    // user sees the upper one and closes it first, through its own title bar.
    // A key would go to the window that has the keyboard, which under Wine
    // need not be the one on top: Return then ended the hidden copy, and the
    // visible one was seen twice. Wine leaves a window's background to the
    // X server, so a window that comes to the top, by Wine raising it or by
    // the other one closing, first shows what lay over it: each window is
    // wiped as it comes to the top, and only its own drawing counts.
    std::vector<std::string> seen;
    for (int dialog = 0; dialog < 2; ++dialog) {
        ASSERT_EQ(static_cast<std::size_t>(2 - dialog), probe().topLevelWindows().size());
        Window top = 0;
        Window wiped = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string which;
        while (which.empty() && std::chrono::steady_clock::now() < until) {
            const Picture picture = probe().grabUppermost(top);
            if (top != wiped) {
                probe().wipe(top);
                wiped = top;
                continue;
            }
            if (differingPixels(picture, repaired) == 0)
                which = "repaired";
            else if (differingPixels(picture, alreadyRunning) == 0)
                which = "already running";
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        seen.push_back(which);
        probe().sendCloseRequest(top);
        const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto stillShown = [&] {
            const std::vector<Window> now = probe().topLevelWindows();
            return std::find(now.begin(), now.end(), top) != now.end();
        };
        while (stillShown() && std::chrono::steady_clock::now() < gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string>{"already running", "repaired"}), seen);

    ASSERT_TRUE(first->waitForExit(60));
    ASSERT_TRUE(second->waitForExit(60));
    std::vector<int> codes{first->exitCode(), second->exitCode()};
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ((std::vector<int>{0, 255}), codes);
#ifdef E2E_WINE_LOADER
    // Windows lets one process at a time write a file that POCO opens (it
    // shares it for reading only): the refusing copy's line reaches its
    // console, not the log that the first copy holds open.
    EXPECT_NE(std::string::npos, (first->err() + second->err()).find("Another duzivedi instance is running. Exiting."));
#else
    const auto messages = logMessages();
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(), "Another duzivedi instance is running. Exiting."));
#endif
}

TEST_F(InstanceCheckTest, PortsAndLoggingComeFromTheLaunchersProperties)
{
    const unsigned short ownPort = freePort();
    unsigned short launcherPort = freePort();
    while (launcherPort == ownPort)
        launcherPort = freePort();
    writeProperties("bs_instance_socket=" + std::to_string(ownPort) + "\ntw_instance_socket=" +
                    std::to_string(launcherPort) +
                    "\nlog_level=6\njava.util.logging.FileHandler.pattern=logs/repair.log\n");
    // Held by the default settings' owners: this drive's tool is not concerned.
    const auto defaultOwn = holdPort(OWN_PORT);
    const auto defaultLauncher = holdPort(LAUNCHER_PORT, true);
    ASSERT_NE(nullptr, defaultOwn);
    ASSERT_NE(nullptr, defaultLauncher);
    const Picture repaired = repairedInfo();

    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-dialog"));
    EXPECT_FALSE(isFree(ownPort));
    EXPECT_FALSE(isFree(launcherPort));
    pressKey(w, 100, 500, "Return");
    expectExit(*run, 0);

    EXPECT_TRUE(isFree(ownPort));
    EXPECT_TRUE(isFree(launcherPort));
    EXPECT_FALSE(exists(drive("tidewell_log.log")));
    const std::vector<std::string> lines = readLines(drive("logs/repair.log"));
    EXPECT_TRUE(logHas("Nothing to be done", "logs/repair.log"));
    for (const std::string& line : lines) {
        EXPECT_EQ(std::string::npos, line.find(" [D] ")) << line;
        EXPECT_EQ(std::string::npos, line.find(" [T] ")) << line;
    }
}
