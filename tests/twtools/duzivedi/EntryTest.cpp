#include "ProcessRun.h"
#include "TempDir.h"
#include "TestFiles.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <regex>

using namespace tw::test;

namespace {

/// A drive folder holding a copy of the tool, as a user would have it.
class EntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Poco::File(DUZIVEDI_BINARY).copyTo(tool());
    }

    std::string tool() const { return drive / "duzivedi"; }

    ProcessResult runTool(const std::vector<std::string>& args = {}) { return runProcess(tool(), args, drive.path()); }

    TempDir drive;
};

} // namespace

TEST_F(EntryTest, PrintsTheFolderItLiesInAndEndsWithZero)
{
    const ProcessResult result = runTool({"--ignored", "arguments"});
    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("Tidewell dir = " + drive.path() + "\n", result.out);
    EXPECT_FALSE(exists(drive / "tidewell_log.log")) << "the default level logs nothing";
}

TEST_F(EntryTest, FoundThroughPathItStillNamesItsOwnFolder)
{
    TempDir elsewhere;
    const ProcessResult result =
        runProcess("/bin/sh", {"-c", "PATH=" + drive.path() + ":$PATH exec duzivedi"}, elsewhere.path());
    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("Tidewell dir = " + drive.path() + "\n", result.out);
}

TEST_F(EntryTest, TwoRunsAppendToTheLog)
{
    writeFile(drive / ".lib/tidewell.properties", "log_level=8\n");
    runTool();
    const std::size_t firstRun = readLines(drive / "tidewell_log.log").size();
    runTool();
    const auto lines = readLines(drive / "tidewell_log.log");

    ASSERT_GE(firstRun, 2u);
    EXPECT_EQ(2 * firstRun, lines.size());
    const std::regex pattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d+ \[[EWIDT]\] .*)");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(.* \[I\] Tidewell directory: )" + drive.path())));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(.* \[I\] duzivedi 3\.0\.0\.beta\|.+\|.+\|.+)"))) << lines[1];
}
