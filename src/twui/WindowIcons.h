#pragma once

namespace tw::ui {

/// Makes the tool's icon, at 256 and 16 pixels, the icon of every window
/// shown from now on. module holds the icon resource on Windows (nullptr:
/// the running executable); elsewhere the icon is built into the program.
/// An icon that cannot be loaded leaves the platform's generic one.
void installDefaultWindowIcons(void* module);

} // namespace tw::ui
