/*
 * Covers the text form of a list that names the files inside each package, and its use beside a
 * catalogue. A FileList carries the digest and size of one catalogue text, so a reader can tell
 * whether the two belong together before using the list. The tests write a list, read it back in
 * both formats, and then feed the reader texts with a single fault. The last two go through
 * UpdateInfo, which joins catalogue and list and hands each entry the files of its package.
 */
#include "FileList.h"
#include "TestPackage.h"
#include "UpdateInfo.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

using namespace tw::updater;
using tw::test::md5Hex;

namespace {

const std::string MD5_A = "0123456789abcdef0123456789abcdef";
const std::string MD5_B = "fedcba9876543210fedcba9876543210";
// Two entries in the order of the packages in listFor. Its text is hashed and measured by the
// tests, so it can be changed without touching a digest elsewhere.
const std::string CATALOGUE = "launcher.zip:" + MD5_A + ":Tidewell.exe:" + MD5_B + ":.:1024::true\n" +
                              "help.zip:" + MD5_B + ":en/index.html:" + MD5_A + ":docs/help:77::false\n";

// The files go behind a shared pointer to const, so a package's list can be handed out without
// copying and cannot be changed by whoever receives it.
FileList::Package package(const std::string& name, const std::string& md5, ListedFiles files)
{
    return {name, md5, std::make_shared<const ListedFiles>(std::move(files))};
}

// Digest and size are computed from the text passed in, so the list describes exactly that text,
// while its packages stay the same whatever the catalogue names. One file has a blank in its path
// and a size beyond 32 bits, to show that both survive writing and reading.
FileList listFor(const std::string& catalogue)
{
    return FileList(md5Hex(catalogue), catalogue.size(),
                    {package("launcher.zip", MD5_A,
                             {{"Tidewell.exe", MD5_B, 1024}, {"jre/bin/java dll.dll", MD5_A, 5000000000ULL}}),
                     package("help.zip", MD5_B, {{"en/index.html", MD5_A, 12}})});
}

const std::string SHA_A = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string SHA_B = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// The same packages as in listFor with a SHA-256 for each file. The format has to be passed as
// well: it is what selects the other header and the extra column.
FileList listWithSha256For(const std::string& catalogue)
{
    return FileList(md5Hex(catalogue), catalogue.size(),
                    {package("launcher.zip", MD5_A,
                             {{"Tidewell.exe", MD5_B, 1024, SHA_A},
                              {"jre/bin/java dll.dll", MD5_A, 5000000000ULL, SHA_B}}),
                     package("help.zip", MD5_B, {{"en/index.html", MD5_A, 12, SHA_B}})},
                    FileList::Format::Md5AndSha256);
}

// One text the reader must refuse; what names its fault in the failure message.
struct BrokenList
{
    const char* what;
    std::string text;
};

} // namespace

TEST(FileListTest, ItsTextReadsBackAsTheSameList)
{
    const std::string text = listFor(CATALOGUE).write();
    // The end line counts the package and file lines together, here 2 + 3 = 5, but not the header
    // or the catalogue line. The path comes last on its line, which is why it may contain blanks.
    EXPECT_EQ("twupdate.files 1\n"
              "catalogue " + md5Hex(CATALOGUE) + " " + std::to_string(CATALOGUE.size()) + "\n"
              "package " + MD5_A + " launcher.zip\n"
              "file " + MD5_B + " 1024 Tidewell.exe\n"
              "file " + MD5_A + " 5000000000 jre/bin/java dll.dll\n"
              "package " + MD5_B + " help.zip\n"
              "file " + MD5_A + " 12 en/index.html\n"
              "end 5\n",
              text);

    const FileList read = FileList::read(text);
    // Comparing the rewritten text checks everything the text carries at once, including the order
    // of packages and files.
    EXPECT_EQ(text, read.write());
    EXPECT_TRUE(read.describes(CATALOGUE));
    ASSERT_TRUE(read.filesOf("launcher.zip", MD5_A));
    EXPECT_EQ((ListedFile{"jre/bin/java dll.dll", MD5_A, 5000000000ULL}), read.filesOf("launcher.zip", MD5_A)->at(1));
    // A package is looked up by name and MD5 together, so a list made for one build gives nothing
    // for another build of the same name.
    EXPECT_FALSE(read.filesOf("launcher.zip", MD5_B)) << "another build of the package";
    EXPECT_FALSE(read.filesOf("other.zip", MD5_A));
}

TEST(FileListTest, AListWithSha256sReadsBackWithThemAndItsFormat)
{
    const std::string text = listWithSha256For(CATALOGUE).write();
    // The header name changes to twupdate.files2 while the number stays 1, and the SHA-256 stands
    // between the MD5 and the size. The end count is not affected by the extra column.
    EXPECT_EQ("twupdate.files2 1\n"
              "catalogue " + md5Hex(CATALOGUE) + " " + std::to_string(CATALOGUE.size()) + "\n"
              "package " + MD5_A + " launcher.zip\n"
              "file " + MD5_B + " " + SHA_A + " 1024 Tidewell.exe\n"
              "file " + MD5_A + " " + SHA_B + " 5000000000 jre/bin/java dll.dll\n"
              "package " + MD5_B + " help.zip\n"
              "file " + MD5_A + " " + SHA_B + " 12 en/index.html\n"
              "end 5\n",
              text);

    const FileList read = FileList::read(text);
    EXPECT_EQ(FileList::Format::Md5AndSha256, read.getFormat());
    EXPECT_EQ(text, read.write());
    EXPECT_TRUE(read.describes(CATALOGUE));
    EXPECT_EQ((ListedFile{"jre/bin/java dll.dll", MD5_A, 5000000000ULL, SHA_B}),
              read.filesOf("launcher.zip", MD5_A)->at(1));

    // A list in the first format must stay readable; its files then have an empty SHA-256, which
    // callers have to expect.
    const FileList older = FileList::read(listFor(CATALOGUE).write());
    EXPECT_EQ(FileList::Format::Md5, older.getFormat());
    EXPECT_EQ("", older.filesOf("launcher.zip", MD5_A)->at(0).sha256) << "the first format carries none";
}

TEST(FileListTest, AListWithSha256sIsNotWrittenForAFileWithoutOne)
{
    // The file is given without a SHA-256, which the second format requires. Building the list is
    // allowed; the refusal comes from write(), so no text is produced that the reader would
    // reject.
    FileList list(MD5_A, 10, {package("a.zip", MD5_A, {{"a", MD5_B, 1}})}, FileList::Format::Md5AndSha256);
    EXPECT_THROW(list.write(), Poco::InvalidArgumentException);
}

TEST(FileListTest, AListCutOffAnywhereIsRefused)
{
    // Tries each proper prefix of both formats, from the empty text up to the one that lacks only
    // the final line feed. The last of these still shows a complete end line, so the reader has to
    // insist on the line feed as well.
    for (const std::string& text : {listFor(CATALOGUE).write(), listWithSha256For(CATALOGUE).write()}) {
        for (std::size_t length = 0; length < text.size(); ++length)
            EXPECT_THROW(FileList::read(text.substr(0, length)), Poco::DataFormatException) << length << " bytes";
    }
}

TEST(FileListTest, ATextThatIsNoWholeListIsRefused)
{
    // These pieces are well formed, and the end counts of the cases built on them are right except
    // where the count is the fault. When adding a case, keep the count in step, or it will be
    // refused for the wrong reason.
    const std::string head = "twupdate.files 1\ncatalogue " + MD5_A + " 10\n";
    const std::string sha256Head = "twupdate.files2 1\ncatalogue " + MD5_A + " 10\n";
    const std::string package = "package " + MD5_A + " a.zip\n";
    // Some cases sit right at a limit: 18446744073709551616 is 2^64, one more than an unsigned 64
    // bit size can hold, and SHA_A.substr(1) leaves 63 digits instead of 64.
    const std::vector<BrokenList> cases = {
        {"a maintenance page", "<html><body>Back soon</body></html>\n"},
        {"another format", "twupdate.files 2\ncatalogue " + MD5_A + " 10\nend 0\n"},
        {"no catalogue line", "twupdate.files 1\nend 0\n"},
        {"a digest in upper case", head + "package " + MD5_A + " a.zip\nfile 0123456789ABCDEF0123456789ABCDEF 1 a\nend 2\n"},
        {"a short digest", head + package + "file 0123 1 a\nend 2\n"},
        {"a signed size", head + package + "file " + MD5_A + " +1 a\nend 2\n"},
        {"a size beyond 64 bits", head + package + "file " + MD5_A + " 18446744073709551616 a\nend 2\n"},
        {"a path climbing out", head + package + "file " + MD5_A + " 1 ../a\nend 2\n"},
        {"an absolute path", head + package + "file " + MD5_A + " 1 /etc/a\nend 2\n"},
        {"a path with a drive", head + package + "file " + MD5_A + " 1 C:a\nend 2\n"},
        {"a folder for a file", head + package + "file " + MD5_A + " 1 jre/\nend 2\n"},
        {"a carriage return", head + package + "file " + MD5_A + " 1 a\r\nend 2\n"},
        {"no path", head + package + "file " + MD5_A + " 1\nend 2\n"},
        {"a file before any package", head + "file " + MD5_A + " 1 a\nend 1\n"},
        {"a package listed twice", head + package + package + "end 2\n"},
        {"an unknown record", head + "folder jre\nend 1\n"},
        {"an end line counting more", head + package + "end 2\n"},
        {"an end line counting less", head + package + "file " + MD5_A + " 1 a\nend 1\n"},
        {"something after the end line", head + package + "end 1\nend 1\n"},
        {"a SHA-256 in the first format", head + package + "file " + MD5_A + " " + SHA_A + " 1 a\nend 2\n"},
        {"no SHA-256 in the second format", sha256Head + package + "file " + MD5_A + " 1 a\nend 2\n"},
        {"a SHA-256 cut short", sha256Head + package + "file " + MD5_A + " " + SHA_A.substr(1) + " 1 a\nend 2\n"},
        {"a SHA-256 in upper case", sha256Head + package + "file " + MD5_A + " " + Poco::toUpper(SHA_A) + " 1 a\nend 2\n"},
        {"an MD5 where the SHA-256 goes", sha256Head + package + "file " + MD5_A + " " + MD5_B + " 1 a\nend 2\n"},
        {"the second format's name with the first's number", "twupdate.files2 2\ncatalogue " + MD5_A + " 10\nend 0\n"},
    };
    for (const BrokenList& c : cases)
        EXPECT_THROW(FileList::read(c.text), Poco::DataFormatException) << c.what;
}

TEST(FileListTest, AListVouchesOnlyForTheCatalogueItWasWrittenFor)
{
    const FileList list = FileList::read(listFor(CATALOGUE).write());
    EXPECT_TRUE(list.describes(CATALOGUE));
    EXPECT_FALSE(list.describes(CATALOGUE.substr(0, CATALOGUE.find('\n') + 1))) << "cut after its first line";
    // A text of the same length with one letter changed, so the size still matches and only the
    // digest can tell the two apart.
    std::string sameSize = CATALOGUE;
    sameSize[0] = 'L';
    EXPECT_FALSE(list.describes(sameSize));
}

TEST(FileListTest, TheUpdateInfoGivesEachEntryTheFilesOfItsPackage)
{
    // The list is made for the longer catalogue, so it vouches for it, yet it has no package
    // fonts.zip. That entry is kept and merely has no listed files, which callers must check for.
    const std::string withUnlisted = CATALOGUE + "fonts.zip:" + MD5_A + ":a.ttf:" + MD5_B + ":.lib:5::false\n";
    const auto info = UpdateInfo::read(withUnlisted, listFor(withUnlisted).write());
    const EntryList entries = info->entries();
    ASSERT_EQ(3u, entries.size());
    ASSERT_TRUE(entries[0]->getListedFiles());
    EXPECT_EQ(2u, entries[0]->getListedFiles()->size());
    EXPECT_EQ("en/index.html", entries[1]->getListedFiles()->at(0).path);
    EXPECT_FALSE(entries[2]->getListedFiles()) << "a package the list does not name";

    // Reading without a list is allowed too; the entries then have no listed files.
    EXPECT_FALSE(UpdateInfo::read(CATALOGUE, std::nullopt)->entries()[0]->getListedFiles());
}

TEST(FileListTest, AnUpdateInfoItsListDoesNotVouchForIsRefused)
{
    // A catalogue cut after a line feed still reads as a whole one with fewer entries, so its own
    // text gives no sign of the loss; the list has to reveal it.
    const std::string firstLine = CATALOGUE.substr(0, CATALOGUE.find('\n') + 1);
    // The first list is intact but belongs to the full catalogue. The second belongs to firstLine
    // and is cut after 40 bytes: 17 for the header line, 10 for the word catalogue and its blank,
    // and 13 digits of the digest.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"the catalogue cut after its first line", listFor(CATALOGUE).write()},
        {"a list cut off", listFor(firstLine).write().substr(0, 40)},
        {"an error page for a list", "<html>500</html>\n"},
    };
    for (const auto& [what, list] : cases)
        EXPECT_THROW(UpdateInfo::read(firstLine, list), Poco::DataFormatException) << what;
}
