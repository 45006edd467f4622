#pragma once

#include "CancellableWait.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timestamp.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace tw::util {

/// How one file is tried again. A repair runs on whatever network the user
/// is on: a hotel's Wi-Fi that drops for a few seconds, a host that is
/// being restarted. Three things are fixed here: what is worth another
/// try (isTransient), how long in all (budget), and how a cancel ends the
/// wait (a CancellableWait, at once).
struct RetryPolicy
{
    /// The wait before the second try; each later one doubles, up to
    /// longestWait: about 1, 2, 4, 8, 8 s.
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds longestWait{8000};
    /// Each wait grows by a random part of up to this share of it, so that
    /// clients that failed together do not come back together.
    double jitter = 0.25;
    /// The longest Retry-After obeyed; a host that asks for more is not
    /// asked again in this run.
    std::chrono::milliseconds longestRetryAfter{10000};
    /// No try starts later than this after the file's first try began, or
    /// after the failure of a try that brought bytes no try had brought.
    std::chrono::milliseconds budget{30000};
};

/// An answer with which a host (the update folder's, or a proxy on the way)
/// asks to be asked again later: 429, 500, 502, 503 or 504, with the wait
/// its Retry-After names, if it names one.
class HostBusyException : public Poco::Net::HTTPException
{
public:
    HostBusyException(const std::string& message, int status, std::optional<std::chrono::seconds> retryAfter);

    const char* name() const noexcept override;
    const char* className() const noexcept override;
    Poco::Exception* clone() const override;
    void rethrow() const override;

    int status() const { return httpStatus; }
    std::optional<std::chrono::seconds> retryAfter() const { return retryAfterWait; }

private:
    int httpStatus;
    std::optional<std::chrono::seconds> retryAfterWait;
};

/// Whether another try may meet something else than failure did: a
/// connection refused, reset, cut (TLS's "unexpected eof") before the
/// answer or, for a package, before its announced length; a time-out of the connection, the TLS
/// handshake or a read (the stall: no byte for the stall time-out); a
/// network or host unreachable or a name lookup that failed for now; and
/// HostBusyException. Everything else is final at once: a certificate that
/// does not verify, an answer such as 404, a body that is cut off or too
/// large (the catalogue's and the file list's), a wrong digest.
bool isTransient(const std::exception& failure);

/// Throws HostBusyException, naming what was asked for, when the answer's
/// status is 429, 500, 502, 503 or 504; does nothing for any other.
void throwIfHostBusy(const Poco::Net::HTTPResponse& response, const std::string& what);

/// The wait a Retry-After value asks for, in seconds or as an HTTP date
/// (a date already past asks for none); nothing for a value that is
/// neither.
std::optional<std::chrono::seconds> parseRetryAfter(const std::string& value, const Poco::Timestamp& now);

/// The waits between the tries of one file, and when to stop: the pure
/// part of TransientRetry, with the time and the randomness given.
class RetrySchedule
{
public:
    /// random gives numbers in [0, 1) for the jitter.
    RetrySchedule(const RetryPolicy& policy, std::function<double()> random);

    /// The wait before the next try, after failure came elapsed into the
    /// file's current period; nothing when the failure is not transient,
    /// when its host asks for a wait longer than the policy obeys, or when
    /// the next try would start after the period's budget.
    std::optional<std::chrono::milliseconds> nextWait(const std::exception& failure,
                                                      std::chrono::milliseconds elapsed);

    /// The file got bytes no try had brought: the next wait is the first
    /// one again.
    void restart() { failures = 0; }

private:
    RetryPolicy policy;
    std::function<double()> random;
    int failures = 0;
};

/// Runs the tries of one file on the calling thread, waiting between them
/// as RetrySchedule says; every wait is logged and reported.
class TransientRetry
{
public:
    /// Told the wait before each new try, before it begins.
    using WaitReport = std::function<void(std::chrono::milliseconds wait)>;

    /// what names the file in the log. cancel must outlive the run.
    TransientRetry(std::string what, const RetryPolicy& policy, CancellableWait& cancel, WaitReport report = {});

    TransientRetry(const TransientRetry&) = delete;
    TransientRetry& operator=(const TransientRetry&) = delete;

    /// Calls attempt until it returns. Rethrows the failure of the last try
    /// when another is not worth it (RetrySchedule::nextWait) or once
    /// cancel has been cancelled, which ends a wait at once.
    void run(const std::function<void()>& attempt);

    /// For the attempt, on its thread: it has the file up to position.
    /// Beyond where any try came before, it made progress, and its failure
    /// starts a new period.
    void reached(long long position);

private:
    std::string what;
    CancellableWait& cancel;
    WaitReport report;
    std::mt19937 randomEngine;
    RetrySchedule schedule;
    long long furthest = 0;
    bool progressed = false;
};

} // namespace tw::util
