/*
 * Builds the black background, labels and buttons that the windows share, and draws the buttons'
 * face. The label and button functions differ only in font, size and colours, and pass through
 * createLabel or createButton.
 */
#include "WidgetHelpers.h"

#include "Colors.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/fl_draw.H>

#include <Poco/String.h>

namespace tw::ui {

namespace {

// The same size stands in TwWindow.cpp; change both together, or the background no longer fits the
// window.
const int WINDOW_WIDTH = 800;
const int WINDOW_HEIGHT = 600;

Fl_Box* createLabel(int x, int y, int w, int h, std::string& text, Fl_Font font, Fl_Fontsize size)
{
    // Escaping may move the string's storage, so it has to come before c_str() is taken.
    escapeLabelText(text);
    auto* box = new Fl_Box(x, y, w, h, text.c_str());
    box->labelfont(font);
    box->labelsize(size);
    box->labelcolor(FL_WHITE);
    box->align(FL_ALIGN_WRAP);
    return box;
}

Fl_Button* createButton(int x, int y, int w, int h, std::string& text, Fl_Font font, Fl_Fontsize size,
                        Fl_Color labelColour, Fl_Color face)
{
    escapeLabelText(text);
    auto* button = new Fl_Button(x, y, w, h, text.c_str());
    button->labelfont(font);
    button->labelsize(size);
    button->labelcolor(labelColour);
    // Equal face and selection colours: a pressed button looks like a released one.
    button->color(face, face);
    button->box(FL_RFLAT_BOX);
    button->align(FL_ALIGN_WRAP);
    button->clear_visible_focus();
    return button;
}

} // namespace

void escapeLabelText(std::string& text)
{
    // Not repeatable: "a@b" becomes "a@@b", and a second call would make it "a@@@@b", so pass
    // fresh text each time.
    Poco::replaceInPlace(text, std::string("@"), std::string("@@"));
}

Fl_Box* createBackgroundBox()
{
    auto* box = new Fl_Box(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
    box->box(FL_FLAT_BOX);
    box->color(FL_BLACK);
    return box;
}

Fl_Box* createHeadingLabel(int x, int y, int w, int h, std::string& text)
{
    return createLabel(x, y, w, h, text, FL_HELVETICA_BOLD, 32);
}

Fl_Box* createTextLabel(int x, int y, int w, int h, std::string& text)
{
    return createLabel(x, y, w, h, text, FL_HELVETICA, 18);
}

Fl_Button* createPrimaryButton(int x, int y, int w, int h, std::string& text)
{
    return createButton(x, y, w, h, text, FL_HELVETICA_BOLD, 18, FL_BLACK, PRIMARY_COLOR);
}

Fl_Button* createSecondaryButton(int x, int y, int w, int h, std::string& text)
{
    return createButton(x, y, w, h, text, FL_HELVETICA, 14, FL_WHITE, SECONDARY_COLOR);
}

void drawButtonBox(int x, int y, int w, int h, Fl_Color colour)
{
    fl_color(colour);
    // With x = 10 and w = 60 the box spans pixels 10 to 69, while this line covers 11 to 68,
    // leaving both corners bare.
    fl_line(x + 1, y, x + w - 2, y);
    fl_rectf(x, y + 1, w, h - 2);
    fl_line(x + 1, y + h - 1, x + w - 2, y + h - 1);
}

} // namespace tw::ui
