/*
 * Feeds packages to StreamedUnpack piece by piece and checks what it leaves in the work folder:
 * the unpacked files and a text record by which a later run goes on or takes a verified package as
 * it is. The order of calls is startOver, or takeUp for a kept try, then write from the offset
 * that takeUp gave, then complete or, after a cut, keep. A later run is played by a new object on
 * the same folder, so only the drive carries anything over. PackageUnpacker is the measure for
 * which packages are refused.
 */
#include "CentralDirectory.h"
#include "DriveSync.h"
#include "FileUtils.h"
#include "PackageUnpacker.h"
#include "ResumableDigest.h"
#include "StreamedUnpack.h"
#include "ProcessStats.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TidewellDirectory.h"
#include "ZipStreamReader.h"

#include <Poco/File.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

using namespace tw::updater;
using tw::test::exists;
using tw::test::md5Hex;
using tw::test::readFile;
using tw::test::sha256Hex;
using tw::test::writeFile;
using tw::test::ZipEntry;
using tw::test::ZipWriter;

using tw::test::bytesRead;

namespace {

const std::string PACKAGE = "package.zip";

/// The local offsets of a zip's entries, and its directory's, as its
/// central directory gives them.
std::vector<Poco::UInt64> recordOffsets(const std::string& zip)
{
    // A zip shorter than TAIL_BYTES is its own tail; without the min the subtraction below would
    // wrap round. locate also gets the full size, as the offset it returns counts from the start
    // of the zip and not of the tail.
    const std::size_t tail = std::min<std::size_t>(zip.size(), tw::zip::CentralDirectory::TAIL_BYTES);
    const auto location = tw::zip::CentralDirectory::locate(zip.substr(zip.size() - tail), zip.size());
    const auto directory = tw::zip::CentralDirectory::read(
        zip.substr(static_cast<std::size_t>(location.offset), static_cast<std::size_t>(location.size)), location);
    std::vector<Poco::UInt64> offsets;
    for (const auto& entry : directory.entries())
        offsets.push_back(entry.localOffset);
    // The directory's offset closes the list, so offsets[i + 1] is where entry i ends, the last
    // entry included. A zip of 25 entries gives 26 offsets.
    offsets.push_back(location.offset);
    return offsets;
}

// Spells bytes as the record spells names and side entry texts: "a.txt" becomes "612e747874", and
// an empty string "-", which keeps the field from vanishing between blanks.
std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0f];
    }
    return hex.empty() ? "-" : hex;
}

/// Replaces the first occurrence of what in text, which must hold it.
std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    // An edit that finds nothing throws, because a record left unchanged would make a case test
    // something else than it says.
    const auto at = text.find(what);
    if (at == std::string::npos)
        throw std::runtime_error("no " + what + " in the record");
    return text.replace(at, what.size(), with);
}

/// The record's line that starts with key.
std::string lineOf(const std::string& record, const std::string& key)
{
    // The line break before the key and the blank after it tie the match to a whole first word;
    // the record's very first line can therefore not be found. For "v\nmd5 ab\nend\n" and "md5",
    // at is 1 and the result is the 6 characters from 2, "md5 ab". A last line without a line
    // break is returned to its end.
    const auto at = record.find("\n" + key + " ");
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " line in the record");
    return record.substr(at + 1, record.find('\n', at + 1) - at - 1);
}

// Holds one work folder per test and the steps that the tests share: describe a package, feed it,
// cut it, look at the drive. Loops run many cases in the same folder, so a case has to end with
// nothing kept, by discard or by a refusal, before the next begins.
class StreamedUnpackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(dir / ".lib/tidewell.properties", "log_level=8\n");
        tw::util::TidewellDirectory::initFromProgramPath(dir / "duzivedi");
        Poco::File(work).createDirectories();
    }

    /// What the catalogue says of these bytes.
    StreamedUnpack::Package packageOf(const std::string& zip) const
    {
        // The SHA-256, the listed sizes and the listed SHA-256s stay at their defaults, which
        // stands for an unsigned package without lists; tests that need them set them on the copy.
        StreamedUnpack::Package package;
        package.name = PACKAGE;
        package.md5 = md5Hex(zip);
        package.size = zip.size();
        return package;
    }

    /// Feeds bytes [from, to) of zip in pieces of chunk bytes.
    static void feed(StreamedUnpack& unpack, const std::string& zip, std::size_t from, std::size_t to,
                     std::size_t chunk)
    {
        // The last piece may be shorter: 10 bytes in chunks of 4 go as 4, 4 and 2. With from equal
        // to to nothing is written, and chunk must not be 0 or the loop would not end.
        for (std::size_t at = from; at < to; at += chunk)
            unpack.write(zip.data() + at, std::min(chunk, to - at));
    }

    /// The whole package through a fresh unpacking, in chunks of 4 KiB.
    StreamedUnpack::Outcome streamWhole(const std::string& zip, const StreamedUnpack::Package& package)
    {
        StreamedUnpack unpack(work, package, drive);
        // The text names where the bytes came from; the record keeps it, and keptSource gives it
        // back to the run that goes on.
        unpack.startOver("\"etag\"\nMon, 01 Jan 2024 00:00:00 GMT");
        feed(unpack, zip, 0, zip.size(), 4096);
        return unpack.complete();
    }

    /// Lays a cut-off try on the drive: bytes [0, cut) of zip, then keep().
    void keepCutAt(const std::string& zip, std::size_t cut)
    {
        StreamedUnpack unpack(work, packageOf(zip), drive);
        unpack.startOver("\"etag\"\nMon, 01 Jan 2024 00:00:00 GMT");
        feed(unpack, zip, 0, cut, 1000);
        unpack.keep();
    }

    /// The Warning lines logged since the last call.
    std::vector<std::string> newWarnings()
    {
        std::vector<std::string> warnings;
        const auto lines = tw::test::readLines(dir / "tidewell_log.log");
        for (std::size_t i = linesSeen; i < lines.size(); ++i) {
            const auto at = lines[i].find("[W] ");
            if (at != std::string::npos)
                warnings.push_back(lines[i].substr(at + 4));
        }
        linesSeen = lines.size();
        return warnings;
    }

    /// The files below a folder, relative to it, with their bytes; folders end in "/".
    static std::map<std::string, std::string> filesBelow(const std::string& folder)
    {
        // Folders are listed with empty content and a slash at the end, the same shape as folder
        // entries in a package, so the result compares directly with filesOf.
        std::map<std::string, std::string> files;
        // A refused package leaves no folder, and listing a folder that does not exist would
        // throw.
        if (!exists(folder))
            return files;
        std::vector<std::string> names;
        Poco::File(folder).list(names);
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            if (Poco::File(path).isDirectory()) {
                files[name + "/"] = "";
                for (const auto& [inner, bytes] : filesBelow(path))
                    files[name + "/" + inner] = bytes;
            } else {
                files[name] = readFile(path);
            }
        }
        return files;
    }

    /// Nothing of an unpacking is in the work folder.
    void expectNothingKept() const
    {
        EXPECT_FALSE(exists(unpackDir)) << "unpacked files were left";
        EXPECT_FALSE(exists(record)) << "the record was left";
        EXPECT_FALSE(exists(record + ".new"));
        EXPECT_FALSE(exists(work + "/" + PACKAGE)) << "a copy of the package was written";
    }

    // The order of these members matters, as the paths are built from members above them.
    // DriveSync gets the path of work before SetUp has made that folder.
    tw::test::TempDir dir;
    const std::string work = dir / "work";
    const std::string unpackDir = work + "/unpack";
    const std::string record = work + "/" + PACKAGE + ".unpacking";
    const tw::util::DriveSync drive{work};
    std::size_t linesSeen = 0;
};

/// A package of folders, small files and one that spans many chunks.
/// Info-ZIP writing to a pipe stores an empty file with its sizes after
/// it, which no stream can read.
std::vector<ZipEntry> someFiles(std::size_t bigSize, bool withEmptyFile = true)
{
    return {{"empty/", ""},
            {"sub/", ""},
            {"a.txt", "abc"},
            {"sub/b.txt", withEmptyFile ? "" : "b"},
            {"sub/deep/c.bin", tw::test::randomBytes(bigSize, 1)},
            {"z.txt", "the last"}};
}

// Turns entries into the shape of filesBelow. A folder made only for a file below it has no entry
// and is not in the result, so a test has to add it.
std::map<std::string, std::string> filesOf(const std::vector<ZipEntry>& entries)
{
    std::map<std::string, std::string> files;
    for (const ZipEntry& entry : entries)
        files[entry.name] = entry.content;
    return files;
}

} // namespace

// Runs each writer with each chunk size. Chunks of 1 or 7 bytes split every entry's header over
// several writes, while 1 << 20 bytes take the whole package in a single write. Each round checks
// the result twice, from the object that unpacked and from what verifiedBefore finds on the drive.
TEST_F(StreamedUnpackTest, APackageFedInChunksOfAnySizeIsVerifiedAndItsFilesAreExact)
{
    const struct
    {
        const char* what;
        ZipWriter writer;
        bool stored;
    } writers[] = {
        {"python, deflated", ZipWriter::Python, false},
        {"python, stored", ZipWriter::Python, true},
        {"python, ZIP64 records", ZipWriter::PythonZip64, false},
        {"zip, deflated", ZipWriter::ZipCommand, false},
        {"zip to a pipe, sizes after the data", ZipWriter::ZipCommandStreamed, false},
    };
    for (const auto& w : writers) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(w.what) + ", chunks of " + std::to_string(chunk));
            // Byte by byte a smaller package keeps the test short.
            const auto files = someFiles(chunk == 1 ? 20000 : 300000, w.writer != ZipWriter::ZipCommandStreamed);
            tw::test::writeZip(dir / PACKAGE, tw::test::withSideEntries(files), w.writer, w.stored);
            const std::string zip = readFile(dir / PACKAGE);
            StreamedUnpack::Package package = packageOf(zip);
            // Folder names are listed as well, with the SHA-256 of no bytes, and the package still
            // has to verify.
            for (const ZipEntry& file : files)
                package.sha256s[file.name] = sha256Hex(file.content);

            StreamedUnpack unpack(work, package, drive);
            unpack.startOver("\"etag\"\nMon, 01 Jan 2024 00:00:00 GMT");
            ASSERT_NO_THROW(feed(unpack, zip, 0, zip.size(), chunk));

            ASSERT_EQ(StreamedUnpack::Outcome::Verified, unpack.complete());
            std::map<std::string, std::string> expected = filesOf(files);
            expected["sub/deep/"] = "";
            EXPECT_EQ(expected, filesBelow(unpackDir)) << "no side entry is written, every file is whole";
            const std::vector<std::string> names = {"a.txt", "sub/b.txt", "sub/deep/c.bin", "z.txt"};
            EXPECT_EQ(names, unpack.unpacked().files());
            for (const std::string& name : names) {
                EXPECT_EQ(md5Hex(expected[name]), unpack.unpacked().md5Of(name)) << name;
                EXPECT_EQ(sha256Hex(expected[name]), unpack.unpacked().sha256Of(name)) << name;
            }
            // Only folders with an entry of their own count here: sub/deep/ is on the drive but
            // not in this set.
            EXPECT_EQ((std::set<std::string>{"empty/", "sub/"}), unpack.unpacked().directories());
            // A kept try's record ends in the same "end" line without "verified" before it;
            // verifiedBefore refuses a record that lacks the word.
            EXPECT_NE(std::string::npos, readFile(record).find("\nverified\nend\n"));

            const auto before = StreamedUnpack::verifiedBefore(work, package);
            ASSERT_TRUE(before.has_value()) << "the next run does not take the verified package up";
            EXPECT_EQ(names, before->files());
            for (const std::string& name : names)
                EXPECT_EQ(md5Hex(expected[name]), before->md5Of(name)) << name;
            EXPECT_TRUE(newWarnings().empty());
            EXPECT_FALSE(exists(work + "/" + PACKAGE));
            unpack.discard();
        }
    }
}

// Cuts each zip at seven places, lets a second object go on, and expects the end result of an
// uncut run. What is kept ends on an entry's border: the entry that was cut is dropped and fed
// again from its start.
TEST_F(StreamedUnpackTest, ACutTryIsTakenUpAfterItsLastWholeEntryAndEndsAsAWholeOne)
{
    std::vector<ZipEntry> files;
    for (int i = 0; i < 12; ++i)
        files.push_back({"lib/f" + std::to_string(i) + ".jar", tw::test::randomBytes(20000 + 1000 * i, 10 + i)});
    // With lib/ in front, file i is entry 1 + 2 * i and its side entry follows it: offsets[9]
    // belongs to f4, offsets[15] to f7, and offsets[25] is the directory.
    files.insert(files.begin(), {"lib/", ""});
    for (const auto& [writer, stored] : {std::pair{ZipWriter::Python, true}, std::pair{ZipWriter::Python, false},
                                         std::pair{ZipWriter::ZipCommandStreamed, false}}) {
        tw::test::writeZip(dir / PACKAGE, tw::test::withSideEntries(files), writer, stored);
        const std::string zip = readFile(dir / PACKAGE);
        const std::vector<Poco::UInt64> offsets = recordOffsets(zip);
        const Poco::UInt64 directory = offsets.back();
        const std::vector<std::pair<const char*, std::size_t>> cuts = {
            {"in the first record", 3},
            {"in the first file", static_cast<std::size_t>(offsets[1] + 3)},
            {"in the middle of an entry", static_cast<std::size_t>(offsets[9] + (offsets[10] - offsets[9]) / 2)},
            {"in the record of an entry", static_cast<std::size_t>(offsets[15] + 10)},
            {"just at the start of an entry", static_cast<std::size_t>(offsets[15])},
            {"in the directory", static_cast<std::size_t>(directory + 20)},
            {"a byte before the end", zip.size() - 1},
        };
        for (const auto& [what, cut] : cuts) {
            SCOPED_TRACE(tw::test::zipWriterName(writer) + (stored ? " stored, cut " : " deflated, cut ") + what);
            // After the last whole entry: the latest record at or before the cut.
            Poco::UInt64 wholeUpTo = 0;
            // The last offset not past the cut wins. A cut at offsets[15] + 10 and one exactly at
            // offsets[15] both give offsets[15]; a cut at byte 3 gives 0; the two cuts behind the
            // entries give the directory's offset.
            for (const Poco::UInt64 offset : offsets) {
                if (offset <= cut)
                    wholeUpTo = offset;
            }
            keepCutAt(zip, cut);

            StreamedUnpack next(work, packageOf(zip), drive);
            // takeUp gives the offset from which the package must be fed again, and 0 when nothing
            // could be kept.
            ASSERT_EQ(wholeUpTo, next.takeUp());
            if (wholeUpTo > 0)
                EXPECT_EQ("\"etag\"\nMon, 01 Jan 2024 00:00:00 GMT", next.keptSource());
            // Exactly the files of the entries kept, the one begun gone.
            std::map<std::string, std::string> keptFiles;
            Poco::UInt64 keptBytes = 0;
            const std::vector<ZipEntry> entries = tw::test::withSideEntries(files);
            // Entry i is whole if the next offset is not past wholeUpTo. For the cut in f4 these
            // are entries 0 to 8, which hold f0 to f3 and so 20,000 + 21,000 + 22,000 + 23,000 =
            // 86,000 bytes.
            for (std::size_t i = 0; i + 1 < offsets.size() && offsets[i + 1] <= wholeUpTo; ++i) {
                // Side entries are kept in the record, not as files, and do not count towards the
                // bytes on the drive.
                if (Poco::endsWith(entries[i].name, std::string(".MD5")))
                    continue;
                keptFiles[entries[i].name] = entries[i].content;
                keptBytes += entries[i].content.size();
            }
            if (wholeUpTo > 0)
                EXPECT_EQ(keptFiles, filesBelow(unpackDir));
            else
                EXPECT_FALSE(exists(unpackDir));
            EXPECT_EQ(keptBytes, next.keptFileBytes());
            if (wholeUpTo == 0)
                next.startOver("\"etag\"\nMon, 01 Jan 2024 00:00:00 GMT");
            feed(next, zip, static_cast<std::size_t>(wholeUpTo), zip.size(), 3000);

            ASSERT_EQ(StreamedUnpack::Outcome::Verified, next.complete());
            std::map<std::string, std::string> all = filesOf(files);
            EXPECT_EQ(all, filesBelow(unpackDir));
            // Twelve files and lib/, which shows that the entries of the first try are in the
            // result beside those of the second.
            EXPECT_EQ(13u, next.unpacked().files().size() + next.unpacked().directories().size());
            const auto before = StreamedUnpack::verifiedBefore(work, packageOf(zip));
            ASSERT_TRUE(before.has_value());
            EXPECT_EQ(next.unpacked().files(), before->files());
            EXPECT_TRUE(newWarnings().empty());
            next.discard();
        }
    }
}

// Lays the same cut try for each case, changes one thing on the drive, and expects takeUp to give
// 0 and nothing to be left. The second half does the same to a verified package, which
// verifiedBefore then has to refuse. The record is not taken at its word: it has to agree with the
// files, with itself and with the package.
TEST_F(StreamedUnpackTest, AKeptTryOrVerifiedPackageThatTheDriveChangedIsNeverTakenUp)
{
    // The lengths matter: a.txt has 10 bytes and sub/b.txt 11, which gives the 21 below and the "
    // 11 11 file " that a case looks for.
    const std::vector<ZipEntry> files = {{"a.txt", "first file"}, {"sub/", ""}, {"sub/b.txt", "second file"},
                                         {"c.bin", tw::test::randomBytes(50000, 3)}};
    tw::test::writeZip(dir / PACKAGE, tw::test::withSideEntries(files), ZipWriter::Python, true);
    const std::string zip = readFile(dir / PACKAGE);
    const std::vector<Poco::UInt64> offsets = recordOffsets(zip);
    // a.txt, its side entry, sub/ and sub/b.txt came whole; c.bin is cut.
    const std::size_t cut = static_cast<std::size_t>(offsets[5] + 100);
    // The state of a digest that has read one byte: well formed, but not that of the bytes up to
    // the record's offset.
    tw::util::ResumableDigest other(tw::util::ResumableDigest::Kind::Md5);
    other.update("x", 1);

    using Edit = std::function<void(const std::string& recordText)>;
    const auto editRecord = [this](std::function<std::string(const std::string&)> edit) -> Edit {
        return [this, edit](const std::string& text) { writeFile(record, edit(text)); };
    };
    // Changes the name at the end of an entry's line, where it stands in hex. The blank before and
    // the line break after tie the match to the whole field; an empty name becomes "-".
    const auto nameEdit = [&](const std::string& name) {
        return editRecord([name](const std::string& text) {
            return replaced(text, " " + hexOf("sub/b.txt") + "\n", " " + hexOf(name) + "\n");
        });
    };
    // The cases that change a file ignore the text they are given. "second filf" has the length of
    // "second file", so the size alone cannot tell the change.
    const struct
    {
        const char* what;
        Edit edit;
    } cases[] = {
        {"a kept file changed", [this](const std::string&) { writeFile(unpackDir + "/sub/b.txt", "second filf"); }},
        {"a kept file gone", [this](const std::string&) { Poco::File(unpackDir + "/a.txt").remove(); }},
        {"a kept file that is a folder now",
         [this](const std::string&) {
             Poco::File(unpackDir + "/a.txt").remove();
             Poco::File(unpackDir + "/a.txt").createDirectories();
         }},
        {"a name with ..", nameEdit("sub/../../b.txt")},
        {"an absolute name", nameEdit("/tmp/b.txt")},
        {"a name of a drive", nameEdit("C:b.txt")},
        {"an empty name", nameEdit("")},
        {"offsets that do not follow", editRecord([&](const std::string& text) {
             // Moves the start of the second entry by one byte and leaves the end of the first,
             // which opens a gap between them.
             return replaced(text, "entry " + std::to_string(offsets[1]) + " ",
                             "entry " + std::to_string(offsets[1] + 1) + " ");
         })},
        {"an offset that the entries do not reach", editRecord([&](const std::string& text) {
             return replaced(text, "offset " + std::to_string(offsets[5]), "offset " + std::to_string(offsets[5] + 1));
         })},
        {"an offset past the package", editRecord([&](const std::string& text) {
             return replaced(text, "offset " + std::to_string(offsets[5]), "offset " + std::to_string(zip.size() + 1));
         })},
        {"a digest state of other bytes", editRecord([&](const std::string& text) {
             return replaced(text, lineOf(text, "md5"), "md5 " + other.state());
         })},
        {"a digest state that is no state", editRecord([&](const std::string& text) {
             return replaced(text, lineOf(text, "md5"), "md5 x");
         })},
        {"a SHA-256 state of an unsigned package", editRecord([&](const std::string& text) {
             return replaced(text, lineOf(text, "md5"), lineOf(text, "md5") + "\nsha256 " + other.state());
         })},
        {"a record cut short", editRecord([](const std::string& text) { return text.substr(0, text.size() - 4); })},
        {"a record cut in a line", editRecord([](const std::string& text) { return text.substr(0, text.size() / 2); })},
        {"a line after the end", editRecord([](const std::string& text) { return text + "end\n"; })},
        {"a kept file's size", editRecord([](const std::string& text) {
             // The false size is far more than the file has. It must not reach the static
             // keptFileBytes, which is held to 21 before takeUp runs.
             return replaced(text, " 11 11 file ", " 11 99999999999 file ");
         })},
        {"a file recorded as a side entry", editRecord([](const std::string& text) {
             return replaced(text, " file ", " side ");
         })},
        {"a record that says the package was verified", editRecord([](const std::string& text) {
             // c.bin never came whole, so the word alone must not make a try count as verified.
             return replaced(text, "\nend\n", "\nverified\nend\n");
         })},
        {"no source", editRecord([](const std::string& text) { return replaced(text, lineOf(text, "source"), "source -"); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keepCutAt(zip, cut);
        ASSERT_TRUE(exists(record));
        c.edit(readFile(record));

        // What the room for the rest is reckoned from: never more than the drive holds.
        EXPECT_LE(StreamedUnpack::keptFileBytes(work, PACKAGE), 21u);
        StreamedUnpack next(work, packageOf(zip), drive);
        EXPECT_EQ(0u, next.takeUp());
        expectNothingKept();
        EXPECT_FALSE(exists(dir / "b.txt"));
        EXPECT_FALSE(exists("/tmp/b.txt"));
        newWarnings();
    }

    // A verified package whose files or record the drive changed since.
    const struct
    {
        const char* what;
        Edit edit;
    } verifiedCases[] = {
        {"a file changed", [this](const std::string&) { writeFile(unpackDir + "/c.bin", "another c"); }},
        {"a file gone", [this](const std::string&) { Poco::File(unpackDir + "/sub/b.txt").remove(); }},
        {"a name with ..", nameEdit("../sub/b.txt")},
        {"an absolute name", nameEdit("/sub/b.txt")},
        {"a record cut short", editRecord([](const std::string& text) { return text.substr(0, text.size() - 4); })},
        {"a record that is no longer verified",
         editRecord([](const std::string& text) { return replaced(text, "verified\n", ""); })},
    };
    for (const auto& c : verifiedCases) {
        SCOPED_TRACE(std::string("verified, ") + c.what);
        ASSERT_EQ(StreamedUnpack::Outcome::Verified, streamWhole(zip, packageOf(zip)));
        // Shows that the package is accepted before the edit, so the refusal below comes from the
        // edit.
        ASSERT_TRUE(StreamedUnpack::verifiedBefore(work, packageOf(zip)).has_value());
        c.edit(readFile(record));

        EXPECT_FALSE(StreamedUnpack::verifiedBefore(work, packageOf(zip)).has_value());
        StreamedUnpack next(work, packageOf(zip), drive);
        EXPECT_EQ(0u, next.takeUp()) << "a verified package is no try to go on with";
        expectNothingKept();
        newWarnings();
    }
}

// Covers false values that takeUp does not notice: it accepts the try, the rest is fed, and the
// mismatch comes out in complete. The outcome is then NotThePackage and not Refused, so the
// package itself is not held to be bad, and nothing stays, so that the next try starts from byte
// 0.
TEST_F(StreamedUnpackTest, AKeptEntryThatTheRecordMisstatesIsNoFaultOfThePackage)
{
    const std::vector<ZipEntry> files = {{"a.txt", "first file"}, {"c.bin", tw::test::randomBytes(50000, 3)}};
    tw::test::writeZip(dir / PACKAGE, tw::test::withSideEntries(files), ZipWriter::Python, true);
    const std::string zip = readFile(dir / PACKAGE);
    const std::vector<Poco::UInt64> offsets = recordOffsets(zip);
    const std::size_t cut = static_cast<std::size_t>(offsets[2] + 100);
    // The start of the record's line for a.txt: its offset 0, its end at offsets[1], and the
    // fields up to the CRC. Adding "1" to it puts one more digit in front of the CRC.
    const std::string firstLine = "entry 0 " + std::to_string(offsets[1]) + " 0 0 ";
    const struct
    {
        const char* what;
        std::function<std::string(const std::string&)> edit;
    } cases[] = {
        {"a CRC", [&](const std::string& text) { return replaced(text, firstLine, firstLine + "1"); }},
        {"a compressed size", [&](const std::string& text) {
             return replaced(text, " 10 10 file ", " 11 10 file ");
         }},
        {"a side entry's text", [&](const std::string& text) {
             // Looks from the first " side " on, so the lines before it stay as they are. The text
             // is the digest's 32 letters written in hex once more, and the false one has the same
             // length.
             const auto side = text.find(" side ");
             return text.substr(0, side) +
                    replaced(text.substr(side), hexOf(md5Hex("first file")), hexOf(md5Hex("first filf")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keepCutAt(zip, cut);
        writeFile(record, c.edit(readFile(record)));
        StreamedUnpack next(work, packageOf(zip), drive);
        // If takeUp refused the edited record, the case would show nothing about complete, so this
        // has to hold first.
        ASSERT_EQ(offsets[2], next.takeUp());
        feed(next, zip, static_cast<std::size_t>(offsets[2]), zip.size(), 4096);

        EXPECT_EQ(StreamedUnpack::Outcome::NotThePackage, next.complete()) << "the package was blamed";
        expectNothingKept();
    }
}

// Runs both unpackers over the same bytes and expects the same verdict. PackageUnpacker goes first
// and sets the expectation; the table's refused only guards that a case still is what its name
// says. Where both tell the reason in the same words, the last warning is compared too.
TEST_F(StreamedUnpackTest, EntriesAreRefusedExactlyAsThePackageUnpackerRefusesThem)
{
    const std::string zeros(1000 * 1000, '\0');
    const std::string abcMd5 = md5Hex("abc");
    struct Case
    {
        const char* what;
        std::vector<ZipEntry> entries;
        bool refused;
        ZipWriter writer = ZipWriter::Python;
        PackageUnpacker::EntrySizes sizes = {};
        std::map<std::string, std::string> sha256s = {};
        /// Bytes changed after the writer, the catalogue's MD5 that of the bytes so changed.
        std::function<std::string(std::string)> edit = {};
        /// The stream reader tells the fault in its own words.
        bool ownWords = false;
    };
    // first.txt is a good entry ahead of the bad one, so there is a file to clear away. Both have
    // matching side entries, so only the name can be the reason.
    const auto named = [](const std::string& name) {
        return tw::test::withSideEntries({{"first.txt", "first"}, {name, "evil"}});
    };
    const std::vector<Case> cases = {
        {"a well-formed package", tw::test::withSideEntries({{"d/", ""}, {"d/a.txt", "abc"}}), false},
        {"a side entry of no file", {{"a.txt", "abc"}, {"a.txt.MD5", abcMd5}, {"lone.MD5", abcMd5}}, false},
        {"a name with ..", named("../escape.txt"), true},
        {"a name that climbs out below a folder", named("sub/../../escape.txt"), true},
        {"an absolute name", named("/tmp/escape.txt"), true},
        {"a name with backslashes that climbs out", named("sub\\..\\..\\escape.txt"), true},
        {"a name of a drive", named("C:escape.txt"), true},
        {"an empty name", named(""), true},
        {"a file where a folder must go", tw::test::withSideEntries({{"a", "file"}, {"a/b.txt", "below it"}}), true},
        {"a folder of a file's name", tw::test::withSideEntries({{"a", "file"}, {"a/", ""}}), false},
        {"a folder that holds data", {{"q_", "abc"}}, true, ZipWriter::Python, {}, {},
         [](std::string zip) {
             // The name is in the local record and in the directory.
             for (auto at = zip.find("q_"); at != std::string::npos; at = zip.find("q_", at))
                 zip[at + 1] = '/';
             // Once "_" is "/", the pattern no longer matches at this place, so searching again
             // from the same offset moves on to the next one.
             return zip;
         }},
        {"a side entry of another digest", {{"a.txt", "abc"}, {"a.txt.MD5", md5Hex("abd")}}, true},
        {"a side entry in upper case", {{"a.txt", "abc"}, {"a.txt.MD5", Poco::toUpper(abcMd5)}}, true},
        {"a file without its side entry", {{"a.txt", "abc"}, {"b.txt", "abc"}, {"b.txt.MD5", abcMd5}}, true},
        {"an entry inflating past its listed size", tw::test::withSideEntries({{"a.txt", zeros}}), true,
         ZipWriter::Python, {{"a.txt", 1000}}},
        {"an entry inflating past its listed size, sizes after the data", tw::test::withSideEntries({{"a.txt", zeros}}),
         true, ZipWriter::ZipCommandStreamed, {{"a.txt", 1000}}},
        {"a side entry inflating past its listed size", tw::test::withSideEntries({{"a.txt", "abc"}}), true,
         ZipWriter::Python, {{"a.txt.MD5", 10}}},
        {"an entry of its listed size", tw::test::withSideEntries({{"a.txt", zeros}}), false, ZipWriter::Python,
         {{"a.txt", zeros.size()}}},
        {"an entry whose data is not its CRC's", tw::test::withSideEntries({{"a.txt", tw::test::randomBytes(5000, 5)}}),
         true, ZipWriter::Python, {}, {},
         [](std::string zip) {
             // The stored data begins after the 30-byte record and the name.
             zip[30 + 5 + 100] ^= 0x01;
             return zip;
         },
         true},
        {"a SHA-256 other than listed", tw::test::withSideEntries({{"a.txt", "abc"}, {"b.txt", "b"}}), true,
         ZipWriter::Python, {}, {{"a.txt", sha256Hex("abc")}, {"b.txt", sha256Hex("c")}}},
        {"the SHA-256s listed", tw::test::withSideEntries({{"a.txt", "abc"}, {"b.txt", "b"}}), false, ZipWriter::Python,
         {}, {{"a.txt", sha256Hex("abc")}, {"b.txt", sha256Hex("b")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ownWords also chooses stored data: its one case edits a byte by offset, which needs the
        // content to lie in the zip undeflated.
        tw::test::writeZip(dir / PACKAGE, c.entries, c.writer, c.ownWords);
        std::string zip = readFile(dir / PACKAGE);
        if (c.edit) {
            zip = c.edit(zip);
            // The changed bytes go back to the file for PackageUnpacker, and packageOf hashes them
            // below, so the package's MD5 fits and is not what refuses it.
            writeFile(dir / PACKAGE, zip);
        }

        const auto today = PackageUnpacker::unpackChecked(dir / PACKAGE, unpackDir, nullptr, c.sizes, !c.sha256s.empty());
        bool refusedToday = !today.has_value();
        // PackageUnpacker is given no SHA-256s to compare with, so the comparison is done here.
        // refusedToday is tested first, as today holds nothing after a refusal.
        for (const auto& [name, sha256] : c.sha256s)
            refusedToday = refusedToday || today->sha256Of(name) != sha256;
        const auto warningsToday = newWarnings();
        // The folder goes before the streamed run, so that what exists afterwards is the stream's
        // own.
        tw::util::FileUtils::removeLeftover(unpackDir);

        StreamedUnpack::Package package = packageOf(zip);
        package.sizes = c.sizes;
        package.sha256s = c.sha256s;
        const StreamedUnpack::Outcome outcome = streamWhole(zip, package);
        const auto warnings = newWarnings();

        EXPECT_EQ(c.refused, refusedToday) << "the case is not what it says";
        EXPECT_EQ(refusedToday ? StreamedUnpack::Outcome::Refused : StreamedUnpack::Outcome::Verified, outcome);
        if (!refusedToday) {
            EXPECT_EQ(std::vector<std::string>{}, warnings);
            EXPECT_TRUE(exists(unpackDir));
            StreamedUnpack(work, package, drive).discard();
        } else if (c.sha256s.empty() && !c.ownWords) {
            // Told in the unpacker's words; a SHA-256 is checked by the
            // installation, and the stream reader tells a CRC in its own.
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warningsToday.back(), warnings.back());
        }
        expectNothingKept();
        EXPECT_FALSE(exists(dir / "escape.txt"));
        EXPECT_FALSE(exists(work + "/escape.txt"));
        EXPECT_FALSE(exists("/tmp/escape.txt"));
    }
}

// The digests of the whole package decide here. Damaged bytes give NotThePackage even if they
// break an entry as well, whereas a broken entry in bytes with the right MD5 is Refused.
TEST_F(StreamedUnpackTest, BytesThatAreNotThePackageLeaveNothing)
{
    tw::test::writeZip(dir / PACKAGE, tw::test::withSideEntries(someFiles(100000)));
    const std::string zip = readFile(dir / PACKAGE);
    StreamedUnpack::Package wrongMd5 = packageOf(zip);
    wrongMd5.md5 = md5Hex("another package");
    // The MD5 of this one is right, so the SHA-256 alone has to stop it. The log line speaks of
    // the MD5 in that case too.
    StreamedUnpack::Package wrongSha256 = packageOf(zip);
    wrongSha256.sha256 = sha256Hex("another package");
    StreamedUnpack::Package signedOne = packageOf(zip);
    signedOne.sha256 = sha256Hex(zip);
    std::string damaged = zip;
    damaged[damaged.size() / 2] ^= 0x20;

    const struct
    {
        const char* what;
        std::string bytes;
        StreamedUnpack::Package package;
        StreamedUnpack::Outcome outcome;
    } cases[] = {
        {"another MD5", zip, wrongMd5, StreamedUnpack::Outcome::NotThePackage},
        {"another SHA-256 than signed", zip, wrongSha256, StreamedUnpack::Outcome::NotThePackage},
        {"bytes damaged on the way", damaged, packageOf(zip), StreamedUnpack::Outcome::NotThePackage},
        {"the signed package", zip, signedOne, StreamedUnpack::Outcome::Verified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.outcome, streamWhole(c.bytes, c.package));
        if (c.outcome == StreamedUnpack::Outcome::Verified) {
            EXPECT_TRUE(StreamedUnpack::verifiedBefore(work, c.package).has_value());
            StreamedUnpack(work, c.package, drive).discard();
        } else {
            // Named as the whole download names it.
            EXPECT_EQ(std::vector<std::string>{"Error: Incorrect md5 for downloaded file " + work + "/" + PACKAGE},
                      newWarnings());
        }
        expectNothingKept();
    }
}

// A stored entry whose sizes follow its data has no mark in the stream for where it ends; deflated
// data ends itself, which is why the deflated form can be streamed. write throws on such an entry,
// and even a keep after that must not leave a try behind.
TEST_F(StreamedUnpackTest, AStoredEntryWithADataDescriptorIsLeftToTheWholeDownload)
{
    tw::test::writeZip(dir / PACKAGE, tw::test::withSideEntries({{"a.txt", "first"}, {"b.bin", tw::test::randomBytes(50000, 4)}}),
                       ZipWriter::ZipCommandStreamed, true);
    const std::string zip = readFile(dir / PACKAGE);
    StreamedUnpack unpack(work, packageOf(zip), drive);
    unpack.startOver("\"etag\"\nMon, 01 Jan 2024 00:00:00 GMT");

    EXPECT_THROW(feed(unpack, zip, 0, zip.size(), 4096), tw::zip::NotStreamableException);
    expectNothingKept();
    unpack.keep();
    expectNothingKept();
    EXPECT_EQ(0u, StreamedUnpack(work, packageOf(zip), drive).takeUp());
}

// Verifies the package under one description and asks verifiedBefore under another. What is given
// now may ask for less than was checked then, as when a package is no longer signed, but not for
// more or for other values.
TEST_F(StreamedUnpackTest, AVerifiedPackageIsTakenUpOnlyForAllThatThePackageIsGivenAsNow)
{
    const std::vector<ZipEntry> files = {{"a.txt", "first file"}, {"b.bin", tw::test::randomBytes(30000, 6)}};
    tw::test::writeZip(dir / PACKAGE, tw::test::withSideEntries(files));
    const std::string zip = readFile(dir / PACKAGE);
    const StreamedUnpack::Package plain = packageOf(zip);
    StreamedUnpack::Package signedOne = plain;
    signedOne.sha256 = sha256Hex(zip);
    StreamedUnpack::Package signedOther = plain;
    signedOther.sha256 = sha256Hex("another package");
    StreamedUnpack::Package listed = plain;
    listed.sha256s = {{"a.txt", sha256Hex("first file")}, {"b.bin", sha256Hex(files[1].content)}};
    StreamedUnpack::Package listedOther = listed;
    listedOther.sha256s["b.bin"] = sha256Hex("another file");
    StreamedUnpack::Package otherMd5 = plain;
    otherMd5.md5 = md5Hex("another package");
    StreamedUnpack::Package otherSize = plain;
    otherSize.size += 1;

    // "signed since" and "listed since" are refused though the bytes would fit: the first run was
    // given no SHA-256 to check.
    const struct
    {
        const char* what;
        StreamedUnpack::Package verifiedAs;
        StreamedUnpack::Package givenNow;
        bool taken;
    } cases[] = {
        {"as it was", plain, plain, true},
        {"signed as it was", signedOne, signedOne, true},
        {"signed since", plain, signedOne, false},
        {"signed with another SHA-256", signedOne, signedOther, false},
        {"no longer signed", signedOne, plain, true},
        {"listed as it was", listed, listed, true},
        {"listed since", plain, listed, false},
        {"a file listed with another SHA-256", listed, listedOther, false},
        {"another MD5", plain, otherMd5, false},
        {"another size", plain, otherSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(StreamedUnpack::Outcome::Verified, streamWhole(zip, c.verifiedAs));

        EXPECT_EQ(c.taken, StreamedUnpack::verifiedBefore(work, c.givenNow).has_value());
        StreamedUnpack(work, plain, drive).discard();
    }
}

// A record far too long must be refused before its content is loaded. The test measures the bytes
// that the process reads, since the outcome alone could be the same after reading it all.
TEST_F(StreamedUnpackTest, ARecordLongerThanAnyPackageCouldGiveIsNeverRead)
{
    tw::test::writeZip(dir / PACKAGE, tw::test::withSideEntries(someFiles(100000)));
    const std::string zip = readFile(dir / PACKAGE);
    keepCutAt(zip, zip.size() / 2);
    // Holes: the drive gives its bytes at once, and holds none of them.
    ASSERT_EQ(0, ::truncate(record.c_str(), 200LL * 1024 * 1024));
    newWarnings();

    const long long before = bytesRead();
    EXPECT_EQ(0u, StreamedUnpack(work, packageOf(zip), drive).takeUp());
    const long long read = bytesRead() - before;

    // The record is 209,715,200 bytes long now, and the limit here is 1,048,576.
    EXPECT_LT(read, 1024 * 1024) << "the record was read";
    expectNothingKept();
}

// A cut can leave the files of a try on the drive with a record that never
// reached it, or only part of it: nothing can take them up, and on a small
// drive they would hold the very room that the package's next try needs.
TEST_F(StreamedUnpackTest, FilesThatNoReadableRecordVouchesForMakeRoom)
{
    const std::vector<ZipEntry> files = {{"a.txt", std::string(5000, 'a')}, {"b.txt", std::string(5000, 'b')}};
    tw::test::writeZip(dir / PACKAGE, tw::test::withSideEntries(files));
    const std::string zip = readFile(dir / PACKAGE);
    const std::string unpackDir = work + "/unpack";
    const std::string record = work + "/" + PACKAGE + ".unpacking";
    struct Left
    {
        const char* what;
        std::function<void()> lay;
        bool kept;
    };
    for (const Left& c : {
             Left{"a record cut short", [&] { writeFile(record, readFile(record).substr(0, 40)); }, false},
             Left{"an empty record", [&] { writeFile(record, ""); }, false},
             Left{"no record", [&] { Poco::File(record).remove(); }, false},
             Left{"a record being written beside its place", [&] {
                      // The order leaves the state of a cut between the two steps: only the ".new"
                      // file is there, with no more than a first line.
                      writeFile(record + ".new", "duzivedi unpacking 1\n");
                      Poco::File(record).remove();
                  }, false},
             Left{"a whole record", [] {}, true},
         }) {
        SCOPED_TRACE(c.what);
        keepCutAt(zip, zip.size() * 3 / 4);
        ASSERT_TRUE(exists(record));
        c.lay();

        // Files and record have to stay or go together: what no whole record vouches for is
        // removed, and a whole try is left for takeUp.
        StreamedUnpack::dropUnrecorded(work, PACKAGE);

        EXPECT_EQ(c.kept, exists(unpackDir));
        EXPECT_FALSE(exists(record + ".new"));
        EXPECT_EQ(c.kept, exists(record));
        StreamedUnpack(work, packageOf(zip), drive).discard();
    }
}
