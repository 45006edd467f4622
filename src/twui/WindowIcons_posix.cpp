/*
 * Decodes two PNG images built into the program and makes them the toolkit's default window icons;
 * when either fails to decode, neither is installed.
 */
#include "WindowIcons.h"

#include "IconImages.h"

#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>

namespace tw::ui {

void installDefaultWindowIcons(void*)
{
    // Decoded once; the toolkit copies what it keeps.
    static Fl_PNG_Image big("duzivedi-256.png", ICON_256_PNG, static_cast<int>(ICON_256_PNG_SIZE));
    static Fl_PNG_Image small("duzivedi-16.png", ICON_16_PNG, static_cast<int>(ICON_16_PNG_SIZE));
    if (big.fail() != 0 || small.fail() != 0)
        return;
    const Fl_RGB_Image* icons[] = {&big, &small};
    Fl_Window::default_icons(icons, 2);
}

} // namespace tw::ui
