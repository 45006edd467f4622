/*
 * Checks which typefaces end up in the toolkit's FL_HELVETICA and FL_HELVETICA_BOLD slots for
 * different locales and font files. A fixture lays out the drive in prepare(), UI::init then loads
 * the fonts, and the test body looks at the outcome: log messages, the names held by the slots,
 * and text widths. The cases together pin the order of loading: language check, regular file, bold
 * file, then a separate lookup and mapping for each face. FontLanguageTest needs no drive and
 * calls the language check directly.
 */
#include "UiTest.h"

#include "FontUtils.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>

using namespace tw::test;
using namespace tw::ui;

namespace {

// Matches whole messages, so an expected count of 1 also fixes the exact wording.
int countMessages(const std::vector<std::string>& messages, const std::string& text)
{
    return static_cast<int>(std::count(messages.begin(), messages.end(), text));
}

// Matches any message containing the part. Used with an expected count of 0, it rules out a whole
// group of messages at once.
int countContaining(const std::vector<std::string>& messages, const std::string& part)
{
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [&](const std::string& m) { return m.find(part) != std::string::npos; }));
}

// The name comes back with its leading style character, a blank for plain or B for bold, so
// comparing it checks the style as well as the family.
std::string slotName(Fl_Font slot)
{
    return Fl::get_font(slot);
}

/// Width of a text in a face given by its table name (" Family" plain,
/// "BFamily" bold), drawn through a spare slot.
double widthInFace(const char* face, const char* text, int size)
{
    // Each call overwrites this one slot, so the width has to be measured before the next face is
    // set. The two slots under test are left alone.
    Fl::set_font(FL_FREE_FONT, face);
    fl_font(FL_FREE_FONT, size);
    return fl_width(text);
}

double widthInSlot(Fl_Font slot, const char* text, int size)
{
    fl_font(slot, size);
    return fl_width(text);
}

/// The fixture prepares the drive before UI::init, which loads the fonts.
class FontTest : public UiTest
{
protected:
    void prepareDrive() override { prepare(); }
    // Doing nothing leaves the drive without the two font files, which MissingRegularFontTest
    // relies on.
    virtual void prepare() {}
    std::vector<std::string> messages() const { return drive.logMessages(); }
};

} // namespace

// Portuguese counts with its country alone, the other five without one. Case, a trailing blank or
// an added country is enough to fail.
TEST(FontLanguageTest, OnlyTheSixLocaleNamesMatchExactly)
{
    for (const char* yes : {"de", "en", "es", "fr", "it", "pt_BR"})
        EXPECT_TRUE(FontUtils::isFontLanguage(yes)) << yes;
    for (const char* no : {"pt", "PT_BR", "pt_br", "pt_PT", "ja", "EN", "en_US", "de ", ""})
        EXPECT_FALSE(FontUtils::isFontLanguage(no)) << no;
}

// ---- The locale table --------------------------------------------------

struct LocaleCase
{
    const char* language;
    const char* country;
    bool upperCaseLanguage; // as written by a launcher that keeps the case
    // Serves both as the text expected in the log and as the name of the test case.
    const char* localeName;
    bool loads;
};

void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.localeName;
}

class FontLocaleTest : public FontTest, public ::testing::WithParamInterface<LocaleCase>
{
protected:
    void prepare() override
    {
        const LocaleCase& c = GetParam();
        drive.writeLocale(c.language, c.country);
        if (c.upperCaseLanguage) {
            // Java lower-cases the language; patch the record's bytes.
            std::string bytes = readFile(drive.libDir() + "/locale");
            // The length 3 is given explicitly because the literal contains a zero byte, which
            // would otherwise end the string. Searching for these bytes together with the language
            // avoids hitting the same two letters elsewhere.
            const std::string record = std::string("\x74\x00\x02", 3) + c.language;
            const auto at = bytes.rfind(record);
            ASSERT_NE(std::string::npos, at);
            // The two letters follow the three leading bytes, so pt at offsets 3 and 4 becomes PT.
            // The file keeps its length.
            bytes[at + 3] = static_cast<char>(std::toupper(bytes[at + 3]));
            bytes[at + 4] = static_cast<char>(std::toupper(bytes[at + 4]));
            writeFile(drive.libDir() + "/locale", bytes);
        }
        // The fonts are written for every locale, so a refusal can only come from the language and
        // not from a missing file.
        drive.writeDeliciousFonts();
    }
};

TEST_P(FontLocaleTest, LoadsTheTypefaceOnlyForItsLanguages)
{
    const LocaleCase& c = GetParam();
    // Copied before findFont is called below, since a failed lookup adds a message of its own.
    const auto log = messages();
    if (c.loads) {
        EXPECT_EQ(0, countContaining(log, "Not loading font"));
        EXPECT_EQ(1, countMessages(log, "Font Delicious found!"));
        EXPECT_EQ(1, countMessages(log, "Font Delicious Bold found!"));
        EXPECT_EQ(" Delicious", slotName(FL_HELVETICA));
        EXPECT_EQ("BDelicious Bold", slotName(FL_HELVETICA_BOLD));
    } else {
        EXPECT_EQ(1, countMessages(log, std::string("Not loading font because language is ") + c.localeName));
        EXPECT_EQ(0, countContaining(log, "Error loading font"));
        EXPECT_EQ(" sans", slotName(FL_HELVETICA));
        EXPECT_EQ("Bsans", slotName(FL_HELVETICA_BOLD));
        // Nothing was registered either.
        EXPECT_EQ(-1, FontUtils::findFont("Delicious"));
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, FontLocaleTest,
                         ::testing::Values(LocaleCase{"pt", "BR", false, "pt_BR", true},
                                           LocaleCase{"pt", "", false, "pt", false},
                                           LocaleCase{"pt", "BR", true, "PT_BR", false},
                                           LocaleCase{"ja", "", false, "ja", false}),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores and must be
                             // unique; the locale names meet both conditions.
                             std::string name = info.param.localeName;
                             return name;
                         });

// ---- Faces and their slots ----------------------------------------------

class DeliciousFontTest : public FontTest
{
protected:
    void prepare() override { drive.writeDeliciousFonts(); }
};

TEST_F(DeliciousFontTest, HeadingsUseTheBoldFaceAndTextTheRegularOne)
{
    // The widths are compared exactly, which works because the same face at the same size measures
    // the same. A long, varied text makes it unlikely that two different faces add up to one
    // width.
    const char* text = "Tidewell repaired! We are repairing your Tidewell";
    // The stand-ins are DejaVu Serif under other names: the slots now
    // measure like DejaVu Serif, not like the toolkit's sans.
    EXPECT_EQ(widthInFace(" DejaVu Serif", text, 18), widthInSlot(FL_HELVETICA, text, 18));
    EXPECT_EQ(widthInFace("BDejaVu Serif", text, 32), widthInSlot(FL_HELVETICA_BOLD, text, 32));
    EXPECT_NE(widthInFace(" sans", text, 18), widthInSlot(FL_HELVETICA, text, 18));
    EXPECT_NE(widthInFace("Bsans", text, 32), widthInSlot(FL_HELVETICA_BOLD, text, 32));
    // Rules out the bold face having landed in the regular slot too.
    EXPECT_NE(widthInSlot(FL_HELVETICA, text, 18), widthInFace("BDejaVu Serif", text, 18));
}

TEST_F(DeliciousFontTest, FindFontComparesWholeNamesExactly)
{
    // The index depends on the fonts installed on the machine, so any value from 0 up counts as
    // found.
    EXPECT_GE(FontUtils::findFont("Delicious"), 0);
    EXPECT_EQ(-1, FontUtils::findFont("delicious"));
    EXPECT_EQ(-1, FontUtils::findFont("Delicious "));
    EXPECT_EQ(-1, FontUtils::findFont("Deliciou"));
    EXPECT_EQ(-1, FontUtils::findFont("No Such Face"));
    EXPECT_EQ(1, countMessages(messages(), "Font No Such Face not found :("));
}

class MissingRegularFontTest : public FontTest
{
};

// A failure on the regular file ends the loading: the bold file is not tried and no lookup
// follows. The part "Font Delicious" would match both the found and the not found message.
TEST_F(MissingRegularFontTest, LogsItsPathAndTriesNothingElse)
{
    const auto log = messages();
    EXPECT_EQ(1, countMessages(log, "Error loading font " + drive.libDir() + "/delicious.ttf"));
    EXPECT_EQ(0, countContaining(log, "delicious-bold"));
    EXPECT_EQ(0, countContaining(log, "Font Delicious"));
    EXPECT_EQ(" sans", slotName(FL_HELVETICA));
}

class UnusableRegularFontTest : public FontTest
{
protected:
    // The file exists but cannot be loaded as a font; the message is the same as for a missing
    // file.
    void prepare() override { writeFile(drive.libDir() + "/delicious.ttf", "not a font"); }
};

TEST_F(UnusableRegularFontTest, LogsItsPath)
{
    EXPECT_EQ(1, countMessages(messages(), "Error loading font " + drive.libDir() + "/delicious.ttf"));
    EXPECT_EQ(" sans", slotName(FL_HELVETICA));
}

class MissingBoldFontTest : public FontTest
{
protected:
    void prepare() override
    {
        drive.writeStandInFont("delicious.ttf", "DejaVuSerif.ttf", "Delicious", "");
    }
};

// The regular file is registered before the bold one is tried, so its face can be found
// afterwards. Mapping waits until both files have loaded, so even the regular slot keeps its
// default.
TEST_F(MissingBoldFontTest, RegistersTheRegularFaceButMapsNothing)
{
    const auto log = messages();
    EXPECT_EQ(1, countMessages(log, "Error loading font " + drive.libDir() + "/delicious-bold.ttf"));
    EXPECT_EQ(" sans", slotName(FL_HELVETICA));
    EXPECT_EQ("Bsans", slotName(FL_HELVETICA_BOLD));
    EXPECT_GE(FontUtils::findFont("Delicious"), 0);
}

class CaseOnlyBoldNameTest : public FontTest
{
protected:
    void prepare() override
    {
        drive.writeStandInFont("delicious.ttf", "DejaVuSerif.ttf", "Delicious", "");
        // Differs from the expected "Delicious Bold" in one letter's case. The file itself loads,
        // so the failure comes at the lookup.
        drive.writeStandInFont("delicious-bold.ttf", "DejaVuSerif-Bold.ttf", "Delicious bold", "");
    }
};

// With both files loaded, each slot is mapped on its own: the failed bold lookup does not undo the
// regular mapping.
TEST_F(CaseOnlyBoldNameTest, MapsTheRegularSlotOnly)
{
    const auto log = messages();
    EXPECT_EQ(1, countMessages(log, "Font Delicious found!"));
    EXPECT_EQ(1, countMessages(log, "Font Delicious Bold not found :("));
    EXPECT_EQ(" Delicious", slotName(FL_HELVETICA));
    EXPECT_EQ("Bsans", slotName(FL_HELVETICA_BOLD));
}

// A bold file that is a style of the "Delicious" family (rather than a
// family of its own) is listed as "Delicious" in bold: the regular slot
// must still get the plain face, and "Delicious Bold" is not its name.
class BoldStyleOfOneFamilyTest : public FontTest
{
protected:
    void prepare() override
    {
        drive.writeStandInFont("delicious.ttf", "DejaVuSerif.ttf", "Delicious", "");
        drive.writeStandInFont("delicious-bold.ttf", "DejaVuSerif-Bold.ttf", "Delicious", "Bold");
    }
};

TEST_F(BoldStyleOfOneFamilyTest, KeepsThePlainFaceForTheRegularSlot)
{
    const auto log = messages();
    // The leading blank is the point here: a lookup that took the bold style of the family would
    // leave "BDelicious".
    EXPECT_EQ(" Delicious", slotName(FL_HELVETICA));
    EXPECT_EQ(1, countMessages(log, "Font Delicious Bold not found :("));
    EXPECT_EQ("Bsans", slotName(FL_HELVETICA_BOLD));
}
