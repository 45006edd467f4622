/*
 * Shows the widget helpers' buttons and labels in a real window and compares the grabbed pixels
 * with known places, colours and a reference text. HelperWindow lays everything out once, and each
 * test builds its own, runs it with runModal and closes it from the driver lambda. LiteralText
 * gives the reference that the label made from the same text has to match pixel for pixel. The
 * window's strings are members because the helpers work on them in place, which one test reads
 * back.
 */
#include "ModalDriver.h"
#include "UiTest.h"

#include "TwWindow.h"
#include "WidgetHelpers.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include "ProcessRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace tw::test;
using namespace tw::ui;

namespace {

/// Draws a text as plain characters, with the toolkit's symbol parsing
/// off: what a label should look like when "@" is shown as itself.
class LiteralText : public Fl_Box
{
public:
    // Keeps the pointer and copies nothing, so the text must outlive the widget; the string
    // literal passed below does.
    LiteralText(int x, int y, int w, int h, const char* text) : Fl_Box(x, y, w, h), text(text) {}

protected:
    void draw() override
    {
        // fl_draw uses the current font and colour, so both are set first. They have to equal the
        // helper label's, or the region comparison fails.
        fl_font(FL_HELVETICA, 18);
        fl_color(FL_WHITE);
        // With no side given, the alignment centres the text in the box. The last argument, 0, is
        // what turns symbols off.
        fl_draw(text, x(), y(), w(), h(), FL_ALIGN_WRAP, nullptr, 0);
    }

private:
    const char* text;
};

/// A window holding the helpers' widgets at known places.
class HelperWindow : public TwWindow
{
public:
    // The strings have their default values before this body runs, so the helpers can already use
    // them. The order of creation fixes the child indexes that a test relies on.
    HelperWindow()
    {
        primary = createPrimaryButton(100, 100, 60, 30, primaryText);
        primary->callback([](Fl_Widget*, void* data) { ++*static_cast<std::atomic<int>*>(data); }, &primaryClicks);
        createSecondaryButton(200, 100, 120, 32, secondaryText);
        createTextLabel(40, 200, 720, 40, atText);
        // Joins the window because its group is still open, and is deleted along with it.
        new LiteralText(40, 250, 720, 40, "write to help@tidewell.example (@ and @@)");
        createTextLabel(40, 300, 720, 40, rawAtText);
        createHeadingLabel(40, 380, 720, 40, emptyText);
        createTextLabel(40, 480, 720, 40, longText);
        // Closes the group, so that widgets made later do not land in this window.
        window->end();
    }

    std::string primaryText = "OK";
    std::string secondaryText = "Cancel";
    std::string atText = "write to help@tidewell.example (@ and @@)";
    std::string rawAtText = "unused";
    std::string emptyText;
    std::string longText = std::string(24, 'W') + " " + std::string(24, 'W') + " " + std::string(24, 'W');
    Fl_Button* primary = nullptr;
    // Raised by the button's callback on the toolkit's thread and polled by the driver's.
    std::atomic<int> primaryClicks{0};
};

// 130,115 is the middle of the primary button, 100 + 60 / 2 and 100 + 30 / 2.
bool drawn(const Picture& p)
{
    return p.at(130, 115) == RED;
}

} // namespace

TEST_F(UiTest, ButtonsAreFlatBoxesWithUnpaintedCorners)
{
    HelperWindow window;
    runModal(window, [&] {
        const Window w = probe->waitForTopLevelWindow();
        const Picture p = waitForPicture(*probe, w, drawn);

        // Primary: 100,100 60x30 in red; secondary: 200,100 120x32 in grey.
        struct Box { int x, y, w, h; Rgb face; };
        for (const Box& b : {Box{100, 100, 60, 30, RED}, Box{200, 100, 120, 32, GREY}}) {
            // The last column and row inside the box: 159 and 129 for the primary button.
            const int right = b.x + b.w - 1;
            const int bottom = b.y + b.h - 1;
            for (auto [cx, cy] : {std::pair{b.x, b.y}, {right, b.y}, {b.x, bottom}, {right, bottom}})
                EXPECT_EQ(BLACK, p.at(cx, cy)) << "corner " << cx << "," << cy;
            // The pixels next to the corners already have the face colour, so just one pixel is
            // missing at each corner.
            for (auto [ex, ey] : {std::pair{b.x + 1, b.y}, {right - 1, b.y}, {b.x, b.y + 1}, {right, bottom - 1},
                                  {b.x + 1, bottom}, {b.x + 2, b.y + 2}})
                EXPECT_EQ(b.face, p.at(ex, ey)) << "edge " << ex << "," << ey;
            // Nothing is painted outside the box.
            EXPECT_EQ(BLACK, p.at(b.x - 1, b.y + 5));
            EXPECT_EQ(BLACK, p.at(right + 1, b.y + 5));
        }
        // The primary label is black on red, the secondary one white on grey.
        EXPECT_GT(p.count(104, 104, 52, 22, [](Rgb c) { return c.r < 100 && c.g < 40; }), 10);
        // The regions leave out 4 pixels on each side, 120 - 8 by 32 - 8 here, so the black
        // corners cannot be counted as label.
        EXPECT_GT(p.count(204, 104, 112, 24, [](Rgb c) { return c.isWhitish(); }), 10);
        window.close();
    });
}

TEST_F(UiTest, PressingAButtonKeepsItsLookAndRunsTheCallbackOnRelease)
{
    HelperWindow window;
    runModal(window, [&] {
        const Window w = probe->waitForTopLevelWindow();
        const Picture released = waitForPicture(*probe, w, drawn);

        runProcess("xdotool", {"mousemove", "--window", std::to_string(w), "130", "115"});
        runProcess("xdotool", {"mousedown", "1"});
        // The press is handled once the toolkit has given the button its push.
        Picture pressed(0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool isDown = false;
        while (!isDown && std::chrono::steady_clock::now() < deadline) {
            // State and picture are taken in one settled step, so that the picture belongs to the
            // state read with it.
            withToolkitSettled([&] {
                isDown = window.primary->value() != 0;
                pressed = probe->grab(w);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(isDown);
        // The button is down but the callback must not have run yet.
        EXPECT_EQ(0, window.primaryClicks.load());
        // Takes in 5 pixels around the button as well, so a change just outside its box would show
        // too.
        for (int y = 95; y < 135; ++y)
            for (int x = 95; x < 165; ++x)
                ASSERT_EQ(released.at(x, y), pressed.at(x, y)) << x << "," << y;

        runProcess("xdotool", {"mouseup", "1"});
        // Despite its name this is the deadline for the callback to arrive.
        const auto released2 = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (window.primaryClicks == 0 && std::chrono::steady_clock::now() < released2)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(1, window.primaryClicks.load());
        window.close();
    });
}

TEST_F(UiTest, LabelTextsShowAtSignsLiterallyAndKeepTheirEscapedCopy)
{
    HelperWindow window;
    // The helper has rewritten the member itself: each sign is doubled, so "@" became "@@" and
    // "@@" became "@@@@".
    EXPECT_EQ("write to help@@tidewell.example (@@ and @@@@)", window.atText);
    // The toolkit reads a single "@" as the start of a symbol: the same text
    // set as a raw label draws differently from the plain characters.
    window.rawAtText = "write to help@tidewell.example (@ and @@)";
    // label() keeps the pointer, which is why the text is stored in a member of the window first.
    // Index 5 follows the order of creation in the constructor.
    static_cast<Fl_Box*>(window.toolkitWindow()->child(5))->label(window.rawAtText.c_str());

    runModal(window, [&] {
        const Window w = probe->waitForTopLevelWindow();
        const Picture p = waitForPicture(*probe, w, drawn);
        EXPECT_GT(p.count(40, 200, 720, 40, [](Rgb c) { return c.isWhitish(); }), 50);
        EXPECT_TRUE(p.sameRegion(40, 200, 40, 250, 720, 40)) << "helper label differs from the literal text";
        EXPECT_FALSE(p.sameRegion(40, 300, 40, 250, 720, 40)) << "a raw label should not show the literal text";
        window.close();
    });
}

TEST_F(UiTest, AnEmptyLabelStaysBlackAndALongOneWrapsIntoCentredLines)
{
    HelperWindow window;
    runModal(window, [&] {
        const Window w = probe->waitForTopLevelWindow();
        const Picture p = waitForPicture(*probe, w, drawn);
        // Rows 370 to 429 enclose the empty label's box, 380 to 419, with 10 to spare on both
        // sides.
        EXPECT_EQ(0, p.count(0, 370, 800, 60, [](Rgb c) { return c != BLACK; }));

        // Three words too wide for one line: drawn on lines above and below
        // the 40 pixel box, centred around x 400 and inside 40..760.
        auto white = [](Rgb c) { return c.isWhitish(); };
        EXPECT_GT(p.count(40, 440, 720, 40, white), 0);
        EXPECT_GT(p.count(40, 480, 720, 40, white), 0);
        EXPECT_GT(p.count(40, 520, 720, 40, white), 0);
        // The columns 0..39 and 760..799 beside the box must stay free of text.
        EXPECT_EQ(0, p.count(0, 440, 40, 120, white));
        EXPECT_EQ(0, p.count(760, 440, 40, 120, white));
        // Start at the opposite ends, so the first white pixel sets both.
        int left = 800;
        int right = 0;
        for (int y = 440; y < 560; ++y)
            for (int x = 0; x < 800; ++x)
                if (white(p.at(x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        // The box's centre is 40 + 720 / 2 = 400; the tolerance of 3 allows for glyphs that do not
        // fill their cells evenly.
        EXPECT_NEAR(400, (left + right) / 2, 3);
        window.close();
    });
}
