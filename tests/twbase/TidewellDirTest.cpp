/*
 * Checks how the program's folders are derived from the path it was started with: the folder
 * holding the program, with .lib and .tmp directly under it. A call to initFromProgramPath sets
 * static state that the getters read afterwards, so it has to come before the expectations.
 */
#include "TempDir.h"
#include "TidewellDirectory.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tw::util;

TEST(TidewellDirTest, ToolAtTheRootOfADrive)
{
#ifdef _WIN32
    TidewellDirectory::initFromProgramPath("E:\\duzivedi.exe");
    EXPECT_EQ("E:\\", TidewellDirectory::getTidewellDir());
    EXPECT_EQ("duzivedi.exe", TidewellDirectory::getProgramFileName());
    EXPECT_EQ("E:\\.lib", TidewellDirectory::getLibDir());
    EXPECT_EQ("E:\\.tmp", TidewellDirectory::getTmpDir());
#else
    TidewellDirectory::initFromProgramPath("/duzivedi");
    EXPECT_EQ("/", TidewellDirectory::getTidewellDir());
    EXPECT_EQ("duzivedi", TidewellDirectory::getProgramFileName());
    EXPECT_EQ("/.lib", TidewellDirectory::getLibDir());
    EXPECT_EQ("/.tmp", TidewellDirectory::getTmpDir());
#endif
}

TEST(TidewellDirTest, RelativeProgramPathIsResolvedAgainstTheWorkingDirectory)
{
    tw::test::TempDir drive;
    ASSERT_EQ(0, chdir(drive.path().c_str()));
    // Read after chdir, and from the system rather than from drive, so the expected text has the
    // form the working directory itself reports. current() already ends in a separator.
    const std::string tools = Poco::Path::current() + "tools" + Poco::Path::separator();

    TidewellDirectory::initFromProgramPath("tools/duzivedi");

    EXPECT_EQ(tools, TidewellDirectory::getTidewellDir());
    EXPECT_EQ(tools + ".lib", TidewellDirectory::getLibDir());
    EXPECT_EQ(tools + ".tmp", TidewellDirectory::getTmpDir());
}

// Holds only in a process where initFromProgramPath has not run yet, since the getters read static
// state.
TEST(TidewellDirTest, BeforeTheToolPathIsKnownTheFoldersAreRelative)
{
    EXPECT_EQ(".", TidewellDirectory::getTidewellDir());
    EXPECT_EQ(".lib", TidewellDirectory::getLibDir());
    EXPECT_EQ(".tmp", TidewellDirectory::getTmpDir());
}
