#include "WindowIcons.h"

#include <windows.h>

#include <FL/Fl_Window.H>
#include <FL/x.H>

namespace tw::ui {

namespace {

HICON iconOfSize(HINSTANCE instance, int size)
{
    return static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

} // namespace

void installDefaultWindowIcons(void* module)
{
    // The icon resource is linked into the executable (twui.rc), so a null
    // handle stands for the executable rather than for the system's icons.
    HINSTANCE instance = module != nullptr ? static_cast<HINSTANCE>(module) : GetModuleHandleA(nullptr);
    Fl_Window::default_icons(iconOfSize(instance, 256), iconOfSize(instance, 16));
}

} // namespace tw::ui
