#pragma once

#include <string>

class Fl_Box;
class Fl_Widget;
class Fl_Window;

namespace tw::ui {

/// Base of every window the tool shows: an 800 x 600 toolkit window with a
/// black background, titled with the "TIDEWELL" text, run modally. Built,
/// shown and destroyed on the main thread, after UI::init.
class TwWindow
{
public:
    /// Creates the hidden window with its background box and leaves its
    /// group open, so a derived constructor adds its widgets and ends it.
    TwWindow();

    /// Deletes the window and every widget in it.
    virtual ~TwWindow();

    TwWindow(const TwWindow&) = delete;
    TwWindow& operator=(const TwWindow&) = delete;

    /// Centres the window on the work area (its top kept on the screen),
    /// shows it and runs the toolkit
    /// loop until the window is hidden again. Main thread only.
    virtual void showModal();

    /// Hides the window; safe from any thread (takes the toolkit lock and
    /// wakes the main loop).
    virtual void close();

    /// The user asked the window to close (title bar, Escape); hides it.
    virtual void onCloseRequest(Fl_Widget* w);

    /// The toolkit window, for callers that need to inspect it.
    Fl_Window* toolkitWindow() const { return window; }

    /// Window callback: forwards to onCloseRequest of the TwWindow in data.
    static void windowCallback(Fl_Widget* w, void* data);

    /// Button callback: hides the window of the TwWindow in data.
    static void hideWindowCallback(Fl_Widget* w, void* data);

protected:
    /// Makes the window tall enough for content that reaches down to row
    /// contentBottom, with a margin below it; never below the designed
    /// 600 pixels. A shown window keeps its top where it is unless its
    /// bottom would leave the screen.
    void fitHeight(int contentBottom);

    // Declared first: the window's label points into it, so it must exist
    // before the window and outlive it.
    std::string title;
    Fl_Window* window;
    Fl_Box* background;
};

} // namespace tw::ui
