// A network that reaches the web only through a proxy: the tool takes the
// one that https_proxy names, tunnels through it to the update folder,
// passes it by for the hosts that no_proxy names, and ends with a clear
// error when the proxy turns it away.
#include "E2eFixture.h"

#include "TestFiles.h"
#include "TinyProxy.h"

#include <algorithm>

using namespace tw::test;

namespace {

enum class Outcome
{
    Repaired,
    /// The proxy refuses the tunnel: the update folder's error.
    FolderError,
    /// The proxy wants a password: the error names the proxy.
    ProxyAuthError,
};

struct ProxyCase
{
    const char* name;
    TinyProxy::Settings proxy;
    /// "user:password@" before the proxy's address in https_proxy.
    std::string credentials;
    std::string noProxy;
    Outcome outcome;
    /// Whether the update folder is reached through the proxy's tunnels.
    bool tunnelled;
};

void PrintTo(const ProxyCase& c, std::ostream* os)
{
    *os << c.name;
}

class SystemProxyTest : public E2eTest, public ::testing::WithParamInterface<ProxyCase>
{
};

} // namespace

TEST_P(SystemProxyTest, TheToolGoesWhereTheProxySettingsSay)
{
    const ProxyCase& c = GetParam();
    const auto release = launcherRelease();
    serveDamagedLauncher(release);
    TinyProxy proxy(work / "proxy", c.proxy);
    proxy.start();
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    std::map<std::string, std::string> environment{{"https_proxy", "http://" + c.credentials + address}};
    if (!c.noProxy.empty())
        environment["no_proxy"] = c.noProxy;
    const Picture expected =
        c.outcome == Outcome::Repaired ? repairedResult()
        : c.outcome == Outcome::FolderError
            ? repairFailedInfo()
            : reference().info(EnglishTexts::REPAIRING_HEADING,
                               "The proxy " + address + " asks for a user name and password that the proxy settings do not give.",
                               EnglishTexts::REPAIRING_ERROR_2);
    const Area button = c.outcome == Outcome::Repaired ? PROGRESS_BUTTON : INFO_OK_BUTTON;

    auto run = startTool("", environment);
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, expected, "outcome"));
    clickButton(w, button);
    expectExit(*run, 0);

    const std::vector<std::string> asked = server->requestedUris();
    const std::vector<std::string> tunnels = proxy.connectTargets();
    if (c.tunnelled) {
        EXPECT_TRUE(std::all_of(tunnels.begin(), tunnels.end(),
                                [](const std::string& t) { return t == "127.0.0.1:" + std::to_string(E2E_PORT); }));
        // One connection, one tunnel: every request went through the proxy.
        // A refusal is not tried again.
        if (c.outcome == Outcome::Repaired)
            EXPECT_EQ(asked.size(), tunnels.size());
        else
            EXPECT_EQ(1u, tunnels.size());
    } else {
        EXPECT_TRUE(tunnels.empty()) << "the proxy was asked for " << tunnels.front();
    }
    if (c.outcome == Outcome::Repaired) {
        EXPECT_EQ(package(release, "Tidewell-launcher.zip").files.at("Tidewell.jar"), readFile(drive("Tidewell.jar")));
        EXPECT_TRUE(logHas(c.tunnelled ? "Connecting to 127.0.0.1 through the proxy " + address + " (https_proxy" +
                                             (c.credentials.empty() ? ")" : ", as alice)")
                                       : "Connecting to 127.0.0.1 directly (no_proxy names 127.0.0.1)"));
    } else {
        EXPECT_TRUE(asked.empty()) << "the update folder was reached past a proxy that refused";
        EXPECT_EQ("damaged launcher", readFile(drive("Tidewell.jar")));
    }
    // Whatever happened, the password is nowhere in the log.
    EXPECT_EQ(std::string::npos, readFile(drive("tidewell_log.log")).find("s3cret"));
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, SystemProxyTest,
    ::testing::Values(ProxyCase{"ThroughTheProxy", {}, "", "", Outcome::Repaired, true},
                      ProxyCase{"NoProxyPassesItBy", {}, "", "localhost,127.0.0.1", Outcome::Repaired, false},
                      ProxyCase{"WithItsPassword", {"alice", "s3cret", 0}, "alice:s3cret@", "", Outcome::Repaired, true},
                      // tinyproxy turns down tunnels to any other port than 443.
                      ProxyCase{"AProxyThatRefuses", {"", "", 443}, "", "", Outcome::FolderError, true},
                      ProxyCase{"AProxyThatWantsAPassword", {"alice", "s3cret", 0}, "", "", Outcome::ProxyAuthError,
                                true}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return info.param.name; });
