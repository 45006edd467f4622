#include "Logging.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TidewellDirectory.h"

#include <Poco/DateTime.h>
#include <Poco/File.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timespan.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

using namespace tw::util;
using tw::test::readLines;
using tw::test::writeFile;

namespace {

class LoggingTest : public ::testing::Test
{
protected:
    /// Writes the launcher's properties, then starts the tool's directories,
    /// whose first log line sets up the logger from them.
    void startWithProperties(const std::string& properties)
    {
        if (!properties.empty())
            writeFile(drive / ".lib/tidewell.properties", properties);
        TidewellDirectory::initFromProgramPath(drive / "duzivedi");
    }

    tw::test::TempDir drive;
};

const std::regex LINE_PATTERN(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (\d+) \[([FCEWNIDT])\] (.*))");

} // namespace

TEST_F(LoggingTest, LinesFollowThePatternWithUtcTimes)
{
    // A zone far from UTC, so a local time could not pass for UTC.
#ifdef _WIN32
    _putenv_s("TZ", "LINT-14");
    _tzset();
#else
    setenv("TZ", "Pacific/Kiritimati", 1);
    tzset();
#endif
    startWithProperties("log_level=8\n");
    const Poco::DateTime before;

    TW_LOG(Poco::Message::PRIO_ERROR, "an error %d", 1);
    TW_LOG(Poco::Message::PRIO_WARNING, "a warning %s", std::string("text"));
    TW_LOG(Poco::Message::PRIO_DEBUG, "a debug line");
    TW_LOG(Poco::Message::PRIO_TRACE, "progress %i%%", 50);

    const auto lines = readLines(drive / "tidewell_log.log");
    ASSERT_EQ(5u, lines.size());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"I", "Tidewell directory: " + drive.path()},
        {"E", "an error 1"},
        {"W", "a warning text"},
        {"D", "a debug line"},
        {"T", "progress 50%"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, LINE_PATTERN)) << lines[i];
        EXPECT_EQ(expected[i].first, match[3].str());
        EXPECT_EQ(expected[i].second, match[4].str());
        int tz = 0;
        const Poco::DateTime logged = Poco::DateTimeParser::parse("%Y-%m-%d %H:%M:%S", match[1].str(), tz);
        EXPECT_LT(std::abs((logged - before).totalSeconds()), 120) << "not UTC: " << lines[i];
    }
}

TEST_F(LoggingTest, DefaultLevelLogsNothingAndCreatesNoFile)
{
    startWithProperties("");
    TW_LOG(Poco::Message::PRIO_ERROR, "suppressed %s", std::string("error"));
    EXPECT_EQ(1, appLogger().getLevel());
    EXPECT_FALSE(tw::test::exists(drive / "tidewell_log.log"));
}

TEST_F(LoggingTest, SuppressedMessageEvaluatesNoArgument)
{
    startWithProperties("log_level=6\n");
    int evaluations = 0;
    auto counted = [&] {
        ++evaluations;
        return std::string("x");
    };
    TW_LOG(Poco::Message::PRIO_DEBUG, "%s", counted());
    TW_LOG(Poco::Message::PRIO_INFORMATION, "%s", counted());
    EXPECT_EQ(1, evaluations);
}

TEST_F(LoggingTest, LogFileInASubFolderOfTheDrive)
{
    startWithProperties("log_level=6\njava.util.logging.FileHandler.pattern=logs/repair.log\n");
    const auto lines = readLines(drive / "logs/repair.log");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("[I] Tidewell directory: "));
}

TEST_F(LoggingTest, UnwritableLogFileLeavesTheConsoleLogging)
{
    // A folder where the log file should be: the file cannot be opened.
    Poco::File(drive / "tidewell_log.log").createDirectories();
    ::testing::internal::CaptureStderr();
    startWithProperties("log_level=6\n");
    TW_LOG(Poco::Message::PRIO_WARNING, "still %s", std::string("here"));
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, console.find("[I] Tidewell directory: "));
    EXPECT_NE(std::string::npos, console.find("[W] still here"));
}

class LogLevelTest : public LoggingTest, public ::testing::WithParamInterface<std::pair<std::string, int>>
{
};

TEST_P(LogLevelTest, LevelIsClampedToTheRangeOfPriorities)
{
    startWithProperties("log_level=" + GetParam().first + "\n");
    EXPECT_EQ(GetParam().second, appLogger().getLevel());
}

INSTANTIATE_TEST_SUITE_P(Values, LogLevelTest,
                         ::testing::Values(std::make_pair("6", 6), std::make_pair("0", 1), std::make_pair("-4", 1),
                                           std::make_pair("9", 8), std::make_pair("100", 8),
                                           std::make_pair("0x7", 7), std::make_pair("verbose", 1),
                                           std::make_pair("", 1)));
