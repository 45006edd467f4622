#include "BufferedFileOutputStream.h"
#include "Downloader.h"
#include "FileUtils.h"
#include "RecordingListener.h"
#include "SoftwareUpdater.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/FileStream.h>
#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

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
    bool updateInfoUnavailable = false;
    std::map<std::string, std::string> packages;
    std::vector<std::string> requested;

protected:
    std::unique_ptr<UpdateInfo> readUpdateInfo(const std::string&) override
    {
        if (updateInfoUnavailable)
            throw Poco::Net::ConnectionRefusedException("update folder");
        std::istringstream text(updateInfoText);
        return UpdateInfo::read(text);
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

    tw::test::TempDir drive;
    tw::test::RecordingListener listener;
    InMemoryUpdater updater{drive.path()};
};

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
    updater.updateInfoText = "";
    EXPECT_EQ(0, updater.checkForUpdates()) << "no entries";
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
