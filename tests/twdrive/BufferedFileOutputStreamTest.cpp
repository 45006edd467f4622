#include "BufferedFileOutputStream.h"

#include "Downloader.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <sstream>

using tw::util::BufferedFileOutputStream;

namespace {

const std::size_t BLOCK = BufferedFileOutputStream::BLOCK_SIZE;

std::string pattern(std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>(i * 13 % 253));
    return bytes;
}

/// Writes bytes in pieces of at most piece bytes, as the downloader does.
void writeInPieces(std::ostream& out, const std::string& bytes, std::size_t piece)
{
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
}

class BufferedFileOutputStreamTest : public ::testing::Test
{
protected:
    tw::test::TempDir dir;
};

TEST_F(BufferedFileOutputStreamTest, EveryByteArrivesInOrder)
{
    const struct
    {
        std::size_t size;
        std::size_t piece;
    } cases[] = {
        {0, 4096}, {1, 4096}, {BLOCK, 4096}, {BLOCK + 1, 4096}, {2 * BLOCK + 4096 + 17, 4096},
        {3 * BLOCK + 5, 1}, {2 * BLOCK + 3, 3 * BLOCK}, {BLOCK - 1, BLOCK + 7},
    };
    for (const auto& c : cases) {
        const std::string bytes = pattern(c.size);
        BufferedFileOutputStream out(dir / "file.bin");
        writeInPieces(out, bytes, c.piece);
        out.close();
        EXPECT_TRUE(out.good()) << c.size << " bytes in pieces of " << c.piece;
        EXPECT_EQ(bytes, tw::test::readFile(dir / "file.bin")) << c.size << " bytes in pieces of " << c.piece;
        EXPECT_EQ(tw::test::md5Hex(bytes), out.md5()) << c.size << " bytes in pieces of " << c.piece;
    }
}

TEST_F(BufferedFileOutputStreamTest, HeldBytesAreWrittenWhenTheStreamGoesWithoutClose)
{
    const std::string bytes = pattern(BLOCK + 100);
    {
        BufferedFileOutputStream out(dir / "file.bin");
        writeInPieces(out, bytes, 4096);
    }
    EXPECT_EQ(bytes, tw::test::readFile(dir / "file.bin"));
}

// The marker and the copies beside their place rely on this: once flushed,
// the file holds every byte written so far, those a writer thread still
// had in hand among them.
TEST_F(BufferedFileOutputStreamTest, AFlushLeavesEveryByteSoFarInTheFile)
{
    const std::string bytes = pattern(3 * BLOCK + 9);
    BufferedFileOutputStream out(dir / "file.bin");
    std::size_t written = 0;
    for (const std::size_t flushAt : {BLOCK / 2, 2 * BLOCK + 5, bytes.size()}) {
        writeInPieces(out, bytes.substr(written, flushAt - written), 4096);
        written = flushAt;
        out.flushToDevice();
        ASSERT_TRUE(out.good());
        EXPECT_EQ(bytes.substr(0, flushAt), tw::test::readFile(dir / "file.bin")) << "flushed at " << flushAt;
    }
    out.close();
    EXPECT_EQ(tw::test::md5Hex(bytes), out.md5());
}

TEST_F(BufferedFileOutputStreamTest, AnExistingFileIsEmptiedFirst)
{
    tw::test::writeFile(dir / "file.bin", pattern(3 * BLOCK));
    BufferedFileOutputStream out(dir / "file.bin");
    out << "new";
    out.close();
    EXPECT_EQ("new", tw::test::readFile(dir / "file.bin"));
}

TEST_F(BufferedFileOutputStreamTest, AContinuedFileKeepsItsBytesAndItsDigestsCoverThem)
{
    const struct
    {
        std::size_t kept;
        std::size_t added;
    } cases[] = {{0, 10}, {10, 0}, {10, 3 * BLOCK + 7}, {BLOCK + 5, 10}, {2 * BLOCK, 2 * BLOCK + 1}};
    for (const auto& c : cases) {
        const std::string whole = pattern(c.kept + c.added);
        tw::test::writeFile(dir / "part.bin", whole.substr(0, c.kept));
        BufferedFileOutputStream out(dir / "part.bin", BufferedFileOutputStream::Opening::Continue);
        out.alsoSha256();
        writeInPieces(out, whole.substr(c.kept), 4096);
        out.close();
        EXPECT_TRUE(out.good()) << c.kept << " kept, " << c.added << " added";
        EXPECT_EQ(whole, tw::test::readFile(dir / "part.bin")) << c.kept << " kept, " << c.added << " added";
        EXPECT_EQ(tw::test::md5Hex(whole), out.md5()) << c.kept << " kept, " << c.added << " added";
        EXPECT_EQ(tw::test::sha256Hex(whole), out.sha256()) << c.kept << " kept, " << c.added << " added";
    }
}

TEST_F(BufferedFileOutputStreamTest, AFileThatCannotBeCreatedThrows)
{
    EXPECT_THROW(BufferedFileOutputStream(dir / "missing folder/file.bin"), Poco::CreateFileException);
    tw::test::writeFile(dir / "folder/inside", "x");
    EXPECT_THROW(BufferedFileOutputStream(dir / "folder"), Poco::CreateFileException);
}

TEST_F(BufferedFileOutputStreamTest, WritingAfterCloseFails)
{
    BufferedFileOutputStream out(dir / "file.bin");
    out << "before";
    out.close();
    out << "after";
    EXPECT_TRUE(out.fail());
    EXPECT_EQ("before", tw::test::readFile(dir / "file.bin"));
}

// A full disk shows at the latest when the writer thread's queue is full,
// so the downloader's copy loop stops there instead of running to the end
// of the body.
TEST_F(BufferedFileOutputStreamTest, AFullDiskStopsTheDownloaderWithinTheQueuedBlocks)
{
    const std::size_t mostHeld = BufferedFileOutputStream::QUEUED_BLOCKS + 2;
    std::istringstream body(pattern(4 * mostHeld * BLOCK));
    BufferedFileOutputStream out("/dev/full");
    tw::util::Downloader downloader(&body, &out, nullptr);
    downloader.run();
    EXPECT_TRUE(out.bad());
    EXPECT_LE(static_cast<std::size_t>(body.tellg()), mostHeld * BLOCK + 4096);
    out.close();
    EXPECT_TRUE(out.bad());
    EXPECT_EQ("", out.md5()) << "no digest for bytes that never reached the file";
}

} // namespace
