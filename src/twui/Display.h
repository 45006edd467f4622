#pragma once

#include <string>

namespace tw::ui {

/// Whether windows can be shown at all: on X11 whether the display named by
/// DISPLAY can be opened. When not, reason says why, for the user's console;
/// the toolkit itself would end the process on its first window.
bool canShowWindows(std::string& reason);

} // namespace tw::ui
