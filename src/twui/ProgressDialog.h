#pragma once

#include "ColumnLayout.h"
#include "TwWindow.h"

#include <atomic>
#include <string>

class Fl_Box;
class Fl_Button;

namespace tw::ui {

class Fl_ProgressIndeterminate;

/// The window shown while a repair runs: a heading, two text lines, a
/// progress bar and an optional Cancel button; at the end the outcome with
/// OK. Built, run and destroyed on the main thread; setProgress, setBusy,
/// showLines and showResult are for the worker thread.
class ProgressDialog : public TwWindow
{
public:
    /// Builds the hidden dialog; withCancel adds the Cancel button.
    ProgressDialog(bool withCancel, const std::string& heading, const std::string& line1,
                   const std::string& line2);
    ~ProgressDialog() override;

    /// Clears the cancelled flag, then runs the dialog until it is hidden.
    void showModal() override;

    /// Does nothing after Cancel; otherwise hides the window (any thread).
    void close() override;

    /// Escape is ignored; the title bar's close button hides the window
    /// without setting cancelled.
    void onCloseRequest(Fl_Widget* w) override;

    /// True when the user pressed Cancel. Any thread.
    bool cancelled() const { return cancelledFlag; }

    /// Worker: shows a whole percentage. Ignored after Cancel, while the
    /// window is not shown, and when the whole number is unchanged.
    void setProgress(float percent);

    /// Worker: switches the bar's animation on or off. Ignored after Cancel.
    /// Waits for the toolkit lock, i.e. for the main loop.
    void setBusy(bool on);

    /// Worker: replaces the two text lines (an "@" is shown as itself) and
    /// leaves the rest as it is. Ignored after Cancel. Waits for the
    /// toolkit lock, i.e. for the main loop.
    void showLines(const std::string& line1, const std::string& line2);

    /// Worker: replaces the three texts (an "@" is shown as itself), hides
    /// the bar and Cancel and shows OK, which Enter presses. Waits for the
    /// toolkit lock, i.e. for the main loop.
    void showResult(const std::string& heading, const std::string& line1, const std::string& line2);

    /// Cancel button callback: sets cancelled and hides the window.
    static void cancelCallback(Fl_Widget* w, void* data);

private:
    void setLineTexts(const std::string& line1, const std::string& line2);
    void arrange();

    // Written on the main thread (Cancel, showModal), read by the worker.
    std::atomic<bool> cancelledFlag{false};
    // True from show to the end of showModal's loop; lets the worker's
    // setProgress skip a closed dialog without waiting for the lock.
    std::atomic<bool> running{false};
    // The whole percentage last given to the bar, or -1 when the bar may
    // hold another value (the animation empties it). Reports come once per
    // downloaded chunk; comparing here keeps the unchanged ones from taking
    // the toolkit lock and waking the main loop thousands of times a second.
    std::atomic<int> shownPercent{0};
    std::string heading;
    std::string line1;
    std::string line2;
    std::string okLabel;
    std::string cancelLabel;
    Fl_Box* headingLabel = nullptr;
    Fl_Box* line1Label = nullptr;
    Fl_Box* line2Label = nullptr;
    Fl_ProgressIndeterminate* progressBar = nullptr;
    Fl_Button* okButton = nullptr;
    Fl_Button* cancelButton = nullptr;
    ColumnLayout layout;
};

} // namespace tw::ui
