#include "TransientRetry.h"

#include "Logging.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Net/SocketDefs.h>
#include <Poco/Net/SSLException.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <algorithm>
#include <typeinfo>

namespace tw::util {

HostBusyException::HostBusyException(const std::string& message, int status,
                                     std::optional<std::chrono::seconds> retryAfter)
    : Poco::Net::HTTPException(message, status), httpStatus(status), retryAfterWait(retryAfter)
{
}

const char* HostBusyException::name() const noexcept
{
    return "Host busy";
}

const char* HostBusyException::className() const noexcept
{
    return typeid(*this).name();
}

Poco::Exception* HostBusyException::clone() const
{
    return new HostBusyException(*this);
}

void HostBusyException::rethrow() const
{
    throw *this;
}

namespace {

template <typename T>
bool is(const std::exception& failure)
{
    return dynamic_cast<const T*>(&failure) != nullptr;
}

/// The network or the host's route went away, as when a Wi-Fi drops.
bool isNetworkGone(const Poco::Net::NetException& failure)
{
    switch (failure.code()) {
    case POCO_ENETDOWN:
    case POCO_ENETUNREACH:
    case POCO_ENETRESET:
    case POCO_EHOSTDOWN:
    case POCO_EHOSTUNREACH:
        return true;
    default:
        return false;
    }
}

/// POCO's text for EAI_AGAIN, the lookup's "no name server answered now";
/// a name that does not exist (HostNotFoundException) stays final.
bool isLookupFailedForNow(const std::exception& failure)
{
    const auto* dns = dynamic_cast<const Poco::Net::DNSException*>(&failure);
    return dns && dns->message().rfind("Temporary DNS error", 0) == 0;
}

/// OpenSSL 3 reports a connection that ended without TLS's own goodbye
/// (a cut cable, a dropped Wi-Fi, a crashed host) as this error, not as
/// a closed connection.
bool isCutUnderTls(const std::exception& failure)
{
    const auto* tls = dynamic_cast<const Poco::Net::SSLException*>(&failure);
    return tls && tls->message().find("unexpected eof while reading") != std::string::npos;
}

bool isBusyStatus(int status)
{
    return status == Poco::Net::HTTPResponse::HTTP_TOO_MANY_REQUESTS ||
           status == Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR ||
           status == Poco::Net::HTTPResponse::HTTP_BAD_GATEWAY ||
           status == Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE ||
           status == Poco::Net::HTTPResponse::HTTP_GATEWAY_TIMEOUT;
}

} // namespace

bool isTransient(const std::exception& failure)
{
    if (is<HostBusyException>(failure) || is<Poco::TimeoutException>(failure) ||
        is<Poco::Net::ConnectionRefusedException>(failure) || is<Poco::Net::ConnectionResetException>(failure) ||
        is<Poco::Net::ConnectionAbortedException>(failure) ||
        // The connection closed before any answer, or in the TLS handshake.
        is<Poco::Net::NoMessageException>(failure) || is<Poco::Net::SSLConnectionUnexpectedlyClosedException>(failure))
        return true;
    if (const auto* net = dynamic_cast<const Poco::Net::NetException*>(&failure); net && isNetworkGone(*net))
        return true;
    return isCutUnderTls(failure) || isLookupFailedForNow(failure);
}

void throwIfHostBusy(const Poco::Net::HTTPResponse& response, const std::string& what)
{
    const int status = response.getStatus();
    if (!isBusyStatus(status))
        return;
    const std::optional<std::chrono::seconds> retryAfter =
        response.has("Retry-After") ? parseRetryAfter(response.get("Retry-After"), Poco::Timestamp()) : std::nullopt;
    throw HostBusyException(what + " answered HTTP " + std::to_string(status) + " " + response.getReason(), status,
                            retryAfter);
}

std::optional<std::chrono::seconds> parseRetryAfter(const std::string& value, const Poco::Timestamp& now)
{
    const std::string trimmed = Poco::trim(value);
    if (!trimmed.empty() && trimmed.find_first_not_of("0123456789") == std::string::npos) {
        // More digits than any wait obeyed: it asks for too long a wait either way.
        if (trimmed.size() > 9)
            return std::chrono::seconds(999999999);
        return std::chrono::seconds(Poco::NumberParser::parse(trimmed));
    }
    Poco::DateTime date;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse(trimmed, date, zone))
        return std::nullopt;
    date.makeUTC(zone);
    const Poco::Timestamp::TimeDiff ahead = date.timestamp() - now;
    return std::chrono::seconds(std::max<Poco::Timestamp::TimeDiff>(0, ahead / Poco::Timestamp::resolution()));
}

RetrySchedule::RetrySchedule(const RetryPolicy& policy, std::function<double()> random)
    : policy(policy), random(std::move(random))
{
}

std::optional<std::chrono::milliseconds> RetrySchedule::nextWait(const std::exception& failure,
                                                                 std::chrono::milliseconds elapsed)
{
    if (!isTransient(failure))
        return std::nullopt;
    std::chrono::milliseconds backoff = policy.firstWait;
    for (int i = 0; i < failures && backoff < policy.longestWait; ++i)
        backoff *= 2;
    backoff = std::min(backoff, policy.longestWait);
    ++failures;
    auto wait = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(static_cast<double>(backoff.count()) * (1.0 + policy.jitter * random())));
    if (const auto* busy = dynamic_cast<const HostBusyException*>(&failure); busy && busy->retryAfter()) {
        const auto asked = std::chrono::duration_cast<std::chrono::milliseconds>(*busy->retryAfter());
        if (asked > policy.longestRetryAfter)
            return std::nullopt;
        wait = std::max(wait, asked);
    }
    if (elapsed + wait >= policy.budget)
        return std::nullopt;
    return wait;
}

TransientRetry::TransientRetry(std::string what, const RetryPolicy& policy, CancellableWait& cancel, WaitReport report)
    : what(std::move(what)), cancel(cancel), report(std::move(report)), randomEngine(std::random_device{}()),
      schedule(policy, [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(randomEngine); })
{
}

void TransientRetry::reached(long long position)
{
    if (position <= furthest)
        return;
    furthest = position;
    progressed = true;
}

void TransientRetry::run(const std::function<void()>& attempt)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point periodStart = Clock::now();
    for (int tryNumber = 1;; ++tryNumber) {
        progressed = false;
        try {
            attempt();
            return;
        } catch (const std::exception& failure) {
            const Clock::time_point failedAt = Clock::now();
            if (progressed) {
                periodStart = failedAt;
                schedule.restart();
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(failedAt - periodStart);
            const std::optional<std::chrono::milliseconds> wait =
                cancel.isCancelled() ? std::nullopt : schedule.nextWait(failure, elapsed);
            if (!wait) {
                if (isTransient(failure))
                    TW_LOG(Poco::Message::PRIO_WARNING, "Giving up on %s after %d tries: %s", what, tryNumber,
                           errorText(failure));
                throw;
            }
            TW_LOG(Poco::Message::PRIO_WARNING, "Try %d of %s failed, trying again in %d ms: %s", tryNumber, what,
                   static_cast<int>(wait->count()), errorText(failure));
            if (report)
                report(*wait);
            if (!cancel.waitFor(*wait))
                throw;
        }
    }
}

} // namespace tw::util
