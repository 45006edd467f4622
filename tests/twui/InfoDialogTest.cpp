/*
 * Shows the real dialog and examines it from outside through its title, its pixels and the input
 * it reacts to. runWhileShown gets two callables: one opens the dialog and stays inside
 * showInfoDialog until it is dismissed, the other finds the window, waits for a picture with the
 * OK button drawn, checks it and dismisses the dialog. That last step is needed in each test, or
 * the first callable would not return. Coordinates are pixels of the 800 by 600 window.
 */
#include "ModalDriver.h"
#include "UiTest.h"

#include "InfoDialog.h"

#include "TestFiles.h"

using namespace tw::test;
using namespace tw::ui;

namespace {

// The button's expected rectangle, centred across the window: 370 + 60 / 2 = 400.
const int OK_X = 370;
const int OK_Y = 380;
const int OK_W = 60;
const int OK_H = 30;

bool okDrawn(const Picture& p)
{
    // Three pixels in from the corner is past the unpainted corner pixel and well away from the
    // label in the middle.
    return p.at(OK_X + 3, OK_Y + 3) == RED;
}

auto white = [](Rgb c) { return c.isWhitish(); };

} // namespace

TEST_F(UiTest, InfoDialogShowsHeadingLinesAndOkInTheToolsLook)
{
    runWhileShown([] { showInfoDialog("Tidewell repaired!", "Repair process complete", "Second line"); },
                  [&] {
                      const Window w = probe->waitForTopLevelWindow();
                      ASSERT_NE(0u, w);
                      EXPECT_EQ("Tidewell", probe->title(w));
                      const Picture p = waitForPicture(*probe, w, okDrawn);
                      // Checked with ASSERT because the pixels read below reach as far as 799,599.
                      ASSERT_EQ(800, p.width());
                      ASSERT_EQ(600, p.height());

                      EXPECT_EQ(BLACK, p.at(0, 0));
                      EXPECT_EQ(BLACK, p.at(799, 599));
                      EXPECT_EQ(BLACK, p.at(20, 300));
                      // Text lines start 50 pixels apart, at 180, 230 and 280. The counts are low
                      // bounds, enough to show that text is there without tying the test to exact
                      // glyph shapes.
                      EXPECT_GT(p.count(40, 120, 720, 40, white), 100) << "heading";
                      EXPECT_GT(p.count(40, 180, 720, 40, white), 50) << "line 1";
                      EXPECT_GT(p.count(40, 230, 720, 40, white), 50) << "line 2";
                      // Empty lines 3 and 4 leave their rows black; nothing above the heading.
                      EXPECT_EQ(0, p.count(0, 280, 800, 95, [](Rgb c) { return c != BLACK; }));
                      EXPECT_EQ(0, p.count(0, 0, 800, 110, [](Rgb c) { return c != BLACK; }));

                      // OK at 370,380 60x30: red, corners unpainted, black label.
                      EXPECT_EQ(RED, p.at(OK_X + 1, OK_Y));
                      EXPECT_EQ(BLACK, p.at(OK_X, OK_Y));
                      EXPECT_EQ(BLACK, p.at(OK_X + OK_W - 1, OK_Y));
                      EXPECT_EQ(BLACK, p.at(OK_X, OK_Y + OK_H - 1));
                      EXPECT_EQ(BLACK, p.at(OK_X + OK_W - 1, OK_Y + OK_H - 1));
                      // The four black corners are counted as well, so a bound of 10 can only be
                      // passed with pixels of the label.
                      EXPECT_GT(p.count(OK_X, OK_Y, OK_W, OK_H, [](Rgb c) { return c.r < 100; }), 10);
                      EXPECT_EQ(BLACK, p.at(OK_X - 1, OK_Y + 10));
                      // Row 380 + 30 = 410 is the first one below the button; with the check to
                      // its left this shows that the red does not spill over.
                      EXPECT_EQ(BLACK, p.at(OK_X + 5, OK_Y + OK_H));
                      pressKey(w, 400, 300, "Return");
                  });
}

TEST_F(UiTest, InfoDialogKeepsAnEmptyLineInItsRow)
{
    runWhileShown([] { showInfoDialog("Heading", "First", "", "Third"); },
                  [&] {
                      const Window w = probe->waitForTopLevelWindow();
                      const Picture p = waitForPicture(*probe, w, okDrawn);
                      EXPECT_GT(p.count(40, 180, 720, 40, white), 20);
                      // Rows 225 to 274 hold the empty second line. Had it been dropped, "Third"
                      // would have moved up from 280 into this band.
                      EXPECT_EQ(0, p.count(0, 225, 800, 50, [](Rgb c) { return c != BLACK; }));
                      EXPECT_GT(p.count(40, 280, 720, 40, white), 20);
                      EXPECT_EQ(RED, p.at(OK_X + 1, OK_Y));
                      pressKey(w, 400, 300, "Return");
                  });
}

class TranslatedInfoDialogTest : public UiTest
{
protected:
    void prepareDrive() override
    {
        // Has to be on the drive before the UI starts, hence prepareDrive. The title is compared
        // as text below, while the button's label is not examined.
        tw::test::writeFile(drive.libDir() + "/translations_en.properties", "OK=Fine\nTIDEWELL=Tidewell Repair\n");
    }
};

TEST_F(TranslatedInfoDialogTest, TakesItsWordsFromTheTranslations)
{
    runWhileShown([] { showInfoDialog("Heading", "Line", ""); },
                  [&] {
                      const Window w = probe->waitForTopLevelWindow();
                      EXPECT_EQ("Tidewell Repair", probe->title(w));
                      waitForPicture(*probe, w, okDrawn);
                      pressKey(w, 400, 300, "Return");
                  });
}

// Every way of dismissing the dialog returns from showInfoDialog alike.
enum class Dismissal { Enter, Escape, ClickOk, CloseButton };

class InfoDialogDismissalTest : public UiTest, public ::testing::WithParamInterface<Dismissal>
{
};

std::string dismissalName(const ::testing::TestParamInfo<Dismissal>& info)
{
    // Indexed by the enumerator's value, so the order must follow that of Dismissal; a new
    // enumerator needs its name at the same position.
    const char* const names[] = {"Enter", "Escape", "ClickOk", "CloseButton"};
    return names[static_cast<int>(info.param)];
}

// The index 0 is a filler, since dismissalName reads nothing but the parameter.
void PrintTo(Dismissal d, std::ostream* os)
{
    *os << dismissalName(::testing::TestParamInfo<Dismissal>(d, 0));
}

TEST_P(InfoDialogDismissalTest, EndsTheDialog)
{
    // Set after showInfoDialog comes back, so it proves that the call itself ended and not merely
    // that the window went away.
    bool returned = false;
    runWhileShown(
        [&] {
            showInfoDialog("Heading", "Line", "");
            returned = true;
        },
        [&] {
            const Window w = probe->waitForTopLevelWindow();
            waitForPicture(*probe, w, okDrawn);
            switch (GetParam()) {
            case Dismissal::Enter: pressKey(w, 100, 500, "Return"); break;
            case Dismissal::Escape: pressKey(w, 100, 500, "Escape"); break;
            // The click lands in the middle of the button, at 400,395, whereas the point given
            // with the keys, 100,500, lies outside it.
            case Dismissal::ClickOk: click(w, OK_X + 30, OK_Y + 15); break;
            case Dismissal::CloseButton: probe->sendCloseRequest(w); break;
            }
        });
    EXPECT_TRUE(returned);
    // Synchronised first, so that a window the toolkit has just closed is not still listed.
    syncToolkitDisplay();
    EXPECT_TRUE(probe->topLevelWindows().empty());
}

INSTANTIATE_TEST_SUITE_P(AllWays, InfoDialogDismissalTest,
                         ::testing::Values(Dismissal::Enter, Dismissal::Escape, Dismissal::ClickOk,
                                           Dismissal::CloseButton),
                         dismissalName);
