/*
 * Runs a helper thread that looks about every 20 ms whether the request was cancelled or a limit
 * was broken, and then shuts the socket down under the blocked reader. The reading thread sets one
 * limit at a time, a deadline or a floor for the body, which both threads share under one mutex.
 * After a cut the helper ends and the reason stays, so the reader can ask throwIfCut once its read
 * has failed.
 */
#include "ConnectionWatchdog.h"

#include "Logging.h"

#include <Poco/Exception.h>

namespace tw::util {

namespace {

/// How often the helper looks at the cancel, the clock and the body's bytes.
const std::chrono::milliseconds LOOK{20};

} // namespace

// The class declares helper last, so the thread starts only when the other members that watch()
// uses are ready.
ConnectionWatchdog::ConnectionWatchdog(Poco::Net::StreamSocket socket, const CancellableWait* cancel)
    : socket(std::move(socket)), cancel(cancel), helper([this] { watch(); })
{
}

ConnectionWatchdog::~ConnectionWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    helper.join();
}

void ConnectionWatchdog::limitPhase(std::chrono::milliseconds limit, const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    deadline = std::chrono::steady_clock::now() + limit;
    phase = name;
    floor.reset();
}

void ConnectionWatchdog::watchBody(const BodyFloor& bodyFloor)
{
    std::lock_guard<std::mutex> lock(mutex);
    deadline.reset();
    floor = bodyFloor;
    windowStart = std::chrono::steady_clock::now();
    windowStartBytes = bodyBytes;
}

void ConnectionWatchdog::endPhase()
{
    std::lock_guard<std::mutex> lock(mutex);
    deadline.reset();
    floor.reset();
}

bool ConnectionWatchdog::cut() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return why != Cut::No;
}

void ConnectionWatchdog::throwIfCut() const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (why == Cut::Cancelled)
        throw RequestCancelledException("The request was cancelled");
    if (why == Cut::TimedOut)
        throw Poco::TimeoutException("The host took too long for " + cutPhase);
}

// Needs the mutex held. Windows follow one another and are judged only at their end: with the
// default floor, 15360 bytes in the first second and then silence pass the first 30 s and are cut
// after 60 s.
bool ConnectionWatchdog::overdue(std::chrono::steady_clock::time_point now)
{
    if (deadline && now >= *deadline) {
        cutPhase = phase;
        return true;
    }
    if (floor && now - windowStart >= floor->window) {
        // Read once, so that bytes arriving during the check count towards the next window instead
        // of being lost.
        const std::size_t bytes = bodyBytes;
        if (bytes - windowStartBytes < floor->bytes) {
            cutPhase = "the answer's body: fewer than " + std::to_string(floor->bytes) + " bytes in " +
                       std::to_string(floor->window.count() / 1000) + " s";
            return true;
        }
        windowStart = now;
        windowStartBytes = bytes;
    }
    return false;
}

void ConnectionWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping && why == Cut::No) {
        if (cancel && cancel->isCancelled())
            why = Cut::Cancelled;
        else if (overdue(std::chrono::steady_clock::now()))
            why = Cut::TimedOut;
        if (why != Cut::No) {
            // The reading thread, blocked in the socket, wakes up with
            // the connection ended under it, and asks throwIfCut why.
            cutConnection();
            return;
        }
        // Gives up the mutex while it waits, which lets the reading thread change the limits; an
        // early wake-up only means one more look.
        changed.wait_for(lock, LOOK);
    }
}

void ConnectionWatchdog::cutConnection()
{
    try {
        socket.impl()->shutdown();
    } catch (const Poco::Exception&) {
        // Already closed: nothing waits on it.
    }
}

} // namespace tw::util
