// A network that fails for a moment, or for good: the repair tries again
// for a bounded time, says so on screen, and Cancel ends a wait at once.
#include "HardeningFixture.h"

#include "TestFiles.h"

#include <algorithm>
#include <chrono>

using namespace tw::test;

namespace {

const std::string CATALOGUE_URI = "/00-updates/twupdate.info";
const std::string RUNTIME_URI = "/00-updates/Tidewell-runtime.zip";

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

/// A drive whose launcher and runtime are damaged, and an update folder
/// that the test makes misbehave.
class RetryTest : public HardeningTest
{
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        writeProperties("log_level=8\n");
        install(release);
        writeFile(drive("Tidewell.jar"), "damaged launcher");
        writeFile(drive("jre/lib/rt.jar"), "damaged runtime");
        publish(release);
        before = driveFiles();
        faultyServer = std::make_unique<FaultyServer>(work / "site", pki->issueServerCertificate("server", {"127.0.0.1"}),
                                                      E2E_PORT);
    }

    int logged(const std::string& prefix) const
    {
        const auto messages = logMessages();
        return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                              [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
    }

    const std::vector<LauncherPackage> release = launcherRelease();
    DriveFiles before;
};

} // namespace

TEST_F(RetryTest, AFlakyFolderIsRepairedWithFewTries)
{
    faultyServer->setConnectionFault(ConnectionFault::Reset, 2);
    faultyServer->setFault(CATALOGUE_URI, Fault::Busy, 1);
    faultyServer->setFault(RUNTIME_URI, Fault::StallForForty, 1);
    const Picture retrying = retryingProgress();
    const Picture repaired = repairedResult();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    // The check meets the resets and the 503 first.
    EXPECT_TRUE(waitForDialog(w, retrying, "retrying", PROGRESS_BAR));
    ASSERT_TRUE(faultyServer->waitForStall(60)) << "the runtime's download never started";
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result"));
    clickButton(w, PROGRESS_BUTTON);
    expectExit(*wrapped.run, 0);

    EXPECT_EQ(withPackages(before, release), driveFiles());
    // The host's log: two connections reset before a word; the catalogue
    // answered 503, then read by the check and by the run; the runtime
    // stalled once, then sent whole; the launcher's package and the file
    // list, twice, once each.
    EXPECT_EQ(3, faultyServer->requests(CATALOGUE_URI));
    EXPECT_EQ(2, faultyServer->requests(RUNTIME_URI));
    EXPECT_EQ(2 + 3 + 2 + 2 + 1, faultyServer->connections());
    // No byte for 30 s is a failure of its own: the next try came before
    // the host's 40 s were over.
    const auto runtime = faultyServer->requestTimes(RUNTIME_URI);
    ASSERT_EQ(2u, runtime.size());
    EXPECT_GE(secondsBetween(runtime[0], runtime[1]), 30.0);
    EXPECT_LT(secondsBetween(runtime[0], runtime[1]), 38.0);
    EXPECT_EQ(4, logged("Try 1 of ") + logged("Try 2 of ") + logged("Try 3 of "));
    EXPECT_EQ(1, logged("Try 1 of Tidewell-runtime.zip failed"));
}

TEST_F(RetryTest, AHostThatNeverAnswersEndsWithTheErrorWithinTheBound)
{
    faultyServer->setConnectionFault(ConnectionFault::Silent, -1);
    const Picture retrying = retryingProgress();
    const Picture failed = errorResult();

    const auto started = Clock::now();
    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, retrying, "retrying", PROGRESS_BAR));
    EXPECT_TRUE(waitForDialog(w, failed, "error-result"));
    const double seconds = secondsBetween(started, Clock::now());
    clickButton(w, PROGRESS_BUTTON);
    expectExit(*wrapped.run, 0);

    // Each try waits 10 s for the TLS handshake; none starts 30 s after
    // the first, so the last may end 10 s later.
    EXPECT_LT(seconds, 30.0 + 10.0 + 5.0);
    EXPECT_GE(faultyServer->connections(), 2);
    EXPECT_LE(faultyServer->connections(), 4);
    EXPECT_EQ(before, driveFiles());
    EXPECT_EQ(1, logged("Giving up on https://127.0.0.1:" + std::to_string(E2E_PORT) + "/00-updates/twupdate.info"));
}

TEST_F(RetryTest, CancelDuringAWaitEndsTheRunAtOnce)
{
    // Every answer asks for the longest wait the tool obeys.
    faultyServer->setFault(CATALOGUE_URI, Fault::BusyForLong);
    const Picture retrying = retryingProgress();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    ASSERT_TRUE(waitForDialog(w, retrying, "retrying", PROGRESS_BAR));
    const auto cancelledAt = Clock::now();
    clickButton(w, PROGRESS_BUTTON);

    EXPECT_TRUE(waitForNoWindow(5)) << "the dialog stayed after Cancel";
    expectExit(*wrapped.run, 0, 5);
    EXPECT_LT(secondsBetween(cancelledAt, Clock::now()), 4.0) << "the run waited out the host's 10 s";
    EXPECT_EQ(1, faultyServer->requests(CATALOGUE_URI));
    EXPECT_TRUE(logHas("Update cancelled"));
    EXPECT_EQ(before, driveFiles());
}
