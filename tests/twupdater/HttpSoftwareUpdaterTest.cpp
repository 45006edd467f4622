#include "CentralDirectory.h"
#include "DriveSync.h"
#include "ClientTls.h"
#include "Ed25519.h"
#include "FileList.h"
#include "FileUtils.h"
#include "FollowedRequest.h"
#include "GetRequest.h"
#include "HttpSoftwareUpdater.h"
#include "LocalHttpServer.h"
#include "LoopbackPorts.h"
#include "NginxServer.h"
#include "ProcessRun.h"
#include "RecordingListener.h"
#include "ResumableDigest.h"
#include "SignedRelease.h"
#include "StreamedUnpack.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TestPki.h"
#include "TidewellDirectory.h"

#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/String.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using namespace tw::updater;
using tw::zip::CentralDirectory;
using tw::test::exists;
using tw::test::randomBytes;
using tw::test::md5Hex;
using tw::test::readFile;
using tw::test::writeFile;
using tw::test::ZipEntry;
using tw::test::ZipWriter;

namespace {

/// Gives the tests the place of an entry's in-progress marker, so that
/// they can lay out a drive as a cut-off run leaves it.
class InspectableUpdater : public HttpSoftwareUpdater
{
public:
    using HttpSoftwareUpdater::HttpSoftwareUpdater;
    using SoftwareUpdater::installationMarkerPath;
};

// One line of the catalogue, with its fields in the order in which they are written. They are
// plain strings, so that a test can copy a valid line and put into one field a value that the
// updater has to refuse.
struct CatalogueLine
{
    std::string packageName;
    std::string packageMd5;
    std::string fileName;
    std::string fileMd5;
    std::string directory;
    std::string size;
    std::string flag = "false";

    // Joins the fields with colons and adds no line end, which the callers append. An empty
    // directory leaves two colons in a row, as in
    // "lib.zip:<md5>:lib/core.jar:<md5>::2048:reserved:false".
    std::string text() const
    {
        return packageName + ":" + packageMd5 + ":" + fileName + ":" + fileMd5 + ":" + directory + ":" + size +
               ":reserved:" + flag;
    }
};

/// Tries again after milliseconds, for half a second: a test's folder that
/// fails on purpose must not hold it for the half minute a user waits.
tw::util::RetryPolicy quickRetries()
{
    tw::util::RetryPolicy policy;
    policy.firstWait = std::chrono::milliseconds(10);
    policy.longestWait = std::chrono::milliseconds(80);
    policy.budget = std::chrono::milliseconds(500);
    return policy;
}

/// A drive with the launcher's folders, an update folder served by nginx
/// over HTTPS with the tests' own authority, and an updater bound to both.
class HttpSoftwareUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(drive + ".lib/tidewell.properties", "log_level=8\n");
        tw::util::TidewellDirectory::initFromProgramPath(drive + "duzivedi");
        tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem());
        Poco::File(updateFolder).createDirectories();
        nginx.start();
    }

    std::unique_ptr<InspectableUpdater> makeUpdater() { return makeUpdater({nginx.origin() + "/00-updates/"}); }

    /// Bound to these folders in this order.
    std::unique_ptr<InspectableUpdater> makeUpdater(const std::vector<std::string>& folders)
    {
        auto updater = std::make_unique<InspectableUpdater>(drive, folders, std::vector<std::string>{});
        updater->setListener(&listener);
        updater->setUpdateInfoFile("twupdate.info");
        updater->setRetryPolicy(quickRetries());
        return updater;
    }

    /// Writes a package into the update folder and returns its catalogue
    /// line: installed into directory, recognised by fileName with the
    /// content wanted.
    CatalogueLine publish(const std::string& packageName, const std::vector<ZipEntry>& entries,
                          const std::string& directory, const std::string& fileName, const std::string& wanted,
                          ZipWriter writer = ZipWriter::Python, bool stored = false)
    {
        tw::test::writeZip(updateFolder + packageName, entries, writer, stored);
        // Digest and size are taken from the finished archive, so they describe the very bytes
        // that nginx will send. The file's digest comes from the wanted content instead and is not
        // compared with the entries.
        const std::string bytes = readFile(updateFolder + packageName);
        return {packageName, md5Hex(bytes), fileName, md5Hex(wanted), directory, std::to_string(bytes.size())};
    }

    // Replaces the catalogue as a whole. It has to run after publish, which supplies the digests
    // in the lines, and before publishFileList, which takes the digest of the catalogue.
    void publishCatalogue(const std::vector<CatalogueLine>& lines)
    {
        std::string text;
        for (const CatalogueLine& line : lines)
            text += line.text() + "\n";
        writeFile(updateFolder + "twupdate.info", text);
    }

    /// The file list for the catalogue published, naming for each line's
    /// package the files given (path and content).
    void publishFileList(const std::vector<CatalogueLine>& lines,
                         const std::vector<std::vector<std::pair<std::string, std::string>>>& files)
    {
        std::vector<FileList::Package> packages;
        // Line i takes the files at index i, and files.at throws if there are fewer sets of files
        // than lines.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ListedFiles listed;
            for (const auto& [path, bytes] : files.at(i))
                listed.push_back({path, md5Hex(bytes), bytes.size()});
            packages.push_back({lines[i].packageName, lines[i].packageMd5, std::make_shared<const ListedFiles>(listed)});
        }
        // The catalogue is read back from the folder, so the list vouches for exactly what is
        // published there. Publishing another catalogue afterwards leaves a list that no longer
        // fits.
        const std::string catalogue = readFile(updateFolder + "twupdate.info");
        writeFile(updateFolder + "twupdate.files", FileList(md5Hex(catalogue), catalogue.size(), packages).write());
    }

    // The folder is named after the package's digest and not its name. Two entries with the same
    // package share it, and a line with a changed digest points to another folder.
    std::string workFolder(const CatalogueLine& line) const { return drive + ".tmp/" + line.packageMd5; }

    int requests(const std::string& name) const { return nginx.countRequests("/00-updates/" + name); }

    /// Log lines at a priority ("W", "D", "T"), from the text on.
    std::vector<std::string> logged(const std::string& priority) const
    {
        std::vector<std::string> messages;
        const std::string tag = "[" + priority + "] ";
        for (const std::string& line : tw::test::readLines(drive + "tidewell_log.log")) {
            // Looks for the tag anywhere in the line and drops what stands before it, so callers
            // compare the message alone.
            const auto at = line.find(tag);
            if (at != std::string::npos)
                messages.push_back(line.substr(at + tag.size()));
        }
        return messages;
    }

    int countLogged(const std::string& priority, const std::string& prefix) const
    {
        const auto lines = logged(priority);
        // rfind with a start position of 0 can match only at the beginning, which makes this a
        // test for the prefix that does not search the rest of the line.
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

    /// Restarts nginx with more of its server block (redirects).
    void restartServerWith(const std::string& directives)
    {
        nginx.stop();
        nginx.addDirectives("", directives);
        nginx.start();
    }

    void expectWorkingFilesHidden() const
    {
        // The count must be exactly one, so this holds after a single run. A checkForUpdates
        // before it adds no such line: AnswerWithoutValidLinesIsAnError calls both and still
        // expects one.
        for (const std::string& path : {drive + "Tidewell_linux.bat", drive + "Glimmerloft_linux.bat",
                                        drive + ".tmp", drive + ".lib"})
            EXPECT_EQ(1, countLogged("T", "Not hiding " + path + ":")) << path;
    }

    // Members are built in this order and destroyed in reverse. The paths, the authority and nginx
    // lie below root, so it has to come first, and nginx is destroyed before its folder goes.
    tw::test::TempDir root;
    // The space in the folder's name puts every path on the drive to that test as well. The slash
    // at the end lets tests append relative names directly.
    const std::string drive = root / "Tidewell Drive/";
    const std::string updateFolder = root / "site/00-updates/";
    tw::test::TestPki pki{root / "pki"};
    // Needs a certificate from pki while it is being built, so it has to stay below it.
    tw::test::NginxServer nginx{root / "nginx", root / "site", pki.issueServerCertificate("host", {"127.0.0.1"})};
    tw::test::RecordingListener listener;
};

/// Answers with status and body, its length announced.
void answerWith(Poco::Net::HTTPServerResponse& response, const std::string& body,
                Poco::Net::HTTPResponse::HTTPStatus status = Poco::Net::HTTPResponse::HTTP_OK)
{
    response.setStatusAndReason(status);
    // Without a length the answer would end only when the connection closes, and a catalogue of
    // that kind is refused unless a file list vouches for it.
    response.setContentLength(static_cast<std::streamsize>(body.size()));
    response.send() << body;
}

} // namespace

TEST_F(HttpSoftwareUpdaterTest, MissingAndDamagedFilesAreRestored)
{
    writeFile(drive + "bin/Tidewell.exe", "damaged");
    writeFile(drive + "bin/launcher.cfg", "old cfg");
    writeFile(drive + "current.txt", "current");
    // The line names Tidewell.exe alone. launcher.cfg is out of date too and is replaced because
    // it comes in the same package.
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}, {"launcher.cfg", "new cfg"}}),
                             "bin", "Tidewell.exe", "new exe");
    // This package has an entry for the folder itself, is written by the other zip writer and is
    // stored without compression, so a second kind of archive is unpacked in the same run.
    const auto lib = publish("lib.zip", tw::test::withSideEntries({{"lib/", ""}, {"lib/core.jar", "core"}}), "",
                             "lib/core.jar", "core", ZipWriter::ZipCommand, true);
    const auto current = publish("current.zip", tw::test::withSideEntries({{"current.txt", "current"}}), "",
                                 "current.txt", "current");
    publishCatalogue({bin, lib, current});
    auto updater = makeUpdater();

    // In these tests 0 means that nothing is to be done, 1 that something is to be repaired, and 2
    // the same for a line whose flag is true.
    EXPECT_EQ(1, updater->checkForUpdates());
    updater->run();

    EXPECT_EQ("new exe", readFile(drive + "bin/Tidewell.exe"));
    EXPECT_EQ("new cfg", readFile(drive + "bin/launcher.cfg"));
    EXPECT_EQ("core", readFile(drive + "lib/core.jar"));
    // The .MD5 side entries serve the check of the unpacked files and are not left on the drive.
    EXPECT_FALSE(exists(drive + "bin/Tidewell.exe.MD5"));
    EXPECT_FALSE(exists(workFolder(bin)));
    EXPECT_FALSE(exists(workFolder(lib)));

    const auto progress = listener.progressReports();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(100, progress.back());
    EXPECT_EQ("finished", listener.allReports().back());
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());

    // Once for the check and once for the run, which fetches the catalogue anew before it relies
    // on what the check found.
    EXPECT_EQ(2, requests("twupdate.info"));
    EXPECT_EQ(1, requests("bin.zip"));
    EXPECT_EQ(1, requests("lib.zip"));
    EXPECT_EQ(0, requests("current.zip"));
}

TEST_F(HttpSoftwareUpdaterTest, AFileThatNoCatalogueLineNamesIsRestoredThroughTheFileList)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Tidewell.exe", "launcher"}, {"jre/bin/java.dll", "runtime"}, {"jre/lib/rt.jar", "classes"}};
    std::vector<ZipEntry> entries;
    for (const auto& [path, bytes] : files) {
        writeFile(drive + path, bytes);
        entries.push_back({path, bytes});
    }
    // The catalogue names only Tidewell.exe, which is whole, so the missing runtime file can be
    // noticed through the file list alone.
    Poco::File(drive + "jre/bin/java.dll").remove();
    const auto launcher = publish("launcher.zip", tw::test::withSideEntries(entries), "", "Tidewell.exe", "launcher");
    publishCatalogue({launcher});
    auto updater = makeUpdater();

    // Without a list only the named file counts, as for an older folder.
    EXPECT_EQ(0, updater->checkForUpdates());
    // The list is asked for even though the folder has none, and the 404 does not make the check
    // fail.
    EXPECT_EQ(1, requests("twupdate.files"));

    publishFileList({launcher}, {files});
    updater = makeUpdater();
    EXPECT_EQ(1, updater->checkForUpdates());
    updater->run();

    for (const auto& [path, bytes] : files)
        EXPECT_EQ(bytes, readFile(drive + path)) << path;
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    EXPECT_EQ(1, countLogged("D", "Installed file jre/bin/java.dll is missing"))
        << "the worker took over what the check found";
    // A new updater examines the drive from the beginning, so 0 shows that the repair itself is
    // complete and not just remembered.
    EXPECT_EQ(0, makeUpdater()->checkForUpdates());
}

TEST_F(HttpSoftwareUpdaterTest, CachedPackageIsReusedAndAWrongOneFetchedAgain)
{
    const auto cached = publish("cached.zip", tw::test::withSideEntries({{"a.txt", "new a"}}), "", "a.txt", "new a");
    const auto damaged = publish("damaged.zip", tw::test::withSideEntries({{"b.txt", "new b"}}), "", "b.txt", "new b");
    publishCatalogue({cached, damaged});
    // The work folder carries the package's digest, so a package put there under its own name is
    // what an earlier run would have left. Its bytes fit the digest and it must not be requested
    // again.
    tw::test::writeFile(workFolder(cached) + "/cached.zip", readFile(updateFolder + "cached.zip"));
    // Same place, but the bytes do not fit the digest, so the file has to be thrown away and
    // fetched.
    tw::test::writeFile(workFolder(damaged) + "/damaged.zip", "half a download");

    makeUpdater()->run();

    EXPECT_EQ("new a", readFile(drive + "a.txt"));
    EXPECT_EQ("new b", readFile(drive + "b.txt"));
    EXPECT_EQ(0, requests("cached.zip"));
    EXPECT_EQ(1, requests("damaged.zip"));
    // The reused package's bytes never arrive, so the bar stops short.
    const int expected = static_cast<int>(std::stof(damaged.size) / (std::stof(cached.size) + std::stof(damaged.size)) * 100);
    // The total counts both packages while only the damaged one is received. With 300 bytes cached
    // and 200 fetched the bar would end at 200 / 500 * 100 = 40; the cast cuts off any fraction.
    EXPECT_EQ(expected, listener.progressReports().back());
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
}

TEST_F(HttpSoftwareUpdaterTest, FailingEntriesAreReportedAndLeaveTheirTargetsAlone)
{
    for (const char* name : {"m.txt", "w.txt", "u.txt", "n.txt", "b.txt", "c.txt"})
        writeFile(drive + name, std::string("old ") + name);
    CatalogueLine missing{"missing.zip", md5Hex("never published"), "m.txt", md5Hex("new"), "", "100"};
    auto wrongMd5 = publish("wrongmd5.zip", tw::test::withSideEntries({{"w.txt", "new"}}), "", "w.txt", "new");
    wrongMd5.packageMd5 = md5Hex("something else");
    auto upperMd5 = publish("uppermd5.zip", tw::test::withSideEntries({{"u.txt", "new"}}), "", "u.txt", "new");
    upperMd5.packageMd5 = Poco::toUpper(upperMd5.packageMd5);
    const auto noSide = publish("noside.zip", {{"n.txt", "new"}}, "", "n.txt", "new");
    const auto badSide =
        publish("badside.zip", {{"b.txt", "new"}, {"b.txt.MD5", md5Hex("other") + "\n"}}, "", "b.txt", "new");
    const auto climbing = publish("climbing.zip", tw::test::withSideEntries({{"../escape.txt", "evil"}, {"c.txt", "new"}}),
                                  "", "c.txt", "new");
    const auto good = publish("good.zip", tw::test::withSideEntries({{"good.txt", "good"}}), "", "good.txt", "good");
    publishCatalogue({missing, wrongMd5, upperMd5, noSide, badSide, climbing, good});

    makeUpdater()->run();

    EXPECT_EQ("good", readFile(drive + "good.txt"));
    for (const char* name : {"m.txt", "w.txt", "u.txt", "n.txt", "b.txt", "c.txt"})
        EXPECT_EQ(std::string("old ") + name, readFile(drive + name)) << name;
    EXPECT_FALSE(exists(root / "escape.txt"));
    EXPECT_FALSE(exists(drive + "escape.txt"));
    EXPECT_EQ((std::vector<std::string>{"error 1", "error 1", "error 1", "error 2", "error 2", "error 2", "finished"}),
              listener.outcome());
    // Unpacked as they came, packages that a check refuses leave nothing,
    // and neither does a wrong download.
    for (const auto& refused : {noSide, badSide, climbing, wrongMd5})
        EXPECT_FALSE(exists(workFolder(refused))) << refused.packageName;
    EXPECT_EQ(1, countLogged("W", "MD5 error when unpacking the update"));
    EXPECT_EQ(2, countLogged("W", "Error when unpacking the update: "));
    EXPECT_EQ(2, countLogged("W", "Error: Incorrect md5 for downloaded file ")) << "two wrong digests";
    EXPECT_EQ(1, countLogged("W", "File not downloaded ")) << "a 404 leaves no file";
}

TEST_F(HttpSoftwareUpdaterTest, EntriesWhosePathsLeaveTheirFoldersAreNeverRequested)
{
    const auto valid = publish("bin.zip", tw::test::withSideEntries({{"x.txt", "new"}}), "bin", "x.txt", "new");
    // The folder exists so that sub/../bin.zip would lead to a real package on the server. The
    // refusal then rests on the path and not on a failed request.
    Poco::File(updateFolder + "sub").createDirectories();
    std::vector<CatalogueLine> lines;
    // Copies the valid line and lets the caller change one field, so that each line added is
    // refused for that field alone.
    auto variant = [&](auto change) {
        CatalogueLine line = valid;
        change(line);
        lines.push_back(line);
    };
    variant([](CatalogueLine& l) { l.directory = "../outside"; });
    variant([](CatalogueLine& l) { l.directory = "/outside"; });
    // Backslashes count as separators here. Read as one odd folder name, the path would look
    // harmless on this platform.
    variant([](CatalogueLine& l) { l.directory = "bin\\..\\..\\outside"; });
    variant([](CatalogueLine& l) { l.directory = "bin/.../outside"; });
    variant([](CatalogueLine& l) { l.fileName = "../x.txt"; });
    variant([](CatalogueLine& l) { l.fileName = "/x.txt"; });
    variant([](CatalogueLine& l) { l.packageName = "sub/../bin.zip"; });
    variant([](CatalogueLine& l) { l.packageName = "/00-updates/bin.zip"; });
    variant([](CatalogueLine& l) { l.packageName = "sub/"; });
    // The digest names the work folder below .tmp, so it has to be checked like a path. A digest
    // of ".." would make the drive itself the work folder, and an empty one .tmp as a whole.
    variant([](CatalogueLine& l) { l.packageMd5 = "../../../outside"; });
    variant([](CatalogueLine& l) { l.packageMd5 = ".."; });
    variant([](CatalogueLine& l) { l.packageMd5 = ""; });
    publishCatalogue(lines);
    auto updater = makeUpdater();

    // A drive that the update folder would change cannot be called repaired.
    EXPECT_EQ(1, updater->checkForUpdates());
    updater->run();

    // The check and the run each ask for the catalogue and the list, and no package is requested,
    // not even for a moment before the refusal.
    EXPECT_EQ((std::vector<std::string>{"/00-updates/twupdate.info", "/00-updates/twupdate.files",
                                        "/00-updates/twupdate.info", "/00-updates/twupdate.files"}),
              nginx.requestedUris());
    // One error 6 for each of the twelve lines, then finished. Comparing all reports and not just
    // the outcome also shows that no progress was reported.
    std::vector<std::string> reports(lines.size(), "error 6");
    reports.push_back("finished");
    EXPECT_EQ(reports, listener.allReports());
    // These are the places where the changed lines would have put their files: beside the drive,
    // in its root or in the folder of the valid line.
    EXPECT_FALSE(exists(root / "outside"));
    EXPECT_FALSE(exists(drive + "outside"));
    EXPECT_FALSE(exists(drive + "bin"));
    EXPECT_FALSE(exists(drive + "x.txt"));
    // The worker takes the check's findings over for the same update info.
    EXPECT_EQ(static_cast<int>(lines.size()), countLogged("W", "Refusing update entry "));
}

TEST_F(HttpSoftwareUpdaterTest, FailedMovePutsEveryReplacedFileBack)
{
    std::vector<ZipEntry> files;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "lib/f" + std::to_string(i) + ".jar";
        writeFile(drive + name, "old " + name);
        files.push_back({name, "new " + name});
        // A folder stands where the package puts a file, in the middle.
        if (i == 6)
            files.push_back({"lib/blocked.cfg", "new cfg"});
    }
    writeFile(drive + "lib/blocked.cfg/inside", "inside");
    const auto package = publish("lib.zip", tw::test::withSideEntries(files), "", "lib/f0.jar", "new lib/f0.jar");
    publishCatalogue({package});

    makeUpdater()->run();

    for (int i = 0; i < 12; ++i) {
        const std::string name = "lib/f" + std::to_string(i) + ".jar";
        EXPECT_EQ("old " + name, readFile(drive + name));
    }
    EXPECT_EQ("inside", readFile(drive + "lib/blocked.cfg/inside"));
    // The new files that had reached their places went back to wait with
    // the others: the next run installs them without fetching them again.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "lib/f" + std::to_string(i) + ".jar";
        EXPECT_EQ("new " + name, readFile(workFolder(package) + "/unpack/" + name));
    }
    EXPECT_EQ((std::vector<std::string>{"error 3", "finished"}), listener.outcome());
    EXPECT_EQ(1, countLogged("D", "Restoring backup "));
    EXPECT_EQ(1, makeUpdater()->checkForUpdates()) << "the next run tries again";
    Poco::File(drive + "lib/blocked.cfg").remove(true);
    makeUpdater()->run();
    EXPECT_EQ("new lib/f11.jar", readFile(drive + "lib/f11.jar"));
    EXPECT_EQ(1, requests("lib.zip")) << "what was verified is not fetched again";
}

TEST_F(HttpSoftwareUpdaterTest, ToolReplacesItsOwnFile)
{
    writeFile(drive + "duzivedi", "old tool");
    // A copy from an earlier update already lies where the replaced tool will be kept. It must
    // give way to the newer one and not make the update fail.
    writeFile(drive + ".tmp/duzivedi", "older tool");
    const auto tool = publish("tool.zip", tw::test::withSideEntries({{"duzivedi", "new tool"}}), ".", "duzivedi", "new tool");
    publishCatalogue({tool});

    makeUpdater()->run();

    EXPECT_EQ("new tool", readFile(drive + "duzivedi"));
    // SetUp named this path as the running program. The file that was running is kept in .tmp and
    // the new one takes its place.
    EXPECT_EQ("old tool", readFile(drive + ".tmp/duzivedi"));
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
}

TEST_F(HttpSoftwareUpdaterTest, CancelDuringASlowDownloadStopsWithinAChunk)
{
    nginx.stop();
    nginx.setLimitRate("64k");
    nginx.start();
    writeFile(drive + "big.bin", "old big");
    const std::string bigContent = randomBytes(4 * 1024 * 1024, 7);
    const auto big = publish("big.zip", tw::test::withSideEntries({{"big.bin", bigContent}}), "", "big.bin",
                             bigContent, ZipWriter::Python, true);
    const auto small = publish("small.zip", tw::test::withSideEntries({{"small.txt", "small"}}), "", "small.txt", "small");
    publishCatalogue({big, small});
    auto updater = makeUpdater();
    Poco::Event firstChunk;
    listener.onProgress = [&firstChunk](int) { firstChunk.set(); };

    Poco::Thread worker;
    worker.start(*updater);
    ASSERT_TRUE(firstChunk.tryWait(60000));
    updater->cancel();
    const std::size_t reportsAtCancel = listener.progressReports().size();
    worker.join();

    EXPECT_LE(listener.progressReports().size(), reportsAtCancel + 1);
    EXPECT_TRUE(listener.outcome().empty()) << "neither an error nor a finish after a cancel";
    EXPECT_EQ("old big", readFile(drive + "big.bin"));
    EXPECT_FALSE(exists(drive + "small.txt"));
    EXPECT_EQ(0, requests("small.zip"));
    // Unpacked as it came, the package's one entry was cut off half-way:
    // nothing of it stays, and no copy of the package was ever written.
    for (const char* left : {"/big.zip", "/big.zip.part", "/unpack/big.bin", "/big.zip.unpacking"})
        EXPECT_FALSE(exists(workFolder(big) + left)) << left;
    expectWorkingFilesHidden();
}

TEST_F(HttpSoftwareUpdaterTest, CancelCutsADownloadWhoseServerStalls)
{
    // The server sends the first part of the package, then nothing more
    // while keeping the connection open, as a host that hangs does.
    const std::string content = randomBytes(1024 * 1024, 7);
    const auto package = publish("big.zip", tw::test::withSideEntries({{"big.bin", content}}), "", "big.bin", content);
    const std::string packageBytes = readFile(updateFolder + "big.zip");
    Poco::Event released;
    // The handler runs on a thread of the server and holds the test's locals by reference, so the
    // package, its bytes and the event are declared before the server and outlive it.
    tw::test::LocalHttpServer stalling(
        [&](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
            if (request.getURI() == "/00-updates/twupdate.info")
                return answerWith(response, package.text() + "\n");
            if (request.getURI() == "/00-updates/twupdate.files")
                return answerWith(response, "", Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            // The full length is announced although only 4096 bytes follow, so the client has
            // every reason to go on waiting.
            response.setContentLength64(static_cast<Poco::Int64>(packageBytes.size()));
            // One chunk of the client's: it then waits for the next.
            response.send().write(packageBytes.data(), 4096).flush();
            // Keeps the connection open until the test sets the event. The two minutes only bound
            // the wait if it is never set.
            released.tryWait(120000);
        },
        pki.issueServerCertificate("stalling", {"127.0.0.1"}));
    auto updater = std::make_unique<InspectableUpdater>(drive, stalling.origin() + "/00-updates/");
    updater->setListener(&listener);
    updater->setUpdateInfoFile("twupdate.info");
    Poco::Event firstChunk;
    listener.onProgress = [&firstChunk](int) { firstChunk.set(); };

    Poco::Thread worker;
    worker.start(*updater);
    ASSERT_TRUE(firstChunk.tryWait(60000));
    // Lets the worker go back into its read, where nothing more comes.
    Poco::Thread::sleep(300);
    updater->cancel();
    // Far less than the session's 60 s time-out that the read would wait.
    const bool ended = worker.tryJoin(20000);
    // Set before the join below. If the cancel had no effect, the handler now returns, the
    // connection ends and the worker leaves its read, so the test fails with a message instead of
    // hanging.
    released.set();
    if (!ended)
        worker.join();

    EXPECT_TRUE(ended) << "the worker stayed in its read after the cancel";
    EXPECT_TRUE(listener.outcome().empty()) << "neither an error nor a finish after a cancel";
    EXPECT_FALSE(exists(drive + "big.bin"));
}

TEST_F(HttpSoftwareUpdaterTest, AFolderThatFailsForAMomentIsTriedAgainAndTheRepairEnds)
{
    writeFile(drive + "big.bin", "old");
    const std::string content = randomBytes(512 * 1024, 7);
    const auto package = publish("big.zip", tw::test::withSideEntries({{"big.bin", content}}), "", "big.bin", content);
    const std::string packageBytes = readFile(updateFolder + "big.zip");
    const std::string catalogue = package.text() + "\n";
    // The server may call its handler from several threads, so the counts are changed under a
    // lock.
    std::mutex mutex;
    std::map<std::string, int> requests;
    tw::test::LocalHttpServer flaky(
        [&](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
            int answered = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Counts this request and copies the number out, so that the lock is already
                // released while the answer is sent. A path seen for the first time starts at 0
                // and gives 1.
                answered = ++requests[request.getURI()];
            }
            if (request.getURI() == "/00-updates/twupdate.info") {
                if (answered == 1) {
                    // Gone before any answer, as a dropped Wi-Fi leaves it.
                    Poco::Net::StreamSocket connection = tw::test::LocalHttpServer::takeConnection(request);
                    tw::test::LocalHttpServer::cut(connection);
                    return;
                }
                if (answered == 2) {
                    response.set("Retry-After", "1");
                    return answerWith(response, "", Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
                }
                return answerWith(response, catalogue);
            }
            if (request.getURI() == "/00-updates/twupdate.files")
                return answerWith(response, "", Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            response.setContentLength64(static_cast<Poco::Int64>(packageBytes.size()));
            std::ostream& out = response.send();
            // The whole length was announced above and half of the bytes are sent, so the client
            // can tell that the package is incomplete. The second request gets all of it.
            if (answered == 1) {
                out.write(packageBytes.data(), static_cast<std::streamsize>(packageBytes.size() / 2)).flush();
                // The server closes a connection whose handler fails.
                throw Poco::IOException("connection closed half-way on purpose");
            }
            out.write(packageBytes.data(), static_cast<std::streamsize>(packageBytes.size()));
        },
        pki.issueServerCertificate("flaky", {"127.0.0.1"}));
    InspectableUpdater updater(drive, flaky.origin() + "/00-updates/");
    updater.setListener(&listener);
    updater.setUpdateInfoFile("twupdate.info");
    tw::util::RetryPolicy policy = quickRetries();
    // Room for the second that the 503 asks for.
    policy.budget = std::chrono::seconds(5);
    updater.setRetryPolicy(policy);

    updater.run();

    // Compares within EXPECT_TRUE, since EXPECT_EQ would print half a megabyte of random bytes on
    // failure.
    EXPECT_TRUE(content == readFile(drive + "big.bin"));
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    // Three requests: the first loses its connection, the second gets the 503 and the third the
    // catalogue.
    EXPECT_EQ(3, requests["/00-updates/twupdate.info"]);
    // Two requests for the package make one more wait, so three are reported below: two before
    // further tries for the catalogue and one before the second try for the package.
    EXPECT_EQ(2, requests["/00-updates/big.zip"]);
    // The 503's Retry-After outweighs the policy's own first waits.
    EXPECT_EQ((std::vector<int>{1, 1, 1}), listener.retryReports());
    // The half that came first is taken back: the bar never passes 100 %.
    const std::vector<int> progress = listener.progressReports();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(100, progress.back());
    EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 100);
    // adjacent_find with greater looks for the first place where a report is lower than the one
    // before it, such as 50 followed by 0. Reaching the end would mean that the bar never went
    // back.
    EXPECT_NE(progress.end(), std::adjacent_find(progress.begin(), progress.end(), std::greater<int>()))
        << "the failed try's bytes were never taken back";
}

TEST_F(HttpSoftwareUpdaterTest, AHostThatSendsMoreThanTheCatalogueSaysNeverFillsTheDrive)
{
    const std::string content = randomBytes(1024 * 1024, 7);
    const auto package = publish("big.zip", tw::test::withSideEntries({{"big.bin", content}}), "", "big.bin", content);
    const std::string packageBytes = readFile(updateFolder + "big.zip");
    const std::size_t kept = packageBytes.size() * 6 / 10;
    const std::size_t flood = 64 * 1024 * 1024;
    const std::string catalogue = package.text() + "\n";
    const std::string etag = "\"5f000000-1\"";

    enum class Answer
    {
        /// Announces the package and its flood, sends the flood, then cuts.
        LongerAnnouncedThenCut,
        /// Announces no length and sends the package, its flood, and closes.
        NoLengthFlooding,
        /// Continues kept bytes to the end of a file longer than the package.
        RestOfALongerFile,
    };
    struct Case
    {
        const char* what;
        Answer answer;
        bool keepsBytes;
    };
    const std::vector<Case> cases = {
        {"a length longer than the package", Answer::LongerAnnouncedThenCut, false},
        {"a body without length that goes on", Answer::NoLengthFlooding, false},
        {"kept bytes continued into a longer file", Answer::RestOfALongerFile, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(drive + "big.bin", "old");
        std::mutex mutex;
        std::size_t sent = 0;
        tw::test::LocalHttpServer flooding(
            [&](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                if (request.getURI() == "/00-updates/twupdate.info")
                    return answerWith(response, catalogue);
                if (request.getURI() == "/00-updates/twupdate.files")
                    return answerWith(response, "", Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
                const std::size_t total = packageBytes.size() + flood;
                std::size_t from = 0;
                response.set("ETag", etag);
                if (c.answer == Answer::RestOfALongerFile && request.has("Range")) {
                    from = kept;
                    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
                    response.set("Content-Range",
                                 "bytes " + std::to_string(from) + "-" + std::to_string(total - 1) + "/" +
                                     std::to_string(total));
                }
                if (c.answer == Answer::NoLengthFlooding)
                    response.setKeepAlive(false);
                else
                    response.setContentLength64(static_cast<Poco::Int64>(total - from));
                std::ostream& out = response.send();
                const std::string filler(64 * 1024, 'f');
                try {
                    out.write(packageBytes.data() + from, static_cast<std::streamsize>(packageBytes.size() - from));
                    for (std::size_t i = 0; i < flood / filler.size() && out.good(); ++i) {
                        out.write(filler.data(), static_cast<std::streamsize>(filler.size())).flush();
                        std::lock_guard<std::mutex> lock(mutex);
                        sent += filler.size();
                    }
                } catch (const Poco::Exception&) {
                    // The client hung up.
                }
                if (c.answer == Answer::LongerAnnouncedThenCut)
                    throw Poco::IOException("connection cut after the flood on purpose");
            },
            pki.issueServerCertificate("flooding", {"127.0.0.1"}));
        const std::string part = workFolder(package) + "/big.zip.part";
        if (c.keepsBytes) {
            writeFile(part, packageBytes.substr(0, kept));
            writeFile(part + "-of", "ETag: " + etag + "\nLast-Modified: \n");
        }
        tw::test::RecordingListener reports;
        InspectableUpdater updater(drive, flooding.origin() + "/00-updates/");
        updater.setListener(&reports);
        updater.setUpdateInfoFile("twupdate.info");
        updater.setRetryPolicy(quickRetries());

        updater.run();

        EXPECT_EQ("old", readFile(drive + "big.bin"));
        EXPECT_EQ((std::vector<std::string>{"error 1", "finished"}), reports.outcome());
        EXPECT_FALSE(exists(workFolder(package) + "/big.zip"));
        EXPECT_FALSE(exists(part)) << "bytes the catalogue does not declare are kept";
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_LT(sent, flood / 2) << "the tool read on past the package's end";
    }
}

TEST_F(HttpSoftwareUpdaterTest, UpdateInfoThatCannotBeFetchedIsAnError)
{
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
    };
    // An authority of its own, which did not issue nginx's certificate. Trusting it makes the
    // client refuse a server that is otherwise in order.
    tw::test::TestPki stranger(root / "stranger", "Somebody Else");
    const std::vector<Case> cases = {
        {"not published", [] {}},
        {"untrusted certificate", [&] { tw::util::ClientTls::overrideTrustedAuthorities(stranger.authorityPem()); }},
        {"folder unreachable", [this] { nginx.stop(); }},
    };
    // The changes add up, as nothing is put back between the cases. The foreign authority is still
    // in force when nginx is stopped, so the unreachable folder has to stay last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        tw::test::RecordingListener reports;
        auto updater = makeUpdater();
        updater->setListener(&reports);
        // The check passes the failure on as an exception, while the run catches it and reports
        // error 4 to the listener.
        EXPECT_THROW(updater->checkForUpdates(), Poco::Exception);
        updater->run();
        EXPECT_EQ(std::vector<std::string>{"error 4"}, reports.allReports());
    }
    // Two for each of the three cases, one from the check and one from the run. The working files
    // are mentioned by the run alone, hence 3 below.
    EXPECT_EQ(6, countLogged("D", "Exception reading update info: "));
    EXPECT_EQ(3, countLogged("T", "Not hiding " + drive + ".lib:"));
}

TEST_F(HttpSoftwareUpdaterTest, AnswerWithoutValidLinesIsAnError)
{
    // nginx serves the page with status 200 and its right length, so the transfer is flawless and
    // only the content shows that it is no catalogue.
    writeFile(updateFolder + "twupdate.info", "<html>not a catalogue</html>\n");
    auto updater = makeUpdater();
    EXPECT_THROW(updater->checkForUpdates(), Poco::DataFormatException);
    updater->run();
    EXPECT_EQ(std::vector<std::string>{"error 4"}, listener.allReports());
    expectWorkingFilesHidden();
}

TEST_F(HttpSoftwareUpdaterTest, OnlyAWholeCatalogueIsTaken)
{
    writeFile(drive + "a.txt", "old a");
    writeFile(drive + "b.txt", "old b");
    const auto a = publish("a.zip", tw::test::withSideEntries({{"a.txt", "new a"}}), "", "a.txt", "new a");
    const auto b = publish("b.zip", tw::test::withSideEntries({{"b.txt", "new b"}}), "", "b.txt", "new b");
    publishCatalogue({a, b});
    publishFileList({a, b}, {{{"a.txt", "new a"}}, {{"b.txt", "new b"}}});
    const std::string catalogue = readFile(updateFolder + "twupdate.info");
    const std::string list = readFile(updateFolder + "twupdate.files");
    const std::string firstLine = a.text() + "\n";
    // Builds one chunk of a chunked body: its size in hexadecimal, a line break, the bytes and
    // another line break. For 26 bytes the size line reads 1a. The closing chunk of size 0 is left
    // to the caller, so a case can leave it out.
    auto chunk = [](const std::string& bytes) {
        std::ostringstream size;
        size << std::hex << bytes.size();
        return size.str() + "\r\n" + bytes + "\r\n";
    };
    // Gives the headers after the status line together with a body whose stated length is true.
    // Cases about a cut body write their own Content-Length.
    auto withLength = [](const std::string& bytes, const std::string& type = "application/octet-stream") {
        return "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
    };
    const std::string notFound = "HTTP/1.1 404 Not Found\r\n" + withLength("<h1>404</h1>", "text/html");
    // S3 answers 403 for a missing object when listing is not allowed.
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\n" + withLength("<Error>AccessDenied</Error>", "application/xml");
    const std::string gone = "HTTP/1.1 410 Gone\r\n" + withLength("<h1>410</h1>", "text/html");
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Both answers are raw bytes from the status line on, which allows answers that a regular
    // server would not send.
    struct Case
    {
        const char* what;
        std::string catalogueAnswer;
        std::string listAnswer;
        bool taken;
    };
    // A catalogue is taken if its end is certain: by a length, by the closing chunk or by a list
    // that fits it. A list answered with 404, 403 or 410 counts as absent, so then the transfer
    // alone has to prove the end. A 401, a 500, a cut list or a page in its place refuses even a
    // catalogue that arrived whole.
    const std::vector<Case> cases = {
        {"with a length, no list", ok + withLength(catalogue), notFound, true},
        {"in chunks ended by the last one, no list", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunk(catalogue) + "0\r\n\r\n",
         notFound, true},
        {"until the close, vouched for by its list", ok + "\r\n" + catalogue, ok + withLength(list), true},
        {"with a length, its list answered 403", ok + withLength(catalogue), forbidden, true},
        {"with a length, its list answered 410", ok + withLength(catalogue), gone, true},
        {"until the close, its list answered 403", ok + "\r\n" + catalogue, forbidden, false},
        {"its list answered 401", ok + withLength(catalogue),
         "HTTP/1.1 401 Unauthorized\r\n" + withLength("<h1>401</h1>", "text/html"), false},
        {"in chunks cut after its first line", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunk(firstLine), notFound,
         false},
        {"until the close, no list", ok + "\r\n" + catalogue, notFound, false},
        {"until the close, cut after its first line, with a list", ok + "\r\n" + firstLine, ok + withLength(list),
         false},
        {"a maintenance page", ok + withLength("<html><body>Back soon</body></html>\n", "text/html"), notFound, false},
        {"its list answered 500", ok + withLength(catalogue),
         "HTTP/1.1 500 Internal Server Error\r\n" + withLength("<h1>500</h1>", "text/html"), false},
        {"its list cut off", ok + withLength(catalogue), ok + "Content-Length: " + std::to_string(list.size()) +
                                                             "\r\n\r\n" + list.substr(0, list.size() / 2),
         false},
        {"its list a maintenance page", ok + withLength(catalogue), ok + withLength("<html>Back soon</html>\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the server, whose handler keeps a reference to it.
        const std::map<std::string, std::string> answers = {{"/00-updates/twupdate.info", c.catalogueAnswer},
                                                            {"/00-updates/twupdate.files", c.listAnswer}};
        tw::test::LocalHttpServer server(
            [&answers](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
                // Takes the socket away from Poco's server, which would otherwise write its own
                // status line and headers around the answer.
                Poco::Net::StreamSocket connection = tw::test::LocalHttpServer::takeConnection(request);
                const std::string& bytes = answers.at(request.getURI());
                connection.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
                // Where an answer states no length, this close is the only sign of its end,
                // whether the body is whole or cut.
                connection.close();
            },
            pki.issueServerCertificate("server", {"127.0.0.1"}));
        tw::test::RecordingListener reports;
        InspectableUpdater updater(drive, server.origin() + "/00-updates/");
        updater.setListener(&reports);
        updater.setUpdateInfoFile("twupdate.info");
        updater.setRetryPolicy(quickRetries());
        if (c.taken) {
            // Only the check is called, so an accepted catalogue changes nothing on the drive.
            // Both files are therefore still old for the next case and for the comparison after
            // the loop.
            EXPECT_EQ(1, updater.checkForUpdates());
        } else {
            EXPECT_THROW(updater.checkForUpdates(), Poco::Exception);
            updater.run();
            EXPECT_EQ(std::vector<std::string>{"error 4"}, reports.allReports());
        }
    }
    EXPECT_EQ("old a", readFile(drive + "a.txt"));
    EXPECT_EQ("old b", readFile(drive + "b.txt"));
}

TEST_F(HttpSoftwareUpdaterTest, CancelCutsACheckWhoseServerStallsInTheCatalogue)
{
    Poco::Event released;
    tw::test::LocalHttpServer stalling(
        [&released](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
            // Promises 100000 bytes and sends six. Any path is answered like this, so the check
            // already hangs on the first file it asks for.
            response.setContentLength(100000);
            response.send().write("a.zip:", 6).flush();
            released.tryWait(120000);
        },
        pki.issueServerCertificate("stalling", {"127.0.0.1"}));
    InspectableUpdater updater(drive, stalling.origin() + "/00-updates/");
    updater.setUpdateInfoFile("twupdate.info");

    // The check runs on its own thread so that this one can cancel it. An exception thrown there
    // is kept in the future until get is called.
    auto check = std::async(std::launch::async, [&updater] { return updater.checkForUpdates(); });
    // Lets the check reach its read, where nothing more comes.
    Poco::Thread::sleep(500);
    updater.cancel();
    const bool ended = check.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Has to come before the test ends. The future of std::async waits for its thread when it is
    // destroyed, so a check stuck in its read would otherwise block until the handler's own time
    // runs out.
    released.set();

    EXPECT_TRUE(ended) << "the check stayed in its read after the cancel";
    // A cancelled check throws. Returning 0 would claim that the drive is in order although it was
    // never examined.
    EXPECT_THROW(check.get(), Poco::Exception);
}

TEST_F(HttpSoftwareUpdaterTest, CatalogueLineRules)
{
    // missing.txt is not on the drive, so a line that is read properly gives 1 or 2 by its flag
    // and never 0.
    const std::string head = "p.zip:" + md5Hex("p") + ":missing.txt:" + md5Hex("x") + ":dir:";
    // Texts without a line the tool reads are no answer at all.
    const int NO_ANSWER = -1;
    // Only a lower-case true, with blanks around it dropped, makes the result 2; True and TRUE
    // give 1. An empty flag is accepted, one of blanks or a lone carriage return is not, and
    // neither is a ninth field. Commas inside the size are allowed. 2147483648 is one more than
    // the largest signed 32-bit number and is refused.
    const std::vector<std::pair<std::string, int>> cases = {
        {head + "1024:r:false\n", 1},
        {head + "1024:r:false\r\n", 1},
        {head + "1,048,576:r:false\n", 1},
        {head + "1024:r:true\n", 2},
        {head + "1024:r: true \r\n", 2},
        {head + "1024:r:True\n", 1},
        {head + "1024:r:TRUE\n", 1},
        {head + "1024:r:   \n", NO_ANSWER},
        {head + "1024:r:\r\n", NO_ANSWER},
        {head + "1024:r:\n", 1},
        {head + "1024::true\n", 2},
        {"\xEF\xBB\xBF" + head + "1024:r:true\n", 2},
        {head + "1024:r:true:\n", NO_ANSWER},
        {head + "2147483648:r:true\n", NO_ANSWER},
        {head + "12.5:r:true\n", NO_ANSWER},
        {head + "12abc:r:true\n", NO_ANSWER},
        {"\r\n\n", NO_ANSWER},
        {"", NO_ANSWER},
    };
    // One updater serves all the texts. Each check fetches the catalogue again, so no result is
    // carried over to the next text.
    auto updater = makeUpdater();
    for (const auto& [text, expected] : cases) {
        writeFile(updateFolder + "twupdate.info", text);
        if (expected == NO_ANSWER)
            EXPECT_THROW(updater->checkForUpdates(), Poco::DataFormatException) << text;
        else
            EXPECT_EQ(expected, updater->checkForUpdates()) << text;
    }
    // Eight of the texts are refused but only three leave this warning, so the others are turned
    // down without it.
    EXPECT_EQ(3, countLogged("W", "Exception parsing UpdateEntry: "));
}

TEST_F(HttpSoftwareUpdaterTest, MacBundlesLoseTheirOldLaunchersOnTheDriveOnly)
{
    // Each begins with .app, so an application's name put in front gives the full path, such as
    // Tidewell.app/Contents/MacOS/JavaAppLauncher.
    const std::vector<std::string> leftovers = {
        ".app/Contents/Resources/Java/twbootstrap.jar", ".app/Contents/Resources/Java/bootstrap.jar",
        ".app/Contents/MacOS/JavaAppLauncher", ".app/Contents/MacOS/JavaApplicationStub"};
    // Holds the same leftovers outside the drive. They must survive the run.
    tw::test::TempDir elsewhere;
    for (const std::string app : {"Tidewell", "Glimmerloft", "Other"}) {
        for (const std::string& leftover : leftovers) {
            writeFile(drive + app + leftover, "old launcher");
            writeFile(elsewhere / (app + leftover), "not ours");
        }
    }
    std::vector<CatalogueLine> lines;
    for (const std::string app : {"Tidewell", "Glimmerloft", "Other"}) {
        const std::string plist = app + ".app/Contents/Info.plist";
        lines.push_back(publish(app + ".app.zip", tw::test::withSideEntries({{plist, "new plist"}}), "", plist, "new plist"));
    }
    publishCatalogue(lines);
    // With the working directory set there, a removal that used a relative path would hit those
    // copies and be noticed.
    ASSERT_EQ(0, chdir(elsewhere.path().c_str()));

    makeUpdater()->run();

    for (const std::string app : {"Tidewell", "Glimmerloft"}) {
        EXPECT_EQ("new plist", readFile(drive + app + ".app/Contents/Info.plist"));
        for (const std::string& leftover : leftovers) {
            EXPECT_FALSE(exists(drive + app + leftover)) << app << leftover;
            EXPECT_TRUE(exists(elsewhere / (app + leftover))) << app << leftover;
        }
    }
    // This bundle is updated in the same way as the two others, but its old launchers stay. The
    // clean-up goes by the bundle's name and not by what a package contains.
    for (const std::string& leftover : leftovers)
        EXPECT_TRUE(exists(drive + "Other" + leftover)) << leftover;
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
}

TEST_F(HttpSoftwareUpdaterTest, InstallationCutOffHalfWayIsRedoneByTheNextRun)
{
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}, {"launcher.cfg", "new cfg"}}),
                             "bin", "Tidewell.exe", "new exe");
    publishCatalogue({bin});
    // As a run leaves the drive when it ends between two files of the move.
    writeFile(drive + "bin/Tidewell.exe", "new exe");
    // The recognised file above is new already, so by its digest alone the entry would pass as
    // whole while this file is still old. Only the marker shows that the installation never ended.
    writeFile(drive + "bin/launcher.cfg", "old cfg");
    writeFile(workFolder(bin) + "/bin.zip", readFile(updateFolder + "bin.zip"));
    writeFile(workFolder(bin) + "/unpack/launcher.cfg", "new cfg");
    // The backup and the unpacked file left by the earlier run must neither stop the new one nor
    // end up on the drive.
    writeFile(workFolder(bin) + "/backup/bin/Tidewell.exe", "old exe");
    auto updater = makeUpdater();
    // The marker's place depends on the entry, so the entry is read from the same text that the
    // catalogue holds.
    writeFile(updater->installationMarkerPath(UpdateEntry(bin.text())), "");

    EXPECT_EQ(1, updater->checkForUpdates());
    updater->run();

    EXPECT_EQ("new exe", readFile(drive + "bin/Tidewell.exe"));
    EXPECT_EQ("new cfg", readFile(drive + "bin/launcher.cfg"));
    // The package in the work folder still fits its digest, so redoing the installation needs no
    // download.
    EXPECT_EQ(0, requests("bin.zip"));
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    EXPECT_EQ(0, makeUpdater()->checkForUpdates());
}

TEST_F(HttpSoftwareUpdaterTest, OnePackageForTwoFoldersIsDownloadedOnceAndInstalledIntoBoth)
{
    auto english = publish("help.zip", tw::test::withSideEntries({{"index.html", "help"}, {"style.css", "css"}}),
                           "help/en", "index.html", "help");
    // Only the folder differs, so both lines have the same digest and share one work folder. It
    // may be removed only after the second installation.
    CatalogueLine portuguese = english;
    portuguese.directory = "help/pt_BR";
    writeFile(drive + "help/pt_BR/index.html", "old help");
    publishCatalogue({english, portuguese});

    makeUpdater()->run();

    for (const std::string folder : {"help/en/", "help/pt_BR/"}) {
        EXPECT_EQ("help", readFile(drive + folder + "index.html")) << folder;
        EXPECT_EQ("css", readFile(drive + folder + "style.css")) << folder;
    }
    EXPECT_EQ(1, requests("help.zip"));
    EXPECT_EQ(100, listener.progressReports().back()) << "the package counts once";
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    EXPECT_FALSE(exists(workFolder(english)));
    EXPECT_FALSE(exists(workFolder(english) + ".installing"));
}

TEST_F(HttpSoftwareUpdaterTest, TheToolInsideAnotherPackageWaitsForTheRestAndStaysExecutable)
{
    writeFile(drive + "duzivedi", "old tool");
    Poco::File(drive + "duzivedi").setExecutable(true);
    writeFile(drive + "Tidewell.jar", "old jar");
    // The line names Tidewell.jar. Nothing in the catalogue says that this package also replaces
    // the running tool, so that has to be noticed while it is installed.
    const auto launcher = publish("launcher.zip",
                                  tw::test::withSideEntries({{"Tidewell.jar", "new jar"}, {"duzivedi", "new tool"}}),
                                  "", "Tidewell.jar", "new jar");
    publishCatalogue({launcher});

    makeUpdater()->run();

    EXPECT_EQ("new tool", readFile(drive + "duzivedi"));
    // The old tool was made executable above and the new file must be so as well, or the program
    // could not be started after the update.
    EXPECT_TRUE(Poco::File(drive + "duzivedi").canExecute());
    EXPECT_EQ("old tool", readFile(drive + ".tmp/duzivedi"));
    EXPECT_EQ("new jar", readFile(drive + "Tidewell.jar"));
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
}

// ---- A signed update folder -------------------------------------------------------------

namespace {

/// How an attacker who can write the update folder, but has no key, might
/// change it; and how the publisher might sign it.
struct SignedFolderCase
{
    const char* what;
    // May be empty for a case that leaves the signed folder as it is; the loop tests it before
    // calling it.
    std::function<void()> change;
    /// Which key signs: 0 the first the tool takes, 1 the second, 2 one it does not know.
    int signer = 0;
    // The drive is set to release 4 before each case, so 5 is newer and accepted while 3 is older
    // and refused.
    Poco::UInt64 release = 5;
    bool repaired = false;
    /// The last report of the run.
    std::string report;
};

void flipLastByte(const std::string& path)
{
    std::string bytes = readFile(path);
    // Flips the lowest bit and keeps the length, so a size cannot give the change away. A final
    // newline, 10, becomes 11. The file must not be empty, since back needs at least one byte.
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    writeFile(path, bytes);
}

} // namespace

TEST_F(HttpSoftwareUpdaterTest, OnlyWhatTheSignatureVouchesForReachesTheDrive)
{
    // Three pairs are made, but the updater is given the public halves of the first two only.
    const std::vector<std::string> keys = {tw::util::Ed25519::generatePrivateKeyPem(),
                                           tw::util::Ed25519::generatePrivateKeyPem(),
                                           tw::util::Ed25519::generatePrivateKeyPem()};
    // Makes package, catalogue and list agree with one another, so every MD5 fits. Only the
    // signature, which is left as it was, can still tell.
    auto changePackageAndItsDigests = [this] {
        const auto evil = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "evil exe"}}), "bin",
                                  "Tidewell.exe", "evil exe");
        publishCatalogue({evil});
        publishFileList({evil}, {{{"Tidewell.exe", "evil exe"}}});
    };
    const std::vector<SignedFolderCase> cases = {
        {"signed by the first key", nullptr, 0, 5, true, "finished"},
        {"signed by the second key", nullptr, 1, 5, true, "finished"},
        {"signed by another key", nullptr, 2, 5, false, "error 4"},
        {"unsigned", [this] { Poco::File(updateFolder + "twupdate.sig").remove(); }, 0, 5, false, "error 4"},
        {"a byte of the catalogue changed", [this] { flipLastByte(updateFolder + "twupdate.info"); }, 0, 5, false,
         "error 4"},
        {"a byte of the file list changed", [this] { flipLastByte(updateFolder + "twupdate.files"); }, 0, 5, false,
         "error 4"},
        {"a package changed, with its MD5s to match", changePackageAndItsDigests, 0, 5, false, "error 4"},
        {"an older release than the drive has seen", nullptr, 0, 3, false, "error 4"},
    };
    writeFile(drive + "bin/Tidewell.exe", "old exe");
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}}), "bin", "Tidewell.exe",
                             "new exe");
    publishCatalogue({bin});
    publishFileList({bin}, {{{"Tidewell.exe", "new exe"}}});
    // Signs the files as they lie in the folder at this moment. It has to be called after they are
    // put back and before a case changes them, or the change would be signed too.
    auto sign = [&](int signer, Poco::UInt64 release) {
        SignedRelease statement;
        statement.release = release;
        statement.signedAt = "2026-12-18T06:00:00Z";
        // The pointer says where a file's digest goes: to a field of its own for the catalogue and
        // the list, or, if null, into the map of packages under its name.
        for (const auto& [name, field] : std::vector<std::pair<std::string, SignedFile*>>{
                 {"twupdate.info", &statement.catalogue}, {"twupdate.files", &statement.fileList}, {"bin.zip", nullptr}}) {
            const std::string bytes = readFile(updateFolder + name);
            SignedFile signedFile{tw::test::sha256Hex(bytes), static_cast<Poco::Int64>(bytes.size())};
            if (field)
                *field = signedFile;
            else
                statement.packages[name] = signedFile;
        }
        writeFile(updateFolder + "twupdate.sig", statement.signedWith(keys.at(signer)));
    };
    // Kept because cases overwrite these files; the loop writes them back before each case, so
    // that none starts from the changes of another.
    const std::string published = readFile(updateFolder + "twupdate.info");
    const std::string list = readFile(updateFolder + "twupdate.files");
    const std::string package = readFile(updateFolder + "bin.zip");
    for (const SignedFolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(drive + "bin/Tidewell.exe", "old exe");
        writeFile(drive + ".lib/twupdate.release", "4\n");
        writeFile(updateFolder + "twupdate.info", published);
        writeFile(updateFolder + "twupdate.files", list);
        writeFile(updateFolder + "bin.zip", package);
        sign(c.signer, c.release);
        if (c.change)
            c.change();
        tw::test::RecordingListener reports;
        HttpSoftwareUpdater updater(drive, nginx.origin() + "/00-updates/",
                                    {tw::util::Ed25519::publicKeyOf(keys[0]), tw::util::Ed25519::publicKeyOf(keys[1])});
        updater.setListener(&reports);
        updater.setUpdateInfoFile("twupdate.info");

        updater.run();

        EXPECT_EQ(c.repaired ? "new exe" : "old exe", readFile(drive + "bin/Tidewell.exe"));
        EXPECT_EQ(c.report, reports.allReports().back());
        // The number on the drive moves to 5 only with an accepted release. A refused one leaves
        // it at 4, so it cannot affect what is accepted later.
        EXPECT_EQ(c.repaired ? "5\n" : "4\n", readFile(drive + ".lib/twupdate.release"));
    }
}

TEST_F(HttpSoftwareUpdaterTest, APackageChangedWithItsDigestsIsNeverUnpacked)
{
    // A package other than the one signed, behind a catalogue and a file
    // list that the signature vouches for (as after a signing by mistake):
    // the package's own signed digest still keeps it off the drive.
    const std::string key = tw::util::Ed25519::generatePrivateKeyPem();
    writeFile(drive + "bin/Tidewell.exe", "old exe");
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}}), "bin", "Tidewell.exe",
                             "new exe");
    publishCatalogue({bin});
    publishFileList({bin}, {{{"Tidewell.exe", "new exe"}}});
    SignedRelease statement;
    statement.release = 1;
    statement.signedAt = "2026-12-18T06:00:00Z";
    auto signedOf = [this](const std::string& name) {
        const std::string bytes = readFile(updateFolder + name);
        return SignedFile{tw::test::sha256Hex(bytes), static_cast<Poco::Int64>(bytes.size())};
    };
    statement.packages["bin.zip"] = signedOf("bin.zip");
    const auto evil = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "evil exe"}}), "bin",
                              "Tidewell.exe", "evil exe");
    publishCatalogue({evil});
    publishFileList({evil}, {{{"Tidewell.exe", "evil exe"}}});
    // The catalogue and the list as the attacker left them are not what was
    // signed either; sign them so that only the package is the attacker's.
    statement.catalogue = signedOf("twupdate.info");
    statement.fileList = signedOf("twupdate.files");
    writeFile(updateFolder + "twupdate.sig", statement.signedWith(key));
    HttpSoftwareUpdater updater(drive, nginx.origin() + "/00-updates/", {tw::util::Ed25519::publicKeyOf(key)});
    updater.setListener(&listener);
    updater.setUpdateInfoFile("twupdate.info");

    updater.run();

    EXPECT_EQ("old exe", readFile(drive + "bin/Tidewell.exe"));
    EXPECT_EQ((std::vector<std::string>{"error 1", "finished"}), listener.outcome());
    // The attacker's package is longer than signed: not a byte past the
    // signed size is taken, and what came is never checked as a package.
    EXPECT_EQ(1, countLogged("D", "Exception in downloadPackage: Bad data format: The host sends more of bin.zip"));
}

// ---- The ways to the update folder ---------------------------------------------------------

TEST_F(HttpSoftwareUpdaterTest, AFolderBehindRedirectsIsRepairedFromWhereTheyLead)
{
    // The same folder by another name, "localhost", with a certificate for
    // that name alone.
    tw::test::NginxServer other{root / "nginx-other", root / "site", pki.issueServerCertificate("other", {"localhost"})};
    other.start();
    restartServerWith("    location /moved/ { rewrite ^/moved/(.*)$ /$1 permanent; }\n"
                      "    location /away/ { rewrite ^/away/(.*)$ https://localhost:" +
                      std::to_string(other.port()) + "/$1 redirect; }\n");
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}}), "bin",
                             "Tidewell.exe", "new exe");
    publishCatalogue({bin});
    publishFileList({bin}, {{{"Tidewell.exe", "new exe"}}});
    struct Case
    {
        const char* what;
        std::string folder;
        const tw::test::NginxServer& serving;
    };
    const std::vector<Case> cases = {
        {"within the host", nginx.origin() + "/moved/00-updates/", nginx},
        {"to another host", nginx.origin() + "/away/00-updates/", other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(drive + "bin/Tidewell.exe", "damaged");
        tw::test::RecordingListener reports;
        auto updater = makeUpdater({c.folder});
        updater->setListener(&reports);

        updater->run();

        EXPECT_EQ("new exe", readFile(drive + "bin/Tidewell.exe"));
        EXPECT_EQ(std::vector<std::string>{"finished"}, reports.outcome());
    }
    EXPECT_EQ(1, other.countRequests("/00-updates/bin.zip"));
    EXPECT_EQ(2, nginx.countRequests("/00-updates/bin.zip") + other.countRequests("/00-updates/bin.zip"));
    // The catalogue, the file list and the package of each run.
    EXPECT_EQ(6, countLogged("D", "Redirected (HTTP "));
}

TEST_F(HttpSoftwareUpdaterTest, ARedirectThatIsNotFollowedIsAnErrorAtOnce)
{
    std::atomic<int> plainRequests{0};
    tw::test::LocalHttpServer plain([&](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
        ++plainRequests;
        answerWith(response, "");
    });
    restartServerWith("    location /plain/ { return 302 http://127.0.0.1:" + std::to_string(plain.port()) +
                      "$request_uri; }\n"
                      "    location /loop/ { rewrite ^/loop/(.*)$ /loop/$1 redirect; }\n");
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}}), "bin",
                             "Tidewell.exe", "new exe");
    publishCatalogue({bin});
    for (const std::string& folder : {"/plain/00-updates/", "/loop/00-updates/"}) {
        SCOPED_TRACE(folder);
        tw::test::RecordingListener reports;
        auto updater = makeUpdater({nginx.origin() + folder});
        updater->setListener(&reports);

        EXPECT_THROW(updater->checkForUpdates(), tw::util::RedirectRefusedException);

        EXPECT_EQ(1, nginx.countRequests(folder + "twupdate.info")) << "not tried again";
        EXPECT_TRUE(reports.retryReports().empty());
    }
    EXPECT_EQ(0, plainRequests.load()) << "nothing is ever asked over plain HTTP";
}

TEST_F(HttpSoftwareUpdaterTest, MirrorsAreTriedInTurnWhileAFolderGivesNoCatalogue)
{
    tw::test::TestPki stranger(root / "stranger", "Somebody Else");
    tw::test::NginxServer untrusted{root / "nginx-untrusted", root / "site",
                                    stranger.issueServerCertificate("untrusted", {"127.0.0.1"})};
    untrusted.start();
    // A catalogue whose answer ends before its announced length.
    tw::test::LocalHttpServer cutting(
        [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
            Poco::Net::StreamSocket connection = tw::test::LocalHttpServer::takeConnection(request);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nbin.zip:";
            connection.sendBytes(head.data(), static_cast<int>(head.size()));
            tw::test::LocalHttpServer::cut(connection);
        },
        pki.issueServerCertificate("cutting", {"127.0.0.1"}));
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}}), "bin",
                             "Tidewell.exe", "new exe");
    publishCatalogue({bin});
    publishFileList({bin}, {{{"Tidewell.exe", "new exe"}}});
    const std::string working = nginx.origin() + "/00-updates/";
    struct Case
    {
        const char* what;
        std::string first;
        bool retried;
    };
    const std::vector<Case> cases = {
        {"unreachable", "https://127.0.0.1:" + std::to_string(tw::test::LoopbackPorts::freePort()) + "/00-updates/",
         true},
        {"TLS failure", untrusted.origin() + "/00-updates/", false},
        {"an answer other than 200", nginx.origin() + "/elsewhere/00-updates/", false},
        {"a cut-off catalogue", cutting.origin() + "/00-updates/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(drive + "bin/Tidewell.exe", "damaged");
        tw::test::RecordingListener reports;
        auto updater = makeUpdater({c.first, working});
        updater->setListener(&reports);

        updater->run();

        EXPECT_EQ("new exe", readFile(drive + "bin/Tidewell.exe"));
        EXPECT_EQ(std::vector<std::string>{"finished"}, reports.outcome());
        EXPECT_EQ(c.retried, !reports.retryReports().empty()) << "the dialog tells of the tries of any folder";
    }
    EXPECT_EQ(4, countLogged("I", "The update folder " + working + " serves this run"));
    EXPECT_EQ(0, untrusted.countRequests("/00-updates/twupdate.info"));
}

TEST_F(HttpSoftwareUpdaterTest, TheFolderThatServedTheCheckServesTheRepair)
{
    writeFile(drive + "bin/Tidewell.exe", "damaged");
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}}), "bin",
                             "Tidewell.exe", "new exe");
    publishCatalogue({bin});
    const std::string down = "https://127.0.0.1:" + std::to_string(tw::test::LoopbackPorts::freePort()) + "/00-updates/";
    auto updater = makeUpdater({down, nginx.origin() + "/00-updates/"});

    EXPECT_EQ(1, updater->checkForUpdates());
    updater->run();

    EXPECT_EQ("new exe", readFile(drive + "bin/Tidewell.exe"));
    EXPECT_EQ(2, requests("twupdate.info"));
    EXPECT_EQ(1, countLogged("W", "Try 1 of " + down + "twupdate.info failed")) << "a folder that is down costs its tries once";
}

TEST_F(HttpSoftwareUpdaterTest, APackageTheServingFolderLacksIsAnErrorOfThatPackage)
{
    writeFile(drive + "bin/Tidewell.exe", "damaged");
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}}), "bin",
                             "Tidewell.exe", "new exe");
    publishCatalogue({bin});
    // A mirror with all of it, after a first folder whose package is gone.
    for (const std::string name : {"bin.zip", "twupdate.info"})
        writeFile(root / "mirror/00-updates/" + name, readFile(updateFolder + name));
    Poco::File(updateFolder + "bin.zip").remove();
    tw::test::NginxServer mirror{root / "nginx-mirror", root / "mirror",
                                 pki.issueServerCertificate("mirror", {"127.0.0.1"})};
    mirror.start();

    makeUpdater({nginx.origin() + "/00-updates/", mirror.origin() + "/00-updates/"})->run();

    EXPECT_EQ("damaged", readFile(drive + "bin/Tidewell.exe"));
    EXPECT_EQ((std::vector<std::string>{"error 1", "finished"}), listener.outcome());
    EXPECT_EQ(1, countLogged("W", "File not downloaded "));
    EXPECT_TRUE(mirror.requestedUris().empty()) << "the packages come from the folder whose catalogue was taken";
}

TEST_F(HttpSoftwareUpdaterTest, ASignedMirrorOfAnOlderReleaseIsRefusedAndTheNextOneServes)
{
    const std::string key = tw::util::Ed25519::generatePrivateKeyPem();
    writeFile(drive + "bin/Tidewell.exe", "old exe");
    writeFile(drive + ".lib/twupdate.release", "4\n");
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}}), "bin",
                             "Tidewell.exe", "new exe");
    publishCatalogue({bin});
    publishFileList({bin}, {{{"Tidewell.exe", "new exe"}}});
    auto signFolder = [&](const std::string& folder, Poco::UInt64 release) {
        SignedRelease statement;
        statement.release = release;
        statement.signedAt = "2026-12-18T06:00:00Z";
        auto signedOf = [&](const std::string& name) {
            const std::string bytes = readFile(folder + name);
            return SignedFile{tw::test::sha256Hex(bytes), static_cast<Poco::Int64>(bytes.size())};
        };
        statement.catalogue = signedOf("twupdate.info");
        statement.fileList = signedOf("twupdate.files");
        statement.packages["bin.zip"] = signedOf("bin.zip");
        writeFile(folder + "twupdate.sig", statement.signedWith(key));
    };
    // A mirror that lags behind: release 3, older than the drive has seen.
    const std::string stale = root / "site/stale/00-updates/";
    for (const std::string name : {"bin.zip", "twupdate.info", "twupdate.files"})
        writeFile(stale + name, readFile(updateFolder + name));
    signFolder(stale, 3);
    signFolder(updateFolder, 5);
    HttpSoftwareUpdater updater(drive, {nginx.origin() + "/stale/00-updates/", nginx.origin() + "/00-updates/"},
                                {tw::util::Ed25519::publicKeyOf(key)});
    updater.setListener(&listener);
    updater.setUpdateInfoFile("twupdate.info");
    updater.setRetryPolicy(quickRetries());

    updater.run();

    EXPECT_EQ("new exe", readFile(drive + "bin/Tidewell.exe"));
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    EXPECT_EQ("5\n", readFile(drive + ".lib/twupdate.release"));
    EXPECT_EQ(1, countLogged("I", "The update folder " + nginx.origin() + "/00-updates/ serves this run"));
    EXPECT_EQ(0, nginx.countRequests("/stale/00-updates/bin.zip"));
}

// ---- Only the bytes that are needed -------------------------------------------------------

namespace {

/// A package large enough for its files to be fetched apart: two large
/// archives and a small page, the tool's launcher among them.
const std::vector<std::pair<std::string, std::string>>& largePackageFiles()
{
    // Built once and shared by the tests. The random bytes come from fixed seeds, so the contents
    // and sizes are the same in every run.
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"Tidewell.jar", randomBytes(700 * 1024, 1)},
        {"runtime/rt.jar", randomBytes(700 * 1024, 2)},
        {"help/index.html", std::string(3000, 'h')},
        {"Tidewell.exe", randomBytes(100 * 1024, 3)},
    };
    return files;
}

std::vector<ZipEntry> entriesOf(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<ZipEntry> entries;
    for (const auto& [path, bytes] : files)
        entries.push_back({path, bytes});
    return tw::test::withSideEntries(entries);
}

// A file that is replaced by a new one normally gets another inode number, while one left in place
// keeps its own. Gives 0 if the file cannot be examined.
ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

} // namespace

class PartialRepairTest : public HttpSoftwareUpdaterTest
{
protected:
    /// The large package, published with its file list, and installed on
    /// the drive with its page damaged and its launcher gone.
    CatalogueLine publishLargePackage()
    {
        const auto& files = largePackageFiles();
        for (const auto& [path, bytes] : files)
            writeFile(drive + path, bytes);
        // As long as the right page, 3000 bytes, so the damage shows in the digest and not in the
        // size.
        writeFile(drive + "help/index.html", std::string(3000, 'x'));
        Poco::File(drive + "Tidewell.exe").remove();
        // The line names Tidewell.jar, which is whole on the drive. Only the file list can show
        // that the page and the launcher need repair.
        const auto line = publish("launcher.zip", entriesOf(files), "", "Tidewell.jar", files[0].second);
        publishCatalogue({line});
        publishFileList({line}, {files});
        return line;
    }

    void expectReleased() const
    {
        for (const auto& [path, bytes] : largePackageFiles())
            EXPECT_EQ(bytes, readFile(drive + path)) << path;
    }

    // Picks out the answers for one package in the order in which nginx reports them, which the
    // tests use to tell a first try from a second.
    std::vector<tw::test::NginxServer::Answer> packageAnswers(const std::string& name) const
    {
        std::vector<tw::test::NginxServer::Answer> answers;
        for (const auto& answer : nginx.answers()) {
            if (answer.uri == "/00-updates/" + name)
                answers.push_back(answer);
        }
        return answers;
    }

    std::vector<int> statuses(const std::string& name) const
    {
        std::vector<int> found;
        for (const auto& answer : packageAnswers(name))
            found.push_back(answer.status);
        return found;
    }

    /// What nginx says of the package now, as a download would take it.
    Validators validatorsOf(const std::string& name) const
    {
        // Sends a real GET and reads only the headers. nginx counts this request as well, so tests
        // that compare answers have to note the number of them afterwards.
        auto session = tw::util::sendGetRequest(Poco::URI(nginx.origin() + "/00-updates/" + name));
        Poco::Net::HTTPResponse response;
        session->receiveResponse(response);
        return Validators::of(response);
    }
};

TEST_F(PartialRepairTest, OnlyTheFilesLackingAreFetchedAndTheOthersAreLeftInPlace)
{
    const auto line = publishLargePackage();
    // Noted before the run, since only a comparison over time shows that the file was not written
    // again with the same content.
    const ino_t untouched = inodeOf(drive + "runtime/rt.jar");

    makeUpdater()->run();

    expectReleased();
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    EXPECT_EQ(untouched, inodeOf(drive + "runtime/rt.jar")) << "a file that was whole is never replaced";
    EXPECT_FALSE(exists(workFolder(line)));
    const auto answers = packageAnswers("launcher.zip");
    ASSERT_FALSE(answers.empty());
    // The launcher and the page make 102400 + 3000 = 105400 bytes. The limit of 110 KiB is 112640,
    // which leaves 7240 for side entries and records. One of the large archives, at 700 KiB, would
    // go far beyond it.
    unsigned long long sent = 0;
    for (const auto& answer : answers) {
        EXPECT_EQ(206, answer.status);
        EXPECT_FALSE(answer.range.empty());
        sent += answer.bytes;
    }
    // The launcher (100 KiB) and the page with their side entries and
    // records, and the end of the package with its directory.
    EXPECT_LT(sent, 110 * 1024 + CentralDirectory::TAIL_BYTES);
    // The bar counts what this repair needs and not the size of the package, so it fills up
    // although most of the archive is never sent.
    EXPECT_EQ(100, listener.progressReports().back());
}

TEST_F(PartialRepairTest, AHostThatServesNoRangesGivesThePackageWhole)
{
    nginx.stop();
    // With this directive nginx ignores range requests and answers with the whole file and status
    // 200.
    nginx.addDirectives("", "    max_ranges 0;\n");
    nginx.start();
    const auto line = publishLargePackage();

    makeUpdater()->run();

    expectReleased();
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    const auto answers = packageAnswers("launcher.zip");
    ASSERT_FALSE(answers.empty());
    // Only the last answer is examined, so the updater may have asked for a part first. What
    // counts is that the package then arrived whole.
    EXPECT_EQ(200, answers.back().status);
    EXPECT_EQ(std::stoull(line.size), answers.back().bytes);
}

TEST_F(PartialRepairTest, AnExcerptWhoseFilesAreNotTheListedOnesNeverReachesTheDrive)
{
    publishLargePackage();
    // The host's package now holds another page of the same size, with its
    // own side entry; the catalogue and the list are still the release's.
    auto evil = largePackageFiles();
    evil[2].second = std::string(3000, 'e');
    tw::test::writeZip(updateFolder + "launcher.zip", entriesOf(evil));

    makeUpdater()->run();

    EXPECT_EQ(std::string(3000, 'x'), readFile(drive + "help/index.html"));
    EXPECT_FALSE(exists(drive + "Tidewell.exe"));
    // Refused as it comes, the excerpt is followed by the package whole,
    // which has not the catalogue's MD5.
    EXPECT_EQ((std::vector<std::string>{"error 1", "finished"}), listener.outcome());
    EXPECT_EQ(1, countLogged("W", "Error when unpacking the update: help/index.html is not as the file list says"));
    EXPECT_EQ(200, statuses("launcher.zip").back()) << "the package was not fetched whole";
}

TEST_F(PartialRepairTest, ASignedExcerptIsHeldToTheSha256sOfItsList)
{
    // No one can make an MD5 twin of a file for a test; a list that gives
    // the page another SHA-256 than the page served, beside its own MD5,
    // stands for a twin slipped into a signed release. A whole package is
    // signed as a whole, and held to the list all the same.
    struct Case
    {
        const char* what;
        /// The signature vouches for twupdate.files2, else for the older list alone.
        bool listWithSha256;
        /// The page's SHA-256 in twupdate.files2 is another than its own.
        bool pageTwin;
        /// The host answers 404 for twupdate.files2.
        bool listWithheld;
        /// The drive lacks both archives too, so the package comes whole.
        bool whole;
        std::vector<std::string> outcome;
    };
    const std::vector<Case> cases = {
        {"an older list, signed", false, false, false, false, {"finished"}},
        {"a list with SHA-256s, signed", true, false, false, false, {"finished"}},
        {"a list with SHA-256s that another page has", true, true, false, false, {"error 2", "finished"}},
        {"a signed list with SHA-256s that the host withholds", true, false, true, false, {"error 4"}},
        {"a whole package, signed, with SHA-256s", true, false, false, true, {"finished"}},
        {"a whole package whose page has another SHA-256 in the list", true, true, false, true,
         {"error 2", "finished"}},
    };
    const std::string key = tw::util::Ed25519::generatePrivateKeyPem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tw::util::FileUtils::removeIfExists(drive + ".tmp");
        const auto line = publishLargePackage();
        if (c.whole) {
            Poco::File(drive + "Tidewell.jar").remove();
            Poco::File(drive + "runtime/rt.jar").remove();
        }
        std::vector<FileList::Package> packages;
        ListedFiles listed;
        for (const auto& [path, bytes] : largePackageFiles()) {
            const bool twin = c.pageTwin && path == "help/index.html";
            listed.push_back({path, md5Hex(bytes), bytes.size(), tw::test::sha256Hex(twin ? bytes + "twin" : bytes)});
        }
        const std::string catalogue = readFile(updateFolder + "twupdate.info");
        const FileList list(md5Hex(catalogue), catalogue.size(),
                            {{line.packageName, line.packageMd5, std::make_shared<const ListedFiles>(listed)}},
                            FileList::Format::Md5AndSha256);
        writeFile(updateFolder + "twupdate.files2", list.write());
        SignedRelease statement;
        statement.release = 1;
        statement.signedAt = "2026-12-18T06:00:00Z";
        auto signedOf = [this](const std::string& name) {
            const std::string bytes = readFile(updateFolder + name);
            return SignedFile{tw::test::sha256Hex(bytes), static_cast<Poco::Int64>(bytes.size())};
        };
        statement.catalogue = signedOf("twupdate.info");
        statement.fileList = signedOf("twupdate.files");
        statement.packages[line.packageName] = signedOf(line.packageName);
        if (c.listWithSha256)
            statement.packages["twupdate.files2"] = signedOf("twupdate.files2");
        writeFile(updateFolder + "twupdate.sig", statement.signedWith(key));
        if (c.listWithheld)
            Poco::File(updateFolder + "twupdate.files2").remove();
        const auto before = packageAnswers(line.packageName).size();
        const int refusedBefore = countLogged("W", "Error when unpacking the update: help/index.html has another SHA-256");
        tw::test::RecordingListener reports;
        HttpSoftwareUpdater updater(drive, nginx.origin() + "/00-updates/", {tw::util::Ed25519::publicKeyOf(key)});
        updater.setListener(&reports);
        updater.setUpdateInfoFile("twupdate.info");
        updater.setRetryPolicy(quickRetries());

        updater.run();

        EXPECT_EQ(c.outcome, reports.outcome());
        if (c.outcome == std::vector<std::string>{"finished"}) {
            expectReleased();
        } else {
            EXPECT_EQ(std::string(3000, 'x'), readFile(drive + "help/index.html")) << "nothing of it is installed";
            EXPECT_FALSE(exists(drive + "Tidewell.exe"));
        }
        // An excerpt refused as it comes is followed by the package whole.
        const auto answers = packageAnswers(line.packageName);
        const bool refetched = c.pageTwin && !c.whole;
        for (auto i = before; i < answers.size(); ++i)
            EXPECT_EQ(c.whole || (refetched && i + 1 == answers.size()) ? 200 : 206, answers[i].status);
        if (c.listWithheld)
            EXPECT_EQ(before, answers.size()) << "nothing of a folder whose signed list is withheld is fetched";
        EXPECT_EQ(refetched ? 2 : c.pageTwin ? 1 : 0,
                  countLogged("W", "Error when unpacking the update: help/index.html has another SHA-256") - refusedBefore);
    }
}

TEST_F(PartialRepairTest, AnExcerptWhoseSideEntrySwallowsTheNextRecordsNeverEndsRepaired)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"runtime.bin", randomBytes(1200 * 1024, 5)}, {"b.txt", std::string(2000, 'b')}, {"c.txt", std::string(3000, 'c')}};
    writeFile(drive + "runtime.bin", files[0].second);
    // b.txt's side entry ends in blanks past the part of it read for its
    // digest, as a side entry may.
    auto entries = entriesOf(files);
    for (ZipEntry& entry : entries) {
        if (entry.name == "b.txt.MD5")
            entry.content += std::string(5000, ' ');
    }
    const auto line = publish("launcher.zip", entries, "", "b.txt", files[1].second, ZipWriter::Python, true);
    publishCatalogue({line});
    publishFileList({line}, {files});
    // The host's b.txt.MD5 record claims c.txt and its side entry as its
    // data, after the MD5 text and its blanks.
    writeFile(updateFolder + "launcher.zip",
              tw::test::swallowingTheRest(readFile(updateFolder + "launcher.zip"), "b.txt.MD5"));

    makeUpdater()->run();

    EXPECT_EQ((std::vector<std::string>{"error 1", "finished"}), listener.outcome())
        << "repaired with a file never installed";
    EXPECT_FALSE(exists(drive + "b.txt"));
    EXPECT_FALSE(exists(drive + "c.txt"));
    EXPECT_FALSE(exists(workFolder(line) + "/unpack"));
}

TEST_F(PartialRepairTest, AnExcerptWhoseDataIsNotTheListedFileIsFetchedWholeInTheSameRun)
{
    // A cache on the way that mangles what it serves in ranges: every
    // record's header still agrees with the directory, but one byte of the
    // page's data is another.
    const auto line = publishLargePackage();
    std::string mangled = readFile(updateFolder + "launcher.zip");
    const std::string page = "help/index.html";
    const std::string localSignature("PK\3\4", 4);
    std::size_t at = std::string::npos;
    for (std::size_t found = mangled.find(localSignature); found != std::string::npos;
         found = mangled.find(localSignature, found + 1)) {
        if (mangled.compare(found + 30, page.size(), page) == 0) {
            at = found;
            break;
        }
    }
    ASSERT_NE(std::string::npos, at);
    const auto nameLength = static_cast<unsigned char>(mangled[at + 26]) | static_cast<unsigned char>(mangled[at + 27]) << 8;
    const auto extraLength = static_cast<unsigned char>(mangled[at + 28]) | static_cast<unsigned char>(mangled[at + 29]) << 8;
    mangled[at + 30 + nameLength + extraLength + 8] ^= 0x20;
    writeFile(updateFolder + "launcher.zip.ranges", mangled);
    nginx.stop();
    nginx.addDirectives("", "    location = /00-updates/launcher.zip {\n"
                            "        if ($http_range) { rewrite ^ /00-updates/launcher.zip.ranges last; }\n"
                            "    }\n");
    nginx.start();

    makeUpdater()->run();

    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    expectReleased();
    const std::vector<int> answers = statuses("launcher.zip");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(200, answers.back()) << "the package was not fetched whole";
    EXPECT_EQ(1, countLogged("I", "Fetching launcher.zip whole: its excerpt is not the files listed"));
    EXPECT_FALSE(exists(workFolder(line) + "/launcher.zip.excerpt")) << "the refused excerpt stayed";
}

TEST_F(PartialRepairTest, ADirectoryFarBeforeTheEndIsFetchedWithoutTheBytesBetween)
{
    const std::vector<std::pair<std::string, std::string>> files = {{"runtime.bin", randomBytes(1200 * 1024, 5)},
                                                                    {"b.txt", std::string(2000, 'b')}};
    writeFile(drive + "runtime.bin", files[0].second);
    auto line = publish("launcher.zip", entriesOf(files), "", "b.txt", files[1].second, ZipWriter::Python, true);
    // 600 KB between the directory and its end record: the end record
    // still names the directory where it is, far before the package's end.
    const std::string plain = readFile(updateFolder + "launcher.zip");
    const std::size_t end = plain.rfind(std::string("PK\5\6", 4));
    const std::size_t gap = 600 * 1024;
    const std::string spaced = plain.substr(0, end) + randomBytes(gap, 6) + plain.substr(end);
    writeFile(updateFolder + "launcher.zip", spaced);
    line.packageMd5 = md5Hex(spaced);
    line.size = std::to_string(spaced.size());
    publishCatalogue({line});
    publishFileList({line}, {files});

    makeUpdater()->run();

    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    EXPECT_EQ(files[1].second, readFile(drive + "b.txt"));
    unsigned long long sent = 0;
    for (const auto& answer : packageAnswers("launcher.zip")) {
        EXPECT_EQ(206, answer.status);
        sent += answer.bytes;
    }
    // The end, the directory of four entries, and b.txt's records.
    EXPECT_LT(sent, CentralDirectory::TAIL_BYTES + 16 * 1024) << "the bytes between directory and end were fetched";
}

TEST_F(PartialRepairTest, AnExcerptRecordThatInflatesPastItsListedSizeLeavesNothingOnTheDrive)
{
    const std::vector<std::pair<std::string, std::string>> files = {{"runtime.bin", randomBytes(1200 * 1024, 5)},
                                                                    {"b.txt", std::string(2000, 'b')}};
    writeFile(drive + "runtime.bin", files[0].second);
    // The host's b.txt is 50 MB of zeros, a few KB deflated, whose local
    // record and directory both say it holds the 2000 bytes listed.
    auto entries = entriesOf(files);
    entries[2].content = std::string(50 * 1000 * 1000, '\0');
    auto line = publish("launcher.zip", entries, "", "b.txt", files[1].second);
    std::string bytes = readFile(updateFolder + "launcher.zip");
    const auto setSize = [&bytes](std::size_t at) {
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(2000 >> (8 * i) & 0xff);
    };
    for (const auto& [signature, sizeAt] : {std::pair<std::string, std::size_t>{std::string("PK\3\4", 4), 22},
                                            {std::string("PK\1\2", 4), 24}}) {
        // The name's length comes 4 bytes after the size in both records.
        const std::size_t nameAt = signature[2] == 3 ? 30 : 46;
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
            if (bytes[at + sizeAt + 4] == 5 && bytes[at + sizeAt + 5] == 0 && bytes.compare(at + nameAt, 5, "b.txt") == 0)
                setSize(at + sizeAt);
        }
    }
    writeFile(updateFolder + "launcher.zip", bytes);
    line.packageMd5 = md5Hex(bytes);
    line.size = std::to_string(bytes.size());
    publishCatalogue({line});
    publishFileList({line}, {files});

    makeUpdater()->run();

    EXPECT_EQ((std::vector<std::string>{"error 2", "finished"}), listener.outcome());
    EXPECT_FALSE(exists(drive + "b.txt"));
    EXPECT_FALSE(exists(workFolder(line) + "/unpack")) << "what the excerpt inflated stayed on the drive";
    // Unpacked as they come, the excerpt and then the package whole stop at
    // the record's size.
    EXPECT_EQ(2, countLogged("W", "Error when unpacking the update: Bad data format: The package is malformed: an "
                                  "entry inflates past its size: b.txt"));
}

TEST_F(PartialRepairTest, KeptBytesAreContinuedOrDroppedAsTheHostAnswers)
{
    writeFile(drive + "runtime.bin", "old");
    const std::string content = randomBytes(300 * 1024, 9);
    const auto line = publish("runtime.zip", tw::test::withSideEntries({{"runtime.bin", content}}), "", "runtime.bin",
                              content);
    publishCatalogue({line});
    const std::string package = readFile(updateFolder + "runtime.zip");
    const std::size_t cut = package.size() * 6 / 10;
    const Validators current = validatorsOf("runtime.zip");
    Validators stale = current;
    stale.etag = "\"5f000000-1\"";
    stale.lastModified = "Mon, 01 Jan 2001 00:00:00 GMT";
    std::string spoilt = package.substr(0, cut);
    spoilt[cut / 2] = static_cast<char>(spoilt[cut / 2] ^ 0x55);

    struct Case
    {
        const char* what;
        std::string kept;
        Validators of;
        std::vector<int> answers;
    };
    const std::vector<Case> cases = {
        {"the first 60 % of this file", package.substr(0, cut), current, {206}},
        {"bytes of another version of the file", package.substr(0, cut), stale, {200}},
        {"more bytes than the file has", package + "more", current, {200}},
        {"bytes spoilt on the drive", spoilt, current, {206, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(drive + "runtime.bin", "old");
        const std::string part = workFolder(line) + "/runtime.zip.part";
        writeFile(part, c.kept);
        writeFile(part + "-of", "ETag: " + c.of.etag + "\nLast-Modified: " + c.of.lastModified + "\n");
        const auto before = packageAnswers("runtime.zip").size();
        tw::test::RecordingListener reports;
        auto updater = makeUpdater();
        updater->setListener(&reports);

        updater->run();

        EXPECT_EQ(content, readFile(drive + "runtime.bin"));
        EXPECT_EQ(std::vector<std::string>{"finished"}, reports.outcome());
        const auto answers = packageAnswers("runtime.zip");
        std::vector<int> seen;
        for (auto i = before; i < answers.size(); ++i)
            seen.push_back(answers[i].status);
        EXPECT_EQ(c.answers, seen);
        if (c.answers.front() == 206)
            EXPECT_EQ(package.size() - cut, answers[before].bytes) << "only the rest is sent";
        EXPECT_FALSE(exists(part));
        EXPECT_FALSE(exists(part + "-of"));
    }
}

TEST_F(PartialRepairTest, RangesBehindARedirectComeFromWhereItLed)
{
    restartServerWith("    location /moved/ { rewrite ^/moved/(.*)$ /$1 redirect; }\n");
    publishLargePackage();

    makeUpdater({nginx.origin() + "/moved/00-updates/"})->run();

    expectReleased();
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    const std::vector<int> answers = statuses("launcher.zip");
    ASSERT_GT(answers.size(), 1u);
    EXPECT_EQ(std::vector<int>(answers.size(), 206), answers);
    EXPECT_EQ(1, nginx.countRequests("/moved/00-updates/launcher.zip")) << "the ranges after the first ask where it led";
}

TEST_F(PartialRepairTest, ARedirectBetweenTwoRangesGetsThePackageWhole)
{
    // Only the requests after the first carry If-Range.
    restartServerWith("    location /00-updates/ { if ($http_if_range) { return 302 /elsewhere$uri; } }\n");
    publishLargePackage();

    makeUpdater()->run();

    expectReleased();
    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    EXPECT_EQ((std::vector<int>{206, 302, 200}), statuses("launcher.zip"));
    EXPECT_EQ(0, nginx.countRequests("/elsewhere/00-updates/launcher.zip"));
    EXPECT_EQ(1, countLogged("I", "Fetching launcher.zip whole: "));
}

TEST_F(PartialRepairTest, KeptBytesContinueFromAMirrorOnlyWhenItsValidatorsMatch)
{
    const std::string content = randomBytes(300 * 1024, 9);
    const auto line = publish("runtime.zip", tw::test::withSideEntries({{"runtime.bin", content}}), "", "runtime.bin",
                              content);
    publishCatalogue({line});
    const std::string package = readFile(updateFolder + "runtime.zip");
    const std::size_t cut = package.size() * 6 / 10;
    // Kept from the first folder, which is down now.
    const Validators first = validatorsOf("runtime.zip");
    const std::string firstFolder = nginx.origin() + "/00-updates/";
    nginx.stop();
    const std::string mirrorFolder = root / "mirror/00-updates/";
    for (const std::string name : {"runtime.zip", "twupdate.info"})
        writeFile(mirrorFolder + name, readFile(updateFolder + name));
    tw::test::NginxServer mirror{root / "nginx-mirror", root / "mirror",
                                 pki.issueServerCertificate("mirror", {"127.0.0.1"})};
    mirror.start();
    struct Case
    {
        const char* what;
        /// The mirror's copy has the first folder's time, and so its validators.
        bool sameTime;
        int answer;
    };
    const std::vector<Case> cases = {
        {"a copy with the same validators", true, 206},
        {"a copy with other validators", false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::File(mirrorFolder + "runtime.zip")
            .setLastModified(c.sameTime ? Poco::File(updateFolder + "runtime.zip").getLastModified()
                                        : Poco::Timestamp::fromEpochTime(978307200));
        writeFile(drive + "runtime.bin", "old");
        const std::string part = workFolder(line) + "/runtime.zip.part";
        writeFile(part, package.substr(0, cut));
        writeFile(part + "-of", "ETag: " + first.etag + "\nLast-Modified: " + first.lastModified + "\n");
        const auto before = mirror.answers().size();
        tw::test::RecordingListener reports;
        auto updater = makeUpdater({firstFolder, mirror.origin() + "/00-updates/"});
        updater->setListener(&reports);

        updater->run();

        EXPECT_EQ(content, readFile(drive + "runtime.bin"));
        EXPECT_EQ(std::vector<std::string>{"finished"}, reports.outcome());
        std::vector<int> seen;
        const auto answers = mirror.answers();
        for (auto i = before; i < answers.size(); ++i) {
            if (answers[i].uri == "/00-updates/runtime.zip")
                seen.push_back(answers[i].status);
        }
        EXPECT_EQ(std::vector<int>{c.answer}, seen);
    }
}

namespace {

/// Writes a package with a command run in a folder that holds the
/// entries' files: "OUT" in command stands for path, "NAMES" for the
/// top-level names of the entries ("-" for what the command reads).
void writeZipWith(const std::string& command, const std::string& path, const std::vector<ZipEntry>& entries)
{
    tw::test::TempDir stage;
    std::set<std::string> names;
    for (const ZipEntry& entry : entries) {
        if (entry.name.back() == '/')
            Poco::File(stage / entry.name).createDirectories();
        else
            writeFile(stage / entry.name, entry.content);
        names.insert(entry.name.substr(0, entry.name.find('/')));
    }
    std::string line = command;
    line.replace(line.find("OUT"), 3, "'" + path + "'");
    std::string listed;
    for (const std::string& name : names)
        listed += name != "-" && name[0] == '-' ? " ./" + name : " " + name;
    line.replace(line.find("NAMES"), 5, listed);
    if (Poco::File(path).exists())
        Poco::File(path).remove();
    const auto result = tw::test::runProcess("/bin/sh", {"-c", line}, stage.path());
    if (result.exitCode != 0)
        throw std::runtime_error(line + " failed: " + result.err);
}

std::vector<tw::test::NginxServer::Answer> answersFor(const tw::test::NginxServer& nginx, const std::string& name)
{
    std::vector<tw::test::NginxServer::Answer> answers;
    for (const auto& answer : nginx.answers()) {
        if (answer.uri == "/00-updates/" + name)
            answers.push_back(answer);
    }
    return answers;
}

} // namespace

TEST_F(HttpSoftwareUpdaterTest, PackagesOfEveryWriterAreUnpackedAsTheyComeAndOneThatCannotBeIsDownloadedWhole)
{
    const struct
    {
        const char* what;
        std::string command;
        bool onePass;
    } writers[] = {
        {"Info-ZIP", "zip -q -X -r OUT NAMES", true},
        {"Info-ZIP to a pipe: sizes after the data", "zip -q -X -r - NAMES | cat > OUT", true},
        // Info-ZIP's own -fz to a pipe ends in a directory that unzip
        // refuses (an offset of 0xffffffff and no ZIP64 end record); an
        // entry read from its input gets ZIP64 fields in a sound zip.
        {"Info-ZIP to a pipe, an entry from its input: ZIP64 fields", "zip -q -X -r - NAMES < ./- | cat > OUT", true},
        {"Info-ZIP with ZIP64 records", "zip -q -X -r -fz OUT NAMES", true},
        {"jar", "jar cfM OUT NAMES", true},
        {"Info-ZIP to a pipe, stored: a stored entry's size after its data", "zip -q -X -r -0 - NAMES | cat > OUT", false},
    };
    std::vector<CatalogueLine> lines;
    std::vector<std::vector<ZipEntry>> contents;
    for (std::size_t i = 0; i < std::size(writers); ++i) {
        std::vector<ZipEntry> files = {{"tool.exe", randomBytes(100 * 1024, 20 + static_cast<unsigned>(i))},
                                       {"lib/", ""},
                                       {"lib/a.jar", randomBytes(300 * 1024, 40 + static_cast<unsigned>(i))},
                                       {"lib/b.txt", "b of " + std::to_string(i)}};
        if (writers[i].command.find("< ./-") != std::string::npos)
            files.push_back({"-", randomBytes(200 * 1024, 80)});
        const std::string name = "w" + std::to_string(i) + ".zip";
        writeZipWith(writers[i].command, updateFolder + name, tw::test::withSideEntries(files));
        const std::string bytes = readFile(updateFolder + name);
        lines.push_back({name, md5Hex(bytes), "lib/a.jar", md5Hex(files[2].content), "w" + std::to_string(i),
                         std::to_string(bytes.size())});
        writeFile(drive + "w" + std::to_string(i) + "/tool.exe", "old tool");
        contents.push_back(files);
    }
    publishCatalogue(lines);

    makeUpdater()->run();

    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    for (std::size_t i = 0; i < std::size(writers); ++i) {
        SCOPED_TRACE(writers[i].what);
        for (const ZipEntry& file : contents[i]) {
            if (file.name.back() != '/')
                EXPECT_EQ(md5Hex(file.content), md5Hex(readFile(drive + "w" + std::to_string(i) + "/" + file.name)))
                    << file.name;
        }
        EXPECT_FALSE(exists(drive + "w" + std::to_string(i) + "/tool.exe.MD5"));
        const auto answers = answersFor(nginx, lines[i].packageName);
        // The one pass asks once; the whole download asks again after the
        // stream found what it cannot read.
        ASSERT_EQ(writers[i].onePass ? 1u : 2u, answers.size());
        EXPECT_EQ(200, answers.back().status);
        EXPECT_EQ(std::stoull(lines[i].size), answers.back().bytes);
        EXPECT_EQ(writers[i].onePass ? 0 : 1,
                  countLogged("I", "Downloading " + lines[i].packageName + " before unpacking it: "));
        EXPECT_FALSE(exists(workFolder(lines[i])));
    }
}

TEST_F(HttpSoftwareUpdaterTest, APackageCutOffMidWayIsContinuedFromItsLastWholeEntry)
{
    nginx.stop();
    nginx.setLimitRate("256k");
    nginx.start();
    std::vector<ZipEntry> files;
    for (int i = 0; i < 40; ++i)
        files.push_back({"lib/f" + std::to_string(i) + ".jar", randomBytes(50 * 1024, 60 + static_cast<unsigned>(i))});
    const auto line = publish("many.zip", tw::test::withSideEntries(files), "", "lib/f39.jar", files.back().content);
    publishCatalogue({line});
    const Poco::UInt64 size = std::stoull(line.size);
    // What one entry, its side entry and their records take at most.
    const Poco::UInt64 entrySpan = 50 * 1024 + 1024;
    auto updater = makeUpdater();
    Poco::Event halfWay;
    listener.onProgress = [&halfWay](int percent) {
        if (percent >= 40)
            halfWay.set();
    };

    Poco::Thread worker;
    worker.start(*updater);
    ASSERT_TRUE(halfWay.tryWait(60000));
    updater->cancel();
    const int percentAtCancel = listener.progressReports().back();
    worker.join();
    listener.onProgress = nullptr;

    ASSERT_TRUE(exists(workFolder(line) + "/many.zip.unpacking")) << "the entries that came were not kept";
    EXPECT_FALSE(exists(workFolder(line) + "/many.zip"));
    EXPECT_FALSE(exists(workFolder(line) + "/many.zip.part"));
    const std::string record = readFile(workFolder(line) + "/many.zip.unpacking");
    const auto at = record.find("\noffset ");
    ASSERT_NE(std::string::npos, at);
    const Poco::UInt64 offset = std::stoull(record.substr(at + 8));
    EXPECT_GE(offset + entrySpan, size * static_cast<Poco::UInt64>(percentAtCancel) / 100)
        << "more than one entry that came is fetched again";
    EXPECT_LT(offset, size);
    nginx.stop();
    nginx.setLimitRate("");
    nginx.start();

    makeUpdater()->run();

    for (const ZipEntry& file : files)
        EXPECT_EQ(md5Hex(file.content), md5Hex(readFile(drive + file.name))) << file.name;
    EXPECT_EQ("finished", listener.outcome().back());
    const auto answers = answersFor(nginx, "many.zip");
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ("", answers[0].range);
    EXPECT_EQ("bytes=" + std::to_string(offset) + "-", answers[1].range);
    EXPECT_EQ(206, answers[1].status);
    EXPECT_EQ(size - offset, answers[1].bytes) << "only the rest is sent";
    EXPECT_EQ(1, countLogged("I", "Continuing many.zip after the " + std::to_string(offset) + " bytes unpacked"));
    EXPECT_FALSE(exists(workFolder(line)));
}

TEST_F(PartialRepairTest, KeptEntriesAreContinuedOnlyWhileTheHostAndTheDriveBearThemOut)
{
    std::vector<ZipEntry> files;
    for (int i = 0; i < 10; ++i)
        files.push_back({"lib/f" + std::to_string(i) + ".jar", randomBytes(20 * 1024, 90 + static_cast<unsigned>(i))});
    const auto line = publish("kept.zip", tw::test::withSideEntries(files), "", "lib/f9.jar", files.back().content);
    publishCatalogue({line});
    const std::string zip = readFile(updateFolder + "kept.zip");
    const Validators validators = validatorsOf("kept.zip");
    StreamedUnpack::Package package;
    package.name = "kept.zip";
    package.md5 = line.packageMd5;
    package.size = zip.size();
    const std::string record = workFolder(line) + "/kept.zip.unpacking";

    /// The first entry line's field (5: its CRC, 6: its compressed size) plus one.
    const auto bumpField = [](std::size_t field) {
        return [field](const std::string& text) {
            const auto start = text.find("\nentry ") + 1;
            std::vector<std::string> fields;
            std::istringstream words(text.substr(start, text.find('\n', start) - start));
            for (std::string word; words >> word;)
                fields.push_back(word);
            fields.at(field) = std::to_string(std::stoull(fields.at(field)) + 1);
            std::string edited;
            for (const std::string& word : fields)
                edited += (edited.empty() ? "" : " ") + word;
            return text.substr(0, start) + edited + text.substr(text.find('\n', start));
        };
    };
    const auto unchanged = [](const std::string& text) { return text; };
    const struct
    {
        const char* what;
        std::function<std::string(const std::string&)> edit;
        std::vector<int> answers = {206, 200};
        std::string source = "";
    } cases[] = {
        {"kept as they came", unchanged, {206}},
        {"kept from another version of the file", unchanged, {200}, "\"5f000000-1\"\nMon, 01 Jan 2001 00:00:00 GMT"},
        {"a CRC", bumpField(5)},
        {"a compressed size", bumpField(6)},
        {"the digest of other bytes", [&zip](const std::string& text) {
             const auto at = text.find("\noffset ") + 8;
             const std::size_t offset = std::stoull(text.substr(at));
             std::string other = zip.substr(0, offset);
             other[offset / 2] ^= 0x55;
             tw::util::ResumableDigest md5(tw::util::ResumableDigest::Kind::Md5);
             md5.update(other.data(), other.size());
             const auto line = text.find("\nmd5 ") + 1;
             return text.substr(0, line) + "md5 " + md5.state() + text.substr(text.find('\n', line));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(drive + "lib/f9.jar", "old");
        {
            const tw::util::DriveSync sync(drive);
            StreamedUnpack cut(workFolder(line), package, sync);
            cut.startOver(c.source.empty() ? validators.etag + "\n" + validators.lastModified : c.source);
            cut.write(zip.data(), zip.size() * 6 / 10);
            cut.keep();
        }
        ASSERT_TRUE(exists(record));
        writeFile(record, c.edit(readFile(record)));
        const std::string text = readFile(record);
        const Poco::UInt64 keptUpTo = std::stoull(text.substr(text.find("\noffset ") + 8));
        const auto before = packageAnswers("kept.zip").size();
        tw::test::RecordingListener reports;
        auto updater = makeUpdater();
        updater->setListener(&reports);

        updater->run();

        EXPECT_EQ(std::vector<std::string>{"finished"}, reports.outcome());
        for (const ZipEntry& file : files)
            EXPECT_EQ(md5Hex(file.content), md5Hex(readFile(drive + file.name))) << file.name;
        const auto answers = packageAnswers("kept.zip");
        std::vector<int> seen;
        for (auto i = before; i < answers.size(); ++i)
            seen.push_back(answers[i].status);
        EXPECT_EQ(c.answers, seen);
        if (c.answers.front() == 206)
            EXPECT_EQ(zip.size() - keptUpTo, answers[before].bytes) << "not just the rest after the last whole entry";
        EXPECT_FALSE(exists(workFolder(line)));
    }
}

TEST_F(HttpSoftwareUpdaterTest, APackageUnpackedBeforeItsFolderWasSignedIsHeldToTheSignature)
{
    const std::string key = tw::util::Ed25519::generatePrivateKeyPem();
    const auto bin = publish("bin.zip", tw::test::withSideEntries({{"Tidewell.exe", "new exe"}}), "bin", "Tidewell.exe",
                             "new exe");
    publishCatalogue({bin});
    publishFileList({bin}, {{{"Tidewell.exe", "new exe"}}});
    const std::string zip = readFile(updateFolder + "bin.zip");
    const struct
    {
        const char* what;
        std::string signedSha256;
        bool repaired;
    } cases[] = {
        {"the package signed", tw::test::sha256Hex(zip), true},
        {"another package than signed", tw::test::sha256Hex("another package"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(drive + "bin/Tidewell.exe", "old exe");
        writeFile(drive + ".lib/twupdate.release", "4\n");
        SignedRelease statement;
        statement.release = 5;
        statement.signedAt = "2026-12-18T06:00:00Z";
        for (auto [name, field] : {std::pair<std::string, SignedFile*>{"twupdate.info", &statement.catalogue},
                                   {"twupdate.files", &statement.fileList}}) {
            const std::string bytes = readFile(updateFolder + name);
            *field = {tw::test::sha256Hex(bytes), static_cast<Poco::Int64>(bytes.size())};
        }
        statement.packages["bin.zip"] = {c.signedSha256, static_cast<Poco::Int64>(zip.size())};
        writeFile(updateFolder + "twupdate.sig", statement.signedWith(key));
        // An earlier run, from a folder not yet signed, unpacked and verified it.
        {
            StreamedUnpack::Package package;
            package.name = "bin.zip";
            package.md5 = bin.packageMd5;
            package.size = zip.size();
            const tw::util::DriveSync sync(drive);
            StreamedUnpack earlier(workFolder(bin), package, sync);
            earlier.startOver("\"etag\"\nMon, 01 Jan 2024 00:00:00 GMT");
            earlier.write(zip.data(), zip.size());
            ASSERT_EQ(StreamedUnpack::Outcome::Verified, earlier.complete());
        }
        const int before = requests("bin.zip");
        HttpSoftwareUpdater updater(drive, nginx.origin() + "/00-updates/", {tw::util::Ed25519::publicKeyOf(key)});
        updater.setListener(&listener);
        updater.setUpdateInfoFile("twupdate.info");

        updater.run();

        EXPECT_EQ(c.repaired ? "new exe" : "old exe", readFile(drive + "bin/Tidewell.exe"));
        EXPECT_EQ(1, requests("bin.zip") - before) << "the files unpacked before were taken without the signature";
        Poco::File(drive + ".tmp").remove(true);
    }
}
