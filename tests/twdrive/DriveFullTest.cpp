// The write errors of a full drive, which must not be taken for another
// error (a drive pulled out, a device that refuses the bytes), nor the
// other way round: only a full drive gives its room back and tells the
// user to free some. Linux devices stand in for the drives.
#include "BufferedFileOutputStream.h"
#include "DriveSpace.h"
#include "OutputFile.h"
#include "TempDir.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

using tw::util::BufferedFileOutputStream;

namespace {

const std::size_t BLOCK = BufferedFileOutputStream::BLOCK_SIZE;

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

struct WriteFailureCase
{
    const char* what;
    const char* path;
    std::size_t size;
    bool driveFull;
};

// /proc/self/clear_refs refuses any text but a digit with EINVAL.
const WriteFailureCase WRITE_FAILURES[] = {
    {"a full drive, the bytes written at close", "/dev/full", 100, true},
    {"a full drive, the bytes written on the writer thread", "/dev/full", 8 * BLOCK, true},
    {"a file that refuses the bytes", "/proc/self/clear_refs", 100, false},
};

TEST(DriveFullTest, AFullDriveIsToldApartFromOtherWriteErrors)
{
    for (const WriteFailureCase& c : WRITE_FAILURES) {
        SCOPED_TRACE(c.what);
        BufferedFileOutputStream out(c.path);
        out << pattern(c.size);
        out.close();
        EXPECT_TRUE(out.bad());
        EXPECT_EQ(c.driveFull, out.driveFull());
    }
}

TEST(DriveFullTest, AnOutputFileThrowsForAFullDriveItsOwnException)
{
    for (const WriteFailureCase& c : WRITE_FAILURES) {
        SCOPED_TRACE(c.what);
        tw::util::OutputFile file(c.path);
        const std::string bytes = pattern(c.size);
        try {
            file.write(bytes.data(), bytes.size());
            ADD_FAILURE() << "the write went through";
        } catch (const tw::util::DriveFullException&) {
            EXPECT_TRUE(c.driveFull);
        } catch (const Poco::WriteFileException&) {
            EXPECT_FALSE(c.driveFull);
        }
    }
}

TEST(DriveSpaceTest, TheFreeSpaceIsWhatTheFileSystemLetsThisProgramWrite)
{
    tw::test::TempDir dir;
    struct statvfs fileSystem {};
    ASSERT_EQ(0, ::statvfs(dir.path().c_str(), &fileSystem));
    const std::optional<Poco::UInt64> free = tw::util::DriveSpace::freeBytes(dir.path());
    ASSERT_TRUE(free.has_value());
    // Others write to the same file system meanwhile.
    // The superuser may write the blocks kept back for it too.
    const auto blocks = ::geteuid() == 0 ? fileSystem.f_bfree : fileSystem.f_bavail;
    const double expected = static_cast<double>(blocks) * static_cast<double>(fileSystem.f_frsize);
    EXPECT_NEAR(expected, static_cast<double>(*free), 64.0 * 1024 * 1024);
    EXPECT_FALSE(tw::util::DriveSpace::freeBytes(dir.path() + "/missing").has_value());
}

} // namespace
