/*
 * Checks a zip writer by building archives in temporary directories and examining the bytes left
 * on disk. One helper runs a list of entries through the writer, finishes the archive and returns
 * the file's contents, which tests then compare whole or probe at header offsets. Poco and the
 * unzip program serve as independent readers, and the size limits come from an unlimited run over
 * the same entries.
 */
#include "ProcessRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "ZipWriter.h"

#include <Poco/FileStream.h>
#include <Poco/Zip/ZipArchive.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace tw::test;

namespace {

// A name ending in '/' makes a directory, whose bytes are ignored; names must not be empty, since
// the helper looks at the last character.
struct Entry
{
    std::string name;
    std::string bytes;
};

std::string writeArchive(const std::string& path, const std::vector<Entry>& entries,
                         Poco::UInt64 largestArchive = std::numeric_limits<Poco::UInt64>::max())
{
    tw::zip::ZipWriter zip(path, largestArchive);
    for (const Entry& entry : entries) {
        if (entry.name.back() == '/') {
            zip.addDirectory(entry.name);
        } else {
            std::istringstream bytes(entry.bytes);
            // EXPECT, because gtest's ASSERT macros need a function returning void.
            EXPECT_EQ(md5Hex(entry.bytes), zip.addFile(entry.name, bytes, {})) << entry.name;
        }
    }
    // The writer is still alive when the file is read back, so finishing must come first.
    zip.finish();
    return readFile(path);
}

} // namespace

TEST(ZipWriterTest, StoredAndDeflatedEntriesReadBackThroughPocoAndUnzip)
{
    TempDir dir;
    const std::vector<Entry> entries = {
        {"empty.txt", ""},
        {"noise.bin", randomBytes(200 * 1024, 1)},
        {"sub/", ""},
        {"sub/text.txt", std::string(100 * 1024, 'a')},
        // Last, and larger deflated than stored: the stored bytes overwrite
        // the deflated ones, and what was left behind must not remain.
        {"tail.bin", randomBytes(70 * 1024, 2)},
    };
    const std::string bytes = writeArchive(dir / "test.zip", entries);

    // An end record without a comment takes 22 bytes; a shorter file would make the subtraction
    // below wrap around.
    ASSERT_GE(bytes.size(), 22u);
    EXPECT_EQ(std::string("PK\x05\x06", 4), bytes.substr(bytes.size() - 22, 4)) << "trailing bytes after the end";
    Poco::FileInputStream in(dir / "test.zip");
    const Poco::Zip::ZipArchive archive(in);
    std::vector<std::string> names;
    // Poco keeps the headers in a map keyed by name, so they arrive sorted, whatever their order
    // in the archive.
    for (auto header = archive.headerBegin(); header != archive.headerEnd(); ++header)
        names.push_back(header->first);
    EXPECT_EQ((std::vector<std::string>{"empty.txt", "noise.bin", "sub/", "sub/text.txt", "tail.bin"}), names);

    const ProcessResult unzip = runProcess("unzip", {"-q", dir / "test.zip", "-d", dir / "out"});
    ASSERT_EQ(0, unzip.exitCode) << unzip.err;
    for (const Entry& entry : entries) {
        if (entry.name.back() != '/') {
            EXPECT_EQ(entry.bytes, readFile(dir / ("out/" + entry.name))) << entry.name;
        }
    }
}

TEST(ZipWriterTest, NonAsciiNamesAreMarkedAsUtf8)
{
    TempDir dir;
    const std::string bytes = writeArchive(dir / "names.zip", {{"plain.txt", "a"}, {"\xC3\xA9t\xC3\xA9.txt", "b"}});

    // The flags of the two local headers.
    const auto flagsAt = [&](std::size_t offset) {
        // Little-endian: bytes 0x00 0x08 give 0x0800, which is bit 11. The casts prevent sign
        // extension.
        return static_cast<unsigned char>(bytes[offset + 6]) | static_cast<unsigned char>(bytes[offset + 7]) << 8;
    };
    // Starting at 4 skips the first header's own signature.
    const std::size_t second = bytes.find(std::string("PK\x03\x04", 4), 4);
    ASSERT_NE(std::string::npos, second);
    EXPECT_EQ(0, flagsAt(0));
    EXPECT_EQ(1 << 11, flagsAt(second));
}

TEST(ZipWriterTest, AnArchiveIsRefusedAsSoonAsItCannotEndWithinItsLimit)
{
    TempDir dir;
    const std::vector<Entry> entries = {{"text.txt", std::string(100 * 1024, 'a')},
                                        {"noise.bin", randomBytes(400 * 1024, 6)}};
    const std::string unlimited = writeArchive(dir / "unlimited.zip", entries);
    const Poco::UInt64 size = unlimited.size();

    EXPECT_EQ(unlimited, writeArchive(dir / "exact.zip", entries, size)) << "a limit it meets changes nothing";
    // Every entry fits; only the central directory passes the limit.
    EXPECT_THROW(writeArchive(dir / "one-over.zip", entries, size - 1), tw::zip::ArchiveTooLargeException);

    // Noise hardly compresses, so a third is roughly 133 KiB and falls inside noise.bin.
    const Poco::UInt64 third = size / 3;
    EXPECT_THROW(writeArchive(dir / "third.zip", entries, third), tw::zip::ArchiveTooLargeException);
    // Stopped within a chunk or two of the limit, not after the whole file.
    EXPECT_LT(readFile(dir / "third.zip").size(), third + 2 * 64 * 1024);
}
