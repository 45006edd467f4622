/*
 * Checks which failures count as transient, how long to wait before another try, and how a retried
 * action ends. The first tests feed failures and elapsed times straight into the schedule, so
 * seconds of waiting are checked without sleeping. The later ones run real actions through the
 * retry loop with waits of milliseconds, where a failure either leads to a reported wait and
 * another try or is rethrown with its own type. A shared cancellable wait cuts that loop short.
 */
#include "TransientRetry.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketDefs.h>
#include <Poco/Net/SSLException.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using tw::util::HostBusyException;
using tw::util::RetryPolicy;
using tw::util::RetrySchedule;

namespace {

// Without a second argument the failure stands for an answer that had no Retry-After, which is
// different from a Retry-After of 0.
std::shared_ptr<std::exception> busy(int status, std::optional<std::chrono::seconds> retryAfter = std::nullopt)
{
    return std::make_shared<HostBusyException>("twupdate.info answered", status, retryAfter);
}

// Arguments are taken by value, so string literals arrive as const char* and integer codes as int,
// which the constructors of E accept. The result is held as std::exception, but the object keeps
// its real type.
template <typename E, typename... Args>
std::shared_ptr<std::exception> failure(Args... args)
{
    return std::make_shared<E>(args...);
}

} // namespace

// The failure is passed as a std::exception reference, so the answer has to come from its runtime
// type, and for some types from more than that. Two SSLExceptions differ only in their text, and
// three NetExceptions only in text and code, yet they fall on different sides.
TEST(TransientRetryTest, WhatIsWorthAnotherTry)
{
    struct Case
    {
        const char* what;
        std::shared_ptr<std::exception> failure;
        bool transient;
    };
    // Related types are listed on both sides on purpose. In Poco, HostNotFoundException derives
    // from DNSException and CertificateValidationException from SSLException, so a check that
    // accepts the base type first would wrongly retry a missing name or an untrusted certificate.
    const std::vector<Case> cases = {
        {"connection refused", failure<Poco::Net::ConnectionRefusedException>("127.0.0.1:443"), true},
        {"connection reset", failure<Poco::Net::ConnectionResetException>(), true},
        {"connection aborted", failure<Poco::Net::ConnectionAbortedException>(), true},
        {"closed before any answer", failure<Poco::Net::NoMessageException>(), true},
        {"closed in the TLS handshake", failure<Poco::Net::SSLConnectionUnexpectedlyClosedException>(), true},
        {"cut under TLS", failure<Poco::Net::SSLException>("error:0A000126:SSL routines::unexpected eof while reading"),
         true},
        {"a time-out (connect, TLS, read, stall)", failure<Poco::TimeoutException>(), true},
        {"network unreachable", failure<Poco::Net::NetException>("Network is unreachable", POCO_ENETUNREACH), true},
        {"no route to host", failure<Poco::Net::NetException>("No route to host", POCO_EHOSTUNREACH), true},
        {"name lookup failed for now",
         failure<Poco::Net::DNSException>("Temporary DNS error while resolving", "updates.tidewell.example"), true},
        {"429 without Retry-After", busy(429), true},
        {"429 with Retry-After", busy(429, 5s), true},
        {"500", busy(500), true},
        {"502", busy(502), true},
        {"503", busy(503, 1s), true},
        {"504", busy(504), true},
        {"an untrusted certificate", failure<Poco::Net::CertificateValidationException>("unable to get issuer"), false},
        {"any other TLS failure", failure<Poco::Net::SSLException>("wrong version number"), false},
        {"an answer other than 200, such as 404",
         failure<Poco::Net::HTTPException>("Unexpected answer for the update info", "HTTP 404 Not Found"), false},
        {"a file list cut off", failure<Poco::IOException>("The answer was cut off", "10 of 20 bytes"), false},
        {"a body too large", failure<Poco::RangeException>("The answer is larger than the tool reads"), false},
        {"a wrong digest or content", failure<Poco::DataFormatException>("The update info lists no package"), false},
        {"a name that does not exist", failure<Poco::Net::HostNotFoundException>("nowhere.example"), false},
        {"a network error of another kind", failure<Poco::Net::NetException>("Address in use", POCO_EADDRINUSE), false},
        {"no exception of POCO's", failure<std::runtime_error>("boom"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.transient, tw::util::isTransient(*c.failure)) << c.what;
}

// Each case plays a row of failures into one schedule. A wait is granted while elapsed time plus
// wait stays within the default budget: at 15000 ms a wait of 8000 ms ends at 23000 ms and is
// allowed, but at 23000 ms it would end at 31000 ms and is refused.
TEST(TransientRetryTest, TheWaitsGrowAreBoundedAndStopWithTheBudget)
{
    struct Try
    {
        std::shared_ptr<std::exception> failure;
        // Time spent since the tries began, handed in as a number. It includes earlier waits and
        // the tries themselves, which is how a slow try uses up the budget.
        std::chrono::milliseconds elapsed;
        /// -1: no further try.
        long expectedWait;
    };
    struct Case
    {
        const char* what;
        // What the random source returns. At 0.5 a wait of 1000 ms becomes 1125 ms and one of 8000
        // ms becomes 9000 ms, so the random part is added on top of the doubled and bounded wait.
        double random;
        std::vector<Try> tries;
    };
    const auto reset = failure<Poco::Net::ConnectionResetException>();
    // A Retry-After replaces one wait but still counts as a step: after 5000 ms for a busy host
    // the next wait is 2000 ms, not 1000 ms. In the budget case the plain wait of 2000 ms at 21000
    // ms would have fitted; the 10 s asked for by the host do not.
    const std::vector<Case> cases = {
        {"1, 2, 4, 8, 8 s, then the budget", 0.0,
         {{reset, 0ms, 1000}, {reset, 1000ms, 2000}, {reset, 3000ms, 4000}, {reset, 7000ms, 8000},
          {reset, 15000ms, 8000}, {reset, 23000ms, -1}}},
        {"a little randomness on each wait", 0.5,
         {{reset, 0ms, 1125}, {reset, 1125ms, 2250}, {reset, 3375ms, 4500}, {reset, 7875ms, 9000}}},
        {"slow tries spend the budget sooner", 0.0,
         {{failure<Poco::TimeoutException>(), 20000ms, 1000}, {failure<Poco::TimeoutException>(), 29500ms, -1}}},
        {"a host that never answers: one stall is the whole budget", 0.0, {{failure<Poco::TimeoutException>(), 30000ms, -1}}},
        {"Retry-After longer than the wait is obeyed", 0.0, {{busy(503, 5s), 0ms, 5000}, {reset, 5000ms, 2000}}},
        {"a shorter Retry-After leaves the wait as it is", 0.0,
         {{reset, 0ms, 1000}, {reset, 1000ms, 2000}, {busy(503, 1s), 3000ms, 4000}}},
        {"429 without Retry-After waits as any failure does", 0.0, {{busy(429), 0ms, 1000}}},
        {"Retry-After beyond the bound is not waited for", 0.0, {{busy(503, 11s), 0ms, -1}}},
        {"Retry-After up to the bound is", 0.0, {{busy(429, 10s), 0ms, 10000}}},
        {"Retry-After beyond the budget left is not", 0.0, {{reset, 0ms, 1000}, {busy(503, 10s), 21000ms, -1}}},
        {"a final failure ends the tries at once", 0.0,
         {{reset, 0ms, 1000}, {failure<Poco::Net::CertificateValidationException>("untrusted"), 1000ms, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new schedule for each case, since the number of waits already granted is carried from
        // call to call. The fixed random source makes the expected waits exact.
        RetrySchedule schedule(RetryPolicy{}, [&c] { return c.random; });
        for (std::size_t i = 0; i < c.tries.size(); ++i) {
            const std::optional<std::chrono::milliseconds> wait = schedule.nextWait(*c.tries[i].failure, c.tries[i].elapsed);
            // An empty result means that the tries are over; it is mapped to -1 so that both
            // outcomes compare as one number.
            EXPECT_EQ(c.tries[i].expectedWait, wait ? wait->count() : -1) << "after try " << i + 1;
        }
    }
}

TEST(TransientRetryTest, ProgressStartsTheWaitsAgain)
{
    RetrySchedule schedule(RetryPolicy{}, [] { return 0.0; });
    const Poco::TimeoutException stall;
    EXPECT_EQ(1000, schedule.nextWait(stall, 0ms)->count());
    EXPECT_EQ(2000, schedule.nextWait(stall, 1000ms)->count());
    // Without this the third wait would be 4000 ms. The caller also starts its elapsed time at 0
    // again, as the schedule is told the time and does not measure it here.
    schedule.restart();
    EXPECT_EQ(1000, schedule.nextWait(stall, 0ms)->count());
}

TEST(TransientRetryTest, RetryAfterInSecondsOrAsADate)
{
    // The same instant builds the dates and is passed to the parser, so a slow run cannot shift
    // the expected seconds.
    const Poco::Timestamp now;
    // Poco timestamps count microseconds and resolution() is the number of them in a second, so
    // this is 20 s ahead.
    const std::string inTwentySeconds =
        Poco::DateTimeFormatter::format(now + 20 * Poco::Timestamp::resolution(), Poco::DateTimeFormat::HTTP_FORMAT);
    const std::string anHourAgo =
        Poco::DateTimeFormatter::format(now - 3600 * Poco::Timestamp::resolution(), Poco::DateTimeFormat::HTTP_FORMAT);
    struct Case
    {
        std::string value;
        std::optional<long> seconds;
    };
    // Surrounding blanks are accepted, a huge number is held to 999999999, and a date in the past
    // means no wait. Signs, fractions, words and an empty value give no result, which is not the
    // same as 0.
    const std::vector<Case> cases = {
        {"1", 1},  {" 120 ", 120}, {"0", 0}, {"99999999999999", 999999999}, {inTwentySeconds, 20},
        {anHourAgo, 0}, {"", std::nullopt}, {"-5", std::nullopt}, {"soon", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = tw::util::parseRetryAfter(c.value, now);
        // Stops the test on a mismatch, because the next check dereferences the parsed value.
        ASSERT_EQ(c.seconds.has_value(), parsed.has_value()) << "\"" << c.value << "\"";
        if (c.seconds) {
            // A date has whole seconds: the one now is in may be lost.
            EXPECT_NEAR(*c.seconds, parsed->count(), 1) << "\"" << c.value << "\"";
        }
    }
}

TEST(TransientRetryTest, BusyStatusesThrowWithTheirRetryAfter)
{
    // 501 is here although it is a server error: being 5xx is not enough to count as busy.
    for (const int status : {200, 206, 301, 403, 404, 410, 501}) {
        Poco::Net::HTTPResponse response(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
        EXPECT_NO_THROW(tw::util::throwIfHostBusy(response, "twupdate.info")) << status;
    }
    for (const int status : {429, 500, 502, 503, 504}) {
        Poco::Net::HTTPResponse response(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
        response.set("Retry-After", "3");
        try {
            tw::util::throwIfHostBusy(response, "twupdate.info");
            // Reached only if nothing was thrown. It records the failure without throwing, so the
            // remaining statuses are still checked.
            ADD_FAILURE() << status << " did not throw";
        } catch (const HostBusyException& e) {
            EXPECT_EQ(status, e.status());
            EXPECT_EQ(3, e.retryAfter()->count());
        }
    }
}

namespace {

/// Waits of milliseconds, so that the runner's tests take no time.
RetryPolicy quickPolicy()
{
    RetryPolicy policy;
    policy.firstWait = 10ms;
    policy.longestWait = 40ms;
    // No random part, so that the reported waits are exactly 10, 20 and 40 ms.
    policy.jitter = 0;
    policy.longestRetryAfter = 10000ms;
    policy.budget = 300ms;
    return policy;
}

} // namespace

TEST(TransientRetryTest, TheLastFailureIsRethrownOnceTheBudgetIsSpent)
{
    tw::util::CancellableWait cancel;
    // The callback below keeps a reference to this list, so it is declared before the retry that
    // calls it.
    std::vector<long> reported;
    tw::util::TransientRetry retry("twupdate.info", quickPolicy(), cancel,
                                   [&reported](std::chrono::milliseconds wait) { reported.push_back(wait.count()); });
    int tries = 0;
    EXPECT_THROW(retry.run([&tries] {
        ++tries;
        throw Poco::Net::ConnectionRefusedException("try " + std::to_string(tries));
    }),
                 Poco::Net::ConnectionRefusedException);
    // Waits of 10, 20, 40, 40, 40, 40, 40 and 40 ms fit into 300 ms; a
    // loaded machine that wakes late fits fewer.
    EXPECT_GE(tries, 5);
    // Eight waits add up to 270 ms. A ninth would end at 310 ms, beyond the budget of 300 ms, so
    // there are at most nine tries.
    EXPECT_LE(tries, 9);
    // A wait is reported before each further try; the last failure is rethrown without one.
    EXPECT_EQ(static_cast<std::size_t>(tries - 1), reported.size());
    EXPECT_EQ((std::vector<long>{10, 20, 40}), std::vector<long>(reported.begin(), reported.begin() + 3));
}

TEST(TransientRetryTest, AFinalFailureIsNotTriedAgainAndASuccessEndsTheTries)
{
    tw::util::CancellableWait cancel;
    // The word final is a keyword only in certain places of a declaration, so it is a valid
    // variable name here.
    tw::util::TransientRetry final("twupdate.info", quickPolicy(), cancel);
    int tries = 0;
    EXPECT_THROW(final.run([&tries] {
        ++tries;
        throw Poco::Net::CertificateValidationException("untrusted");
    }),
                 Poco::Net::CertificateValidationException);
    EXPECT_EQ(1, tries);

    tw::util::TransientRetry flaky("Tidewell-runtime.zip", quickPolicy(), cancel);
    tries = 0;
    // Fails on tries 1 and 2 and returns on try 3; run() then returns normally and the earlier
    // failures are dropped.
    flaky.run([&tries] {
        if (++tries < 3)
            throw Poco::Net::ConnectionResetException();
    });
    EXPECT_EQ(3, tries);
}

TEST(TransientRetryTest, ATryThatGetsFurtherStartsANewBudget)
{
    tw::util::CancellableWait cancel;
    RetryPolicy policy = quickPolicy();
    policy.budget = 100ms;
    tw::util::TransientRetry retry("Tidewell-runtime.zip", policy, cancel);
    int tries = 0;
    retry.run([&] {
        ++tries;
        // Each of the first three tries takes most of a budget and comes a
        // little further than the one before: none of them is the last.
        std::this_thread::sleep_for(80ms);
        // Reports 1000, 2000, 3000 and 4000. Were the budget not renewed, the second try would end
        // at about 170 ms, past the 100 ms, and its failure would be rethrown.
        retry.reached(tries * 1000);
        if (tries < 4)
            throw Poco::TimeoutException("no byte for a while");
    });
    EXPECT_EQ(4, tries);

    // Tries that come no further than the first do not.
    tw::util::TransientRetry again("Tidewell-runtime.zip", policy, cancel);
    tries = 0;
    EXPECT_THROW(again.run([&] {
        ++tries;
        std::this_thread::sleep_for(80ms);
        again.reached(1000);
        throw Poco::TimeoutException("no byte for a while");
    }),
                 Poco::TimeoutException);
    // The first try leaves room for a wait of 10 ms. After the second, the mark is still 1000, so
    // no new budget begins and the next wait no longer fits.
    EXPECT_EQ(2, tries);
}

TEST(TransientRetryTest, CancelEndsAWaitAtOnceWithTheLastFailure)
{
    tw::util::CancellableWait cancel;
    RetryPolicy policy;
    policy.firstWait = 60s;
    policy.budget = 300s;
    tw::util::TransientRetry retry("twupdate.info", policy, cancel);
    std::promise<void> waiting;
    tw::util::TransientRetry reporting("twupdate.info", policy, cancel,
                                       [&waiting](std::chrono::milliseconds) { waiting.set_value(); });
    // Runs on its own thread, as run() blocks during the wait. The future is declared after the
    // retry and the promise it uses, so on an early return its destructor waits for the thread
    // before those are destroyed.
    auto run = std::async(std::launch::async, [&reporting] {
        reporting.run([] { throw HostBusyException("twupdate.info answered HTTP 503", 503, std::nullopt); });
    });
    // The wait is reported before it starts, so from here the first try has failed and cancelling
    // meets the wait, not the action.
    ASSERT_EQ(std::future_status::ready, waiting.get_future().wait_for(10s));
    const auto cancelledAt = std::chrono::steady_clock::now();
    cancel.cancel();
    ASSERT_EQ(std::future_status::ready, run.wait_for(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
    // get() rethrows on this thread what run() threw on the other: the host's failure, not an
    // error about cancelling.
    EXPECT_THROW(run.get(), HostBusyException);

    // Once cancelled, nothing is tried again.
    int tries = 0;
    EXPECT_THROW(retry.run([&tries] {
        ++tries;
        throw Poco::Net::ConnectionResetException();
    }),
                 Poco::Net::ConnectionResetException);
    EXPECT_EQ(1, tries);
}
