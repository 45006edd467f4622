/*
 * Checks that chosen files can be taken from a package by fetching only some of its byte ranges.
 * The fixture writes a real package, reads its central directory from the tail, and feeds the
 * ranges an excerpt asks for to the excerpt's writer, as a host would send them. The result must
 * unpack with correct checksums. The refusal tests alter the list, the directory or the bytes
 * after the excerpt was planned, and expect a data format error.
 */
#include "PackageExcerpt.h"
#include "PackageUnpacker.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>


using namespace tw::updater;
using tw::zip::CentralDirectory;
using tw::test::md5Hex;
using tw::test::ZipEntry;
using tw::test::ZipWriter;

namespace {

// The order matters: the big runtime lies between Tidewell.exe and the help page, which makes the
// gap that the range tests rely on. Random bytes hardly compress, so the gap stays about 200 KB
// with a compressing writer too.
const std::vector<ZipEntry> FILES = {
    {"Tidewell.exe", tw::test::randomBytes(40000, 1)},
    {"lib/", ""},
    {"lib/runtime.jar", tw::test::randomBytes(200000, 2)},
    {"help/index.html", "<html>help</html>"},
};

ListedFile listed(const std::string& path)
{
    for (const ZipEntry& file : FILES) {
        if (file.name == path)
            return {path, md5Hex(file.content), file.content.size()};
    }
    // Reached only when a test asks for a path that is not in FILES.
    throw std::logic_error(path);
}

// The TEST_F tests use this fixture too. They have no parameter and must not call GetParam(),
// which is why publish() takes the writer as an argument.
class PackageExcerptTest : public ::testing::TestWithParam<ZipWriter>
{
protected:
    void publish(ZipWriter writer)
    {
        tw::test::writeZip(dir / "package.zip", tw::test::withSideEntries(FILES), writer);
        package = tw::test::readFile(dir / "package.zip");
        // The minimum keeps the start of the substring from wrapping below zero when the package
        // is shorter than the tail.
        const std::size_t tail = std::min<std::size_t>(CentralDirectory::TAIL_BYTES, package.size());
        // The tail's text goes in with the size of the whole package, so the offset that comes
        // back counts from the package's start and can be used on the full bytes below.
        const auto where = CentralDirectory::locate(package.substr(package.size() - tail), package.size());
        directory = CentralDirectory::read(package.substr(where.offset, where.size), where);
    }

    /// Writes the excerpt from the package's bytes, as the host sends them,
    /// in pieces of this size.
    void writeExcerpt(const PackageExcerpt& excerpt, std::size_t piece = 4096)
    {
        // The last byte of a range belongs to it, hence the + 1. A range of 0 to 2499 in pieces of
        // 1000 is written as 1000, 1000 and 500 bytes. Pieces take no heed of where records begin,
        // so the writer has to cope with a header split between two of them.
        PackageExcerpt::Writer writer(excerpt, dir / "excerpt.zip");
        for (const ByteRange& range : excerpt.ranges()) {
            for (auto at = range.first; at <= range.last; at += piece)
                writer.write(package.data() + at, std::min<std::size_t>(piece, range.last + 1 - at));
        }
        // Called only after the last range, since it refuses an excerpt that lacks bytes.
        writer.finish();
    }

    tw::test::TempDir dir;
    // What the host serves. Tests change it after publish(), while the directory keeps describing
    // the untouched package.
    std::string package;
    CentralDirectory directory;
};

} // namespace

TEST_P(PackageExcerptTest, UnpacksToTheFilesAskedForAndNothingElse)
{
    publish(GetParam());
    // Asked for in the reverse of their order in the package; the unpacked list below has
    // Tidewell.exe first all the same.
    const PackageExcerpt excerpt(directory, {listed("help/index.html"), listed("Tidewell.exe")});

    writeExcerpt(excerpt, 1000);

    const auto unpacked = PackageUnpacker::unpackChecked(dir / "excerpt.zip", dir / "unpack");
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ((std::vector<std::string>{"Tidewell.exe", "help/index.html"}), unpacked->files());
    for (const std::string& name : unpacked->files())
        EXPECT_EQ(listed(name).md5, unpacked->md5Of(name)) << name;
    // 40000 bytes of Tidewell.exe plus the help page, side entries and headers stay below 45000;
    // the runtime alone would break the limit.
    EXPECT_LT(excerpt.bytesToFetch(), 45000u) << "the runtime's 200 KB are not fetched";
}

INSTANTIATE_TEST_SUITE_P(Writers, PackageExcerptTest,
                         ::testing::Values(ZipWriter::Python, ZipWriter::PythonZip64, ZipWriter::ZipCommand,
                                           ZipWriter::ZipCommandStreamed),
                         [](const auto& info) { return tw::test::zipWriterName(info.param); });

TEST_F(PackageExcerptTest, NeighbouringRecordsShareARequestAndDistantOnesDoNot)
{
    publish(ZipWriter::Python);

    // A file and its side entry lie side by side.
    EXPECT_EQ(1u, PackageExcerpt(directory, {listed("Tidewell.exe")}).ranges().size());
    // The runtime's 200 KB lie between these two.
    const PackageExcerpt apart(directory, {listed("Tidewell.exe"), listed("help/index.html")});
    // Must stop the test on failure, because front() and back() need elements.
    ASSERT_EQ(2u, apart.ranges().size());
    // Tidewell.exe is the first record, so its range starts at the first byte of the package.
    EXPECT_EQ(0u, apart.ranges().front().first);
    EXPECT_EQ(apart.ranges().front().size() + apart.ranges().back().size(), apart.bytesToFetch());
}

TEST_F(PackageExcerptTest, ADirectoryThatDisagreesWithTheListIsRefused)
{
    publish(ZipWriter::Python);
    ListedFile otherSize = listed("Tidewell.exe");
    // One byte more than the directory says, with the name and checksum still right.
    otherSize.size += 1;

    EXPECT_THROW(PackageExcerpt(directory, {{"missing.txt", md5Hex("x"), 1}}), Poco::DataFormatException);
    EXPECT_THROW(PackageExcerpt(directory, {otherSize}), Poco::DataFormatException);
    EXPECT_THROW(PackageExcerpt(directory, {}), Poco::DataFormatException);

    // A package without checksum entries. a.txt is found and its size agrees, so what is left to
    // refuse is the absent side entry.
    tw::test::writeZip(dir / "no-side.zip", {{"a.txt", "a"}});
    const std::string bare = tw::test::readFile(dir / "no-side.zip");
    // The whole package serves as its own tail here.
    const auto where = CentralDirectory::locate(bare, bare.size());
    const CentralDirectory withoutSide = CentralDirectory::read(bare.substr(where.offset, where.size), where);
    EXPECT_THROW(PackageExcerpt(withoutSide, {{"a.txt", md5Hex("a"), 1}}), Poco::DataFormatException);
}

TEST_F(PackageExcerptTest, BytesThatAreNotTheRecordTheDirectoryNamesAreRefused)
{
    publish(ZipWriter::Python);
    // Planned from the good directory, so the damage can only be noticed while writing. A local
    // header has 30 fixed bytes and then the name, so offset 30 is the "h" of "help/index.html".
    const PackageExcerpt excerpt(directory, {listed("help/index.html")});
    // The host serves another record's name where this one should start.
    const auto* record = directory.find("help/index.html");
    package[record->localOffset + 30] = 'X';

    EXPECT_THROW(writeExcerpt(excerpt), Poco::DataFormatException);
}

TEST_F(PackageExcerptTest, AnExcerptMissingBytesIsNotFinished)
{
    publish(ZipWriter::Python);
    const PackageExcerpt excerpt(directory, {listed("Tidewell.exe")});
    PackageExcerpt::Writer writer(excerpt, dir / "excerpt.zip");
    // 100 bytes are only the start of a record of more than 40000. The write itself is no error,
    // as more could follow; only finish() can tell that nothing did.
    writer.write(package.data(), 100);

    EXPECT_THROW(writer.finish(), Poco::DataFormatException);
}

TEST_F(PackageExcerptTest, ARecordWhoseLocalHeaderDisagreesWithTheDirectoryIsRefused)
{
    publish(ZipWriter::Python);
    const std::string original = package;
    const PackageExcerpt excerpt(directory, {listed("Tidewell.exe")});
    // The side entry is fetched along with its file, so its header passes through the writer
    // although the caller never listed it.
    const auto* side = directory.find("Tidewell.exe.MD5");
    ASSERT_NE(nullptr, side);
    // Each a field of the side entry's local header: a stored size that
    // swallows the records after it, and the rest that the unpacker trusts.
    const std::vector<std::pair<const char*, std::size_t>> fields = {
        {"its method", 8}, {"its CRC", 14}, {"its compressed size", 18}, {"its size", 22}};
    // The offsets are those of the fields in a local header, lowest byte first. Flipping bit 0x40
    // always changes the value: a method of 0 becomes 64. Each round starts from the original
    // bytes, so exactly one field is wrong.
    for (const auto& [what, at] : fields) {
        SCOPED_TRACE(what);
        package = original;
        package[side->localOffset + at] = static_cast<char>(package[side->localOffset + at] ^ 0x40);

        EXPECT_THROW(writeExcerpt(excerpt), Poco::DataFormatException);
    }
}
