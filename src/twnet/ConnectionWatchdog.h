#pragma once

#include "CancellableWait.h"

#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tw::util {

/// Cuts one connection from a helper thread of its own, so that no read
/// outlasts what the request allows: at once when cancel is cancelled,
/// when the phase under way (a handshake, an answer's head) outlasts its
/// limit in total, however the bytes trickle in, and when a body comes
/// slower than a floor. The socket's own time-out still bounds each read.
class ConnectionWatchdog
{
public:
    /// A body is a stall when a whole window of it brings fewer bytes than
    /// this: the rate it must keep, over that long.
    struct BodyFloor
    {
        std::size_t bytes = 15 * 1024;
        std::chrono::milliseconds window{30000};
    };

    /// cancel, when given, must outlive the watchdog.
    ConnectionWatchdog(Poco::Net::StreamSocket socket, const CancellableWait* cancel);

    /// Stops the helper thread and waits for it, before the connection can
    /// be closed: it never cuts a socket that is gone.
    ~ConnectionWatchdog();

    ConnectionWatchdog(const ConnectionWatchdog&) = delete;
    ConnectionWatchdog& operator=(const ConnectionWatchdog&) = delete;

    /// The phase that starts now must end within limit; phase names it in
    /// the time-out's text ("the TLS handshake").
    void limitPhase(std::chrono::milliseconds limit, const std::string& phase);

    /// From now on the body must come at least as fast as floor says.
    void watchBody(const BodyFloor& floor);

    /// For the reading thread: bytes of the body came.
    void received(std::size_t bytes) { bodyBytes += bytes; }

    /// No limit from now on, but the cancel.
    void endPhase();

    /// Whether the connection was cut, for a cancel or a limit.
    bool cut() const;

    /// For the reading thread, after a read failed or ended: throws
    /// RequestCancelledException when a cancel cut the connection,
    /// Poco::TimeoutException naming the phase when its limit did, and
    /// nothing when it was not cut.
    void throwIfCut() const;

private:
    void watch();
    bool overdue(std::chrono::steady_clock::time_point now);
    void cutConnection();

    Poco::Net::StreamSocket socket;
    const CancellableWait* cancel;
    std::atomic<std::size_t> bodyBytes{0};

    // Shared between the reading thread and the helper, under mutex.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::string phase;
    std::optional<BodyFloor> floor;
    std::chrono::steady_clock::time_point windowStart;
    std::size_t windowStartBytes = 0;
    enum class Cut
    {
        No,
        Cancelled,
        TimedOut
    } why = Cut::No;
    std::string cutPhase;

    std::thread helper;
};

} // namespace tw::util
