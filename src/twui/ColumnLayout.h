#pragma once

#include <vector>

class Fl_Widget;

namespace tw::ui {

/// Keeps a dialog's widgets in one column from top to bottom, so that no
/// text is ever drawn over another text or a control. Each widget is added
/// at the place the dialog's design gives it for one-line texts; arrange()
/// leaves it there as long as the widgets above leave room, and otherwise
/// moves it down just far enough. A text label that wraps grows downwards
/// by its extra lines (fitLabelText keeps each line within the label's
/// width). Main thread, or under the toolkit lock.
class ColumnLayout
{
public:
    /// Adds a text label below the widgets added before; its text is
    /// centred in its box and wrapped to the box's width.
    void addLabel(Fl_Widget* label);

    /// Adds a bar or a button below the widgets added before.
    void addControl(Fl_Widget* control);

    /// Places every widget again for its current text and visibility, and
    /// widens a button whose text does not fit. Returns the lowest pixel
    /// row (exclusive) that a shown widget uses.
    int arrange();

private:
    struct Entry
    {
        Fl_Widget* widget = nullptr;
        bool label = false;
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
    };

    std::vector<Entry> entries;
};

} // namespace tw::ui
