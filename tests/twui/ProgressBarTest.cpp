#include "UiTest.h"

#include "Colors.h"
#include "Fl_ProgressIndeterminate.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

using namespace tw::test;
using namespace tw::ui;

namespace {

// Left edges of the segment for steps 0..79 of the dialog's bar (x 136,
// w 534): 10.7 pixels a step in single precision, out and back.
const int EXPECTED_LEFT_EDGES[80] = {
    136, 146, 157, 168, 178, 189, 200, 210, 221, 232, 243, 253, 264, 275, 285, 296, 307, 317, 328, 339,
    350, 360, 371, 382, 392, 403, 414, 424, 435, 446, 457, 467, 478, 489, 499, 510, 521, 531, 542, 553,
    564, 554, 543, 532, 522, 511, 500, 490, 479, 468, 457, 447, 436, 425, 415, 404, 393, 383, 372, 361,
    350, 340, 329, 318, 308, 297, 286, 276, 265, 254, 243, 233, 222, 211, 201, 190, 179, 169, 158, 147};

const int ROW = 326;

/// The dialog's bar alone in a black window, driven by this (main) thread.
class ProgressBarTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        window = std::make_unique<Fl_Window>(0, 0, 800, 600);
        auto* background = new Fl_Box(0, 0, 800, 600);
        background->box(FL_FLAT_BOX);
        background->color(FL_BLACK);
        bar = new Fl_ProgressIndeterminate(136, 314, 534, 24);
        bar->selection_color(PRIMARY_COLOR);
        window->end();
        window->show();
        while (!window->visible() || window->damage() != 0)
            Fl::wait(0.05);
    }

    /// Draws what is due and reads the bar's surroundings back.
    Picture frame()
    {
        Fl::flush();
        syncToolkitDisplay();
        return probe->grab(fl_xid(window.get()), 0, 300, 800, 50);
    }

    /// First and last red pixel in the bar's middle row; -1 when none.
    static std::pair<int, int> redRun(const Picture& p)
    {
        int first = -1;
        int last = -1;
        for (int x = 130; x < 680; ++x)
            if (p.at(x, ROW) == RED) {
                if (first == -1)
                    first = x;
                last = x;
            }
        return {first, last};
    }

    /// Runs the loop until the step differs from the given one (up to 20 s).
    void waitForStepOtherThan(int step)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (bar->currentStep() == step && std::chrono::steady_clock::now() < deadline)
            Fl::wait(0.01);
    }

    std::unique_ptr<Fl_Window> window;
    Fl_ProgressIndeterminate* bar = nullptr;
};

} // namespace

TEST_F(ProgressBarTest, SegmentSweepsOutInFortyStepsAndBack)
{
    for (int s = 0; s < 80; ++s) {
        const Rectangle r = bar->segmentAt(s);
        EXPECT_EQ(EXPECTED_LEFT_EDGES[s], r.x) << "step " << s;
        EXPECT_EQ(106, r.w);
        EXPECT_EQ(314, r.y);
        EXPECT_EQ(24, r.h);
    }
    // At step 40 the segment ends flush with the bar's right end.
    EXPECT_EQ(136 + 534, bar->segmentAt(40).x + bar->segmentAt(40).w);
}

TEST_F(ProgressBarTest, FramesShowTheSegmentOfEachStep)
{
    bar->setIndeterminate(true);
    bar->redraw();
    // No tick has been applied yet: an empty bar, no segment.
    Picture p = frame();
    EXPECT_EQ(-1, redRun(p).first);
    EXPECT_TRUE(p.at(400, ROW).isWhitish());

    // Each frame shows the segment computed for the step before the
    // current one; the sunken frame (2 pixels) covers the ends of the bar.
    std::set<int> stepsSeen;
    for (int i = 0; i < 600 && stepsSeen.size() < 80; ++i) {
        Fl::wait(0.01);
        p = frame();
        const int drawnStep = (bar->currentStep() + 79) % 80;
        if (bar->currentStep() == 0 && stepsSeen.empty())
            continue;
        const int left = EXPECTED_LEFT_EDGES[drawnStep];
        const auto run = redRun(p);
        ASSERT_EQ(std::max(left, 138), run.first) << "step " << drawnStep;
        ASSERT_EQ(std::min(left + 105, 667), run.second) << "step " << drawnStep;
        stepsSeen.insert(drawnStep);
    }
    EXPECT_GT(stepsSeen.size(), 20u);
}

TEST_F(ProgressBarTest, APercentageSetWhileAnimatedIsDiscarded)
{
    bar->value(60);
    EXPECT_GT(redRun(frame()).second, 400);

    bar->setIndeterminate(true);
    bar->value(60);
    waitForStepOtherThan(0);
    auto run = redRun(frame());
    EXPECT_LE(run.second - run.first + 1, 106);
    EXPECT_EQ(0.0f, bar->value());

    bar->setIndeterminate(false);
    bar->redraw();
    EXPECT_EQ(-1, redRun(frame()).first);
    bar->value(25);
    run = redRun(frame());
    EXPECT_EQ(138, run.first);
    EXPECT_GT(run.second, 250);
}

TEST_F(ProgressBarTest, SwitchingOffAndOnResumesWhereTheSweepStopped)
{
    bar->setIndeterminate(true);
    while (bar->currentStep() < 5)
        waitForStepOtherThan(bar->currentStep());
    bar->setIndeterminate(false);
    const int stopped = bar->currentStep();
    // Ticks handed over before the switch-off are not applied.
    for (int i = 0; i < 10; ++i)
        Fl::wait(0.02);
    EXPECT_EQ(stopped, bar->currentStep());

    bar->setIndeterminate(true);
    bar->setIndeterminate(true); // a second switch-on changes nothing
    EXPECT_EQ(stopped, bar->currentStep());
    waitForStepOtherThan(stopped);
    EXPECT_GT(bar->currentStep(), stopped);
    EXPECT_LE(bar->currentStep(), stopped + 5);
}

TEST_F(ProgressBarTest, DestroyingAnAnimatedBarStopsItsTicks)
{
    bar->setIndeterminate(true);
    waitForStepOtherThan(0);
    // Ticks pile up unapplied while the loop is away, then the bar goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    window.reset();
    for (int i = 0; i < 10; ++i)
        Fl::wait(0.02);

    // Many bars made and destroyed while their timers run.
    for (int i = 0; i < 20; ++i) {
        auto other = std::make_unique<Fl_Window>(0, 0, 800, 600);
        auto* animated = new Fl_ProgressIndeterminate(136, 314, 534, 24);
        other->end();
        other->show();
        animated->setIndeterminate(true);
        Fl::wait(0.01 * (i % 4));
        other.reset();
        Fl::wait(0.0);
    }
    SUCCEED();
}
