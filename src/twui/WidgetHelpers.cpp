#include "WidgetHelpers.h"

#include "Colors.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/fl_draw.H>

#include <Poco/String.h>

#include <algorithm>
#include <functional>

namespace tw::ui {

namespace {

// The same size stands in TwWindow.cpp; change both together, or the background no longer fits the
// window.
const int WINDOW_WIDTH = 800;
const int WINDOW_HEIGHT = 600;

// The most lines a label shows: enough for the longest support address
// the build accepts after its sentence. A text beyond them (a broken
// translations file, say) is cut, so no window outgrows the screen.
const int MAX_LABEL_LINES = 6;
const std::string ELLIPSIS = "\xE2\x80\xA6";
// More than six lines of the narrowest letters; a longer text is cut to
// this before it is measured, so measuring stays quick whatever its size.
const std::size_t MAX_MEASURED_BYTES = 2000;

// The widest text a button holds: widened around it, the progress
// dialog's button still ends inside the window.
const int MAX_BUTTON_TEXT_WIDTH = 340;

Fl_Box* createLabel(int x, int y, int w, int h, std::string& text, Fl_Font font, Fl_Fontsize size)
{
    auto* box = new Fl_Box(x, y, w, h);
    box->labelfont(font);
    box->labelsize(size);
    box->labelcolor(FL_WHITE);
    box->align(FL_ALIGN_WRAP);
    fitLabelText(text, *box);
    box->label(text.c_str());
    return box;
}

bool isBreakAfter(char c)
{
    return c == '/' || c == '.' || c == '-' || c == '?' || c == '&' || c == '=';
}

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/// The length of the longest start of word that fits in width, at least
/// one whole character, cut after a break character in its second half
/// where there is one.
std::size_t fittingPrefix(const std::string& word, int width)
{
    std::size_t end = 1;
    while (end < word.size() && isContinuationByte(word[end]))
        ++end;
    for (std::size_t next = end; next < word.size();) {
        ++next;
        while (next < word.size() && isContinuationByte(word[next]))
            ++next;
        if (fl_width(word.data(), static_cast<int>(next)) > width)
            break;
        end = next;
    }
    if (end == word.size())
        return end;
    for (std::size_t cut = end; cut > end / 2; --cut)
        if (isBreakAfter(word[cut - 1]))
            return cut;
    return end;
}

/// The word with a line break wherever it would run past width.
std::string brokenWord(std::string word, int width)
{
    std::string result;
    while (fl_width(word.data(), static_cast<int>(word.size())) > width) {
        const std::size_t cut = fittingPrefix(word, width);
        if (cut == word.size())
            break;
        result += word.substr(0, cut) + "\n";
        word.erase(0, cut);
    }
    return result + word;
}

/// Whether the escaped text wraps to no more lines than a label shows,
/// each within width.
bool fitsLines(const std::string& escaped, int width)
{
    int w = width;
    int h = 0;
    fl_measure(escaped.c_str(), w, h);
    return w <= width && h <= MAX_LABEL_LINES * fl_height();
}

std::string escaped(std::string text)
{
    escapeLabelText(text);
    return text;
}

/// The longest start of text that, ended by the ellipsis, fits.
std::string cutToFit(const std::string& text, const std::function<bool(const std::string&)>& fits)
{
    std::size_t fitting = 0;
    std::size_t tooLong = text.size();
    while (tooLong - fitting > 1) {
        std::size_t middle = fitting + (tooLong - fitting) / 2;
        while (middle > fitting && isContinuationByte(text[middle]))
            --middle;
        if (middle == fitting)
            break;
        if (fits(escaped(text.substr(0, middle) + ELLIPSIS)))
            fitting = middle;
        else
            tooLong = middle;
    }
    return text.substr(0, fitting) + ELLIPSIS;
}

/// The text, cut to at most MAX_MEASURED_BYTES at a character's start.
void cutToMeasurable(std::string& text)
{
    if (text.size() <= MAX_MEASURED_BYTES)
        return;
    std::size_t cut = MAX_MEASURED_BYTES;
    while (cut > 0 && isContinuationByte(text[cut]))
        --cut;
    text.resize(cut);
}

/// A button's text, cut to one line that a button of the widest size holds.
void fitButtonText(std::string& text, const Fl_Widget& button)
{
    fl_font(button.labelfont(), button.labelsize());
    cutToMeasurable(text);
    auto fits = [](const std::string& escapedText) {
        int w = 0;
        int h = 0;
        fl_measure(escapedText.c_str(), w, h);
        return w <= MAX_BUTTON_TEXT_WIDTH && h <= fl_height();
    };
    if (!fits(escaped(text)))
        text = cutToFit(text, fits);
    escapeLabelText(text);
}

Fl_Button* createButton(int x, int y, int w, int h, std::string& text, Fl_Font font, Fl_Fontsize size,
                        Fl_Color labelColour, Fl_Color face)
{
    auto* button = new Fl_Button(x, y, w, h);
    button->labelfont(font);
    button->labelsize(size);
    fitButtonText(text, *button);
    button->label(text.c_str());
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

void fitLabelText(std::string& text, const Fl_Widget& label)
{
    fl_font(label.labelfont(), label.labelsize());
    cutToMeasurable(text);
    std::string fitted;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        fitted += brokenWord(text.substr(start, end - start), label.w());
        if (end < text.size())
            fitted += text[end];
        start = end + 1;
    }
    const int width = label.w();
    auto fits = [width](const std::string& escapedText) { return fitsLines(escapedText, width); };
    text = fits(escaped(fitted)) ? fitted : cutToFit(fitted, fits);
    escapeLabelText(text);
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
