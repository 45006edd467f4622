#pragma once

#include <FL/Enumerations.H>

#include <string>

class Fl_Box;
class Fl_Button;
class Fl_Widget;

namespace tw::ui {

// Every helper creates its widget as a child of the group being built (the
// window), which owns it. Labelled helpers fit the caller's string to the
// label (fitLabelText) or double each "@" (buttons) in place and point the label into that string without copying: the
// caller keeps the string alive and unchanged while the widget exists.

/// A black flat box over the whole 800 x 600 window, without a label.
Fl_Box* createBackgroundBox();

/// Bold 32 px white text, centred and wrapped inside the box.
Fl_Box* createHeadingLabel(int x, int y, int w, int h, std::string& text);

/// Regular 18 px white text, centred and wrapped inside the box.
Fl_Box* createTextLabel(int x, int y, int w, int h, std::string& text);

/// Red button with bold 18 px black text and no focus rectangle.
Fl_Button* createPrimaryButton(int x, int y, int w, int h, std::string& text);

/// Grey button with regular 14 px white text and no focus rectangle.
Fl_Button* createSecondaryButton(int x, int y, int w, int h, std::string& text);

/// Doubles every "@" in place, so the toolkit draws it as itself instead of
/// reading it as the start of a symbol.
void escapeLabelText(std::string& text);

/// Breaks every word too wide for the label (a long web address, say) onto
/// lines of its own, preferring a break after "/", ".", "-", "?", "&" or
/// "=", so the toolkit's wrapping keeps each line within the label's width;
/// cuts a text of more than six lines, ending it in an ellipsis; then
/// doubles every "@" as escapeLabelText does. Needs the display open.
void fitLabelText(std::string& text, const Fl_Widget& label);

/// Box drawing function of the tool's buttons: a flat w x h box in colour
/// whose four corner pixels are left unpainted.
void drawButtonBox(int x, int y, int w, int h, Fl_Color colour);

} // namespace tw::ui
