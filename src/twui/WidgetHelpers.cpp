#include "WidgetHelpers.h"

#include "Colors.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/fl_draw.H>

#include <Poco/String.h>

#include <algorithm>

namespace tw::ui {

namespace {

const int WINDOW_WIDTH = 800;
const int WINDOW_HEIGHT = 600;

// The most lines a label shows: enough for the longest support address
// the build accepts after its sentence. A text beyond them (a broken
// translations file, say) is cut, so no window outgrows the screen.
const int MAX_LABEL_LINES = 6;
const std::string ELLIPSIS = "\xE2\x80\xA6";
// More than four lines of the narrowest letters; a longer text is cut to
// this before it is measured, so measuring stays quick whatever its size.
const std::size_t MAX_MEASURED_BYTES = 2000;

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

/// The longest start of text that, ended by the ellipsis, fits the lines.
std::string cutToLines(const std::string& text, int width)
{
    std::size_t fits = 0;
    std::size_t tooLong = text.size();
    while (tooLong - fits > 1) {
        std::size_t middle = fits + (tooLong - fits) / 2;
        while (middle > fits && isContinuationByte(text[middle]))
            --middle;
        if (middle == fits)
            break;
        if (fitsLines(escaped(text.substr(0, middle) + ELLIPSIS), width))
            fits = middle;
        else
            tooLong = middle;
    }
    return text.substr(0, fits) + ELLIPSIS;
}

} // namespace

void escapeLabelText(std::string& text)
{
    Poco::replaceInPlace(text, std::string("@"), std::string("@@"));
}

void fitLabelText(std::string& text, const Fl_Widget& label)
{
    fl_font(label.labelfont(), label.labelsize());
    if (text.size() > MAX_MEASURED_BYTES) {
        std::size_t cut = MAX_MEASURED_BYTES;
        while (cut > 0 && isContinuationByte(text[cut]))
            --cut;
        text.resize(cut);
    }
    std::string fitted;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        fitted += brokenWord(text.substr(start, end - start), label.w());
        if (end < text.size())
            fitted += text[end];
        start = end + 1;
    }
    text = fitsLines(escaped(fitted), label.w()) ? fitted : cutToLines(fitted, label.w());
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
    fl_line(x + 1, y, x + w - 2, y);
    fl_rectf(x, y + 1, w, h - 2);
    fl_line(x + 1, y + h - 1, x + w - 2, y + h - 1);
}

} // namespace tw::ui
