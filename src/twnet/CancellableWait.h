#pragma once

#include <Poco/Exception.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tw::util {

/// A request ended because its CancellableWait was cancelled: never worth
/// another try.
POCO_DECLARE_EXCEPTION(, RequestCancelledException, Poco::IOException)

/// A pause that another thread can end at once, and for good: after
/// cancel() no pause waits any more.
class CancellableWait
{
public:
    /// Waits for duration on the calling thread; true when it has passed,
    /// false as soon as cancel() is called (at once when it already was).
    bool waitFor(std::chrono::milliseconds duration);

    /// Ends the pause under way and every later one. Any thread.
    void cancel();

    bool isCancelled() const;

private:
    mutable std::mutex mutex;
    std::condition_variable cancelledChanged;
    bool cancelled = false;
};

} // namespace tw::util
