#include "FileUtils.h"
#include "TempDir.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tw::util;

TEST(TidewellDirTest, ToolAtTheRootOfADrive)
{
    FileUtils::initFromProgramPath("/duzivedi");
    EXPECT_EQ("/", FileUtils::getTidewellDir());
    EXPECT_EQ("duzivedi", FileUtils::getProgramFileName());
    EXPECT_EQ("/.lib", FileUtils::getLibDir());
    EXPECT_EQ("/.tmp", FileUtils::getTmpDir());
}

TEST(TidewellDirTest, RelativeProgramPathIsResolvedAgainstTheWorkingDirectory)
{
    tw::test::TempDir drive;
    ASSERT_EQ(0, chdir(drive.path().c_str()));
    const std::string cwd = Poco::Path::current();

    FileUtils::initFromProgramPath("tools/duzivedi");

    EXPECT_EQ(cwd + "tools/", FileUtils::getTidewellDir());
    EXPECT_EQ(cwd + "tools/.lib", FileUtils::getLibDir());
    EXPECT_EQ(cwd + "tools/.tmp", FileUtils::getTmpDir());
}

TEST(TidewellDirTest, BeforeTheToolPathIsKnownTheFoldersAreRelative)
{
    EXPECT_EQ(".", FileUtils::getTidewellDir());
    EXPECT_EQ(".lib", FileUtils::getLibDir());
    EXPECT_EQ(".tmp", FileUtils::getTmpDir());
}
