#include "FileDigests.h"
#include "ParallelDigests.h"
#include "TempDir.h"
#include "TestFiles.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using tw::util::ParallelDigests;

TEST(ParallelDigestsTest, EachDigestComesInItsPlace)
{
    tw::test::TempDir folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        paths.push_back(folder / ("f" + std::to_string(i)));
        // The first files the largest, so that later ones are done first.
        tw::test::writeFile(paths.back(), std::string(static_cast<std::size_t>(40 - i) * 20000, static_cast<char>('a' + i % 26)));
    }
    paths.push_back(folder / "missing");
    Poco::File(folder / "a folder").createDirectories();
    paths.push_back(folder / "a folder");

    ParallelDigests digests(paths, [] { return false; });

    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(tw::util::FileDigests::calculateMD5(paths[i]), digests.digest(i)) << paths[i];
    EXPECT_GE(ParallelDigests::threadCount(), 1u);
    EXPECT_LE(ParallelDigests::threadCount(), 4u);
}

TEST(ParallelDigestsTest, CancelledDigestsAreGivenUp)
{
    tw::test::TempDir folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(folder / ("f" + std::to_string(i)));
        tw::test::writeFile(paths.back(), std::string(1024 * 1024, 'x'));
    }
    {
        ParallelDigests digests(paths, [] { return true; });
        for (std::size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ("", digests.digest(i)) << paths[i];
    }
    // Leaving before asking for every digest stops the threads as well.
    ParallelDigests unfinished(paths, [] { return false; });
}
