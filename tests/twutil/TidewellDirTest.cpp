/*
 * Checks which folder FileUtils takes for the tool's own once it has a program path, and that .lib
 * and .tmp are placed in that folder. FileUtils keeps the path between calls, so a test hands it
 * to initFromProgramPath() before asking the getters; the last test makes no such call and expects
 * relative names.
 */
#include "FileUtils.h"
#include "TempDir.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tw::util;

TEST(TidewellDirTest, ToolAtTheRootOfADrive)
{
#ifdef _WIN32
    FileUtils::initFromProgramPath("E:\\duzivedi.exe");
    EXPECT_EQ("E:\\", FileUtils::getTidewellDir());
    EXPECT_EQ("duzivedi.exe", FileUtils::getProgramFileName());
    EXPECT_EQ("E:\\.lib", FileUtils::getLibDir());
    EXPECT_EQ("E:\\.tmp", FileUtils::getTmpDir());
#else
    FileUtils::initFromProgramPath("/duzivedi");
    EXPECT_EQ("/", FileUtils::getTidewellDir());
    EXPECT_EQ("duzivedi", FileUtils::getProgramFileName());
    EXPECT_EQ("/.lib", FileUtils::getLibDir());
    EXPECT_EQ("/.tmp", FileUtils::getTmpDir());
#endif
}

TEST(TidewellDirTest, RelativeProgramPathIsResolvedAgainstTheWorkingDirectory)
{
    tw::test::TempDir drive;
    ASSERT_EQ(0, chdir(drive.path().c_str()));
    // current() ends with a separator, and is asked after chdir() so that it spells the folder as
    // the process sees it.
    const std::string tools = Poco::Path::current() + "tools" + Poco::Path::separator();

    FileUtils::initFromProgramPath("tools/duzivedi");

    EXPECT_EQ(tools, FileUtils::getTidewellDir());
    EXPECT_EQ(tools + ".lib", FileUtils::getLibDir());
    EXPECT_EQ(tools + ".tmp", FileUtils::getTmpDir());
}

TEST(TidewellDirTest, BeforeTheToolPathIsKnownTheFoldersAreRelative)
{
    EXPECT_EQ(".", FileUtils::getTidewellDir());
    EXPECT_EQ(".lib", FileUtils::getLibDir());
    EXPECT_EQ(".tmp", FileUtils::getTmpDir());
}
