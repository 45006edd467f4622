#include "ClientTls.h"
#include "HttpSoftwareUpdater.h"
#include "NginxServer.h"
#include "PackageUnpacker.h"
#include "PublishFixture.h"
#include "TestFiles.h"
#include "TestPki.h"
#include "TidewellDirectory.h"
#include "UpdaterListener.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace tw::test;

namespace {

/// The reports of a run other than progress, in order.
class OutcomeListener : public tw::updater::UpdaterListener
{
public:
    void onUpdateProgress(int) override {}
    void onUpdateFinished() override { add("finished"); }
    void onUpdateError(int code) override { add("error " + std::to_string(code)); }

    std::vector<std::string> outcome()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }

private:
    void add(const std::string& report)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(report);
    }

    std::mutex mutex;
    std::vector<std::string> reports;
};

/// A release built by twpublish, served by nginx over HTTPS, and a broken
/// drive that the tool's own updater repairs from it.
class RoundTripTest : public PublishTest
{
protected:
    void SetUp() override
    {
        buildStandardFolder(folder);
        writeFile(drive + "Tidewell.exe", "a damaged launcher");
        writeFile(drive + "jre/lib/rt.jar", "half a jar");
        writeFile(drive + "user-settings.txt", "kept");
        tw::util::TidewellDirectory::initFromProgramPath(drive + "duzivedi");
        tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem());
        nginx.start();
    }

    std::string address() const { return nginx.origin() + "/00-updates/"; }

    const std::string drive = root / "Tidewell Drive/";
    TestPki pki{root / "pki"};
    NginxServer nginx{root / "nginx", root / "site", pki.issueServerCertificate("host", {"127.0.0.1"})};
};

} // namespace

TEST_F(RoundTripTest, APublishedReleaseRepairsADriveThroughTheToolsUpdater)
{
    tw::updater::HttpSoftwareUpdater updater(drive, address());
    OutcomeListener listener;
    updater.setListener(&listener);
    updater.setUpdateInfoFile("twupdate.info");

    ASSERT_EQ(2, updater.checkForUpdates()) << "the launcher package is flagged";
    updater.run();

    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    for (const auto& [path, bytes] : installedFiles(standardPackages()))
        EXPECT_EQ(bytes, readFile(drive + path)) << path;
    EXPECT_EQ("kept", readFile(drive + "user-settings.txt"));
    for (const auto& [path, bytes] : filesBelow(drive))
        EXPECT_EQ(std::string::npos, path.find(".MD5")) << "a side entry was installed: " << path;
    EXPECT_EQ(0, updater.checkForUpdates()) << "the drive looks repaired to the tool";

    const ProcessResult status =
        runTwPublish({"status", "--ca-file", pki.authorityCertificateFile(), drive, address()});
    EXPECT_EQ(0, status.exitCode) << status.out << status.err;
    const ProcessResult verify = runTwPublish({"verify", "--ca-file", pki.authorityCertificateFile(), address()});
    EXPECT_EQ(0, verify.exitCode) << verify.out << verify.err;
}

TEST_F(RoundTripTest, ASignedReleaseRepairsADriveThroughItsListWithSha256s)
{
    const std::string keyFile = root / "keys/signing.pem";
    Poco::File(root / "keys").createDirectories();
    const ProcessResult keygen = runTwPublish({"keygen", keyFile});
    ASSERT_EQ(0, keygen.exitCode) << keygen.err;
    const std::string publicKey = keygen.out.substr(0, keygen.out.find('\n'));
    const ProcessResult built = runTwPublish({"build", "--sign", keyFile, writeRelease(standardPackages()), folder});
    ASSERT_EQ(0, built.exitCode) << built.err;
    tw::updater::HttpSoftwareUpdater updater(drive, address(), {publicKey});
    OutcomeListener listener;
    updater.setListener(&listener);
    updater.setUpdateInfoFile("twupdate.info");

    updater.run();

    EXPECT_EQ(std::vector<std::string>{"finished"}, listener.outcome());
    for (const auto& [path, bytes] : installedFiles(standardPackages()))
        EXPECT_EQ(bytes, readFile(drive + path)) << path;
    EXPECT_EQ(1, nginx.countRequests("/00-updates/twupdate.files2"));
    EXPECT_EQ(0, nginx.countRequests("/00-updates/twupdate.files")) << "the signed list with SHA-256s alone is read";
    const ProcessResult verify =
        runTwPublish({"verify", "--ca-file", pki.authorityCertificateFile(), "--key", publicKey, address()});
    EXPECT_EQ(0, verify.exitCode) << verify.out << verify.err;
    EXPECT_EQ(2, nginx.countRequests("/00-updates/twupdate.files2")) << "verify reads it as the tool does";
}

TEST_F(RoundTripTest, TheToolsUnpackingTakesEveryPackageAndItsSideEntries)
{
    for (const SourcePackage& package : standardPackages()) {
        SCOPED_TRACE(package.name);
        const std::string unpacked = root / ("unpacked/" + package.name + "/");

        ASSERT_TRUE(tw::updater::PackageUnpacker::unpackChecked(folder + package.name, unpacked).has_value());

        // The side entries are checked and never written.
        EXPECT_EQ(package.files, filesBelow(unpacked));
    }
}
