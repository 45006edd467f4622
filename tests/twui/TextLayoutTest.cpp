// Every text of every dialog has rows of its own: a text that wraps pushes
// what is below it down, and never runs into another text or a button.
#include "ModalDriver.h"
#include "UiTest.h"

#include "InfoDialog.h"
#include "ProgressDialog.h"

#include "TestFiles.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <map>
#include <sstream>
#include <vector>

using namespace tw::test;
using namespace tw::ui;

namespace {

const std::string SUPPORT_URL = "https://support.tidewell.example/repair";

// The longest address the build accepts (200 characters): one of a deep
// path, one without a single place to break it, in the widest letter.
const std::string LONGEST_URL =
    "https://support.tidewell.example/help-centre/portable-drives/repair-tool/troubleshooting/"
    "errors-during-repair/what-to-do-when-the-repair-fails-again-and-again?source=duzivedi&lang=en-GB&ref=0123456789";
const std::string LONGEST_UNBROKEN_URL = "https://" + std::string(192, 'W');

/// The tool's texts by key, as the English defaults give them.
std::map<std::string, std::string> englishTexts(const std::string& supportUrl)
{
    return {
        {"ONE_INSTANCE_REPAIR_HEADING", "The duzivedi application is already running!"},
        {"ONE_INSTANCE_REPAIR_1", "We can't run more than one duzivedi instance at the same time"},
        {"TW_RUNNING_REPAIR_HEADING", "The Tidewell application is running"},
        {"TW_RUNNING_REPAIR_1", "We can't repair the Tidewell application if it is running."},
        {"TW_RUNNING_REPAIR_2", "If you're having trouble closing Tidewell, just eject it and try again"},
        {"REPAIRED_HEADING", "Tidewell repaired!"},
        {"REPAIRED_1", "Repair process complete, you can run the Tidewell application now"},
        {"REPAIRING_HEADING", "Repairing Tidewell"},
        {"REPAIRING_1", "We are repairing your Tidewell"},
        {"REPAIRING_2", "This should only take a couple of minutes"},
        {"REPAIRING_RETRY_1", "The connection was interrupted, we are trying again"},
        {"REPAIRING_RETRY_2", "This should only take a moment"},
        {"REPAIRING_ERROR", "There was an error during the repair process."},
        {"REPAIRING_ERROR_OLDER_RELEASE",
         "The update folder offers an older release than this drive has seen. Nothing was changed."},
        {"REPAIRING_ERROR_PROXY_AUTH", "The proxy proxy.corp.example:3128 asks for a user name and password that "
                                       "the proxy settings do not give."},
        {"REPAIRING_ERROR_2",
         "Please try again, but if you keep seeing this message let us know at " + supportUrl},
    };
}

/// Each text twice as long, the way a German translation runs; the
/// support address is named once, after the longer sentence.
std::map<std::string, std::string> doubledTexts(const std::string& supportUrl)
{
    std::map<std::string, std::string> texts = englishTexts("");
    for (auto& [key, text] : texts)
        text = text + " " + text;
    texts["REPAIRING_ERROR_2"] += supportUrl;
    return texts;
}

enum class Kind { Info, Progress, ProgressResult };

struct DialogCase
{
    Kind kind;
    std::vector<std::string> keys; // heading first, then the lines
};

const std::vector<DialogCase> DIALOGS = {
    {Kind::Info, {"ONE_INSTANCE_REPAIR_HEADING", "ONE_INSTANCE_REPAIR_1"}},
    {Kind::Info, {"TW_RUNNING_REPAIR_HEADING", "TW_RUNNING_REPAIR_1", "TW_RUNNING_REPAIR_2"}},
    {Kind::Info, {"REPAIRED_HEADING", "REPAIRED_1"}},
    {Kind::Info, {"REPAIRING_HEADING", "REPAIRING_ERROR", "REPAIRING_ERROR_2"}},
    {Kind::Info, {"REPAIRING_HEADING", "REPAIRING_ERROR_OLDER_RELEASE", "REPAIRING_ERROR_2"}},
    {Kind::Info, {"REPAIRING_HEADING", "REPAIRING_ERROR_PROXY_AUTH", "REPAIRING_ERROR_2"}},
    {Kind::Progress, {"REPAIRING_HEADING", "REPAIRING_1", "REPAIRING_2"}},
    {Kind::Progress, {"REPAIRING_HEADING", "REPAIRING_RETRY_1", "REPAIRING_RETRY_2"}},
    {Kind::ProgressResult, {"REPAIRED_HEADING", "REPAIRED_1"}},
    {Kind::ProgressResult, {"REPAIRING_HEADING", "REPAIRING_ERROR", "REPAIRING_ERROR_2"}},
    {Kind::ProgressResult, {"REPAIRING_HEADING", "REPAIRING_ERROR_OLDER_RELEASE", "REPAIRING_ERROR_2"}},
    {Kind::ProgressResult, {"REPAIRING_HEADING", "REPAIRING_ERROR_PROXY_AUTH", "REPAIRING_ERROR_2"}},
};

/// The rows a widget paints: a label's drawn lines, a control's box.
struct Band
{
    std::string what;
    int top = 0;
    int bottom = 0; // exclusive
};

std::string describe(const Band& b)
{
    std::ostringstream out;
    out << "\"" << b.what.substr(0, 40) << "\" rows " << b.top << ".." << b.bottom - 1;
    return out.str();
}

/// Under the toolkit lock: the bands of the shown widgets, checking on the
/// way that each text stays within its widget's width and the window.
std::vector<Band> bandsOf(Fl_Window* window)
{
    std::vector<Band> bands;
    for (int i = 0; i < window->children(); ++i) {
        Fl_Widget* child = window->child(i);
        const std::string text = child->label() != nullptr ? child->label() : "";
        if (!child->visible())
            continue;
        fl_font(child->labelfont(), child->labelsize());
        if (auto* box = dynamic_cast<Fl_Box*>(child)) {
            if (text.empty())
                continue; // the background, or an empty line
            // The toolkit draws a wrapped label's lines centred on its box.
            int w = box->w();
            int h = 0;
            fl_measure(box->label(), w, h);
            const int top = box->y() + (box->h() - h) / 2;
            bands.push_back({text, top, top + h});
            EXPECT_LE(w, box->w()) << "wider than its label: " << text;
            EXPECT_GE(box->x() + (box->w() - w) / 2, 0) << text;
            EXPECT_LE(box->x() + (box->w() + w) / 2, window->w()) << text;
        } else {
            bands.push_back({text.empty() ? "bar" : text, child->y(), child->y() + child->h()});
            if (!text.empty()) {
                int w = 0;
                int h = 0;
                fl_measure(child->label(), w, h);
                EXPECT_LE(w, child->w()) << "wider than its button: " << text;
                EXPECT_LE(h, child->h()) << "taller than its button: " << text;
            }
            EXPECT_GE(child->x(), 0) << text;
            EXPECT_LE(child->x() + child->w(), window->w()) << text;
        }
    }
    return bands;
}

/// Under the toolkit lock: where the shown button's face can be seen.
void shownButton(Fl_Window* window, int& x, int& y, Rgb& face)
{
    for (int i = 0; i < window->children(); ++i)
        if (auto* button = dynamic_cast<Fl_Button*>(window->child(i)); button && button->visible()) {
            x = button->x() + 3;
            y = button->y() + 3;
            unsigned char r = 0;
            unsigned char g = 0;
            unsigned char b = 0;
            Fl::get_color(button->color(), r, g, b);
            face = {r, g, b};
        }
}

class TextLayoutTest : public UiTest
{
protected:
    /// Shows the dialog of the case with these texts and checks, on the
    /// drawn window, that no two bands share a row, that every painted row
    /// belongs to a band, and that the whole window is on the screen.
    void expectSeparateRows(const DialogCase& c, const std::map<std::string, std::string>& texts,
                            bool whole = false)
    {
        wholeTexts = whole;
        std::vector<std::string> t;
        for (const std::string& key : c.keys)
            t.push_back(texts.at(key));
        t.resize(5);
        SCOPED_TRACE(c.keys[0] + " / " + c.keys[1] + (c.kind == Kind::ProgressResult ? " (result)" : ""));
        if (c.kind == Kind::Info) {
            InfoDialog dialog(t[0], t[1], t[2], t[3], t[4]);
            runModal(dialog, [&] { check(dialog); });
        } else {
            const bool result = c.kind == Kind::ProgressResult;
            ProgressDialog dialog(true, result ? "Repairing Tidewell" : t[0], result ? "Checking" : t[1],
                                  result ? "" : t[2]);
            runModal(dialog, [&] {
                if (result)
                    dialog.showResult(t[0], t[1], t[2]);
                check(dialog);
            });
        }
    }

    void check(TwWindow& dialog)
    {
        const Window xw = probe->waitForTopLevelWindow();
        ASSERT_NE(0u, xw);
        Fl_Window* window = dialog.toolkitWindow();
        int bx = 0;
        int by = 0;
        Rgb face;
        withToolkitSettled([&] { shownButton(window, bx, by, face); });
        const Picture p =
            waitForPicture(*probe, xw, [&](const Picture& p) { return by < p.height() && p.at(bx, by) == face; });
        std::vector<Band> bands;
        int windowY = 0;
        int windowH = 0;
        withToolkitSettled([&] {
            bands = bandsOf(window);
            for (int i = 0; wholeTexts && i < window->children(); ++i)
                if (const char* label = window->child(i)->label())
                    EXPECT_EQ(std::string::npos, std::string(label).find("\xE2\x80\xA6")) << "cut: " << label;
            windowY = window->y();
            windowH = window->h();
        });
        lastWindowHeight = windowH;
        ASSERT_EQ(windowH, p.height());
        EXPECT_GE(windowY, 0);
        EXPECT_LE(windowY + windowH, Fl::h());

        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_GE(bands[i].top, 0) << describe(bands[i]);
            EXPECT_LE(bands[i].bottom, windowH) << describe(bands[i]);
            for (std::size_t j = i + 1; j < bands.size(); ++j)
                EXPECT_TRUE(bands[i].bottom <= bands[j].top || bands[j].bottom <= bands[i].top)
                    << describe(bands[i]) << " shares rows with " << describe(bands[j]);
        }
        // What was drawn stays inside the bands: the measure above is what
        // the toolkit really painted.
        for (int y = 0; y < p.height(); ++y) {
            bool inBand = false;
            for (const Band& b : bands)
                inBand = inBand || (y >= b.top && y < b.bottom);
            if (!inBand)
                EXPECT_EQ(0, p.count(0, y, p.width(), 1, [](Rgb c) { return c != BLACK; })) << "row " << y;
        }
        probe->sendCloseRequest(xw);
    }

    void expectAllDialogsSeparate(const std::map<std::string, std::string>& texts, bool whole)
    {
        for (const DialogCase& c : DIALOGS)
            expectSeparateRows(c, texts, whole);
    }

    int lastWindowHeight = 0;
    bool wholeTexts = false;
};

/// The same with the launcher's translation of the buttons, twice as long
/// and in one word, the way German runs.
class DoubledTextLayoutTest : public TextLayoutTest
{
protected:
    void prepareDrive() override
    {
        drive.writeLocale("de", "");
        tw::test::writeFile(drive.libDir() + "/translations_de.properties",
                            "OK=OKAYOKAY\nCANCEL=AbbrechenAbbrechen\nTIDEWELL=Tidewell Reparatur\n");
    }
};

/// Buttons whose translations have no end, in a broken translations file.
class EndlessButtonsTextLayoutTest : public TextLayoutTest
{
protected:
    void prepareDrive() override
    {
        std::string endless;
        for (int i = 0; i < 3000; ++i)
            endless += "Abbrechen ";
        tw::test::writeFile(drive.libDir() + "/translations_en.properties",
                            "OK=" + endless + "\nCANCEL=" + endless + "\n");
    }
};

/// A screen little taller than the dialogs' 600 rows.
class SmallScreenTextLayoutTest : public TextLayoutTest
{
protected:
    SmallScreenTextLayoutTest()
    {
        screenWidth = 1024;
        screenHeight = 650;
    }
};

} // namespace

TEST_F(EndlessButtonsTextLayoutTest, AButtonTextIsCutToWhatTheButtonHoldsInsideTheWindow)
{
    for (const DialogCase& c : {DIALOGS[0], DIALOGS[6], DIALOGS[9]})
        expectSeparateRows(c, englishTexts(SUPPORT_URL));
}

TEST_F(TextLayoutTest, EnglishTextsNeverShareARow)
{
    expectAllDialogsSeparate(englishTexts(SUPPORT_URL), true);
}

TEST_F(TextLayoutTest, TheLongestSupportAddressNeverSharesARow)
{
    expectAllDialogsSeparate(englishTexts(LONGEST_URL), true);
    expectAllDialogsSeparate(englishTexts(LONGEST_UNBROKEN_URL), true);
}

TEST_F(DoubledTextLayoutTest, TextsTwiceAsLongNeverShareARow)
{
    expectAllDialogsSeparate(doubledTexts(SUPPORT_URL), true);
    expectAllDialogsSeparate(doubledTexts(LONGEST_URL), true);
    expectAllDialogsSeparate(doubledTexts(LONGEST_UNBROKEN_URL), false);
}

TEST_F(TextLayoutTest, TheWindowGrowsForTextsThatNeedMoreThanItsHeight)
{
    std::map<std::string, std::string> texts = doubledTexts(LONGEST_UNBROKEN_URL);
    for (auto& [key, text] : texts)
        text = text + " " + text;
    expectSeparateRows({Kind::Info, {"REPAIRING_HEADING", "REPAIRING_ERROR_OLDER_RELEASE", "REPAIRING_ERROR_2",
                                     "REPAIRING_ERROR_PROXY_AUTH", "REPAIRING_ERROR_2"}},
                       texts);
    EXPECT_GT(lastWindowHeight, 600);
    expectSeparateRows({Kind::ProgressResult, {"REPAIRING_HEADING", "REPAIRING_ERROR_PROXY_AUTH", "REPAIRING_ERROR_2"}},
                       texts);
    EXPECT_GT(lastWindowHeight, 600);
}

TEST_F(TextLayoutTest, AnEndlessTextIsCutAndItsWindowStaysOnTheScreen)
{
    // A broken translations file can hold any length of text.
    std::string endless;
    for (int i = 0; i < 5000; ++i)
        endless += "Wort\xC3\xBC@ ";
    std::map<std::string, std::string> texts = {{"H", endless}, {"L", endless}};
    expectSeparateRows({Kind::Info, {"H", "L", "L", "L", "L"}}, texts);
    expectSeparateRows({Kind::ProgressResult, {"H", "L", "L"}}, texts);
    expectSeparateRows({Kind::Progress, {"H", "L", "L"}}, texts);
}

TEST_F(TextLayoutTest, OneLineTextsKeepTheirDesignedPlaces)
{
    InfoDialog info("Tidewell repaired!", "Line one", "", "Line three", "Line four");
    std::vector<int> infoRows;
    Fl_Window* window = info.toolkitWindow();
    for (int i = 1; i < window->children(); ++i)
        infoRows.push_back(window->child(i)->y());
    EXPECT_EQ((std::vector<int>{120, 180, 230, 280, 330, 380}), infoRows);
    EXPECT_EQ(600, window->h());

    ProgressDialog progress(true, "Repairing Tidewell", "We are repairing your Tidewell", "One line");
    std::vector<int> progressRows;
    window = progress.toolkitWindow();
    for (int i = 1; i < window->children(); ++i)
        progressRows.push_back(window->child(i)->y());
    EXPECT_EQ((std::vector<int>{200, 245, 271, 314, 352, 352}), progressRows);
    EXPECT_EQ(600, window->h());
}

TEST_F(SmallScreenTextLayoutTest, AShownWindowThatGrowsMovesUpToStayOnTheScreen)
{
    std::map<std::string, std::string> texts = doubledTexts(LONGEST_UNBROKEN_URL);
    for (auto& [key, text] : texts)
        text = text + " " + text;
    // The result replaces the texts of the shown, centred window.
    expectSeparateRows({Kind::ProgressResult, {"REPAIRING_HEADING", "REPAIRING_ERROR_PROXY_AUTH", "REPAIRING_ERROR_2"}},
                       texts);
    // Taller than the rows below where the 600-row window was centred.
    EXPECT_GT(lastWindowHeight, 650 - (650 - 600) / 2);
}
