#include "BufferedFileOutputStream.h"
#include "Downloader.h"
#include "FileUtils.h"
#include "RecordingListener.h"
#include "SoftwareUpdater.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace tw::updater;
using tw::test::md5Hex;
using tw::test::writeFile;

namespace {

/// An updater whose update folder is a string and a map of packages, so
/// that the engine's own rules can be tried without a network.
class InMemoryUpdater : public SoftwareUpdater
{
public:
    using SoftwareUpdater::SoftwareUpdater;
    using SoftwareUpdater::needsUpdate;
    using SoftwareUpdater::selectUpdates;

    std::string updateInfoText;
    std::optional<std::string> fileListText;
    bool updateInfoUnavailable = false;
    std::map<std::string, std::string> packages;
    std::vector<std::string> requested;

protected:
    std::unique_ptr<UpdateInfo> readUpdateInfo(const std::string&) override
    {
        if (updateInfoUnavailable)
            throw Poco::Net::ConnectionRefusedException("update folder");
        return UpdateInfo::read(updateInfoText, fileListText);
    }

    std::string downloadPackage(const std::string& packageName, const std::string& destinationPath) override
    {
        requested.push_back(packageName);
        const auto package = packages.find(packageName);
        if (package == packages.end())
            return "";
        std::istringstream body(package->second);
        tw::util::BufferedFileOutputStream file(destinationPath);
        tw::util::Downloader(&body, &file, this).run();
        file.close();
        return file.md5();
    }
};

class SoftwareUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(drive / ".lib/tidewell.properties", "log_level=8\n");
        tw::util::FileUtils::initFromProgramPath(drive / "duzivedi");
        updater.setListener(&listener);
        updater.setUpdateInfoFile("twupdate.info");
    }

    /// A catalogue line for an installed file, its wanted content, and a
    /// package published under packageName.
    std::string line(const std::string& packageName, const std::string& fileName, const std::string& wanted,
                     int size, bool flagged = false)
    {
        const std::string package = packageName + " bytes";
        updater.packages[packageName] = package;
        return packageName + ":" + md5Hex(package) + ":" + fileName + ":" + md5Hex(wanted) + "::" +
               std::to_string(size) + "::" + (flagged ? "true" : "false") + "\n";
    }

    /// Publishes a package that installs files (path and content) into
    /// directory, named by the first, with the file list naming them all.
    void publishWithList(const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& directory = "")
    {
        const std::string name = "p" + std::to_string(listed.size()) + ".zip";
        const std::string packageBytes = name + " bytes";
        updater.packages[name] = packageBytes;
        updater.updateInfoText += name + ":" + md5Hex(packageBytes) + ":" + files.front().first + ":" +
                                  md5Hex(files.front().second) + ":" + directory + ":1::false\n";
        ListedFiles listedFiles;
        for (const auto& [path, bytes] : files)
            listedFiles.push_back({path, md5Hex(bytes), bytes.size()});
        listed.push_back({name, md5Hex(packageBytes), std::make_shared<const ListedFiles>(listedFiles)});
        updater.fileListText =
            FileList(md5Hex(updater.updateInfoText), updater.updateInfoText.size(), listed).write();
    }

    /// The Debug lines of the check about installed files, in order.
    std::vector<std::string> fileLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : tw::test::readLines(drive / "tidewell_log.log")) {
            const auto at = line.find("[D] Installed file ");
            if (at != std::string::npos)
                lines.push_back(line.substr(at + 4));
        }
        return lines;
    }

    tw::test::TempDir drive;
    tw::test::RecordingListener listener;
    InMemoryUpdater updater{drive.path()};
    std::vector<FileList::Package> listed;
};

/// Bytes this process has read so far, from any file, on any thread.
long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        long long value = 0;
        io >> value;
        if (key == "rchar:")
            return value;
    }
    return -1;
}

struct CheckCase
{
    const char* what;
    bool firstCurrent;
    bool firstFlagged;
    bool secondCurrent;
    bool secondFlagged;
    int expected;
};

} // namespace

TEST_F(SoftwareUpdaterTest, CheckResults)
{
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
    for (const std::string text : {"", "<html><body>Back soon</body></html>\n"}) {
        updater.updateInfoText = text;
        EXPECT_THROW(updater.checkForUpdates(), Poco::DataFormatException) << text;
    }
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
    publishWithList(files, "app");
    for (const Case& c : cases) {
        tw::util::FileUtils::removeIfExists(drive / "app");
        for (const auto& [path, bytes] : files)
            writeFile(drive / ("app/" + path), bytes);
        c.change();
        EXPECT_EQ(c.expected, updater.checkForUpdates()) << c.what;
    }
}

TEST_F(SoftwareUpdaterTest, SizesTellFirstAndEachFileIsReadOnce)
{
    const std::string big(8 * 1024 * 1024, 'b');
    writeFile(drive / "shared.bin", big);
    writeFile(drive / "other.bin", big);
    // Two packages that install one file, and one needed for a missing file.
    publishWithList({{"shared.bin", big}});
    publishWithList({{"shared.bin", big}});
    publishWithList({{"other.bin", big}, {"missing.bin", "gone"}});

    const long long before = bytesRead();
    EXPECT_EQ(1, updater.checkForUpdates());
    const long long read = bytesRead() - before;

    EXPECT_GE(read, static_cast<long long>(big.size()));
    EXPECT_LT(read, static_cast<long long>(big.size() + big.size() / 2))
        << "shared.bin read twice, or other.bin read although its package is needed anyway";
    EXPECT_EQ(std::vector<std::string>{"Installed file missing.bin is missing"}, fileLines());
}

TEST_F(SoftwareUpdaterTest, FindingsAndLogLinesKeepTheCataloguesOrder)
{
    // Large files first, so that later, smaller ones finish hashing first.
    for (int i = 0; i < 16; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".bin";
        writeFile(drive / name, std::string(static_cast<std::size_t>(16 - i) * 256 * 1024, 'x'));
        updater.updateInfoText += line("p" + std::to_string(i) + ".zip", name, i % 3 == 0 ? "current" : "wanted", 1);
    }

    EXPECT_EQ(1, updater.checkForUpdates());
    EntryList selected;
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

    updater.updateInfoText += line("b.zip", "b.txt", "new b", 1);
    EntryList selected;
    updater.selectUpdates(UpdateInfo::read(updater.updateInfoText, std::nullopt)->entries(), selected);

    EXPECT_EQ(2u, selected.size());
    EXPECT_EQ(3u, fileLines().size()) << "a.txt hashed again, b.txt found missing";
}

TEST_F(SoftwareUpdaterTest, CancelEndsACheckThatIsHashingAHugeFile)
{
    // Far more than can be hashed in the time allowed below: a file with
    // holes, which costs no disk space.
    const std::string huge = drive / "huge.bin";
    writeFile(huge, "");
    ASSERT_EQ(0, ::truncate(huge.c_str(), 64LL * 1024 * 1024 * 1024));
    updater.updateInfoText = line("a.zip", "huge.bin", "anything", 1);

    const long long before = bytesRead();
    auto check = std::async(std::launch::async, [this] {
        try {
            return updater.checkForUpdates();
        } catch (const Poco::Exception&) {
            return -1;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bytesRead() - before < 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(bytesRead() - before, 1024 * 1024) << "the check never started reading";
    updater.cancel();

    EXPECT_EQ(std::future_status::ready, check.wait_for(std::chrono::seconds(20)))
        << "the check went on hashing after the cancel";
}

TEST_F(SoftwareUpdaterTest, UnreachableUpdateFolderFailsTheCheck)
{
    updater.updateInfoUnavailable = true;
    EXPECT_THROW(updater.checkForUpdates(), Poco::Net::NetException);
}

TEST_F(SoftwareUpdaterTest, UnreachableUpdateFolderEndsTheRunWithAnError)
{
    updater.updateInfoUnavailable = true;
    updater.run();
    EXPECT_EQ(std::vector<std::string>{"error 4"}, listener.allReports());
}

TEST_F(SoftwareUpdaterTest, ProgressIsPercentOfTheDeclaredSizes)
{
    EntryList selected;
    std::istringstream text(line("a.zip", "missing", "x", 600) + line("b.zip", "missing", "x", 400));
    updater.selectUpdates(UpdateInfo::read(text)->entries(), selected);
    ASSERT_EQ(2u, selected.size());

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
    EXPECT_EQ((std::vector<int>{33, 66}), listener.progressReports());
}

TEST_F(SoftwareUpdaterTest, DeclaredTotalOfZeroReportsDone)
{
    EntryList selected;
    std::istringstream text(line("a.zip", "missing", "x", 0));
    updater.selectUpdates(UpdateInfo::read(text)->entries(), selected);
    updater.onBytesDownloaded(4096);
    updater.onBytesDownloaded(0);
    EXPECT_EQ((std::vector<int>{100, 100}), listener.progressReports());
}

TEST_F(SoftwareUpdaterTest, CancelBeforeTheRunSelectsAndReportsNothing)
{
    updater.updateInfoText = line("a.zip", "missing", "x", 10);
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
    updater.packages.clear();
    updater.run();
    EXPECT_EQ((std::vector<std::string>{"a.zip", "b.zip"}), updater.requested);
    EXPECT_EQ((std::vector<std::string>{"error 1", "error 1", "finished"}), listener.allReports());
}
