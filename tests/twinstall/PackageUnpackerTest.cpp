/*
 * Builds zips on the drive, runs unpackChecked over them and compares the files below the unpack
 * folder, the digests in the returned object and the Warning lines in the log. The ".MD5" side
 * entries decide whether a package is accepted, and a refused one must leave no unpack folder. The
 * cases of one test share a package path, an unpack folder and a log: each overwrites the package,
 * runs on what the case before left, and reads the log from where the last newWarnings call
 * stopped.
 */
#include "PackageUnpacker.h"
#include "SideEntries.h"
#include "ProcessStats.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TidewellDirectory.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace tw::updater;
using tw::test::exists;
using tw::test::md5Hex;
using tw::test::readFile;
using tw::test::writeFile;
using tw::test::ZipEntry;
using tw::test::ZipWriter;

using tw::test::bytesRead;

namespace {

const std::string EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string ABC_MD5 = "900150983cd24fb0d6963f7d28e17f72";

class PackageUnpackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The properties file is laid before the program path is given, so the settings are there
        // whenever they are first read. duzivedi is only a path here; no such file is made.
        writeFile(dir / ".lib/tidewell.properties", "log_level=8\n");
        tw::util::TidewellDirectory::initFromProgramPath(dir / "duzivedi");
        Poco::File(dir / "work").createDirectories();
    }

    /// The Warning lines logged since the last call.
    std::vector<std::string> newWarnings()
    {
        std::vector<std::string> warnings;
        const auto lines = tw::test::readLines(dir / "tidewell_log.log");
        // Starting at linesSeen leaves out what an earlier call returned. A line like "... [W]
        // text" gives "text", since "[W] " is four characters long.
        for (std::size_t i = linesSeen; i < lines.size(); ++i) {
            const auto at = lines[i].find("[W] ");
            if (at != std::string::npos)
                warnings.push_back(lines[i].substr(at + 4));
        }
        linesSeen = lines.size();
        return warnings;
    }

    /// The files below a folder, relative to it, with their bytes.
    std::map<std::string, std::string> filesBelow(const std::string& folder)
    {
        std::map<std::string, std::string> files;
        std::vector<std::string> names;
        Poco::File(folder).list(names);
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            // A folder adds only its files to the map, under names such as "sub/deep/c.bin"; one
            // without files leaves no trace and needs a check of its own.
            if (Poco::File(path).isDirectory()) {
                for (const auto& [inner, bytes] : filesBelow(path))
                    files[name + "/" + inner] = bytes;
            } else {
                files[name] = readFile(path);
            }
        }
        return files;
    }

    tw::test::TempDir dir;
    const std::string package = dir / "work/package.zip";
    const std::string unpack = dir / "work/unpack";
    std::size_t linesSeen = 0;
};

} // namespace

TEST_F(PackageUnpackerTest, EveryWriterAndCompressionGivesTheFilesTheirDigestsAndNoSideEntry)
{
    // The big file is used below as files[4], so it has to stay fifth. No entry names sub/deep/,
    // so the unpacking has to make that folder itself.
    const std::vector<ZipEntry> files = {
        {"empty/", ""}, {"sub/", ""}, {"a.txt", "abc"}, {"sub/b.txt", ""}, {"sub/deep/c.bin", tw::test::randomBytes(300000, 1)}};
    const struct
    {
        const char* what;
        ZipWriter writer;
        bool stored;
    } cases[] = {
        {"python, deflated", ZipWriter::Python, false},
        {"python, stored", ZipWriter::Python, true},
        {"zip, deflated", ZipWriter::ZipCommand, false},
        {"zip streamed, sizes after the data, deflated", ZipWriter::ZipCommandStreamed, false},
        {"zip streamed, sizes after the data, stored", ZipWriter::ZipCommandStreamed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tw::test::writeZip(package, tw::test::withSideEntries(files), c.writer, c.stored);

        // Every case after the first unpacks over the files of the one before, and the SHA-256
        // call below does so again, so a folder already there must not get in the way.
        const auto unpacked = PackageUnpacker::unpackChecked(package, unpack);

        ASSERT_TRUE(unpacked.has_value());
        const std::map<std::string, std::string> expected = {
            {"a.txt", "abc"}, {"sub/b.txt", ""}, {"sub/deep/c.bin", files[4].content}};
        EXPECT_EQ(expected, filesBelow(unpack));
        EXPECT_TRUE(Poco::File(unpack + "/empty").isDirectory());
        EXPECT_EQ((std::vector<std::string>{"a.txt", "sub/b.txt", "sub/deep/c.bin"}), unpacked->files());
        EXPECT_EQ(ABC_MD5, unpacked->md5Of("a.txt"));
        EXPECT_EQ(EMPTY_MD5, unpacked->md5Of("sub/b.txt"));
        EXPECT_EQ(md5Hex(files[4].content), unpacked->md5Of("sub/deep/c.bin"));
        EXPECT_EQ(1u, unpacked->directories().count("empty/"));
        EXPECT_TRUE(newWarnings().empty());
        EXPECT_EQ("", unpacked->sha256Of("a.txt")) << "computed only when asked for";

        const auto withSha256 = PackageUnpacker::unpackChecked(package, unpack, nullptr, {}, true);

        ASSERT_TRUE(withSha256.has_value());
        for (const auto& [name, bytes] : expected)
            EXPECT_EQ(tw::test::sha256Hex(bytes), withSha256->sha256Of(name)) << name;
    }
}

TEST_F(PackageUnpackerTest, SideEntriesDecideAsTheyAlwaysHave)
{
    const std::string expectedMismatch = "expectedMD5 =  " + EMPTY_MD5 + " : calcuatedMD5 =  " + ABC_MD5;
    // Blanks and line breaks around a digest are trimmed, but its case counts. A mismatch logs two
    // lines, a file with no side entry one. With b.txt and c.txt both wrong only one mismatch is
    // told, and a side entry lacking for a.txt is told instead of the mismatch of b.txt.
    const struct
    {
        const char* what;
        std::vector<ZipEntry> entries;
        bool accepted;
        std::vector<std::string> warnings;
    } cases[] = {
        {"a line break after the digest, blanks before it",
         {{"a.txt", "abc"}, {"a.txt.MD5", ABC_MD5 + "\r\n"}, {"sub/", ""}, {"sub/b.txt", ""}, {"sub/b.txt.MD5", "  " + EMPTY_MD5}},
         true,
         {}},
        {"the digest in upper case",
         {{"a.txt", "abc"}, {"a.txt.MD5", Poco::toUpper(ABC_MD5)}},
         false,
         {"expectedMD5 =  " + Poco::toUpper(ABC_MD5) + " : calcuatedMD5 =  " + ABC_MD5,
          "MD5 error when unpacking the update"}},
        {"the first mismatch in name order is the one told",
         {{"c.txt", "abc"}, {"c.txt.MD5", EMPTY_MD5}, {"b.txt", "abc"}, {"b.txt.MD5", EMPTY_MD5}, {"a.txt", "abc"},
          {"a.txt.MD5", ABC_MD5}},
         false,
         {expectedMismatch, "MD5 error when unpacking the update"}},
        {"a file without its side entry",
         {{"a.txt", "abc"}, {"b.txt", "abc"}, {"b.txt.MD5", EMPTY_MD5}},
         false,
         {"Error when unpacking the update: File not found: " + unpack + "/a.txt.MD5"}},
        {"a side entry of no file", {{"lone.MD5", ABC_MD5}}, true, {}},
        {"no entries at all", {}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tw::test::writeZip(package, c.entries);

        const auto unpacked = PackageUnpacker::unpackChecked(package, unpack);

        EXPECT_EQ(c.accepted, unpacked.has_value());
        EXPECT_EQ(c.warnings, newWarnings());
        // The second case starts with the folder that the first left, so a refusal has to clear
        // the whole folder. A zip without entries counts as accepted and still gives a folder.
        EXPECT_EQ(c.accepted, exists(unpack)) << "a refused package left what it unpacked";
        if (c.accepted) {
            for (const auto& [name, bytes] : filesBelow(unpack))
                EXPECT_FALSE(tw::util::SideEntries::isSideEntry(name)) << name << " was written";
        }
    }
}

TEST_F(PackageUnpackerTest, AFileThatCouldNotBeHashedNeverMatchesAnEmptySideEntry)
{
    // Built by hand, without a zip. The side entry "\n" is empty once trimmed, and so is the
    // digest of the file; compared as plain text the two would be equal, so an empty digest has to
    // count as a problem by itself.
    UnpackedPackage unpacked;
    unpacked.addFile("pipe", "");
    unpacked.addSideEntry("pipe.MD5", "\n");
    const auto problems = unpacked.sideEntryProblems();
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ("pipe", problems[0].file);
    EXPECT_FALSE(problems[0].missing);
}

TEST_F(PackageUnpackerTest, NothingIsWrittenOutsideTheFolder)
{
    // An empty name too: found by fuzzing, the zip library reads before its start.
    for (const std::string name : {"../escape.txt", "sub/../../escape.txt", "/tmp/escape.txt", "sub\\..\\..\\escape.txt",
                                   "C:escape.txt", ""}) {
        SCOPED_TRACE(name);
        // Both entries get matching side entries, so a refusal comes from the name and not from a
        // digest.
        tw::test::writeZip(package, tw::test::withSideEntries({{"first.txt", "first"}, {name, "evil"}}));

        EXPECT_FALSE(PackageUnpacker::unpackChecked(package, unpack).has_value());
        EXPECT_EQ(1, static_cast<int>(newWarnings().size()));
        EXPECT_FALSE(exists(dir / "escape.txt"));
        EXPECT_FALSE(exists(dir / "work/escape.txt"));
        EXPECT_FALSE(exists("/tmp/escape.txt"));
    }
}

TEST_F(PackageUnpackerTest, ADamagedEntryFailsTheUnpack)
{
    const std::string content = tw::test::randomBytes(64 * 1024, 2);
    // Stored, not deflated, so the content lies in the zip as it is and a byte can be picked by
    // its offset: 30, plus 8 for "data.bin", plus 100 is the content's byte 100.
    tw::test::writeZip(package, tw::test::withSideEntries({{"data.bin", content}}), ZipWriter::Python, true);
    std::string bytes = readFile(package);
    // The stored data begins after the 30-byte header and the name.
    bytes[30 + 8 + 100] ^= 0x01;
    writeFile(package, bytes);

    EXPECT_FALSE(PackageUnpacker::unpackChecked(package, unpack).has_value());
    const auto warnings = newWarnings();
    ASSERT_EQ(1u, warnings.size());
    // A digest mismatch would be told as "MD5 error when unpacking the update", so this wording
    // shows that the entry itself failed, not the comparison with its side entry.
    EXPECT_EQ(0u, warnings[0].find("Error when unpacking the update: ")) << warnings[0];
}

TEST_F(PackageUnpackerTest, AnEntryStopsAtItsListedSizeAndLeavesNothingUnpacked)
{
    // 50 MB of zeros deflate to a few KB: a record small on the wire.
    const std::string zeros(50 * 1000 * 1000, '\0');
    struct Case
    {
        const char* what;
        ZipWriter writer;
    };
    const std::vector<Case> cases = {
        {"sizes before the data", ZipWriter::Python},
        {"sizes after the data", ZipWriter::ZipCommandStreamed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tw::test::writeZip(package, tw::test::withSideEntries({{"a.txt", zeros}}), c.writer);

        // The listed size is 1000 bytes while the entry inflates to 50,000,000. Its side entry
        // matches the full content, so only the listed size can refuse it.
        EXPECT_FALSE(PackageUnpacker::unpackChecked(package, unpack, nullptr, {{"a.txt", 1000}}).has_value());
        EXPECT_FALSE(exists(unpack)) << "a failed unpacking left its files";
        const auto warnings = newWarnings();
        ASSERT_EQ(1u, warnings.size());
        EXPECT_NE(std::string::npos, warnings[0].find("inflates past its size")) << warnings[0];
    }
}

TEST_F(PackageUnpackerTest, APackageIsReadOnceAndItsFilesNeverAgain)
{
    std::vector<ZipEntry> files;
    for (int i = 0; i < 40; ++i)
        files.push_back({"lib/f" + std::to_string(i) + ".jar", tw::test::randomBytes(100000, 10 + i)});
    // Stored, so the package is over 4,000,000 bytes, and a second reading of it or of the
    // unpacked files would go far past the 262,144 bytes allowed below.
    tw::test::writeZip(package, tw::test::withSideEntries(files), ZipWriter::Python, true);
    const auto packageSize = static_cast<long long>(readFile(package).size());
    newWarnings(); // the logger has read its settings

    // bytesRead is a running total, so the package's size and the log are read before this first
    // sample to stay out of the difference.
    const long long before = bytesRead();
    const auto unpacked = PackageUnpacker::unpackChecked(package, unpack);
    const long long read = bytesRead() - before;

    ASSERT_TRUE(unpacked.has_value());
    // Without this lower bound a counter that missed the reads would pass the test.
    EXPECT_GE(read, packageSize);
    // One read block at most beyond the package: nothing is read twice.
    EXPECT_LE(read, packageSize + 256 * 1024) << "the package is " << packageSize << " bytes";
}
