#include "CurrentLocale.h"
#include "JavaLocale.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TidewellDirectory.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tw::util;
using tw::test::readLines;
using tw::test::writeJavaLocales;
using tw::test::writeFile;

namespace {

class CurrentLocaleTest : public ::testing::Test
{
protected:
    void startTool(const std::string& properties = "")
    {
        if (!properties.empty())
            writeFile(drive / ".lib/tidewell.properties", properties);
        TidewellDirectory::initFromProgramPath(drive / "duzivedi");
    }

    /// The log file's lines from the priority on ("[I] text").
    std::vector<std::string> loggedMessages()
    {
        std::vector<std::string> messages;
        for (const std::string& line : readLines(drive / "tidewell_log.log"))
            messages.push_back(line.substr(line.find('[')));
        return messages;
    }

    tw::test::TempDir drive;
};

std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (int value : values)
        result.push_back(static_cast<char>(value));
    return result;
}

/// A short string record as Java writes it: TC_STRING, two length bytes.
std::string record(const std::string& text)
{
    return bytes({0x74, 0x00, static_cast<int>(text.size())}) + text;
}

const std::string MAGIC = bytes({0xAC, 0xED, 0x00, 0x05});
// Stands for the class description; holds neither a record nor 0xFF 0xFF.
const std::string CLASS_DESCRIPTION = bytes({0x73, 0x72, 0x00, 0x10}) + "java.util.Locale" + bytes({0x78, 0x70});
const std::string HASH_CODE = bytes({0xFF, 0xFF, 0xFF, 0xFF});
// References for extensions, script and variant, then the end of the block.
const std::string TAIL = bytes({0x71, 0x00, 0x7E, 0x00, 0x04, 0x71, 0x00, 0x7E, 0x00, 0x04, 0x78});

/// A stream laid out the way Java writes a Locale, padded in the class
/// description to totalSize bytes when that is given.
std::string localeStream(const std::string& language, const std::string& country, std::size_t totalSize = 0)
{
    const std::string fields = HASH_CODE + record(country) + record("") + record(language) + TAIL;
    std::string description = CLASS_DESCRIPTION;
    const std::size_t unpadded = MAGIC.size() + description.size() + fields.size();
    if (totalSize > unpadded)
        description += std::string(totalSize - unpadded, 'x');
    return MAGIC + description + fields;
}

struct LocaleBytesCase
{
    const char* name;
    std::string content;
    std::string expected;
};

void PrintTo(const LocaleBytesCase& value, std::ostream* out)
{
    *out << value.name;
}

class LocaleBytesTest : public CurrentLocaleTest, public ::testing::WithParamInterface<LocaleBytesCase>
{
};

} // namespace

TEST_F(CurrentLocaleTest, LocalesSerialisedByJavaAreRead)
{
    writeJavaLocales({{drive / "pt_BR.ser", "pt,BR"}, {drive / "english.ser", "ENGLISH"}, {drive / "de.ser", "de,"}});
    EXPECT_EQ("pt_BR", CurrentLocale::parseLocaleFile(drive / "pt_BR.ser"));
    EXPECT_EQ("en", CurrentLocale::parseLocaleFile(drive / "english.ser"));
    EXPECT_EQ("de", CurrentLocale::parseLocaleFile(drive / "de.ser"));
}

TEST_F(CurrentLocaleTest, LauncherLocaleChoosesItsTranslationsFile)
{
    writeJavaLocales({{drive / ".lib/locale", "pt,BR"}});
    writeFile(drive / ".lib/translations_pt_BR.properties",
              "REPAIRED_HEADING = Tidewell reparado!\n"
              "# a comment\n"
              "TEMPLATE=${REPAIRED_HEADING} and $x\n"
              "EMPTY=\n");
    writeFile(drive / ".lib/translations_en.properties", "REPAIRED_HEADING=the English file\n");
    startTool();

    EXPECT_EQ("pt_BR", CurrentLocale::getLocale());
    EXPECT_EQ("Tidewell reparado!", CurrentLocale::getText("REPAIRED_HEADING", "Tidewell repaired!"));
    EXPECT_EQ("Repairing Tidewell", CurrentLocale::getText("REPAIRING_HEADING", "Repairing Tidewell"));
    EXPECT_EQ("Cancel", CurrentLocale::getText("repaired_heading", "Cancel")) << "keys are case-sensitive";
    EXPECT_EQ("${REPAIRED_HEADING} and $x", CurrentLocale::getText("TEMPLATE", "default"));
    EXPECT_EQ("", CurrentLocale::getText("EMPTY", "default"));
}

TEST_F(CurrentLocaleTest, WithoutLocaleFileTheEnglishTranslationsAreRead)
{
    writeFile(drive / ".lib/translations_en.properties", "OK=Okay\n");
    startTool();
    EXPECT_EQ("en", CurrentLocale::getLocale());
    EXPECT_EQ("Okay", CurrentLocale::getText("OK", "OK"));
    EXPECT_EQ(drive / ".lib/translations_en.properties", CurrentLocale::getTextFile());
}

TEST_F(CurrentLocaleTest, TextsAreLoadedOnceAndLoggedAtInformation)
{
    writeFile(drive / ".lib/translations_en.properties", "OK=Okay\n");
    startTool("log_level=6\n");

    EXPECT_EQ("Okay", CurrentLocale::getText("OK", "OK"));
    Poco::File(drive / ".lib/translations_en.properties").remove();
    EXPECT_EQ("Okay", CurrentLocale::getText("OK", "OK"));
    EXPECT_EQ("en", CurrentLocale::getLocale());

    const std::vector<std::string> expected = {
        "[I] Tidewell directory: " + drive.path(),
        "[I] Loading text file " + drive / ".lib/translations_en.properties ",
    };
    EXPECT_EQ(expected, loggedMessages());
}

TEST_F(CurrentLocaleTest, MissingTranslationsGiveTheDefaultsAfterOneError)
{
    startTool("log_level=6\n");

    EXPECT_EQ("Tidewell repaired!", CurrentLocale::getText("REPAIRED_HEADING", "Tidewell repaired!"));
    writeFile(drive / ".lib/translations_en.properties", "REPAIRED_HEADING=too late\n");
    EXPECT_EQ("Tidewell repaired!", CurrentLocale::getText("REPAIRED_HEADING", "Tidewell repaired!"));

    const std::string file = drive / ".lib/translations_en.properties";
    const std::vector<std::string> expected = {
        "[I] Tidewell directory: " + drive.path(),
        "[I] Loading text file " + file + " ",
        "[E] Error: Loading text file " + file,
    };
    EXPECT_EQ(expected, loggedMessages());
}

TEST_F(CurrentLocaleTest, FirstLookupsFromSeveralThreadsLoadOnce)
{
    writeFile(drive / ".lib/translations_en.properties", "OK=Okay\n");
    startTool("log_level=6\n");

    std::vector<std::string> answers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&answers, i] { answers[i] = CurrentLocale::getText("OK", "OK"); });
    for (std::thread& thread : threads)
        thread.join();

    for (const std::string& answer : answers)
        EXPECT_EQ("Okay", answer);
    EXPECT_EQ(2u, loggedMessages().size());
}

TEST_P(LocaleBytesTest, NameIsReadFromTheBytes)
{
    writeFile(drive / "locale", GetParam().content);
    EXPECT_EQ(GetParam().expected, CurrentLocale::parseLocaleFile(drive / "locale"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleBytesTest,
    ::testing::Values(
        LocaleBytesCase{"LanguageAndCountry", localeStream("pt", "BR"), "pt_BR"},
        LocaleBytesCase{"EmptyCountry", localeStream("en", ""), "en"},
        LocaleBytesCase{"JustUnder256Bytes", localeStream("pt", "BR", 255), "pt_BR"},
        LocaleBytesCase{"Exactly256Bytes", localeStream("pt", "BR", 256), ""},
        LocaleBytesCase{"LongerThan256Bytes", localeStream("pt", "BR", 1000), ""},
        LocaleBytesCase{"WrongMagic", bytes({0xAC, 0xEE}) + localeStream("pt", "BR").substr(2), ""},
        LocaleBytesCase{"RecordAtIndexZeroWithoutMagic", record("en") + TAIL, ""},
        LocaleBytesCase{"NoRecordAtAll", MAGIC + CLASS_DESCRIPTION + HASH_CODE + TAIL, ""},
        LocaleBytesCase{"SmallestStream", MAGIC.substr(0, 2) + record("pt"), "pt"},
        LocaleBytesCase{"TooShortForARecord", MAGIC.substr(0, 2) + record("p").substr(0, 3), ""},
        // The language is searched from the fifth byte before the end: a
        // record that starts later is not seen.
        LocaleBytesCase{"RecordInTheLastFourBytesIsNotSeen", MAGIC + record("en") + record("p"), "en"},
        LocaleBytesCase{"CountryLengthPastTheEnd",
                        MAGIC + HASH_CODE + bytes({0x74, 0x00, 0x7F}) + "BR" + record("pt") + TAIL, "pt"},
        LocaleBytesCase{"LanguageLengthPastTheEnd",
                        MAGIC + HASH_CODE + record("") + bytes({0x74, 0x00, 0x60}) + "pt" + TAIL, ""},
        LocaleBytesCase{"LanguageLengthAbove127", MAGIC + HASH_CODE + record("") + bytes({0x74, 0x00, 0xC8}) + "pt" + TAIL,
                        ""},
        LocaleBytesCase{"HashCodeRightAfterMagic", MAGIC.substr(0, 2) + HASH_CODE.substr(0, 2) +
                                                                        record("BR") + record("pt") + TAIL,
                        "pt_BR"},
        LocaleBytesCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<LocaleBytesCase>& info) { return std::string(info.param.name); });

TEST_F(CurrentLocaleTest, MissingLocaleFileGivesNoName)
{
    EXPECT_EQ("", CurrentLocale::parseLocaleFile(drive / "no-such-file"));
    EXPECT_EQ("", CurrentLocale::parseLocaleFile(drive.path()));
}
