#pragma once

#include <FL/Enumerations.H>

namespace tw::ui {

/// Face of the primary button and fill of the progress bar.
const Fl_Color PRIMARY_COLOR = fl_rgb_color(255, 40, 40);

/// Face of the secondary button.
const Fl_Color SECONDARY_COLOR = fl_rgb_color(64, 64, 64);

} // namespace tw::ui
