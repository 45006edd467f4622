#include "InternetSettings.h"

#include <gtest/gtest.h>

using namespace tw::util;

TEST(InternetSettingsTest, TheProxyForHttpsFromAWindowsProxyList)
{
    struct Case
    {
        const char* list;
        std::optional<std::string> proxy;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"proxy.corp.example:8080", "proxy.corp.example:8080"},
        {"http://proxy.corp.example:8080", "http://proxy.corp.example:8080"},
        {"first.example:3128;second.example:3128", "first.example:3128"},
        {"first.example:3128 second.example:3128", "first.example:3128"},
        {"http=web.example:80;https=secure.example:443;ftp=files.example:21", "secure.example:443"},
        {"HTTPS=secure.example:443", "secure.example:443"},
        // Entries for some schemes only: HTTPS goes direct.
        {"http=web.example:80;ftp=files.example:21", std::nullopt},
        {"socks=socks.example:1080", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.proxy, InternetSettings::proxyForScheme(c.list, "https")) << "\"" << c.list << "\"";
}

TEST(InternetSettingsTest, TheBypassList)
{
    struct Case
    {
        const char* list;
        const char* host;
        unsigned short port;
        bool bypassed;
    };
    const std::vector<Case> cases = {
        {"", "updates.tidewell.example", 443, false},
        {"updates.tidewell.example", "updates.tidewell.example", 443, true},
        {"UPDATES.TIDEWELL.EXAMPLE", "updates.tidewell.example", 443, true},
        {"*.tidewell.example", "updates.tidewell.example", 443, true},
        {"*.tidewell.example", "tidewell.example", 443, false},
        {"tidewell.example", "updates.tidewell.example", 443, false},
        {"*tidewell*", "updates.tidewell.example", 443, true},
        {"10.*;192.168.*", "192.168.3.4", 443, true},
        {"10.*;192.168.*", "127.0.0.1", 443, false},
        {"intranet;*.corp.example, 127.0.0.1", "127.0.0.1", 47443, true},
        {"https://*.tidewell.example", "updates.tidewell.example", 443, true},
        {"updates.tidewell.example:8443", "updates.tidewell.example", 443, false},
        {"updates.tidewell.example:443", "updates.tidewell.example", 443, true},
        {"<local>", "intranet", 443, true},
        {"<local>", "updates.tidewell.example", 443, false},
        {"<local>", "127.0.0.1", 443, false},
        // Loopback goes through the proxy unless it is listed.
        {"*.corp.example", "127.0.0.1", 47443, false},
        {"*", "updates.tidewell.example", 443, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bypassed, InternetSettings::bypasses(c.list, c.host, c.port))
            << "\"" << c.list << "\" for " << c.host << ":" << c.port;
}
