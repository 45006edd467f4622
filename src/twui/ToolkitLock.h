#pragma once

#include <FL/Fl.H>

namespace tw::ui {

/// Holds the toolkit lock for one change made from a thread other than the
/// main one; on release it wakes the main loop so the change is drawn.
/// Blocks while the main thread holds the lock outside Fl::wait().
class ToolkitLock
{
public:
    ToolkitLock() { Fl::lock(); }
    ~ToolkitLock()
    {
        Fl::unlock();
        Fl::awake(static_cast<void*>(nullptr));
    }
    ToolkitLock(const ToolkitLock&) = delete;
    ToolkitLock& operator=(const ToolkitLock&) = delete;
};

} // namespace tw::ui
