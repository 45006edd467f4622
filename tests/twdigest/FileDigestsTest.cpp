#include "FileDigests.h"
#include "ProcessRun.h"
#include "TempDir.h"
#include "TestFiles.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace tw::util;
using tw::test::writeFile;

namespace {

const std::string EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string ABC_MD5 = "900150983cd24fb0d6963f7d28e17f72";

class FileDigestsTest : public ::testing::Test
{
protected:
    tw::test::TempDir drive;
};

} // namespace

TEST_F(FileDigestsTest, DigestOfEmptyAndSmallFiles)
{
    writeFile(drive / "empty", "");
    writeFile(drive / "abc", "abc");
    EXPECT_EQ(EMPTY_MD5, FileDigests::calculateMD5(drive / "empty"));
    EXPECT_EQ(ABC_MD5, FileDigests::calculateMD5(drive / "abc"));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              FileDigests::calculateSha256(drive / "empty"));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              FileDigests::calculateSha256(drive / "abc"));
}

TEST_F(FileDigestsTest, DigestOfAFileLongerThanTheBufferMatchesMd5sum)
{
    // Past a block the file is read in, and across several.
    for (const int size : {3 * 8192 + 17, 5 * 65536 + 8192 + 3}) {
        std::string content;
        for (int i = 0; i < size; ++i)
            content.push_back(static_cast<char>(i * 7 % 251));
        writeFile(drive / "big file.bin", content);
        const auto md5sum = tw::test::runProcess("md5sum", {drive / "big file.bin"});
        ASSERT_EQ(0, md5sum.exitCode);
        EXPECT_EQ(md5sum.out.substr(0, 32), FileDigests::calculateMD5(drive / "big file.bin")) << size << " bytes";
    }
}

TEST_F(FileDigestsTest, ADigestGivenUpStopsWithinOneBlock)
{
    writeFile(drive / "large.bin", std::string(4 * 1024 * 1024, 'l'));
    int asked = 0;
    EXPECT_EQ("", FileDigests::calculateMD5(drive / "large.bin", [&asked] { return ++asked > 3; }));
    EXPECT_EQ(4, asked) << "asked before each block, and not after the stop";
}

TEST_F(FileDigestsTest, DigestOfWhatCannotBeReadIsEmpty)
{
    Poco::File(drive / "folder").createDirectories();
    EXPECT_EQ("", FileDigests::calculateMD5(drive / "missing"));
    EXPECT_EQ("", FileDigests::calculateMD5(drive / "folder"));
    EXPECT_EQ("", FileDigests::calculateSha256(drive / "missing"));
    EXPECT_EQ("", FileDigests::calculateSha256(drive / "folder"));
}
