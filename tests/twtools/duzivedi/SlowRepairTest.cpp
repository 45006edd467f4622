// Repairs whose check or installation takes its time. The user sees that
// the tool is at work, can cancel a check without anything changing, and
// is shown an outcome with OK only once nothing on the drive changes any
// more: a user who sees the window go pulls the drive.
#include "HardeningFixture.h"

#include "TestFiles.h"

#include <Poco/File.h>

using namespace tw::test;

namespace {

const std::string CATALOGUE_URI = "/00-updates/twupdate.info";

std::vector<std::string> packageUris(const std::vector<LauncherPackage>& packages)
{
    std::vector<std::string> uris;
    for (const LauncherPackage& p : packages)
        uris.push_back("/00-updates/" + p.name);
    return uris;
}

class SlowRepairTest : public HardeningTest
{
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        writeProperties("log_level=8\n");
        install(release);
        writeFile(drive("My notes.txt"), "the user's own file");
    }

    void startFaultyServer(const std::string& uri, Fault fault)
    {
        faultyServer = std::make_unique<FaultyServer>(work / "site", pki->issueServerCertificate("server", {"127.0.0.1"}),
                                                      E2E_PORT);
        faultyServer->setFault(uri, fault);
    }

    int packageRequests() const
    {
        int requests = 0;
        for (const std::string& uri : packageUris(release))
            requests += faultyServer->requests(uri);
        return requests;
    }

    void clickTheButton(Window w)
    {
        click(w, PROGRESS_BUTTON.x + PROGRESS_BUTTON.w / 2, PROGRESS_BUTTON.y + PROGRESS_BUTTON.h / 2);
    }

    const std::vector<LauncherPackage> release = launcherRelease();
};

} // namespace

// ---- No OK while the drive is still being changed ---------------------------------------

TEST_F(SlowRepairTest, AFailedDownloadIsToldOnlyOnceTheLastPackageIsInstalled)
{
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    writeFile(drive("Tidewell.app/Contents/Info.plist"), "<plist>damaged</plist>");
    Poco::File(drive("Tidewell.app/Contents/MacOS/Tidewell")).remove();
    const DriveFiles before = driveFiles();
    // The help's download fails; the mac bundle, installed last, is held
    // for a few seconds while its launcher is renamed into place (strace
    // matches a rename by its first path: the unpacked file's).
    std::vector<LauncherPackage> published = release;
    published.insert(published.begin() + 1, LauncherPackage{"Tidewell-help.zip", "help", "index.html",
                                                            {{"index.html", "<h1>Tidewell</h1>"}}});
    publish(published);
    Poco::File(updateFolder() + "Tidewell-help.zip").remove();
    startServer();
    const Picture progress = repairingProgress();
    const Picture failed = errorResult();

    WrappedRun wrapped = startHeldAt("rename,renameat,renameat2",
                                     workFolder("Tidewell.app.zip") + "/unpack/Contents/MacOS/Tidewell", 5);
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    ASSERT_TRUE(waitUntilHeld(wrapped, 60)) << "the tool never moved the mac launcher into place";
    // The failed download was reported before the installation began, yet
    // the dialog keeps its bar and Cancel.
    EXPECT_TRUE(logHas("Updater error 1"));
    EXPECT_TRUE(waitForDialog(w, progress, "progress-while-installing", PROGRESS_BAR));

    EXPECT_TRUE(waitForDialog(w, failed, "error-result"));
    // At the moment OK appears, every package that could be installed is.
    EXPECT_EQ(withPackages(before, release), driveFiles());
    EXPECT_TRUE(logHas("Updater finished"));
    clickTheButton(w);
    expectExit(*wrapped.run, 0);
    EXPECT_FALSE(exists(drive("help")));
}

TEST_F(SlowRepairTest, ACatalogueGoneWhenTheUpdateStartsEndsWithTheErrorTexts)
{
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    const DriveFiles before = driveFiles();
    publish(release);
    // The check reads the catalogue; the update, reading it again, gets 500
    // at every try for about 30 s and ends without a finish report.
    startFaultyServer(CATALOGUE_URI, Fault::ServerErrorAfterFirst);
    const Picture failed = errorResult();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    expectOutcome(wrapped, failed, "error-result", true);

    EXPECT_TRUE(logHas("Updater error 4"));
    EXPECT_FALSE(logHas("Updater finished"));
    EXPECT_GE(faultyServer->requests(CATALOGUE_URI), 1 + 4);
    EXPECT_LE(faultyServer->requests(CATALOGUE_URI), 1 + 8);
    EXPECT_EQ(0, packageRequests());
    EXPECT_EQ(before, driveFiles());
}

// ---- Feedback during a long check -------------------------------------------------------

TEST_F(SlowRepairTest, ACheckThatTakesLongShowsTheDialogWhoseCancelChangesNothing)
{
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    const DriveFiles before = driveFiles();
    publish(release);
    startFaultyServer(CATALOGUE_URI, Fault::Stall);
    const Picture progress = repairingProgress();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    const Window w = waitForWindow();
    ASSERT_NE(0u, w) << "a check that does not end showed nothing";
    EXPECT_TRUE(waitForDialog(w, progress, "progress-dialog", PROGRESS_BAR));
    EXPECT_TRUE(waitForBar(w, [](int redStart) { return redStart > PROGRESS_BAR.x + 20; }))
        << "the bar never showed its sliding segment";
    clickTheButton(w);

    EXPECT_TRUE(waitForNoWindow(5)) << "the dialog stayed after Cancel";
    expectExit(*wrapped.run, 0, 20);
    EXPECT_TRUE(logHas("Update cancelled"));
    EXPECT_FALSE(logHas("Update available"));
    EXPECT_FALSE(logHas("Nothing to be done"));
    EXPECT_EQ(0, packageRequests()) << "nothing may be downloaded after Cancel";
    EXPECT_EQ(before, driveFiles());
}

namespace {

/// A check that takes several seconds (its catalogue trickles in), and how
/// it ends: the dialog shown meanwhile shows the outcome, or goes on with
/// the update.
struct SlowCheck
{
    const char* name;
    Fault fault;
    bool damaged;
    bool failed;
};

void PrintTo(const SlowCheck& c, std::ostream* os)
{
    *os << c.name;
}

class SlowCheckTest : public SlowRepairTest, public ::testing::WithParamInterface<SlowCheck>
{
};

} // namespace

TEST_P(SlowCheckTest, TheDialogShownDuringTheCheckEndsWithItsOutcome)
{
    const SlowCheck& slow = GetParam();
    if (slow.damaged)
        writeFile(drive("Tidewell.jar"), "damaged launcher");
    const DriveFiles before = driveFiles();
    publish(release);
    startFaultyServer(CATALOGUE_URI, slow.fault);
    const Picture progress = repairingProgress();
    const Picture outcome = slow.failed ? errorResult() : repairedResult();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, progress, "progress-dialog", PROGRESS_BAR));
    // The same window goes on to the outcome.
    EXPECT_TRUE(waitForDialog(w, outcome, "outcome"));
    clickTheButton(w);
    expectExit(*wrapped.run, 0);

    const bool repaired = slow.damaged && !slow.failed;
    EXPECT_EQ(repaired ? withPackages(before, release) : before, driveFiles());
    EXPECT_EQ(repaired, logHas("Update available"));
    EXPECT_EQ(!slow.damaged && !slow.failed, logHas("Nothing to be done"));
    EXPECT_EQ(repaired ? 1 : 0, packageRequests());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, SlowCheckTest,
    ::testing::Values(SlowCheck{"NothingToDo", Fault::Trickle, false, false},
                      SlowCheck{"CatalogueCutOff", Fault::TrickleThenDrop, true, true},
                      SlowCheck{"UpdateNeeded", Fault::Trickle, true, false}),
    [](const ::testing::TestParamInfo<SlowCheck>& info) { return info.param.name; });
