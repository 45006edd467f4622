// The check's reads, counted in Linux's /proc: sizes before digests, each
// file read once, and a cancel that ends the hashing of a huge file.
#include "InMemoryUpdater.h"
#include "ProcessStats.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <unistd.h>

using namespace tw::updater;
using tw::test::bytesRead;
using tw::test::writeFile;

namespace {

class InstalledFilesCheckTest : public tw::test::InMemoryUpdaterTest
{
};

} // namespace

TEST_F(InstalledFilesCheckTest, SizesTellFirstAndEachFileIsReadOnce)
{
    const std::string big(8 * 1024 * 1024, 'b');
    writeFile(drive / "shared.bin", big);
    writeFile(drive / "other.bin", big);
    // Two packages that install one file, and one needed for a missing file.
    publishWithList({{"shared.bin", big}});
    publishWithList({{"shared.bin", big}});
    publishWithList({{"other.bin", big}, {"missing.bin", "gone"}});

    const long long before = bytesRead();
    EXPECT_EQ(1, updater.checkForUpdates());
    const long long read = bytesRead() - before;

    EXPECT_GE(read, static_cast<long long>(big.size()));
    EXPECT_LT(read, static_cast<long long>(big.size() + big.size() / 2))
        << "shared.bin read twice, or other.bin read although its package is needed anyway";
    EXPECT_EQ(std::vector<std::string>{"Installed file missing.bin is missing"}, fileLines());
}

TEST_F(InstalledFilesCheckTest, CancelEndsACheckThatIsHashingAHugeFile)
{
    // Far more than can be hashed in the time allowed below: a file with
    // holes, which costs no disk space.
    const std::string huge = drive / "huge.bin";
    writeFile(huge, "");
    ASSERT_EQ(0, ::truncate(huge.c_str(), 64LL * 1024 * 1024 * 1024));
    updater.updateInfoText = line("a.zip", "huge.bin", "anything", 1);

    const long long before = bytesRead();
    auto check = std::async(std::launch::async, [this] {
        try {
            return updater.checkForUpdates();
        } catch (const Poco::Exception&) {
            return -1;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bytesRead() - before < 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(bytesRead() - before, 1024 * 1024) << "the check never started reading";
    updater.cancel();

    EXPECT_EQ(std::future_status::ready, check.wait_for(std::chrono::seconds(20)))
        << "the check went on hashing after the cancel";
}
