// A Windows tool built without authorities of its own trusts what Windows
// trusts: the authorities of the system's certificate store, added there
// the way a Windows program adds them, less the certificates of its
// Disallowed store, and nothing that a file or a variable of the user's
// names.
#include "E2eFixture.h"

#include "ProcessRun.h"
#include "TestFiles.h"

#include <Poco/File.h>

using namespace tw::test;

namespace {

/// OpenSSL's own configuration, were it read, would allow no protocol the
/// tool speaks: a tool that reads it fails every repair.
const std::string CONFIGURATION_THAT_BREAKS_TLS = "openssl_conf = init\n"
                                                  "[init]\nssl_conf = ssl\n"
                                                  "[ssl]\nsystem_default = tls\n"
                                                  "[tls]\nMaxProtocol = TLSv1.1\n";

class WindowsTrustTest : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        // The end-to-end build without an authority of its own.
        Poco::File(E2E_STORE_TOOL).copyTo(toolFile());
        writeProperties("log_level=8\n");
        install(release);
        writeFile(drive("Tidewell.jar"), "damaged launcher");
        publish(release);
        // Variables a user sets, which must not decide what is trusted.
        writeFile(work / "openssl.cnf", CONFIGURATION_THAT_BREAKS_TLS);
        environment = wineEnvironment();
        environment["OPENSSL_CONF"] = windowsPath(work / "openssl.cnf");
    }

    void TearDown() override { forgetStores(); }

    /// Takes what the test added out of the prefix's stores again.
    void forgetStores()
    {
        for (const std::string& file : disallowed)
            runHelper("allow", file);
        disallowed.clear();
        if (!trusted.empty())
            runHelper("distrust", trusted);
        trusted.clear();
    }

    /// Adds the certificate to the Disallowed store of the Wine prefix's
    /// user, where Windows keeps the certificates it refuses whoever
    /// issued them.
    void addToDisallowedStore(const std::string& certificateFile)
    {
        const ProcessResult result = runHelper("disallow", certificateFile);
        ASSERT_EQ(0, result.exitCode) << result.out << result.err;
        disallowed.push_back(certificateFile);
    }

    /// Adds the authority to the ROOT store of the Wine prefix's user, as
    /// a company adds its own.
    void addToWindowsStore(const std::string& certificateFile)
    {
        const ProcessResult result = runHelper("trust", certificateFile);
        ASSERT_EQ(0, result.exitCode) << result.out << result.err;
        trusted = certificateFile;
    }

    ProcessResult runHelper(const std::string& command, const std::string& file)
    {
        return runProcess(E2E_WINE_LOADER, {E2E_WINDOWS_HELPER, command, windowsPath(file)}, "", wineEnvironment());
    }

    /// Serves the update folder with a certificate of a new authority,
    /// kept in folder below the test's work folder.
    TestPki startServerOfNewAuthority(const std::string& folder, const std::string& name)
    {
        TestPki authority(work / folder, name);
        serverCertificate = authority.issueServerCertificate("server", {"127.0.0.1"});
        server = std::make_unique<NginxServer>(work / "nginx", work / "site", serverCertificate);
        server->setFixedPort(E2E_PORT);
        server->start();
        return authority;
    }

    std::unique_ptr<ToolRun> startStoreTool()
    {
        return std::make_unique<ToolRun>(E2E_WINE_LOADER, drive(), environment, std::vector<std::string>{toolFile()});
    }

    const std::vector<LauncherPackage> release = launcherRelease();
    std::map<std::string, std::string> environment;
    std::string trusted;
    std::vector<std::string> disallowed;
    TestPki::Issued serverCertificate;
};

} // namespace

TEST_F(WindowsTrustTest, AnAuthorityInTheWindowsStoreIsTrustedAndTheDriveRepaired)
{
    const TestPki authority = startServerOfNewAuthority("company", "Company Inspection Authority");
    addToWindowsStore(authority.authorityCertificateFile());
    const Picture repaired = repairedResult();

    auto run = startStoreTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result")) << readFile(drive("tidewell_log.log"));
    pressKey(w, 100, 500, "Return");
    expectExit(*run, 0);

    EXPECT_TRUE(package(release, "Tidewell-launcher.zip").files.at("Tidewell.jar") == readFile(drive("Tidewell.jar")))
        << "the launcher was not repaired";
}

TEST_F(WindowsTrustTest, AnAuthorityOutsideTheStoreIsRefusedWhateverTheUsersVariablesNameAndNothingChanges)
{
    const TestPki authority = startServerOfNewAuthority("stranger", "Somebody Else's Authority");
    // OpenSSL's own variables for trusted authorities name this one: the
    // tool must not read them.
    environment["SSL_CERT_FILE"] = windowsPath(authority.authorityCertificateFile());
    environment["SSL_CERT_DIR"] = windowsPath(work / "stranger");
    const Picture failed = repairFailedInfo();

    auto run = startStoreTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, failed, "repair-failed-dialog"));
    click(w, INFO_OK_BUTTON.x + INFO_OK_BUTTON.w / 2, INFO_OK_BUTTON.y + INFO_OK_BUTTON.h / 2);
    expectExit(*run, 0);

    EXPECT_EQ("damaged launcher", readFile(drive("Tidewell.jar")));
    EXPECT_FALSE(exists(drive(".tmp")));
    EXPECT_TRUE(server->requestedUris().empty()) << "a request went past the handshake";
}

// A certificate that Windows was told to refuse (a leaked server key, an
// authority gone bad) is refused although its root is in the ROOT store.
TEST_F(WindowsTrustTest, ACertificateOfTheDisallowedStoreIsRefusedThoughItsRootIsTrusted)
{
    struct Refused
    {
        const char* what;
        bool authority; // the root itself, or the server's own certificate
    };
    for (const Refused& refused : {Refused{"server", false}, Refused{"authority", true}}) {
        SCOPED_TRACE(refused.what);
        const TestPki authority =
            startServerOfNewAuthority(std::string("company-") + refused.what, "Company Inspection Authority");
        addToWindowsStore(authority.authorityCertificateFile());
        addToDisallowedStore(refused.authority ? authority.authorityCertificateFile() : serverCertificate.certificateFile);
        const Picture failed = repairFailedInfo();

        auto run = startStoreTool();
        const Window w = waitForWindow();
        ASSERT_NE(0u, w);
        EXPECT_TRUE(waitForDialog(w, failed, std::string("repair-failed-dialog-") + refused.what))
            << readFile(drive("tidewell_log.log"));
        click(w, INFO_OK_BUTTON.x + INFO_OK_BUTTON.w / 2, INFO_OK_BUTTON.y + INFO_OK_BUTTON.h / 2);
        expectExit(*run, 0);

        EXPECT_EQ("damaged launcher", readFile(drive("Tidewell.jar")));
        EXPECT_FALSE(exists(drive(".tmp")));
        EXPECT_TRUE(server->requestedUris().empty()) << "a request went past the handshake";
        server.reset();
        forgetStores();
    }
}
