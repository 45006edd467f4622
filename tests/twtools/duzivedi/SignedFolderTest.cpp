// The tool of a publisher who signs the update folder: it takes one of its
// two keys' signatures, and nothing a host without a key can change.
#include "E2eFixture.h"

#include "FileList.h"
#include "SignedRelease.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/File.h>
#include <Poco/StringTokenizer.h>

using namespace tw::test;

namespace {

const std::string OLDER_RELEASE =
    "The update folder offers an older release than this drive has seen. Nothing was changed.";

class SignedFolderTest : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        Poco::File(E2E_SIGNED_TOOL).copyTo(toolFile());
        writeProperties("log_level=8\n");
        install(release);
        // A launcher that an antivirus took away: the repair must bring it back.
        Poco::File(drive("Tidewell.exe")).remove();
    }

    std::vector<std::string> signedBy(int key, int releaseNumber) const
    {
        return {"--sign", std::string(E2E_SIGNING_DIR) + "/key" + std::to_string(key) + ".pem", "--release",
                std::to_string(releaseNumber)};
    }

    /// Runs the tool to the dialog it ends with, and closes it.
    void expectRunEndingWith(const Picture& outcome, const std::string& name, const std::string& key)
    {
        auto run = startTool();
        const Window w = waitForWindow();
        ASSERT_NE(0u, w);
        EXPECT_TRUE(waitForDialog(w, outcome, name));
        pressKey(w, 100, 500, key);
        expectExit(*run, 0);
    }

    /// The first key's signature over the folder's statement, made anew
    /// after change: what a publisher who signed it would have served.
    void signAgain(const std::function<void(tw::updater::SignedRelease&)>& change)
    {
        auto statement = tw::updater::SignedRelease::parse(readFile(updateFolder() + "twupdate.sig"));
        change(statement);
        writeFile(updateFolder() + "twupdate.sig",
                  statement.signedWith(readFile(std::string(E2E_SIGNING_DIR) + "/key1.pem")));
    }

    /// A byte of the runtime's java changed, its size kept: a repair fetches
    /// only its record and side entry.
    void damageJava()
    {
        std::string java = readFile(drive("jre/bin/java"));
        java[1000] = static_cast<char>(java[1000] ^ 0x5A);
        writeFile(drive("jre/bin/java"), java);
    }

    std::vector<int> runtimeStatuses() const
    {
        std::vector<int> statuses;
        for (const auto& answer : server->answers())
            if (answer.uri == "/00-updates/Tidewell-runtime.zip")
                statuses.push_back(answer.status);
        return statuses;
    }

    std::vector<std::string> requestedPackages() const
    {
        std::vector<std::string> packages;
        for (const std::string& uri : server->requestedUris())
            if (uri.size() > 4 && uri.compare(uri.size() - 4, 4, ".zip") == 0)
                packages.push_back(uri);
        return packages;
    }

    const std::vector<LauncherPackage> release = launcherRelease();
};

} // namespace

TEST_F(SignedFolderTest, AFolderSignedByTheSecondKeyRepairsAndItsReleaseIsKept)
{
    publish(release, signedBy(2, 7));
    startServer();

    expectRunEndingWith(repairedResult(), "repaired-result", "Return");

    EXPECT_EQ(package(release, "Tidewell-launcher.zip").files.at("Tidewell.exe"), readFile(drive("Tidewell.exe")));
    EXPECT_EQ("7\n", readFile(drive(".lib/twupdate.release")));
}

TEST_F(SignedFolderTest, APackageAHostChangedWithItsDigestsNeverReachesTheDrive)
{
    publish(release, signedBy(1, 7));
    // What a host without the key can do: its own package, and the
    // catalogue's and the file list's MD5s made to match it.
    const LauncherPackage& launcher = package(release, "Tidewell-launcher.zip");
    const std::string genuine = md5OfFile(updateFolder() + launcher.name);
    std::vector<ZipEntry> files;
    for (const auto& [name, bytes] : launcher.files)
        files.push_back({name, name == "Tidewell.exe" ? "a program of the attacker's" : bytes});
    writeZip(updateFolder() + launcher.name, withSideEntries(files));
    const std::string forged = md5OfFile(updateFolder() + launcher.name);
    for (const std::string name : {"twupdate.info", "twupdate.files"}) {
        std::string text = readFile(updateFolder() + name);
        for (auto at = text.find(genuine); at != std::string::npos; at = text.find(genuine))
            text.replace(at, genuine.size(), forged);
        writeFile(updateFolder() + name, text);
    }
    startServer();

    expectRunEndingWith(repairFailedInfo(), "repair-failed-dialog", "Escape");

    EXPECT_FALSE(exists(drive("Tidewell.exe")));
    EXPECT_TRUE(requestedPackages().empty()) << "nothing is downloaded from a folder its signature does not vouch for";
}

TEST_F(SignedFolderTest, AnOlderReleaseServedAgainIsRefusedWithItsOwnMessage)
{
    writeFile(drive(".lib/twupdate.release"), "8\n");
    publish(release, signedBy(1, 7));
    startServer();

    expectRunEndingWith(reference().info(EnglishTexts::REPAIRING_HEADING, OLDER_RELEASE, EnglishTexts::REPAIRING_ERROR_2),
                        "older-release-dialog", "Escape");

    EXPECT_FALSE(exists(drive("Tidewell.exe")));
    EXPECT_EQ("8\n", readFile(drive(".lib/twupdate.release")));
    EXPECT_TRUE(requestedPackages().empty());
}

TEST_F(SignedFolderTest, AnExcerptWhoseFileHasAnotherSha256ThanSignedIsNeverInstalled)
{
    damageJava();
    const std::string damaged = readFile(drive("jre/bin/java"));
    publish(release, signedBy(1, 7));
    // No one makes an MD5 twin for a test: the signed list gives the java
    // another SHA-256 than the package's, beside its right MD5, which is
    // what the twin of a file once signed would look like when served.
    using tw::updater::FileList;
    const FileList genuine = FileList::read(readFile(updateFolder() + "twupdate.files2"));
    std::vector<FileList::Package> packages;
    for (const auto& listed : genuine.getPackages()) {
        auto files = *listed.files;
        for (auto& file : files)
            if (listed.name == "Tidewell-runtime.zip" && file.path == "bin/java")
                file.sha256 = sha256Hex("the twin of the java");
        packages.push_back({listed.name, listed.md5, std::make_shared<const tw::updater::ListedFiles>(files)});
    }
    const std::string twinList = FileList(genuine.getCatalogueMd5(), genuine.getCatalogueSize(), packages,
                                          FileList::Format::Md5AndSha256)
                                     .write();
    writeFile(updateFolder() + "twupdate.files2", twinList);
    signAgain([&](tw::updater::SignedRelease& statement) {
        statement.packages["twupdate.files2"] = {sha256Hex(twinList), static_cast<Poco::Int64>(twinList.size())};
    });
    startServer();

    expectRunEndingWith(errorResult(), "error-result", "Return");

    EXPECT_EQ(damaged, readFile(drive("jre/bin/java"))) << "the excerpt is never installed";
    EXPECT_EQ(package(release, "Tidewell-launcher.zip").files.at("Tidewell.exe"), readFile(drive("Tidewell.exe")))
        << "the other packages are";
    // The excerpt is refused as it comes, and the package fetched whole,
    // which the list holds to the same SHA-256s.
    const auto statuses = runtimeStatuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(200, statuses.back()) << "the package was not fetched whole after its excerpt";
    for (std::size_t i = 0; i + 1 < statuses.size(); ++i)
        EXPECT_EQ(206, statuses[i]) << "the excerpt's ranges";
    EXPECT_TRUE(logHas("Fetching Tidewell-runtime.zip whole: its excerpt is not the files listed"));
    EXPECT_TRUE(logHas("Error when unpacking the update: bin/java has another SHA-256 than the file list says"));
}

TEST_F(SignedFolderTest, AFolderSignedWithTheOlderListAloneStillRepairsByExcerpt)
{
    damageJava();
    publish(release, signedBy(1, 7));
    // As a folder signed by an earlier twpublish: no list with SHA-256s.
    Poco::File(updateFolder() + "twupdate.files2").remove();
    signAgain([](tw::updater::SignedRelease& statement) { statement.packages.erase("twupdate.files2"); });
    startServer();

    expectRunEndingWith(repairedResult(), "repaired-result", "Return");

    expectReleased(release);
    for (int status : runtimeStatuses())
        EXPECT_EQ(206, status);
    EXPECT_LT(0, server->countRequests("/00-updates/twupdate.files"));
    EXPECT_EQ(0, server->countRequests("/00-updates/twupdate.files2"));
}
