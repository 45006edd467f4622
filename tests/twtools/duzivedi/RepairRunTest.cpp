// Whole repairs of a launcher drive, from the double-click to the outcome.
#include "E2eFixture.h"

#include "TestFiles.h"

#include <Poco/File.h>

using namespace tw::test;

namespace {

// Runs the tool against a served update folder and judges it from outside: by the dialog on
// screen, the bytes on the drive, the log and the requests the server saw. The fixture puts an
// intact release on the drive; a test may then damage files, and publishes a folder and starts the
// server before the tool runs. Tests that need just the outcome leave the run to runToOutcome,
// while those that watch the bar, click a button or choose the working folder start the tool and
// find its window themselves.
const char* const LEFTOVERS[] = {
    "Tidewell.app/Contents/Resources/Java/twbootstrap.jar",
    "Tidewell.app/Contents/Resources/Java/bootstrap.jar",
    "Tidewell.app/Contents/MacOS/JavaAppLauncher",
    "Tidewell.app/Contents/MacOS/JavaApplicationStub",
};

class RepairRunTest : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        writeProperties("log_level=8\n");
        install(release);
        // No package holds this file, so expectInstalled can tell whether a repair touched
        // something that is not its own.
        writeFile(drive("My notes.txt"), "the user's own file");
    }

    /// Every file of the release lies on the drive byte for byte.
    void expectInstalled(const std::vector<LauncherPackage>& packages)
    {
        expectReleased(packages);
        EXPECT_EQ("the user's own file", readFile(drive("My notes.txt")));
    }

    /// No package work folder is left in the drive's temporary folder.
    std::vector<std::string> workFolders()
    {
        std::vector<std::string> names;
        // A missing folder counts as empty, and must be tested for first: Poco's list throws on a
        // path that does not exist. Whatever else lies in the folder is listed too, which the test
        // of the swapped tool relies on.
        if (exists(drive(".tmp")))
            Poco::File(drive(".tmp")).list(names);
        return names;
    }

    // Initialised with the fixture object, before SetUp runs, so SetUp can already install it.
    const std::vector<LauncherPackage> release = launcherRelease();
};

} // namespace

TEST_F(RepairRunTest, ADriveThatNeedsNothingIsToldSoAndLeftAlone)
{
    publish(release);
    startServer();
    const Picture repaired = repairedInfo();

    runToOutcome(repaired, "repaired-dialog", "Escape");

    expectInstalled(release);
    // Stricter than an empty workFolders(): the temporary folder must not even have been created.
    EXPECT_FALSE(exists(drive(".tmp")));
    EXPECT_TRUE(logHas("Nothing to be done"));
    EXPECT_FALSE(logHas("Update available"));
    EXPECT_EQ((std::vector<std::string>{"/00-updates/twupdate.info", "/00-updates/twupdate.files"}),
              server->requestedUris())
        << "every file was checked, and no package fetched";
}

TEST_F(RepairRunTest, FilesNoCatalogueLineNamesComeBackByteForByte)
{
    // What an antivirus that quarantines the launcher leaves, and a damaged
    // bundle file of the same size.
    Poco::File(drive("Tidewell.exe")).remove();
    std::string bundled = readFile(drive("Tidewell.app/Contents/MacOS/Tidewell"));
    // XOR with a value other than zero changes the byte whatever it was, 0x41 to 0x1B for
    // instance, and keeps the file's size, so comparing sizes alone would miss the damage.
    bundled[100] = static_cast<char>(bundled[100] ^ 0x5A);
    writeFile(drive("Tidewell.app/Contents/MacOS/Tidewell"), bundled);
    publish(release);
    startServer();
    const Picture repaired = repairedResult();

    runToOutcome(repaired, "repaired-result");

    expectInstalled(release);
    EXPECT_TRUE(workFolders().empty());
    EXPECT_EQ(1, server->countRequests("/00-updates/Tidewell-launcher.zip"));
    EXPECT_EQ(1, server->countRequests("/00-updates/Tidewell.app.zip"));
    EXPECT_EQ(0, server->countRequests("/00-updates/Tidewell-runtime.zip")) << "an intact package is not fetched";
}

TEST_F(RepairRunTest, MissingAndDamagedFilesComeBackByteForByteWhileTheBarShowsTheWork)
{
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    Poco::File(drive("Tidewell.exe")).remove();
    // The flag makes the removal recursive; without it a folder with files in it cannot be
    // removed.
    Poco::File(drive("jre")).remove(true);
    publish(release);
    // The runtime's bytes are left out of the 100 %, so the bar reaches its
    // animation while the runtime still downloads: long enough to be seen.
    declareSize("Tidewell-runtime.zip", 0);
    startServer("512k");
    const Picture progress = repairingProgress();
    const Picture repaired = repairedResult();

    auto run = startTool();
    const Window w = waitForWindow();
    // ASSERT leaves the test here, as the steps below need a window to look at.
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, progress, "progress-dialog", PROGRESS_BAR));
    // A bar that fills from the left has its red begin at its left edge. Red that begins more than
    // 20 pixels further right can only be the sliding segment: with the bar at x = 50, 71 passes
    // and 70 does not.
    EXPECT_TRUE(waitForBar(w, [](int redStart) { return redStart > PROGRESS_BAR.x + 20; }))
        << "the bar never showed its sliding segment";
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result"));
    pressKey(w, 100, 500, "Return");
    expectExit(*run, 0);

    expectInstalled(release);
    EXPECT_TRUE(workFolders().empty());
    EXPECT_TRUE(logHas("Update available"));
    EXPECT_TRUE(logHas("Updater downloaded 100%"));
    EXPECT_TRUE(logHas("Updater finished"));
    EXPECT_EQ(0, server->countRequests("/00-updates/Tidewell.app.zip")) << "an intact package is not fetched";
}

TEST_F(RepairRunTest, APackageThatFailsItsCheckEndsWithTheErrorTextsAndTheOthersInstalled)
{
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    publish(release);
    const LauncherPackage help{"Tidewell-help.zip", "help", "index.html",
                               {{"index.html", "<h1>Tidewell</h1>"}, {"style.css", "h1 { color: red }"}}};
    // Comes after publish, as it adds to the folder made there. The help is not part of release,
    // so expectInstalled(release) below still demands a full repair of the launcher, and the
    // help's absence is checked separately.
    publishBrokenPackage(help);
    startServer();
    const Picture failed = errorResult();

    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, failed, "error-result"));
    click(w, PROGRESS_BUTTON.x + PROGRESS_BUTTON.w / 2, PROGRESS_BUTTON.y + PROGRESS_BUTTON.h / 2);
    expectExit(*run, 0);

    expectInstalled(release);
    EXPECT_FALSE(exists(drive("help/index.html")));
    EXPECT_TRUE(workFolders().empty()) << "a package that its checks refuse leaves nothing on the drive";
    EXPECT_TRUE(logHas("MD5 error when unpacking the update"));
    // One refused package does not cut the run short: the finish is still logged.
    EXPECT_TRUE(logHas("Updater finished"));
}

TEST_F(RepairRunTest, StartedFromAnotherFolderItCleansTheMacBundleOnTheDriveOnly)
{
    writeFile(drive("Tidewell.app/Contents/Info.plist"), "<plist>damaged</plist>");
    TempDir elsewhere;
    // The same relative paths exist in both folders. A tool that resolved them against its working
    // folder would delete the copies elsewhere and leave those on the drive, failing both checks
    // below.
    for (const char* leftover : LEFTOVERS) {
        writeFile(drive(leftover), "old launcher part");
        writeFile(elsewhere / leftover, "somebody else's file");
    }
    publish(release);
    startServer();
    const Picture repaired = repairedResult();

    auto run = startTool(elsewhere.path());
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result"));
    pressKey(w, 100, 500, "Return");
    expectExit(*run, 0);

    expectInstalled(release);
    for (const char* leftover : LEFTOVERS) {
        EXPECT_FALSE(exists(drive(leftover))) << leftover;
        EXPECT_EQ("somebody else's file", readFile(elsewhere / leftover)) << leftover;
    }
    EXPECT_FALSE(exists(elsewhere / "tidewell_log.log"));
}

TEST_F(RepairRunTest, TheToolInsideAnotherPackageIsSwappedInLastAndStaysExecutable)
{
    // The launcher package brings the tool too, without naming it.
    const std::string tool = E2E_TOOL_NAME;
    std::vector<LauncherPackage> withTool = release;
    const std::string newTool = readFile(toolFile()) + "\n# the next release\n";
    // Relies on the launcher package being the first of the release.
    withTool[0].files[tool] = newTool;
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    Poco::File(toolFile()).setExecutable(true);
    // Read before the run, which puts the new bytes in this file's place.
    const std::string oldTool = readFile(toolFile());
    publish(withTool);
    startServer();
    const Picture repaired = repairedResult();

    runToOutcome(repaired, "repaired-result");

    expectInstalled(withTool);
#ifndef E2E_WINE_LOADER
    // Windows has no mode to keep: a .exe starts by its name.
    EXPECT_TRUE(Poco::File(toolFile()).canExecute()) << "the new tool cannot be started";
#endif
    EXPECT_TRUE(readFile(drive(".tmp/" + tool)) == oldTool) << "the previous tool is not kept";
    // The previous tool must be the only entry, so no package's work folder was left beside it.
    EXPECT_EQ(std::vector<std::string>{tool}, workFolders());
}

TEST_F(RepairRunTest, OnePackageListedForTwoFoldersFillsBothFromOneDownload)
{
    const LauncherPackage help{"Tidewell-help.zip", "help/en", "index.html",
                               {{"index.html", "<h1>Tidewell</h1>"}, {"style.css", "h1 { color: red }"}}};
    std::vector<LauncherPackage> withHelp = release;
    withHelp.push_back(help);
    publish(withHelp);
    listAgain(help.name, "help/pt_BR");
    startServer();
    const Picture repaired = repairedResult();

    runToOutcome(repaired, "repaired-result");

    // Same files, other folder: expectInstalled then compares both copies with the one package's
    // contents.
    LauncherPackage inPortuguese = help;
    inPortuguese.directory = "help/pt_BR";
    expectInstalled({help, inPortuguese});
    EXPECT_EQ(1, server->countRequests("/00-updates/Tidewell-help.zip"));
    // Were the size counted for both folders, the single download would end at 50 % of the total.
    EXPECT_TRUE(logHas("Updater downloaded 100%")) << "the package's size was counted twice";
    EXPECT_TRUE(workFolders().empty());
}
