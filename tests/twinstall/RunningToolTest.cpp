// The running tool knows its own file in a package however the system
// spells its path.
#include "RunningTool.h"

#include "TempDir.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <Poco/UnicodeConverter.h>

#include <windows.h>
#endif

using tw::updater::RunningTool::isSamePath;

TEST(RunningToolTest, ThePathsOfOnePlaceAreTheSameAsTheSystemComparesNames)
{
    tw::test::TempDir drive;
    tw::test::writeFile(drive / "Tidewell Portable/duzivedi.exe", "the tool");
    const std::string tool = drive / "Tidewell Portable/duzivedi.exe";

    EXPECT_TRUE(isSamePath(tool, tool));
    EXPECT_FALSE(isSamePath(tool, drive / "Tidewell Portable/twpublish.exe"));
#ifdef _WIN32
    EXPECT_TRUE(isSamePath(tool, drive / "TIDEWELL PORTABLE/DUZIVEDI.EXE"));
    // Started through an old shortcut or a script: TIDEWE~1\DUZIVE~1.EXE.
    std::wstring wide;
    Poco::UnicodeConverter::toUTF16(tool, wide);
    std::wstring shortened(MAX_PATH, L'\0');
    shortened.resize(GetShortPathNameW(wide.c_str(), shortened.data(), MAX_PATH));
    std::string shortPath;
    Poco::UnicodeConverter::toUTF8(shortened, shortPath);
    ASSERT_NE(tool, shortPath) << "the system gave no short name";
    EXPECT_TRUE(isSamePath(shortPath, tool)) << shortPath;
#else
    EXPECT_FALSE(isSamePath(tool, drive / "TIDEWELL PORTABLE/DUZIVEDI.EXE")) << "names differ in case here";
#endif
}
