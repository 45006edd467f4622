// The tool of a publisher who signs the update folder: it takes one of its
// two keys' signatures, and nothing a host without a key can change.
#include "E2eFixture.h"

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
