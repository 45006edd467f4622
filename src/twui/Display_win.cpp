#include "Display.h"

namespace tw::ui {

// A Windows desktop session always has a screen to draw on.
bool canShowWindows(std::string&)
{
    return true;
}

} // namespace tw::ui
