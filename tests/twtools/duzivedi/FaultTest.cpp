// Faults from outside the tool during a repair: a misbehaving update folder,
// a drive that fills up or refuses writes, a file that cannot be replaced.
// Each run must end with a clear outcome on screen and exit code 0, and
// every file that was on the drive must still be there.
#include "HardeningFixture.h"
#include "TestPackage.h"

#include "TestFiles.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <map>

using namespace tw::test;

namespace {

const std::string CATALOGUE_URI = "/00-updates/twupdate.info";
const std::string FILE_LIST_URI = "/00-updates/twupdate.files";
const std::string RUNTIME_URI = "/00-updates/Tidewell-runtime.zip";

/// A drive whose launcher and runtime are damaged: two packages to repair,
/// the launcher first.
class FaultTest : public HardeningTest
{
protected:
    void layOutDrive(const std::string& properties = "log_level=8\n")
    {
        writeProperties(properties);
        install(release);
        writeFile(drive("Tidewell.jar"), "damaged launcher");
        writeFile(drive("jre/lib/rt.jar"), "damaged runtime");
        writeFile(drive("My notes.txt"), "the user's own file");
        publish(release);
        before = driveFiles();
    }

    void startFaultyServer()
    {
        faultyServer = std::make_unique<FaultyServer>(work / "site", pki->issueServerCertificate("server", {"127.0.0.1"}),
                                                      E2E_PORT);
    }

    void expectLauncherInstalledAndRuntimeNot()
    {
        EXPECT_EQ(package(release, "Tidewell-launcher.zip").files.at("Tidewell.jar"), readFile(drive("Tidewell.jar")));
        EXPECT_EQ("damaged runtime", readFile(drive("jre/lib/rt.jar")));
        expectNothingLost(before, release);
    }

    const std::vector<LauncherPackage> release = launcherRelease();
    DriveFiles before;
};

// ---- The update folder ------------------------------------------------------------------

struct ServerFault
{
    const char* name;
    std::string uri;
    Fault fault;
    /// Answered 500 every time: tried again for about half a minute, the
    /// progress dialog shown meanwhile, before the failure.
    bool triedAgain = false;
};

void PrintTo(const ServerFault& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateFolderFaultTest : public FaultTest, public ::testing::WithParamInterface<ServerFault>
{
};

} // namespace

TEST_P(UpdateFolderFaultTest, EndsWithTheFailureOnScreenAndLosesNothing)
{
    layOutDrive();
    startFaultyServer();
    faultyServer->setFault(GetParam().uri, GetParam().fault);
    // The catalogue and its file list are read together, before anything is done.
    const bool catalogue = GetParam().uri == CATALOGUE_URI || GetParam().uri == FILE_LIST_URI;
    const bool progressDialog = !catalogue || GetParam().triedAgain;
    const Picture expected = progressDialog ? errorResult() : repairFailedInfo();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    expectOutcome(wrapped, expected, progressDialog ? "error-result" : "repair-failed-dialog", progressDialog);

    // Tried again about every 1, 2, 4, 8 s, for about 30 s.
    const int requests = faultyServer->requests(GetParam().uri);
    EXPECT_GE(requests, GetParam().triedAgain ? 4 : 1);
    EXPECT_LE(requests, GetParam().triedAgain ? 8 : 1);
    if (catalogue) {
        // A catalogue that did not arrive whole is no catalogue: nothing is touched.
        EXPECT_EQ(before, driveFiles());
        EXPECT_FALSE(logHas("Nothing to be done"));
    } else {
        // The other package is installed; no broken download takes the
        // package's place (what came of it waits as a part).
        expectLauncherInstalledAndRuntimeNot();
        EXPECT_FALSE(exists(workFolder("Tidewell-runtime.zip") + "/Tidewell-runtime.zip"));
        EXPECT_TRUE(logHas("File not downloaded " + workFolder("Tidewell-runtime.zip") + "/Tidewell-runtime.zip "));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateFolderFaultTest,
    ::testing::Values(ServerFault{"CatalogueCutOff", CATALOGUE_URI, Fault::DropMidBody},
                      ServerFault{"CatalogueServerError", CATALOGUE_URI, Fault::ServerError, true},
                      ServerFault{"CatalogueInChunksCutAfterItsFirstLine", CATALOGUE_URI,
                                  Fault::ChunksCutAfterTheFirstLine},
                      ServerFault{"CatalogueWithoutLengthClosedEarly", CATALOGUE_URI, Fault::NoLengthClosedEarly},
                      ServerFault{"CatalogueAMaintenancePage", CATALOGUE_URI, Fault::MaintenancePage},
                      ServerFault{"FileListCutOff", FILE_LIST_URI, Fault::DropMidBody},
                      ServerFault{"PackageCutOff", RUNTIME_URI, Fault::DropMidBody, true},
                      ServerFault{"PackageServerError", RUNTIME_URI, Fault::ServerError, true},
                      ServerFault{"PackageNotFound", RUNTIME_URI, Fault::NotFound}),
    [](const ::testing::TestParamInfo<ServerFault>& info) { return info.param.name; });

TEST_F(FaultTest, ACertificateForAnotherHostIsRefused)
{
    layOutDrive();
    server = std::make_unique<NginxServer>(work / "nginx", work / "site",
                                           pki->issueServerCertificate("elsewhere", {"updates.tidewell.example"}));
    server->setFixedPort(E2E_PORT);
    server->start();
    const Picture failed = repairFailedInfo();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    expectOutcome(wrapped, failed, "repair-failed-dialog", false);

    EXPECT_EQ(before, driveFiles());
    EXPECT_TRUE(server->requestedUris().empty()) << "nothing may be asked of a host that is not the update folder";
}

TEST_F(FaultTest, CancelClosesTheDialogAtOnceWhileTheServerStalls)
{
    layOutDrive();
    startFaultyServer();
    faultyServer->setFault(RUNTIME_URI, Fault::Stall);
    const Picture progress = repairingProgress();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, progress, "progress-dialog", PROGRESS_BAR));
    ASSERT_TRUE(faultyServer->waitForStall(60)) << "the runtime's download never started";
    click(w, PROGRESS_BUTTON.x + PROGRESS_BUTTON.w / 2, PROGRESS_BUTTON.y + PROGRESS_BUTTON.h / 2);

    EXPECT_TRUE(waitForNoWindow(5)) << "the dialog stayed after Cancel";
    expectExit(*wrapped.run, 0, 20);
    EXPECT_TRUE(logHas("Update cancelled"));
    // Cancelled during the downloads: nothing is installed.
    EXPECT_EQ("damaged launcher", readFile(drive("Tidewell.jar")));
    expectNothingLost(before, release);
}

// ---- The drive --------------------------------------------------------------------------

TEST_F(FaultTest, AnImmutableTargetFailsItsPackageWhichIsPutBack)
{
    layOutDrive();
    makeImmutable(drive("jre/bin/java"));
    startServer();
    const Picture failed = errorResult();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    expectOutcome(wrapped, failed, "error-result", true);

    expectLauncherInstalledAndRuntimeNot();
    // The runtime's folder "jre" has its own backup.
    EXPECT_TRUE(logHas("Restoring backup " + workFolder("Tidewell-runtime.zip") + "/backup-" +
                       tw::test::md5Hex("jre").substr(0, 12)));
}

TEST_F(FaultTest, AFolderWhereAFileBelongsFailsItsPackageAndKeepsTheFolder)
{
    layOutDrive();
    Poco::File(drive("jre/bin/java")).remove();
    writeFile(drive("jre/bin/java/notes.txt"), "a folder of the user's where the runtime puts a file");
    before = driveFiles();
    startServer();
    const Picture failed = errorResult();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    expectOutcome(wrapped, failed, "error-result", true);

    expectLauncherInstalledAndRuntimeNot();
    EXPECT_EQ("a folder of the user's where the runtime puts a file", readFile(drive("jre/bin/java/notes.txt")));
}

TEST_F(FaultTest, AReadOnlyDriveEndsWithTheErrorAndStaysAsItWas)
{
    layOutDrive();
    startServer();
    const Picture failed = errorResult();

    WrappedRun wrapped = startOnReadOnlyDrive();
    expectOutcome(wrapped, failed, "error-result", true);

    EXPECT_EQ(before, driveFiles());
    EXPECT_FALSE(exists(drive(".tmp")));
}

TEST_F(FaultTest, MarksCraftedOnTheDriveAreLeftAsideAndTheRepairReachesNothingOutsideIt)
{
    // ".installing" would make ".tmp" the work folder, "...installing" the
    // drive, and the third mark's folder climbs into a folder of the test's
    // own beside the drive. A verified launcher package waits in .tmp.
    layOutDrive();
    const std::string outside = work / "outside/.bashrc";
    writeFile(outside, "the user's shell settings");
    const std::string climbing = "../" + Poco::Path(work.path()).directory(Poco::Path(work.path()).depth() - 1) + "/outside";
    const std::string zip = readFile(updateFolder() + "Tidewell-launcher.zip");
    writeFile(drive(".tmp/" + tw::test::md5Hex(zip) + "/Tidewell-launcher.zip"), zip);
    const std::string evil = "written from a mark";
    const std::string other = tw::test::md5Hex("no package of the release");
    writeFile(drive(".tmp/" + other + "/unpack/.bashrc"), evil);
    const std::map<std::string, std::string> marks = {
        {".installing", "duzivedi installation 2\npackage Tidewell-launcher.zip\nstate done\nend\n"},
        {"...installing", "duzivedi installation 2\npackage Tidewell-launcher.zip\nstate done\nend\n"},
        {other + ".installing", "duzivedi installation 2\npackage p.zip\nfolder " + climbing + "\nfile " +
                                    tw::test::md5Hex(evil) + " .bashrc\nend\n"},
    };
    for (const auto& [name, text] : marks)
        writeFile(drive(".tmp/" + name), text);
    startServer();

    runToOutcome(repairedResult(), "repaired-result");

    expectReleased(release);
    expectNothingLost(before, release);
    EXPECT_EQ("the user's shell settings", readFile(outside));
    EXPECT_EQ(0, server->countRequests("/00-updates/Tidewell-launcher.zip")) << "the package waiting was fetched again";
    for (const auto& [name, text] : marks)
        EXPECT_EQ(text, readFile(drive(".tmp/" + name))) << name << " was not left where it was";
    EXPECT_EQ(evil, readFile(drive(".tmp/" + other + "/unpack/.bashrc")));
}

// ---- A full drive -----------------------------------------------------------------------

namespace {

/// The drive on a memory file system of its own whose size the test sets.
/// Only the runtime is damaged; its package is about 4 MiB.
class FullDriveTest : public FaultTest
{
protected:
    void SetUp() override
    {
        // The drive folder exists before the fixture fills it.
        if (!mountDriveOnTmpfs())
            GTEST_SKIP() << "this machine does not allow mounting a file system for the drive";
        FaultTest::SetUp();
        // A full drive cannot take the log either: the log stays off.
        writeProperties("");
        install(release);
        writeFile(drive("jre/lib/rt.jar"), "damaged runtime");
        writeFile(drive("My notes.txt"), "the user's own file");
        publish(release);
        before = driveFiles();
        startServer();
    }

    long runtimePackageSize() const { return static_cast<long>(Poco::File(updateFolder() + "Tidewell-runtime.zip").getSize()); }
};

} // namespace

// The runtime's package, unpacked as it comes, needs room for its files:
// short of that it is not started, and the user learns how much to free.
TEST_F(FullDriveTest, APackageTheDriveHasNoRoomForIsNotStartedAndTheErrorSaysHowMuchToFree)
{
    struct RoomCase
    {
        const char* what;
        long free;
    };
    long unpacked = 0;
    for (const auto& [name, bytes] : package(release, "Tidewell-runtime.zip").files)
        unpacked += static_cast<long>(bytes.size());
    const long mib = 1024 * 1024;
    for (const RoomCase& c : {RoomCase{"room for a quarter of its files", unpacked / 4},
                              RoomCase{"room for three quarters of them", unpacked * 3 / 4}}) {
        SCOPED_TRACE(c.what);
        limitDriveSpace(c.free);
        const long lacking = unpacked - c.free;
        const Picture failed = reference().progressResult(
            EnglishTexts::REPAIRING_HEADING, EnglishTexts::REPAIRING_ERROR,
            "The drive is full: " + std::to_string((lacking + mib - 1) / mib) + " MB more are needed.");

        WrappedRun wrapped = startWrapped("\"$TOOL\"");
        expectOutcome(wrapped, failed, "drive-full-result", true);

        EXPECT_EQ(before, driveFiles());
        EXPECT_FALSE(exists(workFolder("Tidewell-runtime.zip"))) << "nothing of the package is on the drive";
    }
}

TEST_F(FullDriveTest, RoomForThePackageAndItsFilesIsEnoughSinceTheMovesAreRenames)
{
    // What copies into place needed a third time over: the old files' room.
    limitDriveSpace(2 * runtimePackageSize() + 512 * 1024);
    const Picture repaired = repairedResult();

    WrappedRun wrapped = startWrapped("\"$TOOL\"");
    expectOutcome(wrapped, repaired, "repaired-result", true);

    EXPECT_EQ(withPackages(before, release), driveFiles());
}
