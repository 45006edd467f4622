/*
 * Checks how files are read, removed and hidden, on real files in a temporary folder that plays
 * the drive. The fixture points the Tidewell directory at that folder, so the log lines written by
 * the code under test can be read back and compared. Hiding is tested through a fake, which shows
 * exactly the paths handed over or throws on demand, and through the platform's own
 * implementation, which must set the attribute on Windows and change nothing elsewhere.
 */
#include "FileDigests.h"
#include "FileUtils.h"
#include "HiddenAttribute.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TidewellDirectory.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#ifdef _WIN32
#include <Poco/UnicodeConverter.h>

#include <windows.h>
#endif

using namespace tw::util;
using tw::test::exists;
using tw::test::readLines;
using tw::test::writeFile;

namespace {

const std::string ABC_MD5 = "900150983cd24fb0d6963f7d28e17f72";

class FileUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The properties file is laid down before the initialisation, which gets a program path
        // beside .lib. No program file has to exist there.
        writeFile(drive / ".lib/tidewell.properties", "log_level=8\n");
        TidewellDirectory::initFromProgramPath(drive / "duzivedi");
    }

    /// Log lines at the given priority letter, from the text on.
    std::vector<std::string> logged(char priority)
    {
        std::vector<std::string> messages;
        // For 'W' the tag is "[W] ". Whatever stands before it on the line is cut off, so tests
        // compare the message text alone.
        const std::string tag = std::string("[") + priority + "] ";
        for (const std::string& line : readLines(drive / "tidewell_log.log")) {
            const auto at = line.find(tag);
            if (at != std::string::npos)
                messages.push_back(line.substr(at + tag.size()));
        }
        return messages;
    }

    std::vector<std::string> listing(const std::string& dir)
    {
        std::vector<std::string> names;
        Poco::File(dir).list(names);
        std::sort(names.begin(), names.end());
        return names;
    }

    tw::test::TempDir drive;
};

/// Records the paths it is asked to hide, or fails when told to.
class FakeHiddenAttribute : public HiddenAttribute
{
public:
    void setHidden(const std::string& absolutePath) override
    {
        // A failing call records nothing, because the throw comes first.
        if (!failure.empty())
            throw Poco::IOException(failure);
        hidden.push_back(absolutePath);
    }

    std::vector<std::string> hidden;
    std::string failure;
};

} // namespace

// ---- Reading and removing --------------------------------------------------------

TEST_F(FileUtilsTest, ReadFileGivesTheContentOrNothing)
{
    writeFile(drive / "side.MD5", ABC_MD5 + "\n");
    EXPECT_EQ(ABC_MD5 + "\n", FileUtils::readFile(drive / "side.MD5"));
    // A missing file and an empty one give the same result, so a caller cannot tell them apart by
    // it.
    EXPECT_EQ("", FileUtils::readFile(drive / "missing"));
}

TEST_F(FileUtilsTest, RemoveIfExistsTakesWholeTrees)
{
    writeFile(drive / "work/unpack/deep/file", "x");
    writeFile(drive / "work/unpack/other", "y");
#ifndef _WIN32
    // A link to a folder elsewhere goes as a name; what it points to stays.
    writeFile(drive / "elsewhere/kept", "z");
    ASSERT_EQ(0, ::symlink((drive / "elsewhere").c_str(), (drive / "work/link").c_str()));
#endif
    FileUtils::removeIfExists(drive / "work");
    EXPECT_FALSE(exists(drive / "work"));
    // The tree is already gone here: removing nothing is no error.
    EXPECT_NO_THROW(FileUtils::removeIfExists(drive / "work"));
#ifndef _WIN32
    // Fails if the removal follows work/link instead of deleting the link itself.
    EXPECT_TRUE(exists(drive / "elsewhere/kept"));
#endif
}

// ---- Hiding ------------------------------------------------------------------------

TEST_F(FileUtilsTest, HidingPassesExactlyTheAbsolutePath)
{
    // The first name below is relative, so it is resolved against the working directory.
    ASSERT_EQ(0, chdir(drive.path().c_str()));
    FakeHiddenAttribute fake;
    FileUtils::makeHidden("Tidewell linux; rm -rf ~.bat", fake);
    FileUtils::makeHidden(drive / ".tmp/", fake);
    // Asked for after the chdir and not taken from drive.path(), since the system may spell the
    // folder differently, for example when a link leads to it. Poco ends it with a separator, so
    // the name can follow directly.
    const std::string cwd = Poco::Path::current();
    // The blanks, the semicolon and the tilde arrive as they were, and ".tmp/" has lost its final
    // slash.
    EXPECT_EQ((std::vector<std::string>{cwd + "Tidewell linux; rm -rf ~.bat", drive / ".tmp"}), fake.hidden);
}

TEST_F(FileUtilsTest, HidingFailureIsLoggedAndSwallowed)
{
    FakeHiddenAttribute fake;
    fake.failure = "attrib not found";
    EXPECT_NO_THROW(FileUtils::makeHidden("relative/x", fake));
    // The message names the path as the caller gave it, not the absolute one. "I/O error: " is put
    // in front by Poco's display text.
    EXPECT_EQ(std::vector<std::string>{"Error making file relative/x hidden: I/O error: attrib not found"}, logged('W'));
}

#ifdef _WIN32
TEST_F(FileUtilsTest, HidingMarksFilesAndFoldersHiddenWhateverTheirNames)
{
    for (const std::string name : {"Tidewell_linux.bat", "Tidewell linux; rm -rf ~.bat", ".tmp", "Ünïcødé 文字.bat"}) {
        const std::string path = drive / name;
        if (name == ".tmp")
            Poco::File(path).createDirectories();
        else
            writeFile(path, "#!/bin/sh\n");
        FileUtils::makeHidden(path);
        std::wstring widePath;
        Poco::UnicodeConverter::toUTF16(path, widePath);
        const DWORD attributes = GetFileAttributesW(widePath.c_str());
        // On failure the call returns a value with every bit set, which would pass the hidden-bit
        // check below.
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << name;
        EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_HIDDEN) << name;
    }
    EXPECT_TRUE(logged('W').empty());
}
#else
TEST_F(FileUtilsTest, HidingOffAFatFileSystemChangesNothing)
{
    writeFile(drive / "Tidewell_linux.bat", "#!/bin/sh\n");
    FileUtils::makeHidden(drive / "Tidewell_linux.bat");
    FileUtils::makeHidden(drive / "missing.bat");
    EXPECT_TRUE(logged('W').empty());
    EXPECT_EQ("#!/bin/sh\n", tw::test::readFile(drive / "Tidewell_linux.bat"));
    // One trace line for each of the two calls, the missing file included.
    EXPECT_EQ(2u, logged('T').size());
}
#endif
