#include "NoProxyList.h"

#include <gtest/gtest.h>

using tw::util::NoProxyList::bypasses;

TEST(NoProxyListTest, MatchesAsCurlDoes)
{
    struct Case
    {
        const char* noProxy;
        const char* host;
        bool bypassed;
    };
    const std::vector<Case> cases = {
        {"", "updates.tidewell.example", false},
        {"*", "updates.tidewell.example", true},
        {" * ", "127.0.0.1", true},
        {"*.example", "updates.tidewell.example", false},
        // A name matches itself and every name below it, whatever its case.
        {"tidewell.example", "tidewell.example", true},
        {"tidewell.example", "updates.tidewell.example", true},
        {".tidewell.example", "updates.tidewell.example", true},
        {".tidewell.example", "tidewell.example", true},
        {"TideWell.Example", "UPDATES.tidewell.example", true},
        {"tidewell.example.", "updates.tidewell.example", true},
        {"tidewell.example", "updates.tidewell.example.", true},
        {"tidewell.example", "mytidewell.example", false},
        {"updates.tidewell.example", "tidewell.example", false},
        {"example", "updates.tidewell.example", true},
        // Lists: commas, blanks, both, empty entries.
        {"localhost,tidewell.example", "updates.tidewell.example", true},
        {"localhost, 10.0.0.0/8 ,, tidewell.example", "updates.tidewell.example", true},
        {"localhost tidewell.example", "updates.tidewell.example", true},
        {"localhost,other.example", "updates.tidewell.example", false},
        // Addresses, alone or with the bits of their network.
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.2", "127.0.0.1", false},
        {"127.0.0.0/8", "127.0.0.1", true},
        {"10.0.0.0/8", "127.0.0.1", false},
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/24", "192.168.2.77", false},
        {"127.0.0.1/0", "127.0.0.1", true},
        {"127.0.0.0/33", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"127.0.0.1", "localhost", false},
        {"::1", "[::1]", true},
        {"[::1]", "::1", true},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"::1", "127.0.0.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bypassed, bypasses(c.noProxy, c.host)) << "no_proxy=\"" << c.noProxy << "\" host " << c.host;
}
