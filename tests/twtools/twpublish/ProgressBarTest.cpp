#include "ProgressBar.h"
#include "PublishFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

using tw::publish::ProgressBar;
using namespace tw::test;

namespace {

const Poco::Int64 MiB = 1024 * 1024;

/// A bar on a string stream with a clock the test moves.
class ProgressBarTest : public ::testing::Test
{
protected:
    ProgressBar& bar(int columns = 100)
    {
        progress = std::make_unique<ProgressBar>(&out, columns, [this] { return now; });
        return *progress;
    }

    long drawings() const
    {
        const std::string text = out.str();
        return std::count(text.begin(), text.end(), '\r');
    }

    double now = 1000.0;
    std::ostringstream out;
    std::unique_ptr<ProgressBar> progress;
};

} // namespace

TEST_F(ProgressBarTest, ShowsTheBytesTheTotalTheRateAndTheLabel)
{
    ProgressBar& progress = bar();
    progress.start(4 * MiB);
    progress.setLabel("Tidewell-win.zip");
    now += 2.0;
    progress.advance(2 * MiB);

    const std::string line = "[##########----------]  50%  2.0 MiB of 4.0 MiB  1.0 MiB/s  Tidewell-win.zip";
    EXPECT_EQ(line, progress.render(now));
    EXPECT_EQ("\r" + line, out.str());
}

TEST_F(ProgressBarTest, TheRateWaitsUntilItMeansSomething)
{
    ProgressBar& progress = bar();
    progress.start(1000);
    now += 0.1;
    progress.advance(10);

    EXPECT_EQ("[--------------------]   1%  10 B of 1000 B  --/s", progress.render(now));
}

TEST_F(ProgressBarTest, RedrawsAtMostTenTimesASecondButAlwaysAtTheEnd)
{
    ProgressBar& progress = bar();
    progress.start(100);
    for (int i = 0; i < 99; ++i) {
        now += 0.001;
        progress.advance(1);
    }
    EXPECT_EQ(1, drawings()) << "only the first chunk was drawn";
    progress.advance(1);
    EXPECT_EQ(2, drawings());
    EXPECT_NE(std::string::npos, out.str().find("100%"));
}

TEST_F(ProgressBarTest, ClearingBlanksTheLineAndTheNextChunkDrawsItAgain)
{
    ProgressBar& progress = bar();
    progress.start(100);
    progress.advance(10);
    const std::size_t drawn = progress.render(now).size();
    out.str("");

    progress.clear();
    EXPECT_EQ("\r" + std::string(drawn, ' ') + "\r", out.str());

    out.str("");
    progress.advance(1);
    EXPECT_EQ("\r" + progress.render(now), out.str());
}

TEST_F(ProgressBarTest, ALineNeverFillsTheTerminal)
{
    ProgressBar& progress = bar(40);
    progress.start(0);
    progress.setLabel("a very long package name that does not fit.zip");
    progress.advance(5 * MiB);

    const std::string line = progress.render(now);
    EXPECT_EQ(39u, line.size());
    EXPECT_EQ("[--------------------]   ?%  5.0 MiB  -", line);
}

TEST_F(ProgressBarTest, BytesAreCountedInBinaryUnits)
{
    EXPECT_EQ("0 B", ProgressBar::formatBytes(0));
    EXPECT_EQ("1023 B", ProgressBar::formatBytes(1023));
    EXPECT_EQ("1.5 KiB", ProgressBar::formatBytes(1536));
    EXPECT_EQ("12.3 MiB", ProgressBar::formatBytes(12.3 * MiB));
    EXPECT_EQ("5.0 GiB", ProgressBar::formatBytes(5.0 * 1024 * MiB));
}

namespace {

class ProgressOnTheCommandLineTest : public PublishTest
{
};

const std::regex BAR(R"(\r\[[#-]{20}\] +[0-9]+%  [0-9.]+ [KMG]?i?B of [0-9.]+ [KMG]?i?B  \S+/s  Tidewell-win\.zip)");

} // namespace

TEST_F(ProgressOnTheCommandLineTest, APipeGetsNoBar)
{
    const ProcessResult result = runTwPublish({"build", writeRelease(standardPackages()), folder});

    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("", result.err);
    // A bar redraws its line after a carriage return; Windows ends every
    // line with one, before the line feed.
    EXPECT_FALSE(std::regex_search(result.out, std::regex("\r[^\n]"))) << result.out;
}

TEST_F(ProgressOnTheCommandLineTest, ATerminalGetsABarWithBytesAndRate)
{
    const ProcessResult result =
        runProcess("/usr/bin/python3", {std::string(TWPUBLISH_TEST_DIR) + "/run_in_terminal.py", TWPUBLISH_BINARY,
                                        "build", writeRelease(standardPackages()), folder});

    ASSERT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_TRUE(std::regex_search(result.out, BAR)) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("wrote 3 package(s)")) << result.out;
}
