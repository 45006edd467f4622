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
#include <filesystem>

#include <sys/statvfs.h>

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

    /// What a program may still write to the drive.
    long freeBytes() const
    {
        struct statvfs fileSystem {};
        if (::statvfs(drive().c_str(), &fileSystem) != 0)
            throw std::runtime_error("cannot read the free space of the drive");
        return static_cast<long>(fileSystem.f_bavail * fileSystem.f_frsize);
    }

    /// A user's video takes all of the drive but free bytes.
    void fillDriveBut(long free)
    {
        place("My videos/holiday.mp4", std::string(static_cast<std::size_t>(freeBytes() - free), 'v'));
        ASSERT_LE(freeBytes(), free);
        ASSERT_GT(freeBytes(), free - 64 * 1024);
    }

    /// The files of the tool's work folder, a kept part among them.
    std::vector<std::string> workFiles() const
    {
        std::vector<std::string> files;
        if (!exists(drive(".tmp")))
            return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(drive(".tmp")))
            files.push_back(entry.path().string());
        return files;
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
}

// ---- A drive that is too full ---------------------------------------------------------

namespace {

const long MIB = 1024 * 1024;

/// The drive holds an old copy of a 20 MiB file and of a small one, each
/// installed from its own package, and the user's own files leave it 6 MiB.
class FullFatDriveTest : public FatDriveTest
{
protected:
    void layOut(const std::string& bigFile, const std::string& newBigFile)
    {
        bigNew = {"Tidewell-big.zip", ".", "big.bin", {{"big.bin", newBigFile}}};
        smallNew = {"Tidewell-small.zip", ".", "small.bin", {{"small.bin", randomBytes(256 * 1024, 12)}}};
        place("big.bin", bigFile);
        place("small.bin", randomBytes(256 * 1024, 13));
        publish({bigNew, smallNew});
    }

    long packageSize(const std::string& name) const
    {
        return static_cast<long>(Poco::File(updateFolder() + name).getSize());
    }

    /// The drive's files once the small package is in and the big one is not.
    DriveFiles onlySmallInstalled() const { return withPackages(before, {smallNew}); }

    LauncherPackage bigNew;
    LauncherPackage smallNew;
    DriveFiles before;
    long freeBefore = 0;
};

} // namespace

TEST_F(FullFatDriveTest, APackageTheDriveHasNoRoomForIsNotStartedAndTheNextIsInstalled)
{
    layOut(randomBytes(20 * MIB, 10), randomBytes(20 * MIB, 11));
    startServer();
    fillDriveBut(6 * MIB);
    before = driveFiles();
    freeBefore = freeBytes();
    // Unpacked as it comes, the package needs room for its file alone,
    // less what is free: the log's few clusters move it by far less than a
    // megabyte.
    const long lacking = 20 * MIB - freeBefore;
    const std::string line2 = "The drive is full: " + std::to_string((lacking + MIB - 1) / MIB) + " MB more are needed.";
    const Picture failed = reference().progressResult(EnglishTexts::REPAIRING_HEADING, EnglishTexts::REPAIRING_ERROR, line2);

    expectRun(failed, "drive-full-result", true);

    EXPECT_EQ(onlySmallInstalled(), driveFiles());
    EXPECT_FALSE(logHas("Downloading Tidewell-big.zip "));
    bool told = false;
    for (const std::string& message : logMessages())
        told = told || (message.rfind("Not downloading Tidewell-big.zip: it needs " +
                                          std::to_string(20 * MIB) + " bytes free",
                                      0) == 0);
    EXPECT_TRUE(told) << "the log names the space needed and free";
    EXPECT_EQ(std::vector<std::string>{}, workFiles());
    // The log grew by a few clusters; nothing else of the run stays.
    EXPECT_GE(freeBytes(), freeBefore - 64 * 1024);
    expectWholeFileSystem();
}

// Without a file list nothing tells what a package unpacks to but its own
// size; this one is mostly one byte repeated, and unpacks to 14 MiB.
TEST_F(FullFatDriveTest, AnUnpackingThatRunsOutOfRoomLeavesNothingAndTheNextIsInstalled)
{
    const std::string compressible = randomBytes(MIB, 14) + std::string(13 * MIB, 'c');
    layOut(randomBytes(14 * MIB, 15), compressible);
    ASSERT_LT(packageSize("Tidewell-big.zip"), 2 * MIB);
    Poco::File(updateFolder() + "twupdate.files").remove();
    startServer();
    fillDriveBut(6 * MIB);
    before = driveFiles();
    freeBefore = freeBytes();

    expectRun(errorResult(), "error-result", true);

    EXPECT_EQ(onlySmallInstalled(), driveFiles());
    EXPECT_TRUE(logHas("Downloading Tidewell-big.zip "));
    EXPECT_TRUE(logHas("The drive has no room to unpack Tidewell-big.zip: removing its download"));
    EXPECT_EQ(std::vector<std::string>{}, workFiles()) << "nothing of the unpacking nor the download stays";
    EXPECT_GE(freeBytes(), freeBefore - 64 * 1024);
    expectWholeFileSystem();
}

TEST_F(FullFatDriveTest, AReadOnlyDriveEndsWithItsErrorAndNotAsAFullOne)
{
    layOut(randomBytes(20 * MIB, 10), randomBytes(20 * MIB, 11));
    startServer();
    before = driveFiles();

    WrappedRun run = startOnReadOnlyDrive();
    expectOutcome(run, errorResult(), "error-result", true);

    EXPECT_EQ(before, driveFiles());
    EXPECT_FALSE(exists(drive(".tmp")));
    expectWholeFileSystem();
}
