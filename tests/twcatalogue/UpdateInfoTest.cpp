/*
 * Covers reading the catalogue text: one line with eight fields between colons becomes one
 * UpdateEntry, and UpdateInfo collects the valid ones in order. A line that does not fit yields an
 * invalid entry instead of an exception, and UpdateInfo leaves such lines out. The entries are
 * held by shared handles, so a list taken from an UpdateInfo stays usable without it. One test
 * also points the program's folder at a temporary drive to look at the log.
 */
#include "TempDir.h"
#include "TestFiles.h"
#include "TidewellDirectory.h"
#include "UpdateInfo.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tw::updater;

namespace {

const std::string MD5_A = "0123456789abcdef0123456789abcdef";
const std::string MD5_B = "fedcba9876543210fedcba9876543210";
// The fields are package name and MD5, file name and MD5, directory, size, a field that is not
// looked at here, and the flag.
const std::string LINE = "launcher.zip:" + MD5_A + ":Tidewell.exe:" + MD5_B + ":bin:1024:x:false";

std::unique_ptr<UpdateInfo> readText(const std::string& text)
{
    std::istringstream in(text);
    return UpdateInfo::read(in);
}

// size and flagged are compared only when valid is true; in the other cases they are mere fillers.
struct LineCase
{
    const char* what;
    std::string line;
    bool valid;
    int size;
    bool flagged;
};

} // namespace

TEST(UpdateEntryTest, FieldsAreTakenOverTrimmed)
{
    // Blanks and a tab stand around several fields, also around the flag, which has to be trimmed
    // before it is compared with true.
    UpdateEntry entry(" launcher.zip :" + MD5_A + ":\tTidewell.exe:" + MD5_B + ": bin/win :1024::true ");
    ASSERT_TRUE(entry.isValid());
    EXPECT_EQ("launcher.zip", entry.getPackageName());
    EXPECT_EQ(MD5_A, entry.getPackageMd5());
    EXPECT_EQ("Tidewell.exe", entry.getFileName());
    EXPECT_EQ(MD5_B, entry.getFileMd5());
    EXPECT_EQ("bin/win", entry.getDirectory());
    EXPECT_EQ(1024, entry.getSize());
    EXPECT_TRUE(entry.isFlagged());
}

TEST(UpdateEntryTest, LineRules)
{
    // The first five fields, all valid, so a case turns on the size, the seventh field and the
    // flag that follow.
    const std::string head = "p.zip:" + MD5_A + ":f:" + MD5_B + ":dir:";
    // Several rules are easy to break here. Only the exact word true sets the flag; another
    // spelling leaves it off but keeps the entry valid. An empty eighth field is accepted, while
    // one made of blanks or a lone carriage return makes the entry invalid. Sizes are signed 32
    // bit numbers, so 2147483647 passes and 2147483648 does not, and commas are dropped: 1,048,576
    // reads as 1048576.
    const std::vector<LineCase> cases = {
        {"plain", head + "1024:x:false", true, 1024, false},
        {"carriage return before the line feed", head + "1024:x:false\r", true, 1024, false},
        {"thousands commas", head + "1,048,576:x:false", true, 1048576, false},
        {"explicit sign", head + "+12:x:false", true, 12, false},
        {"largest size", head + "2147483647:x:false", true, 2147483647, false},
        {"negative size", head + "-5:x:false", true, -5, false},
        {"flag true", head + "1:x:true", true, 1, true},
        {"flag with blanks", head + "1:x: true ", true, 1, true},
        {"flag True", head + "1:x:True", true, 1, false},
        {"flag TRUE", head + "1:x:TRUE", true, 1, false},
        {"empty reserved field and directory", "p.zip:" + MD5_A + ":f:" + MD5_B + "::1::false", true, 1, false},
        {"empty eighth field ended by a line feed alone", head + "1:x:", true, 1, false},
        {"empty eighth field before a carriage return", head + "1:x:\r", false, 0, false},
        {"eighth field of blanks", head + "1:x:   ", false, 0, false},
        {"ninth empty field", head + "1:x:true:", false, 0, false},
        {"seven fields", head + "1:x", false, 0, false},
        {"size beyond 32 bits", head + "2147483648:x:false", false, 0, false},
        {"decimal size", head + "12.5:x:false", false, 0, false},
        {"size with letters", head + "12abc:x:false", false, 0, false},
        {"empty size", head + ":x:false", false, 0, false},
        {"only a carriage return", "\r", false, 0, false},
    };
    for (const LineCase& c : cases) {
        UpdateEntry entry(c.line);
        EXPECT_EQ(c.valid, entry.isValid()) << c.what;
        if (c.valid) {
            EXPECT_EQ(c.size, entry.getSize()) << c.what;
            EXPECT_EQ(c.flagged, entry.isFlagged()) << c.what;
        }
    }
}

TEST(UpdateEntryTest, BadSizeIsLoggedNamingTheValue)
{
    tw::test::TempDir drive;
    tw::test::writeFile(drive / ".lib/tidewell.properties", "log_level=4\n");
    // Has to come before the entries are built: settings and log are looked for in the folder of
    // the program path, and the message is logged while an entry is being constructed.
    tw::util::TidewellDirectory::initFromProgramPath(drive / "duzivedi");

    UpdateEntry bad("p.zip:" + MD5_A + ":f:" + MD5_B + ":dir:12abc:x:false");
    // A line with too few fields is invalid as well but stays silent, so stray lines do not fill
    // the log.
    UpdateEntry shortLine("p.zip:" + MD5_A);

    EXPECT_FALSE(bad.isValid());
    const auto lines = tw::test::readLines(drive / "tidewell_log.log");
    ASSERT_EQ(1u, lines.size()) << "only the bad size is logged";
    EXPECT_NE(std::string::npos, lines[0].find("[W] Exception parsing UpdateEntry: "));
    EXPECT_NE(std::string::npos, lines[0].find("12abc"));
}

TEST(UpdateInfoTest, LineFeedsAndCarriageReturnsGiveTheSameEntries)
{
    // Its flag is true and stands last on the line, where a carriage return left in place would
    // turn it into another word and clear the flag.
    const std::string second = "other.zip:" + MD5_B + ":other.jar:" + MD5_A + "::5::true";
    auto unix = readText(LINE + "\n" + second + "\n");
    auto dos = readText(LINE + "\r\n" + second + "\r\n");
    ASSERT_EQ(2u, unix->entries().size());
    ASSERT_EQ(2u, dos->entries().size());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(unix->entries()[i]->getPackageName(), dos->entries()[i]->getPackageName());
        EXPECT_EQ(unix->entries()[i]->isFlagged(), dos->entries()[i]->isFlagged());
    }
    EXPECT_EQ("other.zip", unix->entries()[1]->getPackageName());
}

TEST(UpdateInfoTest, ReaderKeepsOrderDuplicatesAndALastLineWithoutLineFeed)
{
    // The blank line, the lone carriage return and the garbage are skipped, which leaves LINE
    // twice and the last line without its line feed: 3 entries.
    auto info = readText("\n\r\ngarbage line\n" + LINE + "\n\n" + LINE + "\nsecond.zip:" + MD5_A + ":s:" + MD5_B +
                         ":.:7:x:false");
    const EntryList entries = info->entries();
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ("launcher.zip", entries[0]->getPackageName());
    EXPECT_EQ("launcher.zip", entries[1]->getPackageName());
    EXPECT_EQ("second.zip", entries[2]->getPackageName());
    EXPECT_EQ(".", entries[2]->getDirectory());
}

TEST(UpdateInfoTest, ByteOrderMarkBecomesPartOfTheFirstName)
{
    // The three bytes of the mark are not stripped, so the first package has a name that does not
    // equal launcher.zip. The entry is still valid, because a name may hold such bytes.
    auto info = readText("\xEF\xBB\xBF" + LINE + "\n");
    ASSERT_EQ(1u, info->entries().size());
    EXPECT_EQ("\xEF\xBB\xBFlauncher.zip", info->entries()[0]->getPackageName());
}

TEST(UpdateInfoTest, TextsWithoutEntriesGiveAnEmptyList)
{
    // An error page served in place of a catalogue gives no entries and no exception, so a caller
    // cannot tell it from an empty catalogue by the result alone.
    for (const std::string text : {"", "\n\n\n", "<html><body>404 Not Found</body></html>\n"})
        EXPECT_TRUE(readText(text)->entries().empty()) << text;
    EXPECT_TRUE(UpdateInfo().entries().empty());
}

TEST(UpdateInfoTest, CopiesOfTheListShareTheEntries)
{
    auto info = readText(LINE + "\n");
    EntryList first = info->entries();
    EntryList second = info->entries();
    EXPECT_EQ(first[0].get(), second[0].get());
    // Destroys the UpdateInfo while two lists still hold its entry; reading through first
    // afterwards is valid only because the handles share ownership.
    info.reset();
    EXPECT_EQ("launcher.zip", first[0]->getPackageName()) << "an entry lives as long as a handle holds it";
}
