// The end-to-end repair on a FAT32 drive, as the tool meets it on a USB
// stick: names that differ only in case are one file, files keep no
// rights of their own, times go in 2-second steps. The repair must end as
// on any other drive, and leave a file system that fsck.fat finds whole.
#include "DriveRelease.h"
#include "FatDrive.h"
#include "HardeningFixture.h"
#include "MemoryFolder.h"

#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/File.h>
#include <Poco/String.h>

#include <cctype>

using namespace tw::test;

namespace {

const int DRIVE_MIB = 320;

/// Paths and digests with the paths in lower case: what a file system
/// that ignores case tells apart.
DriveFiles ignoringCase(const DriveFiles& files)
{
    DriveFiles lowered;
    for (const auto& [path, digest] : files)
        lowered[Poco::toLower(path)] = digest;
    return lowered;
}

class FatDriveTest : public HardeningTest
{
protected:
    void SetUp() override
    {
        if (!FatDrive::available())
            GTEST_SKIP() << "FAT drives need root, /dev/fuse, mkfs.fat and fusefat";
        Poco::File(work / "images").createDirectories();
        images = std::make_unique<MemoryFolder>(work / "images", DRIVE_MIB + 16);
        FatDrive::makeImage(image(), DRIVE_MIB);
        fat = std::make_unique<FatDrive>(image(), drive());
        HardeningTest::SetUp();
        place(".lib/tidewell.properties", "log_level=8\n");
    }

    void TearDown() override
    {
        // The tool's log goes with the drive: keep it for a failure's reader.
        if (HasFailure() && fat && exists(drive("tidewell_log.log"))) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            Poco::File(E2E_ARTIFACTS_DIR).createDirectories();
            Poco::File(drive("tidewell_log.log"))
                .copyTo(std::string(E2E_ARTIFACTS_DIR) + "/" + info->test_suite_name() + "." + info->name() + "-log.txt");
        }
        fat.reset();
        HardeningTest::TearDown();
        images.reset();
    }

    std::string image() const { return *images / "drive.img"; }

    /// Writes a file of the drive as a new one: fusefat frees the clusters
    /// of a file opened for writing with O_TRUNC and keeps its size, so an
    /// overwritten file would read as garbage (the FAT drivers of Windows
    /// and Linux do not).
    void place(const std::string& relative, const std::string& bytes)
    {
        if (exists(drive(relative)))
            Poco::File(drive(relative)).remove();
        writeFile(drive(relative), bytes);
    }

    void placeRelease(const std::vector<LauncherPackage>& packages)
    {
        for (const LauncherPackage& p : packages)
            for (const auto& [name, bytes] : p.files)
                place(p.directory == "." ? name : p.directory + "/" + name, bytes);
    }

    /// Unplugs the drive and checks its file system.
    void expectWholeFileSystem()
    {
        if (HasFailure())
            return; // the log is still wanted
        fat.reset();
        EXPECT_EQ("", FatDrive::check(image()));
    }

    void publishRelease(const std::vector<LauncherPackage>& release)
    {
        const ReleaseListing listing = listingOf(release);
        publish(listing.published);
        for (const LauncherPackage& p : listing.listedAgain)
            listAgain(p.name, p.directory);
    }

    /// Runs the tool with the update folder gone from its host (a 404)
    /// until it says the repair failed.
    void expectRunWithoutTheUpdateFolder()
    {
        const std::string folder = updateFolder();
        const std::string away = folder.substr(0, folder.size() - 1) + ".away";
        Poco::File(folder).renameTo(away);
        expectRun(repairFailedInfo(), "failed-offline", false);
        Poco::File(away).renameTo(folder);
    }

    /// Runs the tool on the drive until it shows expected, and ends it.
    void expectRun(const Picture& expected, const std::string& name, bool progressDialog)
    {
        WrappedRun run = startWrapped("\"$TOOL\"");
        expectOutcome(run, expected, name, progressDialog);
    }

    const std::vector<LauncherPackage> oldRelease = driveRelease(1);
    const std::vector<LauncherPackage> newRelease = driveRelease(2);
    std::unique_ptr<MemoryFolder> images;
    std::unique_ptr<FatDrive> fat;
};

} // namespace

TEST_F(FatDriveTest, AWholeReleaseIsRepairedTheToolIncluded)
{
    placeRelease(oldRelease);
    Poco::File(drive("help")).remove(true);
    place(MAC_LEFTOVER, "older mac launcher part");
    place("My documents/notes.txt", "the user's own file");
    place("jre/lib/user.properties", "a file of the user's among the runtime's");
    DriveFiles reference = withPackages(driveFiles(), newRelease);
    reference.erase(MAC_LEFTOVER);
    publish(newRelease);
    startServer();
    const Picture repaired = repairedResult();
    const Picture nothingToDo = repairedInfo();

    expectRun(repaired, "repaired-result", true);
    EXPECT_EQ(reference, driveFiles());
    EXPECT_EQ(md5Hex(toolOfRelease(2)), md5OfFile(drive(RELEASED_TOOL)));
    EXPECT_TRUE(Poco::File(drive(RELEASED_TOOL)).canExecute());
    expectRun(nothingToDo, "nothing-to-do", false);
    expectWholeFileSystem();
}

TEST_F(FatDriveTest, NamesInAnotherCaseAreTheReleasedFiles)
{
    // Another program (or an older launcher) wrote these names in capitals;
    // on FAT they are the release's folders and files, one of them damaged.
    place("JRE/LIB/RT.JAR", "");
    placeRelease(newRelease);
    const std::string& jar = package(newRelease, "Tidewell-launcher.zip").files.at("Tidewell.jar");
    place("TIDEWELL.JAR", randomBytes(jar.size(), 77));
    DriveFiles reference = ignoringCase(driveFiles());
    for (const auto& [path, digest] : ignoringCase(withPackages({}, newRelease)))
        reference[path] = digest;
    publish(newRelease);
    startServer();
    const Picture repaired = repairedResult();
    const Picture nothingToDo = repairedInfo();

    expectRun(repaired, "repaired-result", true);
    EXPECT_EQ(reference, ignoringCase(driveFiles()));
    expectRun(nothingToDo, "nothing-to-do", false);
    expectWholeFileSystem();
}

TEST_F(FatDriveTest, ACutInTheSecondFoldersUnpackingLeavesTheFirstFolderWhole)
{
    // One package for two folders: the first is done, its old files
    // renamed into its backup, and its mark stands while the second
    // unpacks; FAT keeps the part of the file written before the cut.
    const std::vector<LauncherPackage> oldGuide = twoFolderRelease(1);
    const std::vector<LauncherPackage> newGuide = twoFolderRelease(2);
    placeRelease(oldGuide);
    const DriveFiles before = driveFiles();
    publishRelease(newGuide);
    const LauncherPackage& first = newGuide[0];
    const std::string zip = readFile(updateFolder() + first.name);
    const std::string work = ".tmp/" + md5Hex(zip) + "/";
    std::string mark = "duzivedi installation 2\npackage " + first.name + "\nfolder " + first.directory + "\n";
    for (const auto& [name, bytes] : first.files) {
        const std::string installed = first.directory + "/" + name;
        place(work + "backup-" + md5Hex(first.directory).substr(0, 12) + "/" + installed, oldGuide[0].files.at(name));
        place(installed, bytes);
        mark += "file " + md5Hex(bytes) + " " + name + "\n";
    }
    place(work + first.name, zip);
    place(work + "unpack/guide.pdf", first.files.at("guide.pdf").substr(0, 100000));
    place(".tmp/" + md5Hex(zip) + ".installing", mark + "end\n");
    startServer();
    const Picture repaired = repairedResult();

    expectRunWithoutTheUpdateFolder();
    for (const auto& [name, bytes] : first.files)
        EXPECT_EQ(md5Hex(bytes), md5OfFile(drive(first.directory + "/" + name))) << first.directory << "/" << name;
    for (const auto& [name, bytes] : oldGuide[1].files)
        EXPECT_EQ(md5Hex(bytes), md5OfFile(drive("guide/pt_BR/" + name))) << "guide/pt_BR/" << name;

    expectRun(repaired, "repaired-result", true);
    EXPECT_EQ(withPackages(before, newGuide), driveFiles());
    expectWholeFileSystem();
}

TEST_F(FatDriveTest, AMarkInCapitalsLeavesTheWaitingPackageAlone)
{
    // On FAT the mark's name in capitals names the package's own work
    // folder: a verified package waits there, and must not be fetched again.
    placeRelease(oldRelease);
    const DriveFiles reference = withPackages(driveFiles(), newRelease);
    publish(newRelease);
    const std::string zip = readFile(updateFolder() + "help.zip");
    const std::string md5 = md5Hex(zip);
    place(".tmp/" + md5 + "/help.zip", zip);
    std::string capitals = md5;
    for (char& c : capitals)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    place(".tmp/" + capitals + ".installing", "duzivedi installation 2\npackage help.zip\nstate done\nend\n");
    startServer();
    const Picture repaired = repairedResult();

    expectRun(repaired, "repaired-result", true);
    EXPECT_EQ(0, server->countRequests("/00-updates/help.zip")) << "the package waiting on the drive was fetched again";
    EXPECT_EQ(ignoringCase(reference), ignoringCase(driveFiles()));
    std::vector<std::string> left;
    Poco::File(drive(".tmp")).list(left);
    EXPECT_EQ(std::vector<std::string>{RELEASED_TOOL}, left) << "the installation left its work in .tmp";
    expectWholeFileSystem();
}
