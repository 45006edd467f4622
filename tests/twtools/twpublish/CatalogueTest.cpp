#include "Catalogue.h"

#include <gtest/gtest.h>

using tw::publish::Catalogue;
using tw::publish::readCatalogue;

namespace {

const std::string MD5 = "0123456789abcdef0123456789abcdef";

std::string line(const std::string& name, const std::string& size = "10", const std::string& flag = "false")
{
    return name + ":" + MD5 + ":a.txt:" + MD5 + ":.:" + size + "::" + flag;
}

} // namespace

TEST(CatalogueTest, TiesEveryEntryOfTheToolsReaderToItsLineAndSaysWhyOthersAreIgnored)
{
    const std::string text = line("one.zip") + "\r\n" +  // 1: read, despite the carriage return
                             "\n" +                      // 2: empty, skipped
                             "  \t\r\n" +                // 3: white space only, ignored harmlessly
                             "a:b:c:d:e:f:g\n" +         // 4: seven fields
                             line("two.zip") + ":\n" +   // 5: a ninth field
                             line("three.zip", "12abc") + "\n" + // 6: a size the tool cannot read
                             line("four.zip", "1,024", "true");  // 7: read, no final line feed

    const Catalogue catalogue = readCatalogue(text);

    ASSERT_EQ(2u, catalogue.entries.size());
    EXPECT_EQ("one.zip", catalogue.entries[0]->getPackageName());
    EXPECT_EQ(1024, catalogue.entries[1]->getSize());
    ASSERT_EQ(6u, catalogue.lines.size());
    const std::vector<int> numbers = {1, 3, 4, 5, 6, 7};
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], catalogue.lines[i].number);
    EXPECT_EQ(catalogue.entries[0].get(), catalogue.lines[0].entry.get());
    EXPECT_EQ(catalogue.entries[1].get(), catalogue.lines[5].entry.get());
    EXPECT_EQ("", catalogue.lines[1].ignoredBecause);
    EXPECT_EQ("not 8 fields (7), the tool ignores it", catalogue.lines[2].ignoredBecause);
    EXPECT_EQ("not 8 fields (9), the tool ignores it", catalogue.lines[3].ignoredBecause);
    EXPECT_EQ("size \"12abc\" is not a whole number the tool can read (32 bits, signed), the tool ignores it",
              catalogue.lines[4].ignoredBecause);
    EXPECT_FALSE(catalogue.startsWithByteOrderMark);
}

TEST(CatalogueTest, AByteOrderMarkIsSeenAndStaysInTheFirstName)
{
    const Catalogue catalogue = readCatalogue("\xEF\xBB\xBF" + line("one.zip") + "\n");

    EXPECT_TRUE(catalogue.startsWithByteOrderMark);
    ASSERT_EQ(1u, catalogue.entries.size());
    EXPECT_EQ("\xEF\xBB\xBFone.zip", catalogue.entries[0]->getPackageName());
}

TEST(CatalogueTest, AnEmptyTextHasNoLine)
{
    const Catalogue catalogue = readCatalogue("");
    EXPECT_TRUE(catalogue.lines.empty());
    EXPECT_TRUE(catalogue.entries.empty());
}
