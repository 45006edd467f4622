// The installation's steps on real folders: moving into place, the backup
// and its restore, and the running tool's swap.
#include "Backup.h"
#include "FileUtils.h"
#include "MoveIntoPlace.h"
#include "ProcessRun.h"
#include "RunningToolSwap.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TidewellDirectory.h"
#include "UnpackedPackage.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace tw::updater;
using tw::test::exists;
using tw::test::readFile;
using tw::test::writeFile;

namespace {

// A rename or a second name keeps the inode, while a copy gets a new one. A missing path gives 0,
// so two missing paths would look like the same file; the tests compare the contents as well.
ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class InstallationStepsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Written before the initialisation, as the directory is set up from a program path beside
        // .lib. The log that logged() reads lies in the same folder.
        writeFile(drive / ".lib/tidewell.properties", "log_level=8\n");
        tw::util::TidewellDirectory::initFromProgramPath(drive / "duzivedi");
    }

    /// Lays the files out below unpack and records them as unpacked.
    UnpackedPackage unpacked(const std::map<std::string, std::string>& files, const std::vector<std::string>& folders = {})
    {
        // The files are on disk and in the record with matching checksums. The map hands them over
        // sorted by name, so a test knows which file comes before another.
        UnpackedPackage package;
        for (const auto& [name, bytes] : files) {
            writeFile(unpack + "/" + name, bytes);
            package.addFile(name, tw::test::md5Hex(bytes));
        }
        for (const std::string& folder : folders) {
            Poco::File(unpack + "/" + folder).createDirectories();
            package.addDirectory(folder);
        }
        return package;
    }

    /// Log lines at a priority letter, from the text on.
    std::vector<std::string> logged(char priority)
    {
        std::vector<std::string> messages;
        const std::string tag = std::string("[") + priority + "] ";
        for (const std::string& line : tw::test::readLines(drive / "tidewell_log.log")) {
            const auto at = line.find(tag);
            if (at != std::string::npos)
                messages.push_back(line.substr(at + tag.size()));
        }
        return messages;
    }

    // A missing folder gives an empty list instead of an exception. Sorting is needed because a
    // folder is listed in no fixed order.
    std::vector<std::string> listing(const std::string& folder)
    {
        std::vector<std::string> names;
        if (exists(folder))
            Poco::File(folder).list(names);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of their declaration.
    tw::test::TempDir drive;
    // On the same file system as the targets below drive, so a move can be a plain rename.
    const std::string unpack = drive / ".tmp/work/unpack";
    const std::string backupFolder = drive / ".tmp/work/backup";
};

} // namespace

// ---- Moving into place ---------------------------------------------------------------

TEST_F(InstallationStepsTest, MoveCreatesReplacesAndMergesWithOneRenameEach)
{
    // One package for all cases: new.txt is created, same.txt replaces a file, lib merges into a
    // folder that has a file of its own, and empty holds no file at all.
    const auto package = unpacked({{"new.txt", "new"}, {"same.txt", "replacement"}, {"lib/inner.jar", "new inner"},
                                   {"lib/added.jar", "added"}},
                                  {"lib/", "empty/"});
    writeFile(drive / "to/same.txt", "old");
    writeFile(drive / "to/lib/inner.jar", "old inner");
    writeFile(drive / "to/lib/kept.jar", "kept");
    // Taken before the move, since this name is gone afterwards.
    const ino_t unpackedInode = inodeOf(unpack + "/lib/inner.jar");

    EXPECT_TRUE(MoveIntoPlace::moveFiles(package, unpack, drive / "to"));

    EXPECT_EQ("new", readFile(drive / "to/new.txt"));
    EXPECT_EQ("replacement", readFile(drive / "to/same.txt"));
    EXPECT_EQ("new inner", readFile(drive / "to/lib/inner.jar"));
    EXPECT_EQ("added", readFile(drive / "to/lib/added.jar"));
    EXPECT_EQ("kept", readFile(drive / "to/lib/kept.jar"));
    // No file leads to this folder, so it is created from the package's folder record alone.
    EXPECT_TRUE(Poco::File(drive / "to/empty").isDirectory());
    EXPECT_EQ(unpackedInode, inodeOf(drive / "to/lib/inner.jar")) << "renamed, not copied";
    EXPECT_EQ((std::vector<std::string>{"empty", "lib"}), listing(unpack)) << "only folders stay behind";
    EXPECT_TRUE(listing(unpack + "/lib").empty());

    // Neither "created" nor "below" exists, so the move has to make both levels.
    const auto second = unpacked({{"x.txt", "x"}});
    EXPECT_TRUE(MoveIntoPlace::moveFiles(second, unpack, drive / "created/below"));
    EXPECT_EQ("x", readFile(drive / "created/below/x.txt"));
}

TEST_F(InstallationStepsTest, AFileOntoASameNamedFolderStopsTheMove)
{
    const auto package = unpacked({{"a.txt", "a"}, {"blocked", "new"}, {"c.txt", "c"}});
    // This makes "blocked" a folder with something in it, which no rename can replace by a file.
    writeFile(drive / "to/blocked/inside", "old");

    EXPECT_FALSE(MoveIntoPlace::moveFiles(package, unpack, drive / "to"));

    const auto warnings = logged('W');
    // Exactly one warning: the move stops at the first failure instead of trying c.txt. Going on
    // without it would read past the end of the list.
    ASSERT_EQ(1u, warnings.size());
    // Only the start is compared, as the rest is the text of the error itself.
    EXPECT_EQ(0u, warnings[0].find("Error moving file " + unpack + "/blocked: ")) << warnings[0];
    EXPECT_EQ("old", readFile(drive / "to/blocked/inside"));
    EXPECT_EQ("a", readFile(drive / "to/a.txt")) << "the files before it are in place";
    EXPECT_TRUE(exists(unpack + "/blocked"));
    EXPECT_TRUE(exists(unpack + "/c.txt")) << "the files after it wait";
    EXPECT_FALSE(exists(drive / "to/c.txt"));
}

TEST_F(InstallationStepsTest, MoveLogsEachFile)
{
    const auto package = unpacked({{"a file.txt", "new"}});
    writeFile(drive / "to dir/a file.txt", "old");

    EXPECT_TRUE(MoveIntoPlace::moveFiles(package, unpack, drive / "to dir"));

    EXPECT_EQ("new", readFile(drive / "to dir/a file.txt"));
    // The two blanks after "from" belong to the message. The second line names the target folder,
    // not the full path of the moved file.
    const std::vector<std::string> debug = {
        "Moving files from  " + unpack + " to " + drive / "to dir",
        "Moving file " + unpack + "/a file.txt to " + drive / "to dir",
    };
    EXPECT_EQ(debug, logged('D'));
}

TEST_F(InstallationStepsTest, ReplacingReachesAnotherFileSystemByACopyRenamedOverTheFile)
{
    // /dev/shm is a memory file system of its own, which no rename from the
    // temporary folder reaches.
    if (!exists("/dev/shm") || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no /dev/shm";
    // The process id keeps runs at the same time out of each other's folder.
    const std::string elsewhere = "/dev/shm/tw-install-test-" + std::to_string(::getpid());
    writeFile(elsewhere + "/target.txt", "old");
    writeFile(unpack + "/target.txt", "new");

    // A rename cannot cross file systems, so the bytes have to be copied. The copy is made beside
    // the target and then renamed over it, so the target name never shows half a file.
    MoveIntoPlace::replaceFile(unpack + "/target.txt", elsewhere + "/target.txt");

    EXPECT_EQ("new", readFile(elsewhere + "/target.txt"));
    EXPECT_EQ(std::vector<std::string>{"target.txt"}, listing(elsewhere)) << "no copy left beside it";
    EXPECT_FALSE(exists(unpack + "/target.txt"));
    // This folder lies outside the fixture's temporary one and would outlive the test.
    tw::util::FileUtils::removeIfExists(elsewhere);
}

TEST_F(InstallationStepsTest, ReplacingAFileByAnotherNameOfItselfOnlyDropsThatName)
{
    writeFile(drive / "file.txt", "the file");
    // A hard link: both names now stand for one file.
    ASSERT_EQ(0, ::link((drive / "file.txt").c_str(), (drive / "second name").c_str()));

    // POSIX rename() does nothing and reports success when both names are the same file. The old
    // name would stay behind unless it is removed separately.
    MoveIntoPlace::replaceFile(drive / "second name", drive / "file.txt");

    EXPECT_EQ("the file", readFile(drive / "file.txt"));
    EXPECT_FALSE(exists(drive / "second name"));
}

// ---- Backup and restore -----------------------------------------------------------------

TEST_F(InstallationStepsTest, BackupKeepsEachReplacedFileAtItsPlaceAndRestoresIt)
{
    writeFile(drive / "bin/Tidewell.exe", "old exe");
    writeFile(drive / "bin/lib/core.jar", "old core");
    writeFile(drive / "bin/folder/inside", "a folder where the package has a file");
    // Noted while the file has one name, to show later that the backup is a second name and not a
    // copy.
    const ino_t oldExe = inodeOf(drive / "bin/Tidewell.exe");
    // The second argument is the root that a restore puts files back under.
    Backup backup(backupFolder, drive.path());

    // The names are relative to "bin", and that folder is kept in the backup: lib/core.jar is
    // saved as bin/lib/core.jar. The list holds each kind of entry: a file to be replaced, one the
    // package adds, a folder in the way and a file in a sub-folder. The final false starts a new
    // backup.
    backup.save(drive / ".tmp/work/bin.zip", "bin", {"Tidewell.exe", "added.txt", "folder", "lib/core.jar"}, false);

    EXPECT_EQ("old exe", readFile(backupFolder + "/bin/Tidewell.exe"));
    EXPECT_EQ("old core", readFile(backupFolder + "/bin/lib/core.jar"));
    EXPECT_FALSE(exists(backupFolder + "/bin/added.txt")) << "a file the package adds has nothing to save";
    EXPECT_FALSE(exists(backupFolder + "/bin/folder")) << "folders are not saved";
    EXPECT_EQ("old exe", readFile(drive / "bin/Tidewell.exe")) << "a second name: the file stays in its place";
    EXPECT_EQ(oldExe, inodeOf(backupFolder + "/bin/Tidewell.exe")) << "nothing was copied";
    const std::vector<std::string> debug = logged('D');
    // at() fails the test by an exception if fewer lines were logged.
    EXPECT_EQ("Creating backup for " + drive / ".tmp/work/bin.zip in " + backupFolder, debug.at(0));
    EXPECT_EQ("Copying " + drive / "bin/Tidewell.exe to " + backupFolder + "/bin/Tidewell.exe", debug.at(1));

    // The move: a new file over one of them, another left as it was.
    writeFile(unpack + "/Tidewell.exe", "new exe");
    // This has to put a new file under the name. Writing into the old one would change the backup
    // too, because both names share its content.
    MoveIntoPlace::replaceFile(unpack + "/Tidewell.exe", drive / "bin/Tidewell.exe");
    writeFile(drive / "bin/added.txt", "added");

    EXPECT_TRUE(backup.restore());

    EXPECT_EQ("old exe", readFile(drive / "bin/Tidewell.exe"));
    EXPECT_EQ("old core", readFile(drive / "bin/lib/core.jar"));
    EXPECT_EQ("added", readFile(drive / "bin/added.txt")) << "what the move added stays";
    EXPECT_FALSE(exists(backupFolder + "/bin/Tidewell.exe"));
    // core.jar was never replaced, so its place and its backup are still the same file. A bare
    // rename would leave the backup's name standing; it has to go here as well.
    EXPECT_FALSE(exists(backupFolder + "/bin/lib/core.jar"));
    const auto debugAfter = logged('D');
    EXPECT_EQ(1, std::count(debugAfter.begin(), debugAfter.end(), "Restoring backup " + backupFolder));
}

TEST_F(InstallationStepsTest, ABackupIsCompletedAfterACutOffNeverRedone)
{
    // As a run cut off half-way leaves it: a.txt already replaced (its old
    // copy saved), b.txt put back by a restore that was then cut off.
    writeFile(backupFolder + "/a.txt", "old a");
    writeFile(drive / "a.txt", "new a");
    writeFile(drive / "b.txt", "old b");
    Backup backup(backupFolder, drive.path());

    // The true asks to complete what is there. Saving a.txt again would overwrite its only old
    // copy with "new a", so it is left alone; b.txt has no copy yet and gets one. The empty folder
    // name means that the files lie directly in the root.
    backup.save(drive / ".tmp/work/p.zip", "", {"a.txt", "b.txt"}, true);

    EXPECT_EQ("old a", readFile(backupFolder + "/a.txt"));
    EXPECT_EQ("old b", readFile(backupFolder + "/b.txt"));
    EXPECT_EQ("Completing backup for " + drive / ".tmp/work/p.zip in " + backupFolder, logged('D').at(0));

    Backup fresh(backupFolder, drive.path());
    // The same folder with false: the copies of the earlier backup are dropped first, or a later
    // restore would bring back a.txt too.
    fresh.save(drive / ".tmp/work/p.zip", "", {"b.txt"}, false);
    EXPECT_FALSE(exists(backupFolder + "/a.txt")) << "a new backup starts empty";
}

// On FAT the backup took the files from their places: one that cannot go
// back must not keep the others in the backup.
TEST_F(InstallationStepsTest, ARestoreThatCannotPutAFileBackPutsBackEveryOtherAndSaysSo)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeFile(drive / name, std::string("old ") + name);
    Backup backup(backupFolder, drive.path());
    backup.save(drive / ".tmp/work/p.zip", "", {"a.txt", "b.txt", "c.txt"}, false);
    // Brings the drive to the state a FAT backup leaves: the files are gone from their places and
    // exist only in the backup.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        tw::util::FileUtils::removeIfExists(drive / name);
    // A folder that is not empty now has the name of b.txt, so the saved file cannot be renamed
    // onto it.
    writeFile(drive / "b.txt/inside", "a folder in the way");

    // One file that stays behind is enough for false, even though the other two went back.
    EXPECT_FALSE(backup.restore());

    const auto warnings = logged('W');
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(0u, warnings[0].find("Error moving file " + backupFolder + "/b.txt: ")) << warnings[0];
    EXPECT_EQ("old b.txt", readFile(backupFolder + "/b.txt")) << "the file that could not go back is kept";
    EXPECT_EQ("old a.txt", readFile(drive / "a.txt"));
    EXPECT_EQ("old c.txt", readFile(drive / "c.txt")) << "a file after the failed one was left in the backup";
}

TEST_F(InstallationStepsTest, ARestorePutsBackNoNameThatLeavesItsFolder)
{
    // The backup is read from the drive: Windows reads these names as the
    // parent folder, and no installed file has them.
    writeFile(drive / "a.txt", "old a");
    Backup backup(backupFolder, drive.path());
    backup.save(drive / ".tmp/work/p.zip", "", {"a.txt"}, false);
    // Windows drops dots and blanks at the end of a name, so "sub/.. " would be read as the parent
    // of sub. Here they are ordinary names, which is how the test can create them.
    const std::vector<std::string> names = {".../x.txt", ". ./x.txt", "sub/.. /y.txt"};
    for (const std::string& name : names)
        writeFile(backupFolder + "/" + name, "from the drive");

    // Names that are passed over do not count as failures.
    EXPECT_TRUE(backup.restore());

    EXPECT_EQ("old a", readFile(drive / "a.txt"));
    for (const std::string& name : names) {
        EXPECT_FALSE(exists(drive / name)) << name;
        EXPECT_EQ("from the drive", readFile(backupFolder + "/" + name)) << name << " is kept where it was";
    }
}

// ---- The running tool's swap --------------------------------------------------------------

TEST_F(InstallationStepsTest, TheRunningToolIsHeldBackWhicheverFileOfAPackageLandsOnIt)
{
    const std::string running = drive / "duzivedi";
    // What counts is the path a file lands on, not its name alone. The target "." gives
    // drive/./duzivedi, which is the running tool spelled differently, while the same name below
    // tools is another file. Names that differ in case are different files here.
    const struct
    {
        const char* what;
        std::string target;
        std::string name;
        bool held;
    } cases[] = {
        {"named in the top folder", drive / ".", "duzivedi", true},
        {"the same name in another folder", drive / "tools", "duzivedi", false},
        {"from a package for a sub-folder", drive.path(), "duzivedi", true},
        {"another case", drive.path(), "Duzivedi", false},
        {"another file", drive.path(), "duzivedi.cfg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A held case ends with the new tool in place, so each round puts the old one and its mode
        // back.
        writeFile(running, "old tool");
        Poco::File(running).setExecutable(true);
        // Clears what the round before left unpacked, as a file that was not held is never moved.
        tw::util::FileUtils::removeIfExists(unpack);
        auto package = unpacked({{c.name, "new tool"}, {"other.txt", "other"}});
        // The second path is where the old tool is put aside by the swap.
        RunningToolSwap tool(running, drive / ".tmp/duzivedi");

        EXPECT_EQ(c.held, tool.holdBack(package, unpack, c.target, drive / ".tmp/work/tool.new"));

        // A held file is taken out of the package, so neither a backup nor a move that works from
        // its list touches the running tool.
        EXPECT_EQ(c.held, !package.hasFile(c.name));
        EXPECT_TRUE(package.hasFile("other.txt"));
        if (!c.held)
            continue;
        // The mode has to be right before the swap, because afterwards this file is the tool at
        // once.
        EXPECT_TRUE(Poco::File(drive / ".tmp/work/tool.new").canExecute());
        // Holding back only sets the new file aside; the tool changes in swapIn() and not earlier.
        EXPECT_EQ("old tool", readFile(running));

        tool.swapIn();

        EXPECT_EQ("new tool", readFile(running));
        EXPECT_TRUE(Poco::File(running).canExecute());
        EXPECT_EQ("old tool", readFile(drive / ".tmp/duzivedi"));
        EXPECT_FALSE(exists(drive / ".tmp/work/tool.new"));
    }
}

namespace {

/// A FAT32 file system in an image, mounted through fusefat as a USB stick
/// would be: no second names for a file, no modes.
class FatDrive
{
public:
    // Any step that fails returns early and leaves mounted false, so the test can skip itself on a
    // machine without these programs.
    FatDrive(const std::string& image, const std::string& mountPoint) : mountPoint(mountPoint)
    {
        if (::access("/usr/sbin/mkfs.fat", X_OK) != 0 || ::access("/usr/bin/fusefat", X_OK) != 0 ||
            ::access("/dev/fuse", R_OK | W_OK) != 0)
            return;
        Poco::File(mountPoint).createDirectories();
        // truncate makes an image of 64 MB without writing its bytes, and -F 32 fixes the FAT type
        // instead of letting mkfs.fat pick one by size.
        if (tw::test::runProcess("/usr/bin/truncate", {"-s", "64M", image}).exitCode != 0 ||
            tw::test::runProcess("/usr/sbin/mkfs.fat", {"-F", "32", image}).exitCode != 0)
            return;
        // fusefat stays as a daemon holding its output: nothing must wait for that.
        mounted = tw::test::runProcess("/bin/sh", {"-c", "exec /usr/bin/fusefat -o rw+ \"$0\" \"$1\" >/dev/null 2>&1",
                                                   image, mountPoint})
                      .exitCode == 0;
    }

    ~FatDrive()
    {
        // Unmounts only what was mounted. The test's local object goes before the fixture's
        // members, so the stick is released before the temporary folder that holds its mount
        // point.
        if (mounted)
            tw::test::runProcess("/usr/bin/fusermount", {"-u", mountPoint});
    }

    // A copy would unmount the same folder a second time.
    FatDrive(const FatDrive&) = delete;
    FatDrive& operator=(const FatDrive&) = delete;

    bool mounted = false;

private:
    std::string mountPoint;
};

} // namespace

TEST_F(InstallationStepsTest, OnFatTheBackupRenamesTheFilesAwayAndTheToolNeedsNoMode)
{
    const FatDrive fat(drive / "stick.img", drive / "stick");
    if (!fat.mounted)
        GTEST_SKIP() << "no FAT file system can be mounted here (mkfs.fat, fusefat, /dev/fuse)";
    // Ends in a slash, so names are simply appended.
    const std::string stick = drive / "stick/";
    writeFile(stick + "Tidewell.jar", "old jar");
    writeFile(stick + "duzivedi", "old tool");
    // Written by hand, because unpacked() puts its files below the fixture's own folder, which is
    // a different file system from the stick.
    writeFile(stick + ".tmp/work/unpack/Tidewell.jar", "new jar");
    writeFile(stick + ".tmp/work/unpack/duzivedi", "new tool");
    UnpackedPackage package;
    package.addFile("Tidewell.jar", tw::test::md5Hex("new jar"));
    package.addFile("duzivedi", tw::test::md5Hex("new tool"));

    RunningToolSwap tool(stick + "duzivedi", stick + ".tmp/duzivedi");
    // Must come before the backup. It takes duzivedi out of the package, so package.files() below
    // lists only the jar; otherwise the backup would rename the running tool away.
    ASSERT_TRUE(tool.holdBack(package, stick + ".tmp/work/unpack", stick, stick + ".tmp/work/tool.new"));
    Backup backup(stick + ".tmp/work/backup", stick);
    backup.save(stick + ".tmp/work/p.zip", "", package.files(), false);

    // From the backup until the move the jar is missing from its place, and the backup holds the
    // only old one.
    EXPECT_FALSE(exists(stick + "Tidewell.jar")) << "FAT has no second name: the file is renamed away";
    EXPECT_EQ("old jar", readFile(stick + ".tmp/work/backup/Tidewell.jar"));
    ASSERT_TRUE(MoveIntoPlace::moveFiles(package, stick + ".tmp/work/unpack", stick));
    EXPECT_EQ("new jar", readFile(stick + "Tidewell.jar"));
    tool.swapIn();
    EXPECT_EQ("new tool", readFile(stick + "duzivedi"));
    EXPECT_EQ("old tool", readFile(stick + ".tmp/duzivedi")) << "copied aside: FAT has no second name";

    // The jar goes back over the new one. The tool was held back before the backup was made, so
    // the restore has no copy of it.
    EXPECT_TRUE(backup.restore());
    EXPECT_EQ("old jar", readFile(stick + "Tidewell.jar"));
}
