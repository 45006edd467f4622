#pragma once

#include "ProcessRun.h"
#include "TempDir.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tw::test {

/// Runs the twpublish binary to its end.
ProcessResult runTwPublish(const std::vector<std::string>& args, const std::string& workingDir = "");

/// Every file below a folder (path relative to it) with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder);

/// The eight fields of a catalogue line, as text.
struct CatalogueFields
{
    std::string packageName;
    std::string packageMd5;
    std::string fileName;
    std::string fileMd5;
    std::string directory;
    std::string size;
    std::string reserved;
    std::string flag;
};

/// Splits a catalogue line at its colons.
CatalogueFields catalogueFields(const std::string& line);

/// A release laid out the way a publisher has it: source folders next to a
/// release file that names them, and an update folder to build into.
class PublishTest : public ::testing::Test
{
protected:
    /// The files each package's source folder holds, by package, as
    /// "path inside the package" -> bytes.
    struct SourcePackage
    {
        std::string name;
        std::string source;
        std::string directory;
        std::string installed;
        bool flagged = false;
        std::map<std::string, std::string> files;
    };

    /// Three packages: the launcher (flagged; nested folders, an empty
    /// file, a compressible and an incompressible one), the fonts into
    /// ".lib", and help pages with a non-ASCII name into a sub-folder.
    std::vector<SourcePackage> standardPackages() const;

    /// Writes the source folders and the release file into dir (the
    /// fixture's release folder when empty); returns the release file.
    std::string writeRelease(const std::vector<SourcePackage>& packages, const std::string& extraText = "",
                             const std::string& dir = "");

    /// The release file text for the packages.
    static std::string releaseText(const std::vector<SourcePackage>& packages);

    /// Builds the standard release into folder and expects success.
    void buildStandardFolder(const std::string& folder);

    /// Where each file of the packages ends up below the drive folder.
    static std::map<std::string, std::string> installedFiles(const std::vector<SourcePackage>& packages);

    TempDir root;
    const std::string releaseDir = root / "release/";
    const std::string folder = root / "site/00-updates/";
};

} // namespace tw::test
