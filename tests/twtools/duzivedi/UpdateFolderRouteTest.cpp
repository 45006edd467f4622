// The ways a static host leads the tool to the update folder: redirects to
// where the files now live, and mirrors when the folder is down.
#include "E2eFixture.h"

#include "LocalHttpServer.h"
#include "TestFiles.h"
#include "TinyProxy.h"

#include <Poco/File.h>

#include <algorithm>
#include <atomic>

using namespace tw::test;

namespace {

// Ends in a slash, so a file's name can be appended directly. The tests also build the log lines
// they expect from it.
const std::string FOLDER = "https://127.0.0.1:" + std::to_string(E2E_PORT) + "/00-updates/";

class UpdateFolderRouteTest : public E2eTest
{
protected:
    /// A drive with its launcher damaged, and the release published but
    /// not yet served.
    void damageAndPublish()
    {
        writeProperties("log_level=8\n");
        install(release);
        // Comes after install, so that the run finds the damaged bytes and not the released ones.
        writeFile(drive("Tidewell.jar"), "damaged launcher");
        publish(release);
    }

    /// Serves the update folder's port with nothing but a redirect of
    /// every file of the folder to target + the file's name.
    void redirectFolderTo(const std::string& target)
    {
        // The rewrite's $1 is the path below /00-updates/, so target must end in a slash:
        // twupdate.info goes to target + "twupdate.info". The flag "redirect" makes nginx answer
        // 302, the status that the log check of the first test expects.
        startServer("", [&](NginxServer& nginx) {
            nginx.addDirectives("", "    location /00-updates/ { rewrite ^/00-updates/(.*)$ " + target + "$1 redirect; }\n");
        });
    }

    const std::vector<LauncherPackage> release = launcherRelease();
};

} // namespace

TEST_F(UpdateFolderRouteTest, AFolderRedirectedToAnotherHostIsRepairedFromThere)
{
    damageAndPublish();
    // The same folder by another name, with a certificate for that name alone.
    NginxServer other(work / "nginx-other", work / "site", pki->issueServerCertificate("other", {"localhost"}));
    other.start();
    const std::string elsewhere = "https://localhost:" + std::to_string(other.port()) + "/00-updates/";
    redirectFolderTo(elsewhere);

    runToOutcome(repairedResult(), "repaired-result");

    expectReleased(release);
    EXPECT_EQ(2, other.countRequests("/00-updates/twupdate.info")) << "read by the check and by the run";
    // The check reads the catalogue alone, so the package is fetched once where the catalogue is
    // read twice.
    EXPECT_EQ(1, other.countRequests("/00-updates/Tidewell-launcher.zip"));
    EXPECT_TRUE(logHas("Redirected (HTTP 302) from " + FOLDER + "twupdate.info to " + elsewhere + "twupdate.info"));
}

TEST_F(UpdateFolderRouteTest, TheFirstFolderDownTheSecondRepairs)
{
    // This build asks the folder on E2E_DOWN_PORT first and FOLDER second. It has to be in place
    // before startTool.
    Poco::File(E2E_MIRRORS_TOOL).copyTo(toolFile());
    damageAndPublish();
    startServer();
    const Picture retrying = retryingProgress();
    const Picture repaired = repairedResult();

    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    // The first folder is tried for about half a minute, the dialog telling so.
    EXPECT_TRUE(waitForDialog(w, retrying, "retrying", PROGRESS_BAR));
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result"));
    clickButton(w, PROGRESS_BUTTON);
    expectExit(*run, 0);

    expectReleased(release);
    const std::string down = "https://127.0.0.1:" + std::to_string(E2E_DOWN_PORT) + "/00-updates/";
    EXPECT_TRUE(logHas("The update folder " + FOLDER + " serves this run"));
    EXPECT_EQ(2, server->countRequests("/00-updates/twupdate.info")) << "the check's folder serves the repair";
    // Counts messages by how they begin. "Try 1 of" opens a series of tries, so a repair that
    // began again with the folder that is down would make this 2.
    int firstTries = 0;
    for (const std::string& message : logMessages())
        firstTries += message.rfind("Try 1 of " + down + "twupdate.info failed", 0) == 0 ? 1 : 0;
    EXPECT_EQ(1, firstTries) << "the folder that is down costs its tries once";
}

#ifndef E2E_WINE_LOADER

TEST_F(UpdateFolderRouteTest, ARedirectToPlainHttpOrInALoopIsRefusedAndChangesNothing)
{
    // Atomic because Poco's HTTP server runs its handlers on threads of its own. Declared before
    // the server, so that it outlives the handler that refers to it.
    std::atomic<int> plainRequests{0};
    LocalHttpServer plain([&](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
        ++plainRequests;
        response.setContentLength(0);
        response.send();
    });
    damageAndPublish();
    const Picture failed = repairFailedInfo();
    // The first target sends the catalogue to /loop/twupdate.info, which sends it back to where it
    // began; the second leaves HTTPS.
    const std::vector<std::string> targets = {"/loop/", "http://127.0.0.1:" + std::to_string(plain.port()) + "/00-updates/"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        // The old server has to go before the next one starts, since both use the same port.
        server = nullptr;
        startServer("", [&](NginxServer& nginx) {
            nginx.addDirectives("", "    location = /00-updates/twupdate.info { return 302 " + target +
                                        "twupdate.info; }\n"
                                        "    location = /loop/twupdate.info { return 301 /00-updates/twupdate.info; }\n");
        });
        const int before = server->countRequests("/00-updates/twupdate.info");

        auto run = startTool();
        const Window w = waitForWindow();
        ASSERT_NE(0u, w);
        EXPECT_TRUE(waitForDialog(w, failed, "repair-failed-dialog"));
        clickButton(w, INFO_OK_BUTTON);
        expectExit(*run, 0);

        EXPECT_EQ("damaged launcher", readFile(drive("Tidewell.jar")));
        // In the loop the tool asks for the catalogue, is sent to /loop/ and from there back
        // again. A count of 1 shows that it does not follow that last step.
        EXPECT_EQ(1, server->countRequests("/00-updates/twupdate.info") - before) << "not tried again";
    }
    EXPECT_EQ(0, plainRequests.load()) << "nothing is ever asked over plain HTTP";
}

TEST_F(UpdateFolderRouteTest, ARedirectToAnotherHostGoesThroughTheProxyToo)
{
    damageAndPublish();
    NginxServer other(work / "nginx-other", work / "site", pki->issueServerCertificate("other", {"localhost"}));
    other.start();
    // Kept without a scheme, since this is the host:port form in which the proxy lists its CONNECT
    // targets.
    const std::string elsewhere = "localhost:" + std::to_string(other.port());
    redirectFolderTo("https://" + elsewhere + "/00-updates/");
    TinyProxy proxy(work / "proxy");
    proxy.start();
    const Picture repaired = repairedResult();

    auto run = startTool("", {{"https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result"));
    clickButton(w, PROGRESS_BUTTON);
    expectExit(*run, 0);

    expectReleased(release);
    const std::vector<std::string> tunnels = proxy.connectTargets();
    const std::string folder = "127.0.0.1:" + std::to_string(E2E_PORT);
    // No tunnel may lead to a third place: with two to the folder and three to the other host, the
    // list must hold exactly five.
    EXPECT_EQ(tunnels.size(), static_cast<std::size_t>(std::count(tunnels.begin(), tunnels.end(), folder) +
                                                        std::count(tunnels.begin(), tunnels.end(), elsewhere)));
    // Each request opens its own tunnel, so one made directly would be in the other server's count
    // and not in the proxy's.
    EXPECT_EQ(static_cast<std::ptrdiff_t>(other.requestedUris().size()),
              std::count(tunnels.begin(), tunnels.end(), elsewhere))
        << "every request to the other host went through the proxy";
}

#endif
