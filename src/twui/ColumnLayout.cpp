#include "ColumnLayout.h"

#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace tw::ui {

namespace {

// The least space kept between a text and what follows it; where the
// design leaves less between two one-line texts, that smaller space is kept.
const int MIN_GAP = 8;

// Room a widened button leaves on either side of its text.
const int BUTTON_PADDING = 10;

struct Rows
{
    int top = 0;
    int bottom = 0;
};

bool hasText(const Fl_Widget& widget)
{
    return widget.label() != nullptr && widget.label()[0] != '\0';
}

int lineHeight(const Fl_Widget& label)
{
    fl_font(label.labelfont(), label.labelsize());
    return fl_height();
}

/// The rows the toolkit draws the label's text in when wrapped to width,
/// for a box at y of height h: the lines are centred on the box.
Rows textRows(const Fl_Widget& label, int width, int y, int h)
{
    int w = width;
    int textHeight = 0;
    label.measure_label(w, textHeight);
    const int top = y + (h - textHeight) / 2;
    return {top, top + textHeight};
}

/// Where the widget's text (one line) or face sits at its designed place.
Rows designedRows(const Fl_Widget& widget, bool label, int y, int h)
{
    if (!label)
        return {y, y + h};
    const int top = y + (h - lineHeight(widget)) / 2;
    return {top, top + lineHeight(widget)};
}

/// Puts the label at y, grown by its extra lines only, so its first line
/// is where a one-line text is drawn; returns the row below its text.
int placeLabel(Fl_Widget& label, int x, int y, int w, int h, const Rows& designed)
{
    const Rows text = textRows(label, w, y, h);
    const int grownH = h + std::max(0, (text.bottom - text.top) - (designed.bottom - designed.top));
    label.resize(x, y, w, grownH);
    return textRows(label, w, y, grownH).bottom;
}

/// Puts the control at y, a button widened around its text where that is
/// wider; returns the row below it.
int placeControl(Fl_Widget& control, int x, int y, int w, int h)
{
    if (hasText(control)) {
        fl_font(control.labelfont(), control.labelsize());
        int textWidth = 0;
        int textHeight = 0;
        fl_measure(control.label(), textWidth, textHeight);
        if (textWidth + 2 * BUTTON_PADDING > w) {
            x -= (textWidth + 2 * BUTTON_PADDING - w) / 2;
            w = textWidth + 2 * BUTTON_PADDING;
        }
    }
    control.resize(x, y, w, h);
    return y + h;
}

} // namespace

void ColumnLayout::addLabel(Fl_Widget* label)
{
    entries.push_back({label, true, label->x(), label->y(), label->w(), label->h()});
}

void ColumnLayout::addControl(Fl_Widget* control)
{
    entries.push_back({control, false, control->x(), control->y(), control->w(), control->h()});
}

int ColumnLayout::arrange()
{
    bool first = true;
    Rows previousDesigned;
    int previousBottom = 0;
    int lowest = 0;
    for (const Entry& e : entries) {
        if (!e.widget->visible() || (e.label && !hasText(*e.widget))) {
            // Back to its designed place, and no part of the column: an
            // empty line keeps its row free, a hidden one takes no room.
            e.widget->resize(e.x, e.y, e.w, e.h);
            continue;
        }
        const Rows designed = designedRows(*e.widget, e.label, e.y, e.h);
        int shift = 0;
        if (!first) {
            const int gap = std::clamp(designed.top - previousDesigned.bottom, 0, MIN_GAP);
            shift = std::max(0, previousBottom + gap - designed.top);
        }
        const int bottom = e.label ? placeLabel(*e.widget, e.x, e.y + shift, e.w, e.h, designed)
                                   : placeControl(*e.widget, e.x, e.y + shift, e.w, e.h);
        lowest = std::max(lowest, bottom);
        previousDesigned = designed;
        previousBottom = bottom;
        first = false;
    }
    return lowest;
}

} // namespace tw::ui
