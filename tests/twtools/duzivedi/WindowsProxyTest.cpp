// The Windows tool takes its proxy from the user's Internet settings, as
// WinHTTP reads them from the registry (here the Wine prefix's): the proxy
// they name, their bypass list, and the proxy that their automatic
// configuration script names.
#include "E2eFixture.h"

#include "LocalHttpServer.h"
#include "ProcessRun.h"
#include "TestFiles.h"
#include "TinyProxy.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

using namespace tw::test;

namespace {

const std::string CONNECTIONS_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

/// The flags of the settings: a proxy is named; a script is.
const unsigned USE_PROXY = 0x2;
const unsigned USE_SCRIPT = 0x4;

/// The value in which Windows keeps a connection's proxy settings, in hex
/// as "reg add" takes it: a version, a counter and the flags, then the
/// proxy list, the bypass list and the script's address, each a length
/// and its bytes (numbers of four bytes, lowest first).
std::string connectionSettings(unsigned flags, const std::string& proxy, const std::string& bypass,
                               const std::string& script)
{
    std::ostringstream hex;
    hex << std::hex << std::setfill('0');
    const auto number = [&hex](unsigned value) {
        for (int i = 0; i < 4; ++i)
            hex << std::setw(2) << ((value >> (8 * i)) & 0xFF);
    };
    const auto text = [&hex, &number](const std::string& value) {
        number(static_cast<unsigned>(value.size()));
        for (const unsigned char c : value)
            hex << std::setw(2) << static_cast<unsigned>(c);
    };
    number(0x46);
    number(1);
    number(flags);
    text(proxy);
    text(bypass);
    text(script);
    return hex.str();
}

struct SettingsCase
{
    const char* name;
    /// Where the settings send the tool: the proxy itself, or a script
    /// that names it.
    bool script;
    std::string bypass;
    bool tunnelled;
};

void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowsProxyTest : public E2eTest, public ::testing::WithParamInterface<SettingsCase>
{
protected:
    void TearDown() override
    {
        // The prefix serves the tests that follow.
        runProcess(E2E_WINE_LOADER, {"reg", "delete", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings", "/f"}, "",
                   wineEnvironment());
        E2eTest::TearDown();
    }

    void useInternetSettings(const std::string& value)
    {
        const ProcessResult result =
            runProcess(E2E_WINE_LOADER,
                       {"reg", "add", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", value, "/f"},
                       "", wineEnvironment());
        ASSERT_EQ(0, result.exitCode) << result.out << result.err;
    }
};

} // namespace

TEST_P(WindowsProxyTest, TheInternetSettingsSayWhereTheToolGoes)
{
    const SettingsCase& c = GetParam();
    const auto release = launcherRelease();
    serveDamagedLauncher(release);
    TinyProxy proxy(work / "proxy");
    proxy.start();
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    // The script that a company's network publishes, served over plain HTTP.
    LocalHttpServer scripts([&address](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
        const std::string script = "function FindProxyForURL(url, host) { return \"PROXY " + address + "\"; }\n";
        response.setContentType("application/x-ns-proxy-autoconfig");
        response.setContentLength(static_cast<std::streamsize>(script.size()));
        response.send() << script;
    });
    useInternetSettings(c.script ? connectionSettings(USE_SCRIPT, "", "", scripts.origin() + "/proxy.pac")
                                 : connectionSettings(USE_PROXY, address, c.bypass, ""));
    const Picture repaired = repairedResult();

    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result")) << readFile(drive("tidewell_log.log"));
    clickButton(w, PROGRESS_BUTTON);
    expectExit(*run, 0);

    EXPECT_TRUE(package(release, "Tidewell-launcher.zip").files.at("Tidewell.jar") == readFile(drive("Tidewell.jar")));
    const std::vector<std::string> tunnels = proxy.connectTargets();
    if (c.tunnelled) {
        // One connection, one tunnel: every request went through the proxy.
        EXPECT_EQ(server->requestedUris().size(), tunnels.size());
        EXPECT_TRUE(std::all_of(tunnels.begin(), tunnels.end(),
                                [](const std::string& t) { return t == "127.0.0.1:" + std::to_string(E2E_PORT); }));
        EXPECT_TRUE(logHas("Connecting to 127.0.0.1 through the proxy " + address + " (" +
                           (c.script ? "the automatic configuration script " + scripts.origin() + "/proxy.pac"
                                     : std::string("the Internet settings")) +
                           ")"));
    } else {
        EXPECT_TRUE(tunnels.empty());
        EXPECT_TRUE(logHas("Connecting to 127.0.0.1 directly (the Internet settings' bypass list names 127.0.0.1)"));
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, WindowsProxyTest,
                         ::testing::Values(SettingsCase{"TheirProxy", false, "", true},
                                           SettingsCase{"TheirBypassList", false, "<local>;127.0.0.1", false},
                                           SettingsCase{"TheirConfigurationScript", true, "", true}),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });
