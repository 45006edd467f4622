#include "CancellableWait.h"

namespace tw::util {

POCO_IMPLEMENT_EXCEPTION(RequestCancelledException, Poco::IOException, "Cancelled")

bool CancellableWait::waitFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(mutex);
    return !cancelledChanged.wait_for(lock, duration, [this] { return cancelled; });
}

void CancellableWait::cancel()
{
    {
        // The user's Cancel on the main thread ends the worker's pause:
        // the flag changes under the mutex that the waiting worker holds
        // between its checks, so the wake-up cannot fall between them.
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
    }
    cancelledChanged.notify_all();
}

bool CancellableWait::isCancelled() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return cancelled;
}

} // namespace tw::util
