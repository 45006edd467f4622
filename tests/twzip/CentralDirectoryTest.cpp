/*
 * Checks that the directory of a zip is found from the last bytes of the file and read into
 * entries whose places fit together, and that contradictory numbers in it are refused. Packages
 * are written to a temporary folder by real zip writers and read back as strings. readDirectory()
 * then goes the tool's way: locate() finds the directory from the tail and the file's size, and
 * read() parses just those bytes. The refusal test patches single fields of a good package and
 * expects a DataFormatException from either step.
 */
#include "CentralDirectory.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

using tw::zip::CentralDirectory;
using tw::test::ZipEntry;
using tw::test::ZipWriter;

namespace {

std::string patternBytes(std::size_t size, char seed)
{
    // The i / 97 term shifts the sequence every 97 bytes, so it does not simply repeat after 256.
    // With seed 'a' (97) the first byte is 679 & 0xff = 167 and the second 810 & 0xff = 42.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + i / 97) & 0xff);
    return bytes;
}

const std::vector<ZipEntry> FILES = {
    {"Tidewell.exe", patternBytes(70000, 'a')},
    {"help/", ""},
    {"help/index.html", "<html>help</html>"},
    {"empty.txt", ""},
};

/// The directory of a package as the tool reads it: from its last bytes.
CentralDirectory readDirectory(const std::string& package, std::size_t tailSize = CentralDirectory::TAIL_BYTES)
{
    // A package shorter than the tail is taken whole. Without the min() the subtraction below
    // would wrap and substr() would throw std::out_of_range, not the exception the tests look for.
    const std::size_t taken = std::min(tailSize, package.size());
    const CentralDirectory::Location where = CentralDirectory::locate(package.substr(package.size() - taken), package.size());
    return CentralDirectory::read(package.substr(where.offset, where.size), where);
}

void putU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    // Lowest byte first, as zip stores its numbers: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void putU16(std::string& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

std::uint32_t getU32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Runs from the highest byte down. The cast to unsigned char keeps bytes of 0x80 and more from
    // being sign-extended over the rest of the value.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

class CentralDirectoryTest : public ::testing::TestWithParam<ZipWriter>
{
protected:
    // Takes the writer as an argument because the TEST_F tests share this fixture and have no
    // parameter for GetParam() to give.
    std::string writePackage(ZipWriter writer)
    {
        tw::test::writeZip(dir / "package.zip", tw::test::withSideEntries(FILES), writer);
        return tw::test::readFile(dir / "package.zip");
    }

    tw::test::TempDir dir;
};

} // namespace

TEST_P(CentralDirectoryTest, FindsEveryRecordWhereTheWriterPutIt)
{
    const std::string package = writePackage(GetParam());
    const CentralDirectory directory = readDirectory(package);

    const auto entries = tw::test::withSideEntries(FILES);
    ASSERT_EQ(entries.size(), directory.entries().size());
    for (const ZipEntry& written : entries) {
        const CentralDirectory::Entry* entry = directory.find(written.name);
        ASSERT_NE(nullptr, entry) << written.name;
        EXPECT_EQ(written.content.size(), entry->uncompressedSize) << written.name;
        EXPECT_EQ(std::string("PK\3\4", 4), package.substr(entry->localOffset, 4)) << written.name;
    }
    // The records tile the file up to the directory, in order.
    EXPECT_EQ(0u, directory.entries().front().localOffset);
    // No gap and no overlap: each entry must end exactly where the next begins, and the last one
    // where the directory begins.
    for (std::size_t i = 0; i + 1 < directory.entries().size(); ++i)
        EXPECT_EQ(directory.entries()[i].localEnd, directory.entries()[i + 1].localOffset);
    EXPECT_EQ(directory.location().offset, directory.entries().back().localEnd);
    if (GetParam() == ZipWriter::PythonZip64)
        EXPECT_NE(std::string::npos, package.find(std::string("PK\6\6", 4))) << "a ZIP64 end record";
}

INSTANTIATE_TEST_SUITE_P(Writers, CentralDirectoryTest,
                         ::testing::Values(ZipWriter::Python, ZipWriter::PythonZip64, ZipWriter::ZipCommand,
                                           ZipWriter::ZipCommandStreamed),
                         [](const auto& info) { return tw::test::zipWriterName(info.param); });

TEST_F(CentralDirectoryTest, ADirectoryLongerThanTheTailIsPlacedForTheNextRequest)
{
    const std::string package = writePackage(ZipWriter::Python);
    // The last 30 bytes hold the end record of 22 and only 8 bytes of the directory. locate() can
    // still tell where the directory starts, and the test then cuts it from the package as a
    // second request would fetch it.
    const std::string tail = package.substr(package.size() - 30);

    const CentralDirectory::Location where = CentralDirectory::locate(tail, package.size());

    EXPECT_LT(where.offset, package.size() - tail.size());
    EXPECT_EQ(tw::test::withSideEntries(FILES).size(), where.entries);
    EXPECT_EQ(7u, CentralDirectory::read(package.substr(where.offset, where.size), where).entries().size());
}

TEST_F(CentralDirectoryTest, NumbersThatPointOutsideTheirPlaceAreRefused)
{
    const std::string package = writePackage(ZipWriter::Python);
    // The end record is 22 bytes long when it has no comment. Within it the cases below use the
    // disk number at 4, the two entry counts at 8 and 10, the directory's size at 12 and its
    // offset at 16.
    const std::size_t end = package.size() - 22;
    const std::size_t directory = getU32(package, end + 16);
    const std::size_t firstRecord = directory;
    // A central record is 46 fixed bytes followed by its name and extra field, whose lengths stand
    // at 28 and 30. A 12-byte name without an extra field puts the second record 58 bytes after
    // the first.
    const std::size_t secondRecord = directory + 46 + (static_cast<unsigned char>(package[directory + 28]) |
                                                       static_cast<unsigned char>(package[directory + 29]) << 8) +
                                     (static_cast<unsigned char>(package[directory + 30]) |
                                      static_cast<unsigned char>(package[directory + 31]) << 8);

    const std::vector<std::pair<std::string, std::function<void(std::string&)>>> spoilt = {
        {"directory past its end record", [&](std::string& b) { putU32(b, end + 16, static_cast<std::uint32_t>(end)); }},
        {"directory longer than the file", [&](std::string& b) { putU32(b, end + 12, 0x7fffffff); }},
        {"more entries than it can hold", [&](std::string& b) { putU16(b, end + 10, 0xfff0); putU16(b, end + 8, 0xfff0); }},
        {"fewer entries than it holds", [&](std::string& b) { putU16(b, end + 10, 2); putU16(b, end + 8, 2); }},
        {"several disks", [&](std::string& b) { putU16(b, end + 4, 1); }},
        {"bytes after the end record", [&](std::string& b) { b += "trailing"; }},
        {"a record past the directory", [&](std::string& b) { putU32(b, firstRecord + 42, static_cast<std::uint32_t>(directory + 4)); }},
        {"two records in one place", [&](std::string& b) { putU32(b, secondRecord + 42, 0); }},
        {"data larger than its room", [&](std::string& b) { putU32(b, firstRecord + 20, 0x00ffffff); }},
        {"an encrypted entry", [&](std::string& b) { putU16(b, firstRecord + 8, 1); }},
        {"a ZIP64 value without its record", [&](std::string& b) { putU32(b, end + 16, 0xffffffff); }},
        {"a record without its signature", [&](std::string& b) { putU32(b, secondRecord, 0x12345678); }},
    };
    for (const auto& [what, spoil] : spoilt) {
        // Each case starts from a fresh copy, so one change at a time is tested. Both entry counts
        // are changed together where a count is wrong, so that they still agree with each other
        // and only the records contradict them.
        std::string bytes = package;
        spoil(bytes);
        EXPECT_THROW(readDirectory(bytes), Poco::DataFormatException) << what;
    }
}
