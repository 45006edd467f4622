/*
 * Drives a ProgressDialog through its running, busy and result states and judges it by grabbed
 * pixels, key events and reads of its widgets. runModal shows the dialog while a second thread
 * runs the given lambda, which waits for a picture, acts on the dialog and at last closes it by
 * key, click, close request or close(). runningDrawn and resultDrawn tell the states apart by the
 * button's colour. The key tests add a global event handler and remove it at the end. What the
 * dialog keeps after closing is checked once runModal has returned.
 */
#include "ModalDriver.h"
#include "UiTest.h"

#include "Fl_ProgressIndeterminate.h"
#include "ProgressDialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tw::test;
using namespace tw::ui;

namespace {

// Bar 136,314 534x24 (sunken frame of 2 pixels); buttons 550,352 120x32.
const int BAR_ROW = 326;
// Cancel and OK are drawn at the same place, so one pixel 5 in from the corner tells them apart by
// colour.
const int BUTTON_X = 550;
const int BUTTON_Y = 352;

auto white = [](Rgb c) { return c.isWhitish(); };

// Holds only for a dialog with a Cancel button and a fill that ends left of x 300, where the empty
// bar is white.
bool runningDrawn(const Picture& p)
{
    return p.at(BUTTON_X + 5, BUTTON_Y + 5) == GREY && p.at(300, BAR_ROW).isWhitish();
}

bool resultDrawn(const Picture& p)
{
    return p.at(BUTTON_X + 5, BUTTON_Y + 5) == RED;
}

/// The right end of the red fill in the bar's middle row, or -1.
int fillEnd(const Picture& p)
{
    int end = -1;
    // The scan runs on to the bar's end, so a sliding segment gives its right edge as well.
    for (int x = 136; x < 670; ++x)
        if (p.at(x, BAR_ROW) == RED)
            end = x;
    return end;
}

// Searches by type, so the order of the children does not matter. The window owns the bar; null
// means it has none.
Fl_ProgressIndeterminate* barOf(ProgressDialog& dialog)
{
    Fl_Window* window = dialog.toolkitWindow();
    for (int i = 0; i < window->children(); ++i)
        if (auto* bar = dynamic_cast<Fl_ProgressIndeterminate*>(window->child(i)))
            return bar;
    return nullptr;
}

// In this dialog child 1 is the heading and children 2 and 3 are the lines below it. A null label
// reads as empty, since std::string cannot be built from a null pointer.
std::string labelOf(ProgressDialog& dialog, int child)
{
    const char* label = dialog.toolkitWindow()->child(child)->label();
    return label != nullptr ? label : "";
}

// Keys that reached the shortcut stage without a widget taking them.
std::atomic<int> unusedEscapes{0};
// Both counters are raised on the toolkit's thread and read on the driver's, hence atomic.
std::atomic<int> unusedEnters{0};

int watchUnusedKeys(int event)
{
    if (event == FL_SHORTCUT && Fl::event_key() == FL_Escape)
        ++unusedEscapes;
    if (event == FL_SHORTCUT && Fl::event_key() == FL_Enter)
        ++unusedEnters;
    // Returning 0 leaves the key unused, so the toolkit's own default for Escape, which calls the
    // window's callback, still runs and is tested too.
    return 0;
}

/// Waits until counter is above zero (up to 20 s).
bool waitForCount(const std::atomic<int>& counter)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (counter == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return counter > 0;
}

bool isShown(ProgressDialog& dialog)
{
    bool shown = false;
    withToolkitSettled([&] { shown = dialog.toolkitWindow()->shown() != 0; });
    return shown;
}

class ProgressDialogTest : public UiTest
{
protected:
    // The returned temporary is built directly in the caller's variable, so the dialog is neither
    // copied nor moved.
    ProgressDialog dialogWithCancel() { return ProgressDialog(true, "Repairing", "Line one", "Line two"); }
};

} // namespace

TEST_F(ProgressDialogTest, RunningShowsTextsAnEmptyBarAndCancel)
{
    ProgressDialog dialog(true, "Repairing Tidewell", "We are repairing your Tidewell", "");
    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        const Picture p = waitForPicture(*probe, w, runningDrawn);
        EXPECT_EQ(BLACK, p.at(0, 0));
        EXPECT_EQ(BLACK, p.at(799, 599));
        EXPECT_GT(p.count(40, 200, 720, 40, white), 100) << "heading";
        EXPECT_GT(p.count(40, 245, 720, 30, white), 50) << "line 1";
        EXPECT_EQ(-1, fillEnd(p));
        // The bar's box spans 136..669; black outside it.
        EXPECT_EQ(BLACK, p.at(135, BAR_ROW));
        EXPECT_EQ(BLACK, p.at(670, BAR_ROW));
        EXPECT_NE(BLACK, p.at(136, BAR_ROW));
        EXPECT_NE(BLACK, p.at(669, BAR_ROW));
        // Cancel: grey with unpainted corners and a white label; no OK.
        EXPECT_EQ(BLACK, p.at(BUTTON_X, BUTTON_Y));
        EXPECT_EQ(BLACK, p.at(BUTTON_X + 119, BUTTON_Y + 31));
        // Only the corner pixel itself is left out: its neighbour at x 551 is already grey.
        EXPECT_EQ(GREY, p.at(BUTTON_X + 1, BUTTON_Y));
        EXPECT_GT(p.count(BUTTON_X, BUTTON_Y, 120, 32, white), 10);
        // No red anywhere means neither a fill nor an OK button.
        EXPECT_EQ(0, p.count(0, 0, 800, 600, [](Rgb c) { return c == RED; }));
        probe->sendCloseRequest(w);
    });
}

TEST_F(ProgressDialogTest, ProgressFillsTheBarByWholePercentages)
{
    ProgressDialog dialog = dialogWithCancel();
    Fl_ProgressIndeterminate* bar = barOf(dialog);
    dialog.setProgress(30); // before showModal: no effect
    EXPECT_EQ(0.0f, bar->value());

    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        waitForPicture(*probe, w, runningDrawn);

        // The toolkit fills (int)(534 * fraction + 0.5) pixels after the
        // 2 pixel frame: 50 % ends at x 136 + 2 + 267 - 1.
        dialog.setProgress(50.0f);
        Picture p = waitForPicture(*probe, w, [](const Picture& p) { return fillEnd(p) == 404; });
        EXPECT_EQ(404, fillEnd(p));
        EXPECT_EQ(RED, p.at(138, BAR_ROW));
        EXPECT_TRUE(p.at(405, BAR_ROW).isWhitish());

        dialog.setProgress(50.7f); // same whole percentage
        // 50.7 is cut down to the 50 already shown; rounding would have given 51.
        withToolkitSettled([&] { EXPECT_EQ(50.0f, bar->value()); });

        dialog.setProgress(51.0f); // 272.84 -> 272 pixels
        p = waitForPicture(*probe, w, [](const Picture& p) { return fillEnd(p) == 409; });
        EXPECT_EQ(409, fillEnd(p));

        dialog.setProgress(100.0f);
        // A full bar would take 534 pixels from x 138, but the frame's inner edge stops it at 669
        // - 2 = 667.
        p = waitForPicture(*probe, w, [](const Picture& p) { return fillEnd(p) == 667; });
        EXPECT_EQ(667, fillEnd(p));
        EXPECT_EQ(RED, p.at(138, BAR_ROW));
        probe->sendCloseRequest(w);
    });
    // Hidden: later reports change nothing.
    dialog.setProgress(20.0f);
    EXPECT_EQ(100.0f, bar->value());
    EXPECT_FALSE(dialog.cancelled());
}

TEST_F(ProgressDialogTest, BusyReplacesTheFillByASlidingSegment)
{
    ProgressDialog dialog = dialogWithCancel();
    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        waitForPicture(*probe, w, runningDrawn);
        // A full bar has 530 red pixels in this row, 138 to 667, far more than the 106 allowed
        // below, so a leftover fill cannot pass for the segment.
        dialog.setProgress(100.0f);
        waitForPicture(*probe, w, [](const Picture& p) { return fillEnd(p) == 667; });
        dialog.setBusy(true);

        // A red run of at most one segment (106 pixels) somewhere in the bar,
        // at a place that changes as the animation goes on.
        auto segmentShown = [](const Picture& p) {
            const int red = p.count(136, BAR_ROW, 534, 1, [](Rgb c) { return c == RED; });
            return red > 0 && red <= 106;
        };
        const Picture first = waitForPicture(*probe, w, segmentShown);
        ASSERT_TRUE(segmentShown(first));
        const int firstEnd = fillEnd(first);
        // The new picture must hold a segment too: with no red at all the end would be -1, which
        // also differs from firstEnd.
        const Picture later = waitForPicture(*probe, w, [&](const Picture& p) {
            return segmentShown(p) && fillEnd(p) != firstEnd;
        });
        EXPECT_NE(firstEnd, fillEnd(later));
        withToolkitSettled([&] { EXPECT_TRUE(barOf(dialog)->isIndeterminate()); });
        probe->sendCloseRequest(w);
    });
}

TEST_F(ProgressDialogTest, ShowResultSwapsCancelForOkWhichEnterPresses)
{
    ProgressDialog dialog = dialogWithCancel();
    Fl::add_handler(watchUnusedKeys);
    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        const Picture before = waitForPicture(*probe, w, runningDrawn);
        EXPECT_EQ(GREY, before.at(BUTTON_X + 5, BUTTON_Y + 5));

        // Enter does nothing while there is no OK button.
        pressKey(w, 100, 500, "Return");
        // The count shows that the key went through the toolkit unused; without it isShown could
        // look before the key had arrived.
        ASSERT_TRUE(waitForCount(unusedEnters));
        EXPECT_TRUE(isShown(dialog));

        // Busy comes first so that the result has to hide a bar that is being animated.
        dialog.setBusy(true);
        dialog.showResult("Tidewell repaired!", "Repair process complete", "");
        const Picture after = waitForPicture(*probe, w, resultDrawn);
        EXPECT_EQ(RED, after.at(BUTTON_X + 5, BUTTON_Y + 5));
        EXPECT_EQ(BLACK, after.at(BUTTON_X, BUTTON_Y));
        EXPECT_EQ(BLACK, after.at(BUTTON_X + 119, BUTTON_Y));
        EXPECT_EQ(BLACK, after.at(BUTTON_X, BUTTON_Y + 31));
        EXPECT_EQ(BLACK, after.at(BUTTON_X + 119, BUTTON_Y + 31));
        EXPECT_EQ(0, after.count(BUTTON_X, BUTTON_Y, 120, 32, [](Rgb c) { return c == GREY; })) << "Cancel still shown";
        // The bar is gone although its animation still ticks.
        EXPECT_EQ(0, after.count(130, 310, 540, 30, [](Rgb c) { return c != BLACK; }));
        EXPECT_GT(after.count(40, 200, 720, 40, white), 100);
        withToolkitSettled([&] {
            EXPECT_EQ("Tidewell repaired!", labelOf(dialog, 1));
            EXPECT_EQ("Repair process complete", labelOf(dialog, 2));
            EXPECT_EQ("", labelOf(dialog, 3));
        });

        // The same key now presses OK, which ends the run without counting as a cancel.
        pressKey(w, 100, 500, "Return");
    });
    EXPECT_FALSE(dialog.cancelled());
    // Handlers are global to the toolkit; one left behind would go on counting in later tests.
    Fl::remove_handler(watchUnusedKeys);
}

TEST_F(ProgressDialogTest, EscapeNeverClosesIt)
{
    ProgressDialog dialog = dialogWithCancel();
    Fl::add_handler(watchUnusedKeys);
    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        waitForPicture(*probe, w, runningDrawn);
        pressKey(w, 100, 500, "Escape");
        ASSERT_TRUE(waitForCount(unusedEscapes));
        EXPECT_TRUE(isShown(dialog));

        dialog.showResult("Done", "", "");
        waitForPicture(*probe, w, resultDrawn);
        // The first key has already raised the counter, so waitForCount would return at once; the
        // second key shows as a change from this number.
        const int seen = unusedEscapes;
        pressKey(w, 100, 500, "Escape");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (unusedEscapes == seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(isShown(dialog));
        // 610,368 is the middle of the button, which is OK by now.
        click(w, BUTTON_X + 60, BUTTON_Y + 16);
    });
    EXPECT_FALSE(dialog.cancelled());
    Fl::remove_handler(watchUnusedKeys);
}

TEST_F(ProgressDialogTest, TitleBarCloseEndsItWithoutCancelling)
{
    ProgressDialog dialog = dialogWithCancel();
    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        waitForPicture(*probe, w, runningDrawn);
        dialog.setProgress(40.0f);
        probe->sendCloseRequest(w);
    });
    EXPECT_FALSE(dialog.cancelled());
    // Xlib buffers requests, so the hiding has to reach the server before the probe asks for its
    // windows.
    syncToolkitDisplay();
    EXPECT_TRUE(probe->topLevelWindows().empty());
}

TEST_F(ProgressDialogTest, CancelEndsItAndLaterReportsAreIgnored)
{
    ProgressDialog dialog = dialogWithCancel();
    Fl_ProgressIndeterminate* bar = barOf(dialog);
    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        waitForPicture(*probe, w, runningDrawn);
        dialog.setProgress(30.0f);
        // The inside of the bar begins at x 138, so an end beyond 137 shows that the fill has
        // begun; 30 % ends at 138 + 160 - 1 = 297.
        waitForPicture(*probe, w, [](const Picture& p) { return fillEnd(p) > 137; });
        click(w, BUTTON_X + 60, BUTTON_Y + 16);
    });
    EXPECT_TRUE(dialog.cancelled());

    // The worker's reports after Cancel: progress and busy are dropped
    // without waiting for the toolkit lock; the result still lands.
    std::thread worker([&] {
        dialog.setProgress(80.0f);
        dialog.setBusy(true);
        dialog.close();
        dialog.showResult("Repairing Tidewell", "There was an error", "Please try again");
    });
    // This thread holds the toolkit lock outside the loop and showResult needs it: joining first
    // would leave both waiting for each other. It is taken back before the widgets are read.
    Fl::unlock();
    worker.join();
    Fl::lock();
    EXPECT_EQ(30.0f, bar->value());
    EXPECT_FALSE(bar->isIndeterminate());
    EXPECT_EQ("Repairing Tidewell", labelOf(dialog, 1));
    EXPECT_EQ("Please try again", labelOf(dialog, 3));
    // The result changed the texts but did not bring the window back.
    EXPECT_FALSE(dialog.toolkitWindow()->shown());

    // Run again: cancelled starts cleared.
    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        // The second run opens with the result set between the runs, so OK is there from the start
        // for Return to press.
        waitForPicture(*probe, w, resultDrawn);
        EXPECT_FALSE(dialog.cancelled());
        pressKey(w, 100, 500, "Return");
    });
    EXPECT_FALSE(dialog.cancelled());
}

TEST_F(ProgressDialogTest, ResultTextsShowAtSignsLiterally)
{
    const std::string text = "let us know at help@tidewell.example";
    // The heading as the label helper shows it, for comparison.
    Picture expected(0, 0);
    {
        // This dialog gets the text through its constructor and the one below through showResult,
        // so the two pictures compare both ways in.
        ProgressDialog reference(false, text, "", "");
        runModal(reference, [&] {
            const Window w = probe->waitForTopLevelWindow();
            expected = waitForPicture(*probe, w, [](const Picture& p) { return p.count(40, 200, 720, 40, white) > 0; });
            probe->sendCloseRequest(w);
        });
    }
    ProgressDialog dialog(false, "Repairing", "", "");
    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        waitForPicture(*probe, w, [](const Picture& p) { return p.at(300, BAR_ROW).isWhitish(); });
        dialog.showResult(text, "", "");
        const Picture p = waitForPicture(*probe, w, resultDrawn);
        // One flag for all 32,000 pixels gives a single failure in place of one for each differing
        // pixel.
        bool same = true;
        for (int y = 200; y < 240; ++y)
            for (int x = 0; x < 800; ++x)
                same = same && p.at(x, y) == expected.at(x, y);
        EXPECT_TRUE(same) << "result heading differs from the helper's literal rendering";
        // The stored label has the sign doubled, which the toolkit draws as one plain character.
        withToolkitSettled([&] { EXPECT_EQ("let us know at help@@tidewell.example", labelOf(dialog, 1)); });
        pressKey(w, 100, 500, "Return");
    });
}

TEST_F(ProgressDialogTest, WithoutCancelOnlyTheBarShows)
{
    ProgressDialog dialog(false, "Repairing", "", "");
    runModal(dialog, [&] {
        const Window w = probe->waitForTopLevelWindow();
        // runningDrawn cannot serve here, as it needs the grey of a Cancel button.
        const Picture p =
            waitForPicture(*probe, w, [](const Picture& p) { return p.at(300, BAR_ROW).isWhitish(); });
        EXPECT_EQ(0, p.count(BUTTON_X, BUTTON_Y, 120, 32, [](Rgb c) { return c != BLACK; }));
        // Closes the dialog from the driver's thread; this ends the run and leaves cancelled
        // unset.
        dialog.close();
    });
    EXPECT_FALSE(dialog.cancelled());
}
