#pragma once

#include "TempDir.h"
#include "XServer.h"

#include <string>

namespace tw::test {

/// A part of a dialog that is left out of a comparison.
struct Area
{
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

/// The progress dialog's bar, which moves while a repair runs.
const Area PROGRESS_BAR{136, 314, 534, 24};

/// Where the progress dialog's Cancel (and later OK) button sits, and the
/// information dialog's OK button.
const Area PROGRESS_BUTTON{550, 352, 120, 32};
const Area INFO_OK_BUTTON{370, 380, 60, 30};

/// The faces of the buttons: red for the one that ends a dialog, grey for Cancel.
const Rgb BUTTON_RED{255, 40, 40};
const Rgb CANCEL_GREY{64, 64, 64};

/// True once the button has its face: the dialog around it is drawn.
bool buttonDrawn(const Picture& p, const Area& button, const Rgb& face);

/// How many pixels of the two pictures differ outside the left-out area;
/// pictures of different sizes differ everywhere.
int differingPixels(const Picture& shown, const Picture& expected, const Area& leftOut = {});

/// Errors about windows that vanish while a test looks at them are to be
/// expected; Xlib's default handler would end the test process.
void ignoreXErrors();

/// The tool's dialogs as this process draws them with the twui code, on the
/// same X server and with the texts of the same library folder: what the
/// tool's own windows must look like, pixel for pixel.
///
/// Starts the toolkit in this process, with a drive of its own holding a
/// copy of the library folder's locale and translation files; so it can be
/// made once per process, after the tool's drive is laid out, and never
/// while a window of the tool is shown (it shows its dialogs to draw them).
///
/// The tests of the Windows build under Wine draw them with the Windows
/// build of the same code instead (WineDialogPictures.cpp, tests/wine), as
/// Wine draws text and boxes its own way.
class DialogPictures
{
public:
    explicit DialogPictures(const std::string& libDir);

    /// An information dialog with these texts and OK.
    Picture info(const std::string& heading, const std::string& line1, const std::string& line2);

    /// The progress dialog as a repair starts: texts, an empty bar, Cancel.
    Picture progress(const std::string& heading, const std::string& line1, const std::string& line2);

    /// The progress dialog showing an outcome with OK.
    Picture progressResult(const std::string& heading, const std::string& line1, const std::string& line2);

private:
    TempDir drive;
};

} // namespace tw::test
