#include "ApplicationInstance.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

using tw::util::ApplicationInstance;

namespace {

/// A port that was free a moment ago.
int freePort()
{
    Poco::Net::ServerSocket probe(0);
    return probe.address().port();
}

Poco::AutoPtr<Poco::Util::AbstractConfiguration> configWithOwnPort(int port)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    config->setInt("bs_instance_socket", port);
    return config;
}

} // namespace

TEST(ApplicationInstanceTest, HolderKeepsThePortUntilItGoes)
{
    const int port = freePort();
    auto first = std::make_unique<ApplicationInstance>(port);
    ASSERT_TRUE(first->isAcquired());
    EXPECT_FALSE(ApplicationInstance(port).isAcquired());
    EXPECT_FALSE(ApplicationInstance(port + 65536).isAcquired()) << "only the low 16 bits count";

    first.reset();
    EXPECT_TRUE(ApplicationInstance(port).isAcquired());
}

// Windows lets a socket that asks for address reuse bind a port that is
// already bound, unless the holder claimed it exclusively. Wine's server
// refuses that bind between its programs either way: there this passes with
// or without the claim, and only Windows itself tells the difference.
TEST(ApplicationInstanceTest, NoSocketBindsTheHeldPortEvenAskingForAddressReuse)
{
    const int port = freePort();
    ApplicationInstance instance(port);
    ASSERT_TRUE(instance.isAcquired());
    for (const char* address : {"0.0.0.0", "127.0.0.1"}) {
        Poco::Net::ServerSocket intruder;
        // Windows says "access denied" here rather than "address in use".
        EXPECT_THROW(intruder.bind(Poco::Net::SocketAddress(address, static_cast<Poco::UInt16>(port)), true, false),
                     Poco::IOException)
            << address;
    }
}

TEST(ApplicationInstanceTest, PortZeroIsAlwaysAcquired)
{
    ApplicationInstance a(0);
    ApplicationInstance b(0);
    EXPECT_TRUE(a.isAcquired());
    EXPECT_TRUE(b.isAcquired());
}

TEST(ApplicationInstanceTest, HeldPortRefusesConnections)
{
    const int port = freePort();
    ApplicationInstance instance(port);
    ASSERT_TRUE(instance.isAcquired());
    Poco::Net::StreamSocket client;
    EXPECT_THROW(client.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port))),
                 Poco::Net::NetException);
}

TEST(ApplicationInstanceTest, FirstRepairInstanceBindsOnceAndKeepsItsAnswer)
{
    const int port = freePort();
    EXPECT_TRUE(tw::util::isFirstRepairInstance(configWithOwnPort(port)));
    EXPECT_FALSE(ApplicationInstance(port).isAcquired()) << "the own port stays held";
    // A later call neither binds again nor reads the configuration again.
    EXPECT_TRUE(tw::util::isFirstRepairInstance(configWithOwnPort(freePort())));
}

TEST(ApplicationInstanceTest, PortTakenByAnotherProgramMeansAnotherInstance)
{
    const int port = freePort();
    Poco::Net::ServerSocket other(static_cast<Poco::UInt16>(port));
    EXPECT_FALSE(tw::util::isFirstRepairInstance(configWithOwnPort(port)));
}
