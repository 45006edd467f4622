#include "ExitCodes.h"
#include "ProgressBar.h"
#include "PublishFixture.h"
#include "ReleaseBuilder.h"
#include "Report.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tw::test;

namespace {

// The real limit would take gigabytes on the disk; the builder takes the
// same path for this one.
const Poco::UInt64 LARGEST_PACKAGE = 64 * 1024;

class ReleaseBuilderTest : public PublishTest
{
protected:
    struct Result
    {
        int exitCode;
        std::string err;
    };

    static Result build(const std::string& release, const std::string& target, Poco::UInt64 largestPackage)
    {
        std::ostringstream out;
        std::ostringstream err;
        tw::publish::Report problems(err);
        tw::publish::ProgressBar quiet(nullptr, 80, [] { return 0.0; });
        const int exitCode = tw::publish::ReleaseBuilder(problems, out, quiet, largestPackage).build(release, target);
        return {exitCode, err.str()};
    }

    static SourcePackage tools() { return {"tools.zip", "tools", ".", "tool.exe", true, {{"tool.exe", "a tool"}}}; }

    static SourcePackage data()
    {
        return {"data.zip", "data", "data", "data.bin", false, {{"data.bin", randomBytes(1000, 7)}}};
    }

    /// Incompressible, so its package cannot be smaller than its file.
    static SourcePackage video()
    {
        return {"video.zip", "video", "video", "intro.bin", false,
                {{"intro.bin", randomBytes(LARGEST_PACKAGE + 32 * 1024, 8)}}};
    }

    /// Far more bytes than the limit, which deflate to far less.
    static SourcePackage logs()
    {
        return {"logs.zip", "logs", "logs", "today.log", false,
                {{"today.log", std::string(16 * LARGEST_PACKAGE, 'x')}}};
    }
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(ReleaseBuilderTest, APackageLargerThanTheToolReadsIsRefusedAndLeavesTheFolderAsItWas)
{
    struct Case
    {
        std::string label;
        std::vector<SourcePackage> packages;
        bool overAnEarlierRelease;
        int exitCode;
        std::vector<std::string> expected;
    };
    const std::string limit = std::to_string(LARGEST_PACKAGE);
    const std::vector<Case> cases = {
        {"too large, first, into a new folder", {video(), tools(), data()}, false, tw::publish::ExitCode::PROBLEMS,
         {"video.zip", limit, "nothing was written"}},
        {"too large, after two written, over an earlier release", {tools(), data(), video()}, true,
         tw::publish::ExitCode::PROBLEMS, {"video.zip", limit, "nothing was written"}},
        {"large sources in a small package", {tools(), logs()}, false, tw::publish::ExitCode::OK, {}},
    };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        const std::string dir = root / ("case-" + std::to_string(++number) + "/");
        const std::string target = dir + "site/";
        if (test.overAnEarlierRelease) {
            const std::string earlier = writeRelease({tools(), data()}, "", dir + "earlier/");
            ASSERT_EQ(tw::publish::ExitCode::OK, build(earlier, target, LARGEST_PACKAGE).exitCode);
        }
        const auto before = exists(target) ? filesBelow(target) : std::map<std::string, std::string>{};

        const Result result = build(writeRelease(test.packages, "", dir), target, LARGEST_PACKAGE);

        EXPECT_EQ(test.exitCode, result.exitCode) << result.err;
        for (const std::string& part : test.expected)
            EXPECT_TRUE(contains(result.err, part)) << "missing \"" << part << "\" in:\n" << result.err;
        if (test.exitCode == tw::publish::ExitCode::OK) {
            EXPECT_EQ(test.packages.size() + 2, filesBelow(target).size());
        } else if (test.overAnEarlierRelease) {
            EXPECT_TRUE(before == filesBelow(target)) << "the earlier release was changed";
        } else {
            EXPECT_FALSE(exists(target));
        }
        if (exists(target)) {
            for (const auto& [name, bytes] : filesBelow(target))
                EXPECT_FALSE(contains(name, ".partial")) << name;
        }
    }
}
