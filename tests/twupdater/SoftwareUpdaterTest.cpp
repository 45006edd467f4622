/*
 * Exercises the updater's decisions, from the check and the selection to progress, free space and
 * error reports, against a catalogue held in memory. A test writes files to the temporary drive,
 * fills updateInfoText, and then calls checkForUpdates(), selectUpdates() or run(). The check
 * answers by return value or exception, while run() answers through the listener, whose reports
 * are compared as strings. Fixture state lasts for one test, so tests that loop over cases
 * overwrite the catalogue, remove leftovers or build another updater. The logged lines about
 * installed files show whether something was hashed again.
 */
#include "DriveSync.h"
#include "FileUtils.h"
#include "InMemoryUpdater.h"
#include "InstallationMarker.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace tw::updater;
using tw::test::md5Hex;
using tw::test::readFile;
using tw::test::writeFile;

namespace {

class SoftwareUpdaterTest : public tw::test::InMemoryUpdaterTest
{
};

struct CheckCase
{
    const char* what;
    // A current entry names current.txt, which holds the wanted content; otherwise it names
    // outdated.txt, which is not written and so counts as missing.
    bool firstCurrent;
    bool firstFlagged;
    bool secondCurrent;
    bool secondFlagged;
    int expected;
};

} // namespace

TEST_F(SoftwareUpdaterTest, CheckResults)
{
    // In the fourth case a.zip is current, so its flag counts for nothing and the unflagged,
    // outdated b.zip makes the answer 1. In the last, the flag sits on an outdated a.zip, so the
    // answer is 2 whatever b.zip says.
    const std::vector<CheckCase> cases = {
        {"all current", true, true, true, false, 0},
        {"two outdated", false, false, false, false, 1},
        {"second outdated and flagged", false, false, false, true, 2},
        {"flagged but current", true, true, false, false, 1},
        {"flagged first stops the scan", false, true, false, false, 2},
    };
    writeFile(drive / "current.txt", "current");
    for (const CheckCase& c : cases) {
        updater.updateInfoText = line("a.zip", c.firstCurrent ? "current.txt" : "outdated.txt", "current", 1, c.firstFlagged) +
                                 line("b.zip", c.secondCurrent ? "current.txt" : "outdated.txt", "current", 1, c.secondFlagged);
        EXPECT_EQ(c.expected, updater.checkForUpdates()) << c.what;
    }
}

TEST_F(SoftwareUpdaterTest, AnUpdateInfoWithoutEntriesIsNoAnswer)
{
    // Both an empty answer and a web page sent in place of the catalogue must raise, since
    // returning 0 would say that everything is current.
    for (const std::string text : {"", "<html><body>Back soon</body></html>\n"}) {
        updater.updateInfoText = text;
        EXPECT_THROW(updater.checkForUpdates(), Poco::DataFormatException) << text;
    }
    // The HTML text is still set here; run() turns the same failure into a single error 4 without
    // a finish.
    updater.run();
    EXPECT_EQ(std::vector<std::string>{"error 4"}, listener.allReports());
}

TEST_F(SoftwareUpdaterTest, WithAFileListEveryFileOfAPackageCounts)
{
    struct Case
    {
        const char* what;
        std::function<void()> change;
        int expected;
    };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"app.exe", "the app"}, {"lib/a.dll", "library a"}, {"lib/b.dll", "library b"}};
    // The damaged app.exe and the last a.dll keep their lengths of 7 and 9 bytes, so only the
    // digest gives them away; "library" has 7 bytes where the list says 9.
    const std::vector<Case> cases = {
        {"all current", [] {}, 0},
        {"a file of the user's beside them", [&] { writeFile(drive / "app/notes.txt", "mine"); }, 0},
        {"the named file damaged", [&] { writeFile(drive / "app/app.exe", "the apq"); }, 1},
        {"another file missing", [&] { Poco::File(drive / "app/lib/b.dll").remove(); }, 1},
        {"another file of another size", [&] { writeFile(drive / "app/lib/a.dll", "library"); }, 1},
        {"another file damaged, same size", [&] { writeFile(drive / "app/lib/a.dll", "library A"); }, 1},
        {"a folder where a file belongs",
         [&] {
             Poco::File(drive / "app/lib/b.dll").remove();
             Poco::File(drive / "app/lib/b.dll").createDirectories();
         },
         1},
    };
    // The catalogue names only the first file, app.exe; the other two are known from the file list
    // alone.
    publishWithList(files, "app");
    for (const Case& c : cases) {
        // Removing the whole folder also clears what a case added, such as notes.txt or the
        // directory in place of b.dll, so each case starts from a complete installation.
        tw::util::FileUtils::removeIfExists(drive / "app");
        for (const auto& [path, bytes] : files)
            writeFile(drive / ("app/" + path), bytes);
        c.change();
        EXPECT_EQ(c.expected, updater.checkForUpdates()) << c.what;
    }
}

TEST_F(SoftwareUpdaterTest, WithoutAFileListOnlyTheNamedFileCounts)
{
    // An update folder written by another tool (its list answered 404): the
    // check stays the one that compares the named file alone.
    const std::vector<std::pair<std::string, std::string>> files = {{"app.exe", "the app"},
                                                                    {"lib/a.dll", "library a"}};
    publishWithList(files, "app");
    // publishWithList() wrote a list as well; dropping it leaves a catalogue entry that names
    // app.exe and nothing else.
    updater.fileListText.reset();
    writeFile(drive / "app/app.exe", "the app");

    EXPECT_EQ(0, updater.checkForUpdates()) << "lib/a.dll is missing, but nothing says it belongs";
    writeFile(drive / "app/app.exe", "the apq");
    EXPECT_EQ(1, updater.checkForUpdates());
}

TEST_F(SoftwareUpdaterTest, FindingsAndLogLinesKeepTheCataloguesOrder)
{
    // Large files first, so that later, smaller ones finish hashing first.
    for (int i = 0; i < 16; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".bin";
        // Sizes fall from 4 MiB for f10.bin to 256 KiB for f25.bin. None of the contents match a
        // wanted digest, so all 16 entries are outdated.
        writeFile(drive / name, std::string(static_cast<std::size_t>(16 - i) * 256 * 1024, 'x'));
        updater.updateInfoText += line("p" + std::to_string(i) + ".zip", name, i % 3 == 0 ? "current" : "wanted", 1);
    }

    EXPECT_EQ(1, updater.checkForUpdates());
    EntryList selected;
    // The same text is parsed into new entry objects, so what the check found has to carry over to
    // entries that are equal but not identical.
    updater.selectUpdates(UpdateInfo::read(updater.updateInfoText, std::nullopt)->entries(), selected);

    std::vector<std::string> expected;
    std::vector<std::string> expectedSelection;
    for (int i = 0; i < 16; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".bin";
        expected.push_back("Installed file " + name + " has MD5 \"" +
                           md5Hex(std::string(static_cast<std::size_t>(16 - i) * 256 * 1024, 'x')) + "\", not " +
                           md5Hex(i % 3 == 0 ? "current" : "wanted"));
        expectedSelection.push_back("p" + std::to_string(i) + ".zip");
    }
    // Hashing again would log each file a second time and give 32 lines in place of 16.
    EXPECT_EQ(expected, fileLines()) << "the selection took over what the check found, without a line of its own";
    std::vector<std::string> selection;
    for (const auto& entry : selected)
        selection.push_back(entry->getPackageName());
    EXPECT_EQ(expectedSelection, selection);
}

TEST_F(SoftwareUpdaterTest, TheSelectionChecksAgainWhenTheUpdateInfoChanged)
{
    writeFile(drive / "a.txt", "old a");
    updater.updateInfoText = line("a.zip", "a.txt", "new a", 1);
    EXPECT_EQ(1, updater.checkForUpdates());
    ASSERT_EQ(1u, fileLines().size());

    // The added entry makes the catalogue differ from the one checked, so the finding for a.txt is
    // not reused: one line from the check and two from the selection make 3.
    updater.updateInfoText += line("b.zip", "b.txt", "new b", 1);
    EntryList selected;
    updater.selectUpdates(UpdateInfo::read(updater.updateInfoText, std::nullopt)->entries(), selected);

    EXPECT_EQ(2u, selected.size());
    EXPECT_EQ(3u, fileLines().size()) << "a.txt hashed again, b.txt found missing";
}

TEST_F(SoftwareUpdaterTest, UnreachableUpdateFolderFailsTheCheck)
{
    updater.updateInfoUnavailable = true;
    // The check lets the connection error through instead of answering 0, which would pass for
    // "all current".
    EXPECT_THROW(updater.checkForUpdates(), Poco::Net::NetException);
}

TEST_F(SoftwareUpdaterTest, UnreachableUpdateFolderEndsTheRunWithAnError)
{
    updater.updateInfoUnavailable = true;
    updater.run();
    EXPECT_EQ(std::vector<std::string>{"error 4"}, listener.allReports());
}

// A stick pulled out on FAT between the backup and the moves, and plugged
// in where there is no network: the launcher's files are back before the
// update folder is asked, and the user still learns that it could not be.
TEST_F(SoftwareUpdaterTest, ACutOffInstallationIsSettledBeforeTheUpdateFolderIsAsked)
{
    // The work folder is named after the digest of the package's bytes, and the marker lies beside
    // it under the same name with .installing added.
    const std::string work = ".tmp/" + md5Hex("gone.zip bytes");
    // The state at the cut: the new jar is unpacked, the old one is in the backup, and the drive
    // itself has no Tidewell.jar.
    writeFile(drive / (work + "/unpack/Tidewell.jar"), "new jar");
    writeFile(drive / (work + "/backup-" + md5Hex("").substr(0, 12) + "/Tidewell.jar"), "old jar");
    InstallationMarker marker;
    marker.package = "gone.zip";
    marker.files["Tidewell.jar"] = md5Hex("new jar");
    marker.write(drive / (work + ".installing"), tw::util::DriveSync(drive.path()));
    updater.updateInfoUnavailable = true;

    // The exception shows that the folder was asked and failed, the jar in place that settling
    // came first. The new jar wins over the backup: the installation is carried forward, not
    // rolled back.
    EXPECT_THROW(updater.checkForUpdates(), Poco::Net::NetException);
    EXPECT_EQ("new jar", readFile(drive / "Tidewell.jar"));
    EXPECT_FALSE(tw::test::exists(drive / (work + ".installing")));
    EXPECT_FALSE(tw::test::exists(drive / work)) << "finished: nothing of it is left";

    updater.run();
    EXPECT_EQ(std::vector<std::string>{"error 4"}, listener.allReports());
}

TEST_F(SoftwareUpdaterTest, ProgressIsPercentOfTheDeclaredSizes)
{
    // The selection supplies the total, 600 + 400 = 1000, so it has to come before the first
    // downloaded bytes.
    EntryList selected;
    std::istringstream text(line("a.zip", "missing", "x", 600) + line("b.zip", "missing", "x", 400));
    updater.selectUpdates(UpdateInfo::read(text)->entries(), selected);
    ASSERT_EQ(2u, selected.size());

    // The arguments are increments, with sums of 1, 999, 1000 and 1500. That is 0.1, 99.9, 100 and
    // 150 percent: fractions are cut off, and bytes beyond the declared total are reported past
    // 100.
    for (int bytes : {1, 998, 1, 500})
        updater.onBytesDownloaded(bytes);

    EXPECT_EQ((std::vector<int>{0, 99, 100, 150}), listener.progressReports());
}

TEST_F(SoftwareUpdaterTest, ThirdsAreTruncated)
{
    EntryList selected;
    std::istringstream text(line("a.zip", "missing", "x", 3));
    updater.selectUpdates(UpdateInfo::read(text)->entries(), selected);
    updater.onBytesDownloaded(1);
    updater.onBytesDownloaded(1);
    // One and two bytes of 3 are 33.3 and 66.7 percent; rounding would make the second 67.
    EXPECT_EQ((std::vector<int>{33, 66}), listener.progressReports());
}

TEST_F(SoftwareUpdaterTest, DeclaredTotalOfZeroReportsDone)
{
    EntryList selected;
    std::istringstream text(line("a.zip", "missing", "x", 0));
    updater.selectUpdates(UpdateInfo::read(text)->entries(), selected);
    // A total of 0 cannot be divided by, so both calls report 100, the one with 0 bytes included.
    updater.onBytesDownloaded(4096);
    updater.onBytesDownloaded(0);
    EXPECT_EQ((std::vector<int>{100, 100}), listener.progressReports());
}

TEST_F(SoftwareUpdaterTest, CancelBeforeTheRunSelectsAndReportsNothing)
{
    updater.updateInfoText = line("a.zip", "missing", "x", 10);
    // A cancel that comes before the run still holds when it starts, and the run then ends without
    // even a finish report.
    updater.cancel();
    updater.run();
    EXPECT_TRUE(updater.requested.empty());
    EXPECT_TRUE(listener.allReports().empty());
}

TEST_F(SoftwareUpdaterTest, RunWithNothingToDoOnlyFinishes)
{
    writeFile(drive / "current.txt", "current");
    updater.updateInfoText = line("a.zip", "current.txt", "current", 10);
    updater.run();
    EXPECT_TRUE(updater.requested.empty());
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.allReports());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces sanitizers through the macros above, Clang through __has_feature. That is asked in
// a nested #if because a preprocessor without it could not parse the call.
#define TW_UNDER_A_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TW_UNDER_A_SANITIZER 1
#endif
#endif

TEST_F(SoftwareUpdaterTest, APackageDeclaringAnImpossibleZip64RecordFailsItsUnpack)
{
#ifdef TW_UNDER_A_SANITIZER
    GTEST_SKIP() << "a sanitizer's allocator ends the process where the tool gets std::bad_alloc";
#else
    // The zip library asks for the record's declared size (some 400 PiB)
    // at once; found by fuzzing.
    const std::string package = std::string("PK\x06\x06", 4) + std::string(52, '\x06');
    // Stored by hand because line() would publish its own content for a.zip. The catalogue's
    // digest matches these 56 bytes, so the download succeeds and the failure comes only at the
    // unpacking.
    updater.packages["a.zip"] = package;
    updater.updateInfoText = "a.zip:" + md5Hex(package) + ":a.txt:" + md5Hex("new") + "::56::false\n";
    writeFile(drive / "a.txt", "old");
    updater.run();
    EXPECT_EQ((std::vector<std::string>{"progress 100", "error 2", "finished"}), listener.allReports());
    EXPECT_EQ("old", tw::test::readFile(drive / "a.txt"));
#endif
}

TEST_F(SoftwareUpdaterTest, FailedDownloadsAreReportedBeforeTheFinish)
{
    updater.updateInfoText = line("a.zip", "a.txt", "x", 10) + line("b.zip", "b.txt", "x", 10);
    // Has to follow the calls of line(), which publish both packages; now neither request can be
    // served.
    updater.packages.clear();
    updater.run();
    // The first failure does not keep the second package from being tried, and each gets its own
    // error before the one finish.
    EXPECT_EQ((std::vector<std::string>{"a.zip", "b.zip"}), updater.requested);
    EXPECT_EQ((std::vector<std::string>{"error 1", "error 1", "finished"}), listener.allReports());
}

namespace {

struct RoomCase
{
    const char* what;
    Poco::UInt64 free;
    std::vector<std::string> requested;
    std::vector<std::string> reports;
};

} // namespace

// Without a file list a package needs twice its size: its download, and at
// least as much again for what it unpacks. The packages are installed
// after the last download, so each download keeps room for the unpacking
// of those before it.
TEST_F(SoftwareUpdaterTest, APackageTheDriveHasNoRoomForIsNotStartedAndThoseThatFitAre)
{
    // Alone, big.zip needs 200 bytes and small.zip 20. With 150 free, big.zip lacks 50 and is
    // passed over. With 210 it fits; after its download 110 are free, but its unpacking needs 100
    // and small.zip 20, so 10 are lacking.
    const std::vector<RoomCase> cases = {
        {"room for both", 1000, {"big.zip", "small.zip"}, {"finished"}},
        {"room for the small one only", 150, {"small.zip"}, {"drive full 50", "error 1", "finished"}},
        {"the big one's unpacking takes the small one's room", 210, {"big.zip"},
         {"drive full 10", "error 1", "finished"}},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.what);
        tw::test::RecordingListener reports;
        // An updater goes on counting what it has downloaded, so reusing one would carry the space
        // taken in one case into the next.
        tw::test::InMemoryUpdater fresh(drive.path());
        fresh.setListener(&reports);
        fresh.setUpdateInfoFile("twupdate.info");
        fresh.freeSpace = c.free;
        // Neither package is a zip, and a zip without entries installs
        // nothing: what counts is which of them is fetched.
        for (const auto& [name, size] : {std::pair<std::string, std::size_t>{"big.zip", 100}, {"small.zip", 10}}) {
            fresh.packages[name] = std::string(size, 'x');
            fresh.updateInfoText += name + ":" + md5Hex(fresh.packages[name]) + ":" + name + ".txt:" + md5Hex("new") +
                                    "::" + std::to_string(size) + "::false\n";
        }

        fresh.run();

        EXPECT_EQ(c.requested, fresh.requested);
        EXPECT_EQ(c.reports, reports.outcome());
        // The cases share the drive, and work folders left by one must not be found by the next.
        tw::util::FileUtils::removeIfExists(tw::util::TidewellDirectory::getTmpDir());
    }
}

namespace {

struct PartCase
{
    const char* what;
    Poco::UInt64 free;
    // Whether the .part-of file with the ETag lies beside the part.
    bool validators;
    // Whether the package is requested at all, for which both the rest and the unpacking must fit.
    bool started;
    bool partKept;
};

} // namespace

// 60 of the package's 100 bytes are kept from an earlier try that the host
// cannot finish now: they stay only while the drive could take the other 40,
// and while the validators tell which file they came from.
TEST_F(SoftwareUpdaterTest, AKeptPartStaysOnlyWhileTheDriveHasRoomForItsRest)
{
    // The rest is 100 - 60 = 40 bytes and the unpacking takes another 100. So 1000 holds the 140
    // needed, 100 holds only the rest, and 30 not even that. Without validators the part is
    // dropped however much room there is.
    const std::vector<PartCase> cases = {
        {"room for the rest and the unpacking", 1000, true, true, true},
        {"room for the rest only: not started, kept", 100, true, false, true},
        {"no room for the rest", 30, true, false, false},
        {"no validators: of no use", 1000, false, true, false},
    };
    updater.updateInfoText = line("a.zip", "a.txt", "new", 100);
    // The work folder as the updater finds it: the process settles it once.
    const std::string work = tw::util::TidewellDirectory::getTmpDir() + "/" + md5Hex("a.zip bytes");
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(work + "/a.zip.part", std::string(60, 'p'));
        if (c.validators)
            writeFile(work + "/a.zip.part-of", "ETag: \"kept\"\n");
        // With nothing to serve, a started download fails, and nothing is added to the updater's
        // count of downloaded bytes, so one updater can do for all cases.
        updater.packages.clear();
        updater.requested.clear();
        updater.freeSpace = c.free;

        updater.run();

        EXPECT_EQ(c.started, !updater.requested.empty());
        EXPECT_EQ(c.partKept, tw::test::exists(work + "/a.zip.part"));
        EXPECT_EQ(c.partKept && c.validators, tw::test::exists(work + "/a.zip.part-of"));
        EXPECT_EQ(c.partKept, tw::test::exists(work)) << "an emptied work folder goes too";
        tw::util::FileUtils::removeIfExists(tw::util::TidewellDirectory::getTmpDir());
    }
}
