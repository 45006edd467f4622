#include "BlackHole.h"
#include "HappyEyeballs.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using tw::util::CancellableWait;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace HappyEyeballs = tw::util::HappyEyeballs;

using tw::test::BlackHole;

namespace {

Poco::Net::SocketAddress refusingAddress()
{
    Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
    const Poco::Net::SocketAddress address = closed.address();
    closed.close();
    return address;
}

milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

} // namespace

TEST(HappyEyeballsTest, TheNextAddressStartsAQuarterSecondAfterOneThatHangs)
{
    BlackHole first;
    BlackHole second;
    Poco::Net::ServerSocket third(Poco::Net::SocketAddress("127.0.0.1", 0));
    const Clock::time_point start = Clock::now();
    Poco::Net::StreamSocket connected =
        HappyEyeballs::race({first.address(), second.address(), third.address()}, Poco::Timespan(10, 0), nullptr);
    const milliseconds took = since(start);
    EXPECT_EQ(third.address(), connected.peerAddress());
    EXPECT_GE(took.count(), 2 * HappyEyeballs::STAGGER.count() - 20);
    EXPECT_LT(took.count(), 2 * HappyEyeballs::STAGGER.count() + 400);
}

TEST(HappyEyeballsTest, AnAddressThatFailsLetsTheNextStartAtOnce)
{
    Poco::Net::ServerSocket good(Poco::Net::SocketAddress("127.0.0.1", 0));
    const Clock::time_point start = Clock::now();
    Poco::Net::StreamSocket connected =
        HappyEyeballs::race({refusingAddress(), refusingAddress(), good.address()}, Poco::Timespan(10, 0), nullptr);
    EXPECT_EQ(good.address(), connected.peerAddress());
    EXPECT_LT(since(start).count(), HappyEyeballs::STAGGER.count());
}

TEST(HappyEyeballsTest, WhenNoneConnectsTheLastFailureIsTheRaceOwn)
{
    EXPECT_THROW(HappyEyeballs::race({refusingAddress(), refusingAddress()}, Poco::Timespan(10, 0), nullptr),
                 Poco::Net::ConnectionRefusedException);
}

TEST(HappyEyeballsTest, TheLimitIsTheWholeRaceNotEachAddress)
{
    BlackHole first;
    BlackHole second;
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(HappyEyeballs::race({first.address(), second.address()}, Poco::Timespan(1, 0), nullptr),
                 Poco::TimeoutException);
    EXPECT_GE(since(start).count(), 980);
    EXPECT_LT(since(start).count(), 1300);
}

TEST(HappyEyeballsTest, ACancelEndsTheRaceAtOnce)
{
    BlackHole hole;
    CancellableWait cancel;
    std::future<void> race = std::async(std::launch::async, [&] {
        HappyEyeballs::race({hole.address()}, Poco::Timespan(10, 0), &cancel);
    });
    std::this_thread::sleep_for(milliseconds(300));
    const Clock::time_point cancelledAt = Clock::now();
    cancel.cancel();
    ASSERT_EQ(std::future_status::ready, race.wait_for(std::chrono::seconds(11)));
    EXPECT_LT(since(cancelledAt).count(), 200);
    EXPECT_THROW(race.get(), tw::util::RequestCancelledException);
}

TEST(HappyEyeballsTest, ANameConnectsToTheAddressThatListens)
{
    Poco::Net::ServerSocket good(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket connected = HappyEyeballs::connect("localhost", good.address().port(), Poco::Timespan(10, 0), nullptr);
    EXPECT_EQ(good.address(), connected.peerAddress());
}
