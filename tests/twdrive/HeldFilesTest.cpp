// A rename or removal that another program's hold refuses is tried again
// for a bounded time, and only that.
#include "HeldFiles.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using tw::util::FileHeldException;
using namespace tw::util::HeldFiles;

namespace {

using Clock = std::chrono::steady_clock;

/// An operation that the file's holder refuses a number of times.
struct HeldFor
{
    int refusals;
    int calls = 0;
    // With refusals at 3, calls 1 to 3 throw and call 4 returns.
    void operator()()
    {
        if (++calls <= refusals)
            throw FileHeldException("Tidewell.jar");
    }
};

} // namespace

TEST(HeldFilesTest, AFileLetGoWithinThePatienceIsTakenAfterAGrowingWait)
{
    HeldFor held{3};
    const auto started = Clock::now();
    // std::ref lets the retries count in this object. A copy would take the count with it and
    // leave held.calls at 0.
    retryWhileHeld(std::ref(held), std::chrono::milliseconds(5000));
    const auto waited = Clock::now() - started;

    // Three refusals and the try that succeeds.
    EXPECT_EQ(4, held.calls);
    // 50 + 100 + 200 ms between the tries: growing, not one fixed wait.
    EXPECT_GE(waited, std::chrono::milliseconds(350));
}

TEST(HeldFilesTest, AFileHeldBeyondThePatienceGivesTheLastErrorOnceItHasPassed)
{
    // Far more refusals than tries fit into 400 ms, so only the patience can end the loop.
    HeldFor held{1000};
    const auto started = Clock::now();
    EXPECT_THROW(retryWhileHeld(std::ref(held), std::chrono::milliseconds(400)), FileHeldException);
    const auto waited = Clock::now() - started;

    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the wait is bounded";
    // Shows that the time was spent on repeated tries and not on one long wait.
    EXPECT_GE(held.calls, 3);
}

TEST(HeldFilesTest, OtherErrorsAreNotTriedAgain)
{
    struct Case
    {
        const char* what;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"no rights", [] { throw Poco::FileAccessDeniedException("Tidewell.jar"); }},
        {"missing", [] { throw Poco::FileNotFoundException("Tidewell.jar"); }},
        {"read-only drive", [] { throw Poco::FileReadOnlyException("Tidewell.jar"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        // The base class matches all three errors, so the call count below is what proves that
        // none was retried.
        EXPECT_THROW(retryWhileHeld(
                         [&] {
                             ++calls;
                             c.fail();
                         },
                         std::chrono::milliseconds(5000)),
                     Poco::FileException);
        // One call, although 5 seconds of patience were left.
        EXPECT_EQ(1, calls);
    }
}
