/*
 * Runs the tool as a separate process without a display and judges it by its exit code, its output
 * and the files it leaves. Every test gets a fresh drive folder with a copy of the tool, because
 * the tool has to work out that folder from its own location. What it prints and logs before it
 * gives up is what the tests look at.
 */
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

    /// Runs the tool without an X display, as from a console or a service:
    /// it must get as far as naming its folder and then refuse.
    ProcessResult runTool(const std::vector<std::string>& args = {})
    {
        return runProcess("/usr/bin/env", withoutDisplay(tool(), args), drive.path());
    }

    static std::vector<std::string> withoutDisplay(const std::string& program, const std::vector<std::string>& args)
    {
        // env removes DISPLAY for the child alone; the test process keeps its own environment.
        std::vector<std::string> command = {"-u", "DISPLAY", program};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    TempDir drive;
};

} // namespace

TEST_F(EntryTest, WithoutADisplayItNamesItsFolderThenRefusesTouchingNothing)
{
    writeFile(drive / "Tidewell.exe", "damaged launcher");
    const ProcessResult result = runTool({"--ignored", "arguments"});
    EXPECT_EQ(255, result.exitCode);
    EXPECT_EQ("Tidewell dir = " + drive.path() + "\n", result.out);
    EXPECT_NE(std::string::npos, result.err.find("cannot show its windows")) << result.err;
    EXPECT_FALSE(exists(drive / "tidewell_log.log")) << "the default level logs nothing";
    EXPECT_FALSE(exists(drive / ".tmp")) << "nothing was downloaded";
    EXPECT_EQ("damaged launcher", readFile(drive / "Tidewell.exe"));
}

TEST_F(EntryTest, FoundThroughPathItStillNamesItsOwnFolder)
{
    // Called by its bare name from another folder, so neither the command nor the working
    // directory tells where the tool lies.
    TempDir elsewhere;
    const ProcessResult result =
        runProcess("/bin/sh", {"-c", "unset DISPLAY; PATH=" + drive.path() + ":$PATH exec duzivedi"}, elsewhere.path());
    EXPECT_EQ("Tidewell dir = " + drive.path() + "\n", result.out);
}

TEST_F(EntryTest, TwoRunsAppendToTheLog)
{
    writeFile(drive / ".lib/tidewell.properties", "log_level=8\n");
    runTool();
    const std::size_t firstRun = readLines(drive / "tidewell_log.log").size();
    runTool();
    const auto lines = readLines(drive / "tidewell_log.log");

    // Guards the reads of lines[0] and lines[1] below.
    ASSERT_GE(firstRun, 2u);
    // Had the second run started the log afresh, the count would be firstRun again, not twice
    // that.
    EXPECT_EQ(2 * firstRun, lines.size());
    const std::regex pattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d+ \[[EWIDT]\] .*)");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(.* \[I\] Tidewell directory: )" + drive.path())));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(.* \[I\] duzivedi 3\.0\.0\.beta\|.+\|.+\|.+)"))) << lines[1];
}
