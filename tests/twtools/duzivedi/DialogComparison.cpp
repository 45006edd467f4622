/*
 * Compares dialog pictures pixel by pixel and keeps X errors from ending the process.
 */
#include "DialogPictures.h"

#include <X11/Xlib.h>

namespace tw::test {

namespace {

int ignoringXErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

bool buttonDrawn(const Picture& p, const Area& button, const Rgb& face)
{
    // Samples 3 pixels inside the top left corner, (553, 355) for PROGRESS_BUTTON.
    return p.at(button.x + 3, button.y + 3) == face;
}

void ignoreXErrors()
{
    XSetErrorHandler(ignoringXErrors);
}

int differingPixels(const Picture& shown, const Picture& expected, const Area& leftOut)
{
    // Checked first, so the loops can index both pictures with the same coordinates.
    if (shown.width() != expected.width() || shown.height() != expected.height())
        return expected.width() * expected.height();
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (!leftOut.contains(x, y) && shown.at(x, y) != expected.at(x, y))
                ++differing;
    return differing;
}

} // namespace tw::test
