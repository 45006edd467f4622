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
