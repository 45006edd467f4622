#include "WindowIcons.h"

#include <windows.h>

#include <FL/Fl_Window.H>
#include <FL/x.H>

namespace tw::ui {

void installDefaultWindowIcons(void* module)
{
    // The icon resource is linked into the executable (twui.rc), so a null
    // handle stands for the executable rather than for the system's icons.
    HINSTANCE instance = module != nullptr ? static_cast<HINSTANCE>(module) : GetModuleHandleA(nullptr);
    auto big = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, 256, 256, LR_DEFAULTCOLOR));
    auto small = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    Fl_Window::default_icons(big, small);
}

} // namespace tw::ui
