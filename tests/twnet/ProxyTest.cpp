#include "Proxy.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

using tw::util::Proxy;

TEST(ProxyTest, SettingsAsCurlAndWindowsWriteThem)
{
    struct Case
    {
        const char* setting;
        std::string host;
        unsigned port;
        std::string username;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"proxy.corp.example:3128", "proxy.corp.example", 3128, "", ""},
        {"http://proxy.corp.example:3128", "proxy.corp.example", 3128, "", ""},
        {"HTTP://Proxy.Corp.Example:3128/", "Proxy.Corp.Example", 3128, "", ""},
        {"  http://proxy.corp.example  ", "proxy.corp.example", 1080, "", ""},
        {"http://alice:s3cret@proxy.corp.example:3128", "proxy.corp.example", 3128, "alice", "s3cret"},
        {"http://alice@proxy.corp.example:3128", "proxy.corp.example", 3128, "alice", ""},
        {"http://CORP%5Calice:p%40ss%3Aw%2Fd@10.0.0.1:8080", "10.0.0.1", 8080, "CORP\\alice", "p@ss:w/d"},
        {"http://[::1]:3128", "::1", 3128, "", ""},
        {"[fd00::5]", "fd00::5", 1080, "", ""},
        // Passwords as typed, with the characters that end an authority.
        {"http://alice:12/34@proxy:3128", "proxy", 3128, "alice", "12/34"},
        {"http://alice:12/34@proxy:3128/", "proxy", 3128, "alice", "12/34"},
        {"http://alice:a@b@proxy:3128", "proxy", 3128, "alice", "a@b"},
        {"http://alice:q?r#s@proxy:3128", "proxy", 3128, "alice", "q?r#s"},
        {"http://alice:x/y:z@[::1]:3128/", "::1", 3128, "alice", "x/y:z"},
        {"alice:s3/cret@proxy.corp.example", "proxy.corp.example", 1080, "alice", "s3/cret"},
        {"http://proxy:3128?x", "proxy", 3128, "", ""},
        {"http://proxy:3128#x", "proxy", 3128, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const Proxy proxy = Proxy::parse(c.setting, 1080);
        EXPECT_EQ(c.host, proxy.host);
        EXPECT_EQ(c.port, proxy.port);
        EXPECT_EQ(c.username, proxy.username);
        EXPECT_EQ(c.password, proxy.password);
        // The way the log names the proxy holds no part of the password.
        for (std::size_t i = 0; i + 3 <= c.password.size(); ++i)
            EXPECT_EQ(std::string::npos, proxy.address().find(c.password.substr(i, 3))) << proxy.address();
    }
    EXPECT_EQ("[::1]:3128", Proxy::parse("http://[::1]:3128", 80).address());
    EXPECT_EQ("proxy.corp.example:80", Proxy::parse("http://alice:s3cret@proxy.corp.example", 80).address());
}

TEST(ProxyTest, ASettingTheToolCannotUseIsRefusedWithoutItsPassword)
{
    for (const char* setting : {"socks5://alice:s3cret@proxy.corp.example:1080", "https://alice:s3cret@proxy.corp.example",
                                "http://alice:s3cret@proxy.corp.example:99999", "http://alice:s3cret@:3128",
                                "http://alice:s3cret@proxy.corp.example:port", "http://alice:s3cret@[::1", "",
                                "http://alice:s3/cret@proxy.corp.example:port/x", "http://alice:s3?cret@:3128"}) {
        try {
            Proxy::parse(setting, 1080);
            ADD_FAILURE() << setting << " was taken";
        } catch (const Poco::InvalidArgumentException& e) {
            EXPECT_EQ(std::string::npos, e.displayText().find("s3")) << e.displayText();
        }
    }
}
