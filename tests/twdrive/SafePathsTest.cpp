/*
 * Checks the rules for relative paths: whether one stays below its folder, whether it names a
 * file, whether it is a single plain name, and how it is joined to a folder. Both slash and
 * backslash count as separators on every platform. The checks look at the text alone, so no file
 * has to exist.
 */
#include "SafePaths.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tw::updater;

TEST(SafePathsTest, PathsThatStayInside)
{
    for (const std::string path : {"", ".", "bin", "bin/win", "bin\\win", "./lib/", "Tidewell.app/Contents", "a..b",
                                   "..a", "a/.hidden", "name with blanks.jar", "~/x", "a//b"})
        EXPECT_TRUE(SafePaths::staysInside(path)) << path;
}

TEST(SafePathsTest, PathsThatLeave)
{
    // "a/.." is refused although it ends at the starting folder. Windows drops dots and blanks at
    // the end of a name, which is why "..." and ".. " are refused too. The last string needs its
    // length of 7, or it would end at the NUL and be tested as "a".
    for (const std::string& path : std::vector<std::string>{"..", "../x", "a/../../x", "a/..", "..\\x", "a\\..\\..\\x", "/etc/passwd",
                                   "\\\\server\\share\\x", "\\x", "C:\\x", "C:x", "x:stream", "a/.../b",
                                   "a/.. /b", "a/ ../b", std::string("a\0/../b", 7)})
        EXPECT_FALSE(SafePaths::staysInside(path)) << path;
}

TEST(SafePathsTest, OnlyAFinalNameNamesAFile)
{
    EXPECT_TRUE(SafePaths::namesFile("bin.zip"));
    EXPECT_TRUE(SafePaths::namesFile("mac/Tidewell.app.zip"));
    EXPECT_FALSE(SafePaths::namesFile(""));
    EXPECT_FALSE(SafePaths::namesFile("."));
    EXPECT_FALSE(SafePaths::namesFile("folder/"));
    EXPECT_FALSE(SafePaths::namesFile("folder\\."));
}

TEST(SafePathsTest, PlainNamesNameOneFolder)
{
    EXPECT_TRUE(SafePaths::isPlainName("0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(SafePaths::isPlainName("0123456789ABCDEF"));
    // Stricter than staysInside, which accepts the empty path and paths with several parts.
    for (const std::string name : {"", ".", "..", "a/b", "a\\b", "ab/", "../../x", "C:x"})
        EXPECT_FALSE(SafePaths::isPlainName(name)) << name;
}

TEST(SafePathsTest, JoinTakesTheRelativePartAsText)
{
    // The tilde is not expanded to a home folder, and one separator stands between the parts
    // whether or not the folder ends in one.
    EXPECT_EQ("/drive/~/x", SafePaths::join("/drive/", "~/x"));
    EXPECT_EQ("/drive/.tmp/abc", SafePaths::join("/drive/.tmp", "abc"));
    EXPECT_EQ("/drive/", SafePaths::join("/drive/", ""));
}
