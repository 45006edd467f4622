/*
 * Tests for a usable X server by opening a connection and closing it at once; reason is written
 * only on failure.
 */
#include "Display.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace tw::ui {

bool canShowWindows(std::string& reason)
{
    const char* name = std::getenv("DISPLAY");
    // A null name makes Xlib read DISPLAY itself; name serves only the message.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        reason = name == nullptr || *name == '\0' ? std::string("no X display is set (DISPLAY is empty)")
                                                  : "the X display \"" + std::string(name) + "\" cannot be opened";
        return false;
    }
    XCloseDisplay(display);
    return true;
}

} // namespace tw::ui
