// The installation of a package on a drive as a cut leaves it at each of
// its steps: the next run must settle it from the drive alone, rolled
// forward when every new file is whole, rolled back when not, and leave
// nothing behind that a later run would take for work under way.
#include "DriveSync.h"
#include "FileUtils.h"
#include "InstallationMarker.h"
#include "PackageInstallation.h"
#include "SideEntries.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TidewellDirectory.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>

using namespace tw::updater;
using tw::test::exists;
using tw::test::md5Hex;
using tw::test::readFile;
using tw::test::writeFile;

namespace {

using Files = std::map<std::string, std::string>;

const Files OLD_RELEASE = {{"bin/Tidewell.exe", "old exe"}, {"bin/launcher.cfg", "old cfg"}, {"bin/help/a.txt", "old a"}};
// Every path must start with "bin/", because markerOfBin cuts off the first four characters:
// "bin/help/a.txt" becomes "help/a.txt". The file extra.txt has no old counterpart, so these cases
// also cover a new file for which no backup can exist.
const Files NEW_RELEASE = {{"bin/Tidewell.exe", "new exe"},
                           {"bin/launcher.cfg", "new cfg"},
                           {"bin/help/a.txt", "new a"},
                           {"bin/extra.txt", "new extra"}};

// What lay() writes as the mark, the file that tells the recovery how far an installation had
// come.
enum class Mark
{
    // Under its final name, listing the digest of every new file, so the recovery can tell whole
    // files from damaged ones.
    Whole,
    /// A rename over the mark was cut off: only the one beside it is there.
    Beside,
    /// An older tool's: empty.
    Empty,
    /// Rewritten once every file was in its place, before the clean-up.
    Done,
};

/// How a cut left the drive: files by their path below it, "" for none.
struct CutCase
{
    // Shown by SCOPED_TRACE, so a failure names the case it came from.
    const char* moment;
    Mark mark;
    Files files;
    /// What every launcher file must hold once the drive is settled.
    const Files* settled;
};

// Works on a temporary drive where one package has its work folder, .tmp/<md5>/, and its mark
// beside that folder, .tmp/<md5>.installing. A test lays out both, runs the recovery or an
// installation, and then looks only at what the drive holds.
class PackageInstallationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(drive / ".lib/tidewell.properties", "log_level=8\n");
        tw::util::TidewellDirectory::initFromProgramPath(drive / "duzivedi");
        writeFile(drive / "package.zip", "the package's bytes");
        // The digest names both the work folder and the mark, so it has to be set before the path
        // below is built from it.
        packageMd5 = md5Hex("the package's bytes");
        work = ".tmp/" + packageMd5 + "/";
    }

    InstallationPlaces places() const
    {
        return {drive.path(), drive / ".tmp", drive / "duzivedi", drive / ".tmp/duzivedi"};
    }

    // The backup folder of one installed folder, named by the first 12 hex digits of the MD5 of
    // that folder's name. This has to match the name the installer derives; otherwise the backups
    // laid here would not be found. Paths inside keep the folder, so the old exe lies at
    // backupOf("bin") + "bin/Tidewell.exe".
    std::string backupOf(const std::string& folder) const
    {
        return work + "backup-" + md5Hex(folder).substr(0, 12) + "/";
    }

    // The mark for installing NEW_RELEASE into bin. File and directory names are relative to the
    // marked folder, and a directory ends in a slash.
    InstallationMarker markerOfBin() const
    {
        InstallationMarker marker;
        marker.package = "p.zip";
        marker.folder = "bin";
        marker.directories = {"help/"};
        for (const auto& [path, bytes] : NEW_RELEASE)
            marker.files[path.substr(4)] = md5Hex(bytes);
        return marker;
    }

    // Puts the drive into the state of one case. It only adds files, so the caller must first
    // clear away what the case before it left.
    void lay(const CutCase& c)
    {
        // These bytes are no zip archive, so the recovery cannot unpack the package again: a case
        // can roll forward only from new files already on the drive.
        writeFile(drive / (work + "p.zip"), "the package's bytes");
        for (const auto& [path, bytes] : c.files)
            writeFile(drive / path, bytes);
        const std::string markPath = drive / (".tmp/" + packageMd5 + ".installing");
        switch (c.mark) {
        case Mark::Whole:
            markerOfBin().write(markPath, tw::util::DriveSync(drive.path()));
            break;
        case Mark::Beside:
            // Only the ".new" file is written, as if the cut came before it was renamed to the
            // final name.
            markerOfBin().write(markPath + ".new", tw::util::DriveSync(drive.path()));
            break;
        case Mark::Empty:
            writeFile(markPath, "");
            break;
        case Mark::Done: {
            // A finished mark names no folder and no files: nothing is left to compare or move,
            // only to delete.
            InstallationMarker done;
            done.package = "p.zip";
            done.state = InstallationMarker::State::Done;
            done.write(markPath, tw::util::DriveSync(drive.path()));
            break;
        }
        }
    }

    /// Nothing of the installation is left but the package, kept for the
    /// next run.
    void expectNothingPending()
    {
        EXPECT_FALSE(exists(drive / (".tmp/" + packageMd5 + ".installing")));
        EXPECT_FALSE(exists(drive / (".tmp/" + packageMd5 + ".installing.new")));
        std::vector<std::string> left;
        // Listing a folder that does not exist throws, and a recovery that removed the whole work
        // folder is just as good a result.
        if (exists(drive / work))
            Poco::File(drive / work).list(left);
        // Anything besides p.zip fails here, be it an unpack folder, a backup or a held tool.
        EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"p.zip"}) << left.size() << " left";
    }

    tw::test::TempDir drive;
    std::string packageMd5;
    // Relative to the drive and ending in a slash, so file names can be appended directly.
    std::string work;
};

} // namespace

// Runs the recovery over each state a cut can leave and compares the files in bin with the release
// the case must end in, then checks that the mark and the work files are gone.
TEST_F(PackageInstallationTest, ACutAtAnyStepIsSettledFromTheDriveAlone)
{
    // On FAT the backup renames each file away, so between the backup and
    // the moves a file has no place but the backup.
    const std::string unpack = work + "unpack/";
    const std::string backup = backupOf("bin");
    // The digests in the mark decide the direction. Half-way through the moves, launcher.cfg and
    // a.txt are still in the unpack folder while the exe and extra.txt are already in bin: each
    // new file is whole in one place or the other, so the recovery goes forward. In the damaged
    // case launcher.cfg holds "new cfg, cut short", which does not match its digest, and no whole
    // copy exists, so the old files come back. An empty mark has no digests to judge by, so that
    // case goes back too, from a backup folder without a digest in its name.
    const std::vector<CutCase> cases = {
        {"after the mark, before the backup", Mark::Whole,
         {{unpack + "Tidewell.exe", "new exe"}, {unpack + "launcher.cfg", "new cfg"}, {unpack + "help/a.txt", "new a"},
          {unpack + "extra.txt", "new extra"}, {"bin/Tidewell.exe", "old exe"}, {"bin/launcher.cfg", "old cfg"},
          {"bin/help/a.txt", "old a"}},
         &NEW_RELEASE},
        {"half-way through the backup", Mark::Whole,
         {{unpack + "Tidewell.exe", "new exe"}, {unpack + "launcher.cfg", "new cfg"}, {unpack + "help/a.txt", "new a"},
          {unpack + "extra.txt", "new extra"}, {backup + "bin/Tidewell.exe", "old exe"}, {"bin/launcher.cfg", "old cfg"},
          {"bin/help/a.txt", "old a"}},
         &NEW_RELEASE},
        {"half-way through the moves", Mark::Whole,
         {{unpack + "launcher.cfg", "new cfg"}, {unpack + "help/a.txt", "new a"}, {"bin/extra.txt", "new extra"},
          {"bin/Tidewell.exe", "new exe"}, {backup + "bin/Tidewell.exe", "old exe"},
          {backup + "bin/launcher.cfg", "old cfg"}, {backup + "bin/help/a.txt", "old a"}},
         &NEW_RELEASE},
        {"after the moves", Mark::Whole,
         {{"bin/extra.txt", "new extra"}, {"bin/Tidewell.exe", "new exe"}, {"bin/launcher.cfg", "new cfg"},
          {"bin/help/a.txt", "new a"}, {backup + "bin/Tidewell.exe", "old exe"},
          {backup + "bin/launcher.cfg", "old cfg"}, {backup + "bin/help/a.txt", "old a"}},
         &NEW_RELEASE},
        // Part of a backup left by a deletion that was cut off is never put
        // back over the new files.
        {"half-way through deleting the work folder", Mark::Done,
         {{"bin/extra.txt", "new extra"}, {"bin/Tidewell.exe", "new exe"}, {"bin/launcher.cfg", "new cfg"},
          {"bin/help/a.txt", "new a"}, {backup + "bin/Tidewell.exe", "old exe"}},
         &NEW_RELEASE},
        {"with the new mark beside the old one", Mark::Beside,
         {{unpack + "Tidewell.exe", "new exe"}, {unpack + "launcher.cfg", "new cfg"}, {unpack + "help/a.txt", "new a"},
          {unpack + "extra.txt", "new extra"}, {backup + "bin/Tidewell.exe", "old exe"}, {"bin/launcher.cfg", "old cfg"},
          {"bin/help/a.txt", "old a"}},
         &NEW_RELEASE},
        {"with an unpacked file damaged", Mark::Whole,
         {{unpack + "launcher.cfg", "new cfg, cut short"}, {unpack + "help/a.txt", "new a"},
          {"bin/extra.txt", "new extra"}, {"bin/Tidewell.exe", "new exe"}, {backup + "bin/Tidewell.exe", "old exe"},
          {backup + "bin/launcher.cfg", "old cfg"}, {backup + "bin/help/a.txt", "old a"}},
         &OLD_RELEASE},
        {"by an older tool, whose mark is empty", Mark::Empty,
         {{unpack + "launcher.cfg", "new cfg"}, {unpack + "help/a.txt", "new a"}, {"bin/Tidewell.exe", "new exe"},
          {work + "backup/bin/Tidewell.exe", "old exe"}, {work + "backup/bin/launcher.cfg", "old cfg"},
          {work + "backup/bin/help/a.txt", "old a"}},
         &OLD_RELEASE},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.moment);
        // Both folders have to go: a file left in bin or in a backup by the previous case could
        // make this one pass or fail for the wrong reason.
        tw::util::FileUtils::removeIfExists(drive / ".tmp");
        tw::util::FileUtils::removeIfExists(drive / "bin");
        lay(c);

        PackageInstallation::recoverAll(places());

        for (const auto& [path, bytes] : *c.settled)
            EXPECT_EQ(bytes, readFile(drive / path)) << path;
        expectNothingPending();
    }
}

// The tool's new version waits as tool.new in the work folder while the jar is already in place.
// The recovery must check both against the mark and then put the tool in its place.
TEST_F(PackageInstallationTest, TheRunningToolsHeldCopyIsSwappedInWhenTheRestIsWhole)
{
    writeFile(drive / "duzivedi", "old tool");
    writeFile(drive / (work + "tool.new"), "new tool");
    writeFile(drive / "Tidewell.jar", "new jar");
    writeFile(drive / (work + "p.zip"), "the package's bytes");
    // The folder stays unset, so the file name counts from the drive's root, where Tidewell.jar
    // lies.
    InstallationMarker marker;
    marker.package = "p.zip";
    // The tool has fields of its own in the mark, apart from the file list, as its new bytes wait
    // in tool.new and not in the unpack folder.
    marker.toolName = "duzivedi";
    marker.toolMd5 = md5Hex("new tool");
    marker.files["Tidewell.jar"] = md5Hex("new jar");
    marker.write(drive / (".tmp/" + packageMd5 + ".installing"), tw::util::DriveSync(drive.path()));

    PackageInstallation::recoverAll(places());

    EXPECT_EQ("new tool", readFile(drive / "duzivedi"));
    EXPECT_EQ("new jar", readFile(drive / "Tidewell.jar"));
    // This also proves that tool.new was moved or deleted, since only p.zip may stay in the work
    // folder.
    expectNothingPending();
}

// One installation object puts the same package into two folders. The second fails, and its
// rollback must bring back its own old files without touching the first folder, which is already
// done.
TEST_F(PackageInstallationTest, EachFolderKeepsItsOwnBackup)
{
    // One package for two folders; the second folder's move fails on a
    // folder where a file goes, after a cut-off run whose backups are kept.
    const auto help = tw::test::withSideEntries({{"index.html", "new help"}, {"style.css", "new css"}});
    Poco::File(drive / work).createDirectories();
    tw::test::writeZip(drive / (work + "help.zip"), help);
    for (const std::string folder : {"help/en/", "help/pt/"}) {
        // The old text names its folder, so a backup restored into the wrong place would show in
        // the comparison.
        writeFile(drive / (folder + "index.html"), "old help " + folder);
        writeFile(drive / (folder + "style.css"), "old css " + folder);
    }
    tw::util::FileUtils::removeIfExists(drive / "help/pt/style.css");
    // Makes style.css a folder with something in it, which a file cannot be renamed over, so the
    // move fails after the unpacking has succeeded.
    writeFile(drive / "help/pt/style.css/in the way", "");
    std::vector<int> errors;
    PackageInstallation installation(places(), packageMd5, "help.zip", [&errors](int code) { errors.push_back(code); });

    EXPECT_EQ(PackageInstallation::Outcome::Done, installation.install("help/en", /*completingBackup=*/true));
    EXPECT_EQ(PackageInstallation::Outcome::RolledBack, installation.install("help/pt", /*completingBackup=*/true));

    EXPECT_EQ("new help", readFile(drive / "help/en/index.html")) << "the other folder's backup never comes back here";
    EXPECT_EQ("new css", readFile(drive / "help/en/style.css"));
    // index.html could be moved before style.css failed, so the rollback has to undo whatever had
    // already been replaced in this folder.
    EXPECT_EQ("old help help/pt/", readFile(drive / "help/pt/index.html"));
    // The callback is called once for both installs. A failed move reports 3, while the tests in
    // which unpacking fails expect 2.
    EXPECT_EQ(std::vector<int>{3}, errors);
}

TEST_F(PackageInstallationTest, ARedoThatCannotUnpackPutsTheBackupBack)
{
    // The mark stayed (its recovery failed), and the package does not
    // unpack whole now: a file differs from its side entry.
    Poco::File(drive / work).createDirectories();
    // The side entry holds the digest of "other" instead of "new exe", so the check after
    // unpacking fails although the archive itself can be read.
    tw::test::writeZip(drive / (work + "p.zip"),
                       {{"Tidewell.exe", "new exe"}, {tw::util::SideEntries::sideEntryOf("Tidewell.exe"), md5Hex("other") + "\n"}});
    // A backup cut off half-way: the exe exists only in the backup, while launcher.cfg was not yet
    // taken from bin. If the failed install simply stopped, the launcher would be left without its
    // exe.
    writeFile(drive / (backupOf("bin") + "bin/Tidewell.exe"), "old exe");
    writeFile(drive / "bin/launcher.cfg", "old cfg");
    std::vector<int> errors;
    PackageInstallation installation(places(), packageMd5, "p.zip", [&errors](int code) { errors.push_back(code); });

    // No mark is laid in this test, so completingBackup=true alone tells the install that an
    // earlier run's backup is there.
    EXPECT_EQ(PackageInstallation::Outcome::RolledBack, installation.install("bin", /*completingBackup=*/true));

    EXPECT_EQ("old exe", readFile(drive / "bin/Tidewell.exe"));
    EXPECT_EQ(std::vector<int>{2}, errors);
}

// Installs folder A for real, then changes the drive to what a cut during folder B's steps would
// leave. A must stay all new in every case; B turns new only once its own mark has replaced A's.
TEST_F(PackageInstallationTest, ACutInTheSecondFoldersStepsLeavesEachFolderAllOldOrAllNew)
{
    // One package for two folders: the first is done, and its mark stays
    // until the second is; the second's unpacking empties the unpack folder
    // and writes the same files again.
    const std::string big = tw::test::randomBytes(1024 * 1024, 31);
    const Files fresh = {{"a.bin", big}, {"b.txt", "new b"}};
    const std::string unpack = work + "unpack/";
    const std::string mark = drive / (".tmp/" + packageMd5 + ".installing");
    // What the installer would record for B. Its file names and digests equal A's, as both folders
    // get the same package, so only the folder tells the two marks apart.
    InstallationMarker second;
    second.package = "p.zip";
    second.folder = "B";
    for (const auto& [name, bytes] : fresh)
        second.files[name] = md5Hex(bytes);
    struct SecondFolderCut
    {
        const char* moment;
        // Applied on top of A's finished install, whose mark still stands at that moment.
        std::function<void()> lay;
        bool secondIsNew;
    };
    // The turning point is the rename of B's mark. While B's mark is only the ".new" file beside
    // A's, A's still counts and B keeps its old files, even though all of B's new files are
    // unpacked and whole. This differs from the earlier test, where a ".new" file with no mark
    // beside it is followed.
    const std::vector<SecondFolderCut> cases = {
        {"as the unpack folder was emptied", [&] { tw::util::FileUtils::removeIfExists(drive / unpack); }, false},
        {"in the first file's unpacking",
         [&] {
             // A's mark still lists these files, but they have left the unpack folder. The
             // recovery must find them whole in A and not take their absence here for damage.
             tw::util::FileUtils::removeIfExists(drive / unpack);
             writeFile(drive / (unpack + "a.bin"), big.substr(0, 300000));
         },
         false},
        {"in the last file's unpacking, the first whole",
         [&] {
             tw::util::FileUtils::removeIfExists(drive / unpack);
             writeFile(drive / (unpack + "a.bin"), big);
             writeFile(drive / (unpack + "b.txt"), "");
         },
         false},
        {"with the second folder's mark beside the first's",
         [&] {
             for (const auto& [name, bytes] : fresh)
                 writeFile(drive / (unpack + name), bytes);
             second.write(mark + ".new", tw::util::DriveSync(drive.path()));
         },
         false},
        {"after the second folder's mark",
         [&] {
             for (const auto& [name, bytes] : fresh)
                 writeFile(drive / (unpack + name), bytes);
             // Written over A's mark at the same path, which commits B: the recovery now has to
             // finish B from the unpack folder.
             second.write(mark, tw::util::DriveSync(drive.path()));
         },
         true},
    };
    for (const SecondFolderCut& c : cases) {
        SCOPED_TRACE(c.moment);
        for (const char* folder : {".tmp", "A", "B"})
            tw::util::FileUtils::removeIfExists(drive / folder);
        Poco::File(drive / work).createDirectories();
        // A real archive with matching side entries this time, because install() has to unpack it.
        tw::test::writeZip(drive / (work + "p.zip"), tw::test::withSideEntries({{"a.bin", big}, {"b.txt", "new b"}}));
        for (const char* folder : {"A/", "B/"}) {
            writeFile(drive / (folder + std::string("a.bin")), std::string("old a of ") + folder);
            writeFile(drive / (folder + std::string("b.txt")), std::string("old b of ") + folder);
        }
        PackageInstallation installation(places(), packageMd5, "p.zip");
        // Asserted, not just expected: without A done and its mark standing, the cut laid next
        // would describe a state that cannot arise.
        ASSERT_EQ(PackageInstallation::Outcome::Done, installation.install("A", /*completingBackup=*/false));
        c.lay();

        // The next run has no network: the recovery alone settles the drive.
        PackageInstallation::recoverAll(places());

        for (const auto& [name, bytes] : fresh) {
            // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of random
            // bytes.
            EXPECT_TRUE(readFile(drive / ("A/" + name)) == bytes) << "A/" << name << " is not whole";
            const std::string inB = readFile(drive / ("B/" + name));
            // The old text is rebuilt from the file's first letter: for a.bin it is "old a of B/".
            EXPECT_TRUE(c.secondIsNew ? inB == bytes : inB == "old " + name.substr(0, 1) + " of B/") << "B/" << name;
        }
        expectNothingPending();
    }
}

namespace {

/// A drive below a folder of the test's own, whose other folders stand for
/// what lies outside the drive: a mark is data from the drive, and anyone
/// may have written it.
class CraftedMarkTest : public ::testing::Test
{
protected:
    // Lays a small drive at media/stick and a user's home at outside/home/user, both below the
    // test's own folder. From the drive, "../../outside" climbs over stick and media and lands in
    // that second tree, so a followed name would change a file the test can see.
    void SetUp() override
    {
        writeFile(stick(".lib/tidewell.properties"), "log_level=8\n");
        tw::util::TidewellDirectory::initFromProgramPath(stick("duzivedi"));
        writeFile(stick("duzivedi"), "the tool");
        writeFile(stick("Tidewell.jar"), "the launcher");
        writeFile(stick("My documents/notes.txt"), "the user's own notes");
        writeFile(around / "outside/home/user/.bashrc", "the user's shell settings");
        writeFile(around / "outside/home/user/tool", "a program of the user's");
        package = "the package's bytes";
        packageMd5 = md5Hex(package);
        writeFile(stick(".tmp/" + packageMd5 + "/p.zip"), package);
    }

    // Without an argument this gives the drive's root with a slash at its end.
    std::string stick(const std::string& relative = "") const { return around / ("media/stick/" + relative); }

    InstallationPlaces places() const
    {
        return {stick(), stick(".tmp"), stick("duzivedi"), stick(".tmp/duzivedi")};
    }

    /// Every file below a folder with its bytes, and every folder; the
    /// tool's log aside.
    static Files contents(const std::string& folder)
    {
        // Keys are full paths, so two snapshots of the same folder can be compared directly. A
        // folder that does not exist gives an empty map, which lets a folder created later show up
        // as a difference.
        Files found;
        if (!exists(folder))
            return found;
        std::vector<std::string> names;
        Poco::File(folder).list(names);
        for (const std::string& name : names) {
            // The recovery writes to the log when it leaves a mark aside, so counting the log
            // would make every comparison fail.
            if (name == "tidewell_log.log")
                continue;
            const std::string path = folder + "/" + name;
            if (Poco::File(path).isDirectory()) {
                // Folders get an entry of their own, ending in a slash; otherwise a newly made
                // empty folder would go unnoticed.
                found[path + "/"] = "";
                for (const auto& [inner, bytes] : contents(path))
                    found[inner] = bytes;
            } else {
                found[path] = readFile(path);
            }
        }
        return found;
    }

    bool logHas(const std::string& text) const
    {
        return readFile(stick("tidewell_log.log")).find(text) != std::string::npos;
    }

    tw::test::TempDir around;
    std::string package;
    std::string packageMd5;
};

} // namespace

// Each mark holds one name or digest that must not be used as a path. The recovery has to refuse
// the whole mark, leave it where it is, and change nothing inside the work folder or outside the
// drive.
TEST_F(CraftedMarkTest, AMarkWhoseNamesLeaveTheDriveIsSetAsideAndNeverFollowed)
{
    // The unpacked bytes and the digests in the marks both come from this text, so a name that
    // leaves the drive cannot be refused merely because its content does not match.
    const std::string evil = "written from the mark";
    struct Crafted
    {
        const char* what;
        InstallationMarker marker;
        /// Below the work folder: what the mark claims was unpacked.
        std::string unpacked;
    };
    // An empty argument leaves that entry out of the mark, so a case carries only the names it is
    // about.
    const auto marked = [&](const std::string& folder, const std::string& file, const std::string& dir = "",
                            const std::string& tool = "") {
        InstallationMarker marker;
        marker.package = "p.zip";
        marker.folder = folder;
        if (!file.empty())
            marker.files[file] = md5Hex(evil);
        if (!dir.empty())
            marker.directories.insert(dir);
        if (!tool.empty()) {
            marker.toolName = tool;
            marker.toolMd5 = md5Hex(evil);
        }
        return marker;
    };
    // Backslashes and the colon are here because Windows reads them as a separator and as a
    // drive's name, though other systems allow both in a file name. The last case puts a path
    // where a digest belongs.
    const std::vector<Crafted> cases = {
        {"a folder that climbs out", marked("../../outside/home/user", ".bashrc"), "unpack/.bashrc"},
        {"a folder that climbs out with backslashes", marked("..\\..\\outside\\home\\user", ".bashrc"),
         "unpack/.bashrc"},
        {"a file that climbs out", marked("", "../../outside/home/user/.bashrc"),
         "unpack/../../outside/home/user/.bashrc"},
        {"a folder to make outside", marked("", "x.txt", "../../outside/made/"), "unpack/x.txt"},
        {"a tool outside", marked("", "", "", "../../outside/home/user/tool"), "tool.new"},
        {"a folder with a drive's colon", marked("C:/Users", ".bashrc"), "unpack/.bashrc"},
        {"a file whose digest is no MD5", [&] {
             InstallationMarker marker = marked("", "x.txt");
             marker.files["x.txt"] = "../../outside";
             return marker;
         }(),
         "unpack/x.txt"},
    };
    for (const Crafted& c : cases) {
        SCOPED_TRACE(c.what);
        tw::util::FileUtils::removeIfExists(stick(".tmp/" + packageMd5 + "/unpack"));
        // Laid where joining the unpack folder with the marked name would lead, so that a recovery
        // following the name would find its source. For the file that climbs out,
        // "unpack/../../outside" ends up below .tmp.
        writeFile(stick(".tmp/" + packageMd5 + "/" + c.unpacked), evil);
        // Written as text: the tool itself never writes such a mark.
        std::string text = "duzivedi installation 2\npackage " + c.marker.package + "\nfolder " + c.marker.folder + "\n";
        if (!c.marker.toolName.empty())
            text += "tool " + c.marker.toolMd5 + " " + c.marker.toolName + "\n";
        for (const std::string& dir : c.marker.directories)
            text += "dir " + dir + "\n";
        for (const auto& [name, md5] : c.marker.files)
            text += "file " + md5 + " " + name + "\n";
        const std::string mark = stick(".tmp/" + packageMd5 + ".installing");
        // The closing "end" line makes the mark complete, so it is not refused just for looking
        // cut short.
        writeFile(mark, text + "end\n");
        // Both snapshots are taken after the case is laid, so any difference comes from the
        // recovery.
        const Files outside = contents(around / "outside");
        const Files work = contents(stick(".tmp/" + packageMd5));

        PackageInstallation::recoverAll(places());

        EXPECT_EQ(outside, contents(around / "outside")) << "something outside the drive changed";
        EXPECT_EQ(work, contents(stick(".tmp/" + packageMd5))) << "the work folder changed";
        EXPECT_TRUE(exists(mark)) << "the mark is gone";
        EXPECT_TRUE(logHas("Leaving " + mark + " aside: "));
        EXPECT_EQ("the user's own notes", readFile(stick("My documents/notes.txt")));
        // The refusal lies in reading: no marker object with such names ever reaches the code that
        // moves or deletes files.
        EXPECT_THROW(InstallationMarker::read(mark), Poco::DataFormatException);
    }
}

// The work folder is found by taking the suffix off the mark's name, so an odd name could point
// the clean-up at a much larger folder. The recovery must leave all of these marks aside.
TEST_F(CraftedMarkTest, AMarkNamedForNoPackageNeverEmptiesMoreThanItsWorkFolder)
{
    // ".installing" would make ".tmp" itself the work folder, and
    // "...installing" the drive; on FAT, capitals are the same folder as
    // the package's own.
    InstallationMarker done;
    done.package = "p.zip";
    done.state = InstallationMarker::State::Done;
    InstallationMarker undone = done;
    undone.state = InstallationMarker::State::Undone;
    std::string upper = packageMd5;
    // Converted to unsigned char first, because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Named
    {
        std::string name;
        // No value stands for an empty mark, such as an older tool leaves.
        std::optional<InstallationMarker> marker;
    };
    // Without its suffix, "..installing" gives ".", which is .tmp itself. For ". .installing" a
    // dot and a blank remain, and Windows drops trailing blanks and dots from names, so that could
    // mean .tmp as well.
    const std::vector<Named> cases = {
        {".installing", done},          {".installing", undone},         {".installing.new", done},
        {"...installing", done},        {"...installing", undone},       {"...installing", std::nullopt},
        {upper + ".installing", done},  {"..installing", done},          {". .installing", undone},
    };
    for (const Named& c : cases) {
        SCOPED_TRACE(c.name + (c.marker ? "" : ", empty"));
        const std::string mark = stick(".tmp/" + c.name);
        if (c.marker)
            c.marker->write(mark, tw::util::DriveSync(stick()));
        else
            writeFile(mark, "");
        // Taken with the mark already in place, so the comparison also proves that the mark itself
        // was neither deleted nor rewritten.
        const Files before = contents(around / "media");

        PackageInstallation::recoverAll(places());

        EXPECT_EQ(before, contents(around / "media")) << "the drive changed";
        EXPECT_EQ(package, readFile(stick(".tmp/" + packageMd5 + "/p.zip"))) << "the package waiting is gone";
        EXPECT_TRUE(logHas("Leaving " + mark + " aside: "));
        // Removed by the test because the recovery leaves it, and the next case must find only its
        // own mark.
        tw::util::FileUtils::removeIfExists(mark);
    }
}

// The excerpt's b.txt is sound, but the list also asks for c.txt, which a reader going from one
// local record to the next never reaches. Such an excerpt must be refused as a whole, with not
// even the good file installed.
TEST_F(PackageInstallationTest, AnExcerptThatDoesNotYieldEveryFileItWasFetchedForIsRefused)
{
    // The side entry of b.txt claims c.txt and its side entry for its own
    // data, after blanks that fill the part of it that is read for its
    // digest: a reader by local records never comes to c.txt.
    Poco::File(drive / work).createDirectories();
    const std::string b(2000, 'b');
    const std::string c(3000, 'c');
    tw::test::writeZip(drive / (work + "excerpt.zip"),
                       {{"b.txt", b},
                        {"b.txt.MD5", md5Hex(b) + "\n" + std::string(5000, ' ')},
                        {"c.txt", c},
                        {"c.txt.MD5", md5Hex(c) + "\n"}},
                       tw::test::ZipWriter::Python, true);
    // Stored as p.zip.excerpt with no p.zip beside it, so the installation has only the excerpt to
    // work from.
    writeFile(drive / (work + "p.zip.excerpt"),
              tw::test::swallowingTheRest(readFile(drive / (work + "excerpt.zip")), "b.txt.MD5"));
    // The list is what shows the gap: the two names with their digests and sizes are checked
    // against what was really unpacked.
    const auto listed = std::make_shared<const ListedFiles>(
        ListedFiles{{"b.txt", md5Hex(b), b.size()}, {"c.txt", md5Hex(c), c.size()}});
    std::vector<int> errors;
    PackageInstallation installation(places(), packageMd5, "p.zip", [&errors](int code) { errors.push_back(code); },
                                     listed);

    EXPECT_EQ(PackageInstallation::Outcome::RolledBack, installation.install("bin", false));

    EXPECT_FALSE(exists(drive / "bin/b.txt"));
    EXPECT_FALSE(exists(drive / "bin/c.txt"));
    EXPECT_FALSE(exists(drive / (work + "unpack"))) << "what the refused excerpt unpacked stayed";
    EXPECT_EQ(std::vector<int>{2}, errors);
}

TEST_F(PackageInstallationTest, AWholePackageStopsInflatingAtTheSizesTheFileListGives)
{
    // The package is the one the catalogue names, but its file inflates to
    // far more than the file list says it holds.
    Poco::File(drive / work).createDirectories();
    // Zeros compress to a tiny archive, so the package's own size gives no hint of the 20 million
    // bytes it unpacks to.
    const std::string zeros(20 * 1000 * 1000, '\0');
    tw::test::writeZip(drive / (work + "p.zip"), tw::test::withSideEntries({{"a.bin", zeros}}));
    // The digest is the true one and only the size, 1000, is too small. A check of the digest
    // alone would accept the file, so the refusal has to come from the size.
    const auto listed = std::make_shared<const ListedFiles>(ListedFiles{{"a.bin", md5Hex(zeros), 1000}});
    std::vector<int> errors;
    PackageInstallation installation(places(), packageMd5, "p.zip", [&errors](int code) { errors.push_back(code); },
                                     listed);

    EXPECT_EQ(PackageInstallation::Outcome::RolledBack, installation.install("bin", false));

    EXPECT_FALSE(exists(drive / "bin/a.bin"));
    // The bytes written before the limit was hit have to go too, or they would keep taking up room
    // on the drive.
    EXPECT_FALSE(exists(drive / (work + "unpack")));
    EXPECT_EQ(std::vector<int>{2}, errors);
}
