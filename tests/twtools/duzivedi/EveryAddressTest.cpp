// An update folder named by a host name with an IPv6 and an IPv4 address,
// of which only one serves, as on networks that break one family: the
// tool races the addresses and repairs from the one that answers, and an
// address whose packets vanish costs the repair no more than a moment.
#include "E2eFixture.h"

#include "DroppedPackets.h"
#include "TestFiles.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <string>

using namespace tw::test;

namespace {

using Clock = std::chrono::steady_clock;

/// An address where a connection never completes, as when a network drops
/// the family's packets: the listener's queue is full, and the system
/// drops every further SYN.
class BlackHole
{
public:
    explicit BlackHole(const Poco::Net::SocketAddress& address) : listening(address, 0)
    {
        filler.connect(address, Poco::Timespan(1, 0));
    }

private:
    Poco::Net::ServerSocket listening;
    Poco::Net::StreamSocket filler;
};

/// Whether a connection to address stays unanswered (neither accepted nor
/// refused) for half a second.
::testing::AssertionResult unanswered(const Poco::Net::SocketAddress& address)
{
    Poco::Net::StreamSocket probe;
    try {
        probe.connect(address, Poco::Timespan(0, 500000));
    } catch (const Poco::TimeoutException&) {
        return ::testing::AssertionSuccess();
    } catch (const Poco::Exception& e) {
        return ::testing::AssertionFailure() << address.toString() << " answered: " << e.displayText();
    }
    return ::testing::AssertionFailure() << address.toString() << " accepted the connection";
}

class EveryAddressTest : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        Poco::File(E2E_NAMED_TOOL).copyTo(toolFile());
    }

    /// The programs this thread starts from now on (the tool) resolve the
    /// folder's host by hosts alone, in a mount namespace of the test's own;
    /// false where the system does not allow it (not root).
    bool resolveByHosts(const std::string& hosts)
    {
        writeFile(work / "hosts", hosts);
        if (unshare(CLONE_NEWNS) != 0)
            return false;
        // Nothing mounted here reaches the machine's own namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        return mount((work / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    }

    /// Runs the tool to "Tidewell repaired!"; how long that took.
    double repairSeconds()
    {
        // The reference picture is drawn on its first use, outside the time.
        const Picture repaired = repairedResult();
        const Clock::time_point start = Clock::now();
        runToOutcome(repaired, "repaired");
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    /// The release on a damaged drive, served on the IPv6 address alone.
    void serveOnIpv6Alone()
    {
        writeProperties("log_level=8\n");
        install(release);
        writeFile(drive("Tidewell.jar"), "damaged launcher");
        publish(release);
        startServer("", [](NginxServer& nginx) { nginx.setListenAddress("::1"); });
    }

    const std::vector<LauncherPackage> release = launcherRelease();
    /// The resolver sorts the loopback addresses as RFC 6724 says, ::1
    /// first, whatever their order here.
    const std::string bothFamilies = "127.0.0.1 " E2E_FOLDER_HOST "\n::1 " E2E_FOLDER_HOST "\n";
};

} // namespace

TEST_F(EveryAddressTest, TheFolderOnTheIpv6AddressAloneIsReached)
{
    if (!resolveByHosts(bothFamilies))
        GTEST_SKIP() << "needs root for a hosts file of its own";
    serveOnIpv6Alone();
    repairSeconds();
    expectReleased(release);
}

TEST_F(EveryAddressTest, TheFolderOnTheIpv4AddressAloneIsReached)
{
    if (!resolveByHosts(bothFamilies))
        GTEST_SKIP() << "needs root for a hosts file of its own";
    serveDamagedLauncher(release);
    repairSeconds();
    expectReleased(release);
}

TEST_F(EveryAddressTest, AnAddressWhosePacketsVanishCostsAtMostASecond)
{
    if (!resolveByHosts(bothFamilies))
        GTEST_SKIP() << "needs root for a hosts file of its own";
    serveDamagedLauncher(release);
    // The same repair twice: with the first address, ::1, refused; then
    // silent.
    const double refused = repairSeconds();
    expectReleased(release);
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    const BlackHole hole(Poco::Net::SocketAddress("::1", E2E_PORT));
    const double silent = repairSeconds();
    expectReleased(release);
    EXPECT_LE(silent, refused + 1.0) << "refused: " << refused << " s, silent: " << silent << " s";
}

TEST_F(EveryAddressTest, AnAddressFamilyThatTheNetworkDropsCostsAtMostASecond)
{
    if (!resolveByHosts(bothFamilies))
        GTEST_SKIP() << "needs root for a hosts file of its own";
    const std::string unavailable = DroppedPackets::unavailableReason();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    serveDamagedLauncher(release);
    const double refused = repairSeconds();
    expectReleased(release);
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    // The whole family, as a network without working IPv6 routes drops it.
    const DroppedPackets dropped("meta nfproto ipv6");
    ASSERT_TRUE(unanswered(Poco::Net::SocketAddress("::1", E2E_PORT)));
    const double silent = repairSeconds();
    expectReleased(release);
    RecordProperty("refused_seconds", std::to_string(refused));
    RecordProperty("dropped_seconds", std::to_string(silent));
    EXPECT_LE(silent, refused + 1.0) << "refused: " << refused << " s, dropped: " << silent << " s";
}
