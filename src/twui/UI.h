#pragma once

namespace tw::ui::UI {

/// Prepares the toolkit once, on the main thread, before any window: the
/// main thread takes the toolkit lock (kept from now on except inside
/// Fl::wait()), the tool's button box is installed, the tool's typeface is
/// loaded for the languages that have it, image formats are registered and
/// the tool's icon becomes every window's icon. module is the platform's
/// module handle holding the icon resource (HINSTANCE on Windows, unused
/// elsewhere); nullptr means the running executable. Exceptions from the
/// steps pass to the caller, and the steps after the failing one are skipped.
/// On X11 this opens the display when the typeface is loaded.
void init(void* module);

} // namespace tw::ui::UI
