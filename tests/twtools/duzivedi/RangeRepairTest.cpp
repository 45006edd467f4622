// Repairs that fetch only the bytes that are needed: the files a drive
// lacks out of a large package, and the rest of a download cut off.
#include "E2eFixture.h"

#include "CentralDirectory.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/File.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <csignal>
#include <sstream>

#include <sys/stat.h>

using namespace tw::test;

namespace {

const std::string RUNTIME = "Tidewell-runtime.zip";
const std::string RUNTIME_URI = "/00-updates/" + RUNTIME;

unsigned long long fileSize(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<unsigned long long>(status.st_size) : 0;
}

ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class RangeRepairTest : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        writeProperties("log_level=8\n");
        install(release);
    }

    /// Runs the tool to its "repaired" outcome and ends it with OK.
    void repair() { runToOutcome(repairedResult(), "repaired-result"); }

    std::vector<NginxServer::Answer> runtimeAnswers() const
    {
        std::vector<NginxServer::Answer> answers;
        for (const auto& answer : server->answers())
            if (answer.uri == RUNTIME_URI)
                answers.push_back(answer);
        return answers;
    }

    /// The bytes of the package's records of these entries.
    unsigned long long recordBytes(const std::vector<std::string>& names) const
    {
        const std::string package = readFile(updateFolder() + RUNTIME);
        const std::size_t tail = std::min<std::size_t>(tw::zip::CentralDirectory::TAIL_BYTES, package.size());
        const auto where = tw::zip::CentralDirectory::locate(package.substr(package.size() - tail), package.size());
        const auto directory = tw::zip::CentralDirectory::read(package.substr(where.offset, where.size), where);
        unsigned long long bytes = 0;
        for (const std::string& name : names) {
            const auto* entry = directory.find(name);
            bytes += entry ? entry->localEnd - entry->localOffset : 0;
        }
        return bytes;
    }

    /// A byte of the runtime's java changed, its size kept: the check
    /// must read it to find it.
    void damageJava()
    {
        std::string java = readFile(drive("jre/bin/java"));
        java[1000] = static_cast<char>(java[1000] ^ 0x5A);
        writeFile(drive("jre/bin/java"), java);
    }

    std::string keptPart() const { return drive(".tmp/" + md5OfFile(updateFolder() + RUNTIME) + "/" + RUNTIME + ".part"); }

    std::string unpackingRecord() const
    {
        return drive(".tmp/" + md5OfFile(updateFolder() + RUNTIME) + "/" + RUNTIME + ".unpacking");
    }

    /// Whether the record keeps a try cut off, not a package whole.
    bool keepsATry() const
    {
        const std::string record = exists(unpackingRecord()) ? readFile(unpackingRecord()) : "";
        return record.find("\nentry ") != std::string::npos && record.find("\nverified\n") == std::string::npos &&
               record.find("\nend\n") != std::string::npos;
    }

    /// Where the record says the unpacking was taken to.
    unsigned long long recordedOffset() const
    {
        std::istringstream lines(readFile(unpackingRecord()));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("offset ", 0) == 0)
                return std::stoull(line.substr(7));
        }
        return 0;
    }

    const std::vector<LauncherPackage> release = launcherRelease();
};

} // namespace

TEST_F(RangeRepairTest, ADamagedFileOfALargePackageFetchesOnlyItsRecordAndSideEntry)
{
    damageJava();
    const ino_t runtimeJar = inodeOf(drive("jre/lib/rt.jar"));
    publish(release);
    startServer();

    repair();

    expectReleased(release);
    EXPECT_EQ(runtimeJar, inodeOf(drive("jre/lib/rt.jar"))) << "the 4 MiB archive was left in place";
    const auto answers = runtimeAnswers();
    ASSERT_FALSE(answers.empty());
    unsigned long long sent = 0;
    for (const auto& answer : answers) {
        EXPECT_EQ(206, answer.status) << answer.range;
        sent += answer.bytes;
    }
    const unsigned long long needed = recordBytes({"bin/java", "bin/java.MD5"});
    EXPECT_LE(sent, needed * 105 / 100 + 64 * 1024) << "of a package of " << fileSize(updateFolder() + RUNTIME);
}

TEST_F(RangeRepairTest, ByteRangesBehindARedirectComeFromWhereItLeads)
{
    damageJava();
    publish(release);
    const std::string moved = "/downloads/" + RUNTIME;
    writeFile(work / "site" + moved, readFile(updateFolder() + RUNTIME));
    startServer("", [&](NginxServer& nginx) {
        nginx.addDirectives("", "    location = " + RUNTIME_URI + " { return 302 " + moved + "; }\n");
    });

    repair();

    expectReleased(release);
    const auto answers = runtimeAnswers();
    ASSERT_EQ(1u, answers.size()) << "only the first range asks the package's own address";
    EXPECT_EQ(302, answers[0].status);
    int ranges = 0;
    for (const auto& answer : server->answers()) {
        if (answer.uri != moved)
            continue;
        EXPECT_EQ(206, answer.status) << answer.range;
        ++ranges;
    }
    EXPECT_GE(ranges, 2) << "the package's end and the records of the damaged file";
}

TEST_F(RangeRepairTest, ADownloadKilledPartWayIsTakenUpAfterTheEntriesItUnpacked)
{
    // The runtime with 2 MiB of entries after its large archive: the record
    // of its unpacking, written after the archive, then keeps a try for
    // seconds before the package ends.
    std::vector<LauncherPackage> withTail = release;
    for (LauncherPackage& p : withTail) {
        for (int i = 0; p.name == RUNTIME && i < 8; ++i)
            p.files["lib/tail/part" + std::to_string(i) + ".jar"] = randomBytes(256 * 1024, 700 + i);
    }
    Poco::File(drive("jre/lib/rt.jar")).remove();
    publish(withTail);
    startServer("400k");
    const auto size = fileSize(updateFolder() + RUNTIME);

    auto first = startTool();
    // Timed by the clock: a sleep ends early on each signal, and Wine sends many.
    const Poco::Timestamp started;
    bool recorded = false;
    while (!(recorded = keepsATry()) && !started.isElapsed(60 * Poco::Timestamp::resolution()))
        Poco::Thread::sleep(20);
    ::kill(first->pid(), SIGKILL);
    ASSERT_TRUE(recorded) << "the download never got that far";
    first->waitForExit(10);
    const auto kept = recordedOffset();
    ASSERT_GT(kept, size / 2);
    ASSERT_LT(kept, size);
    EXPECT_FALSE(exists(keptPart())) << "no copy of the package is written";
    const auto before = runtimeAnswers().size();
    server->stop();
    startServer();

    repair();

    expectReleased(withTail);
    const auto answers = runtimeAnswers();
    ASSERT_EQ(before + 1, answers.size());
    EXPECT_EQ(206, answers.back().status);
    EXPECT_EQ(size - kept, answers.back().bytes);
    EXPECT_FALSE(exists(unpackingRecord()));
}

TEST_F(RangeRepairTest, AHostThatServesNoRangesStillRepairsWithWholePackages)
{
    damageJava();
    publish(release);
    startServer("", [](NginxServer& nginx) { nginx.addDirectives("", "    max_ranges 0;\n"); });

    repair();

    expectReleased(release);
    const auto answers = runtimeAnswers();
    ASSERT_FALSE(answers.empty());
    for (const auto& answer : answers)
        EXPECT_EQ(200, answer.status);
    EXPECT_EQ(fileSize(updateFolder() + RUNTIME), answers.back().bytes);
}

TEST_F(RangeRepairTest, APackageReplacedOnTheHostBetweenTwoRangeRequestsIsFetchedWhole)
{
    damageJava();
    publish(release);
    // The package's end comes slowly, so that it can be replaced while the
    // first range is on its way: the same bytes uploaded again, as a
    // publisher's mirror does, with a new time.
    startServer("", [](NginxServer& nginx) {
        nginx.addDirectives("  map $http_range $tw_rate { \"~^bytes=-\" 8k; default 0; }\n",
                            "    limit_rate $tw_rate;\n");
    });

    const Picture repaired = repairedResult();

    auto run = startTool();
    // The request for the package's end follows this line at once, and
    // takes eight seconds.
    const std::string fetching = "Downloading 1 files of " + RUNTIME;
    for (int poll = 0; poll < 600 && !logHas(fetching); ++poll)
        Poco::Thread::sleep(100);
    ASSERT_TRUE(logHas(fetching));
    Poco::Thread::sleep(1000);
    Poco::File(updateFolder() + RUNTIME).setLastModified(Poco::Timestamp() + Poco::Timespan(60, 0));
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result"));
    pressKey(w, 100, 500, "Return");
    expectExit(*run, 0);

    expectReleased(release);
    const auto answers = runtimeAnswers();
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(206, answers.front().status) << "the package's end, before it was replaced";
    EXPECT_EQ(200, answers.back().status);
    EXPECT_EQ(fileSize(updateFolder() + RUNTIME), answers.back().bytes);
    EXPECT_TRUE(logHas("Fetching " + RUNTIME + " whole: Byte ranges not served as asked: The file was replaced on the host"))
        << "the second range request found another version of the file";
}
