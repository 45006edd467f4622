// A repair that the user ends before it is through.
#include "E2eFixture.h"

#include "TestFiles.h"

#include <Poco/File.h>

using namespace tw::test;

namespace {

/// A drive whose launcher is damaged and whose runtime is missing, served
/// slowly enough that the downloads last well over a minute.
class InterruptionTest : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        writeProperties("log_level=8\n");
        install(release);
        writeFile(drive("Tidewell.jar"), "damaged launcher");
        Poco::File(drive("jre")).remove(true);
        publish(release);
        startServer("48k");
        progress = std::make_unique<Picture>(repairingProgress());
    }

    /// Starts the tool and waits until its progress dialog shows the
    /// download under way.
    Window startDownloading()
    {
        run = startTool();
        const Window w = waitForWindow();
        if (w == 0)
            return 0;
        EXPECT_TRUE(waitForDialog(w, *progress, "progress-dialog", PROGRESS_BAR));
        // The fill grows from the bar's left end.
        EXPECT_TRUE(waitForBar(w, [](int redStart) { return redStart >= 0 && redStart < PROGRESS_BAR.x + 5; }))
            << "the bar never showed any progress";
        return w;
    }

    /// Nothing of the repair reached the installed files.
    void expectNothingInstalled()
    {
        EXPECT_EQ("damaged launcher", readFile(drive("Tidewell.jar")));
        EXPECT_FALSE(exists(drive("jre")));
        EXPECT_FALSE(logHas("Updater finished"));
    }

    const std::vector<LauncherPackage> release = launcherRelease();
    std::unique_ptr<Picture> progress;
    std::unique_ptr<ToolRun> run;
};

} // namespace

TEST_F(InterruptionTest, CancelClosesTheDialogAtOnceEndsTheRunWithoutInstallingAndTheNextRunRepairs)
{
    const Window w = startDownloading();
    ASSERT_NE(0u, w);
    // Escape never closes the progress dialog: the Cancel below still finds it.
    pressKey(w, 100, 500, "Escape");
    click(w, PROGRESS_BUTTON.x + PROGRESS_BUTTON.w / 2, PROGRESS_BUTTON.y + PROGRESS_BUTTON.h / 2);

    // The downloads would take far longer than these waits.
    EXPECT_TRUE(waitForNoWindow(20)) << "the dialog stayed after Cancel";
    expectExit(*run, 0, 20);
    EXPECT_TRUE(logHas("Update cancelled"));
    expectNothingInstalled();

    // What the cancelled run left in the work folders does not stand in the
    // way of the next one.
    startServer();
    const Picture repaired = repairedResult();
    auto again = startTool();
    const Window next = waitForWindow();
    ASSERT_NE(0u, next);
    EXPECT_TRUE(waitForDialog(next, repaired, "repaired-result"));
    pressKey(next, 100, 500, "Return");
    expectExit(*again, 0);
    EXPECT_EQ(package(release, "Tidewell-launcher.zip").files.at("Tidewell.jar"), readFile(drive("Tidewell.jar")));
    EXPECT_EQ(package(release, "Tidewell-runtime.zip").files.at("lib/rt.jar"), readFile(drive("jre/lib/rt.jar")));
}

TEST_F(InterruptionTest, TheTitleBarCloseEndsTheRunWithoutACancelRequest)
{
    const Window w = startDownloading();
    ASSERT_NE(0u, w);
    probe().sendCloseRequest(w);

    EXPECT_TRUE(waitForNoWindow(20)) << "the dialog stayed after the close request";
    expectExit(*run, 0, 20);
    EXPECT_FALSE(logHas("Update cancelled"));
    // Not asked to stop, the download went on past the run's wait; the
    // tool then stops it before it ends, so nothing half-installed remains.
    EXPECT_TRUE(logHas("Update thread timed out."));
    expectNothingInstalled();
}
