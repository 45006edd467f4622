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
        // Where the widget's text or face sits in the design (one line).
        Rows designed{e.y, e.y + e.h};
        if (e.label) {
            designed.top = e.y + (e.h - lineHeight(*e.widget)) / 2;
            designed.bottom = designed.top + lineHeight(*e.widget);
        }
        int shift = 0;
        if (!first) {
            const int gap = std::clamp(designed.top - previousDesigned.bottom, 0, MIN_GAP);
            shift = std::max(0, previousBottom + gap - designed.top);
        }
        int x = e.x;
        int w = e.w;
        int h = e.h;
        int bottom = e.y + shift + e.h;
        if (e.label) {
            // Grown by the extra lines only, so the first line stays where a
            // one-line text is drawn.
            const Rows text = textRows(*e.widget, e.w, e.y, e.h);
            h = e.h + std::max(0, (text.bottom - text.top) - (designed.bottom - designed.top));
            bottom = textRows(*e.widget, e.w, e.y + shift, h).bottom;
        } else if (hasText(*e.widget)) {
            fl_font(e.widget->labelfont(), e.widget->labelsize());
            int textWidth = 0;
            int textHeight = 0;
            fl_measure(e.widget->label(), textWidth, textHeight);
            if (textWidth + 2 * BUTTON_PADDING > e.w) {
                w = textWidth + 2 * BUTTON_PADDING;
                x = e.x - (w - e.w) / 2;
            }
        }
        e.widget->resize(x, e.y + shift, w, h);
        lowest = std::max(lowest, bottom);
        previousDesigned = designed;
        previousBottom = bottom;
        first = false;
    }
    return lowest;
}

} // namespace tw::ui
