#pragma once

#include "FileList.h"
#include "PackagePlan.h"
#include "ProgressBar.h"
#include "Report.h"

#include <Poco/Types.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tw::publish {

/// Files written under a temporary name in the update folder, to be renamed
/// to their own names together once all of them are complete, the last
/// added last; those still there when the object goes are removed, and
/// with them the folder when this object created it and nothing was
/// published into it.
class PartialFiles
{
public:
    /// Creates the folder when it is not there yet. Throws
    /// Poco::FileException.
    explicit PartialFiles(const std::string& folder);
    ~PartialFiles();
    PartialFiles(const PartialFiles&) = delete;
    PartialFiles& operator=(const PartialFiles&) = delete;

    void add(const std::string& partial, const std::string& final);

    /// Renames every file in the order added; the folder then stays.
    /// Throws Poco::FileException.
    void publish();

    /// Removes every file not yet renamed, and the folder if this object
    /// created it.
    void discard();

private:
    std::string folder;
    bool createdFolder = false;
    std::vector<std::pair<std::string, std::string>> files;
};

/// The build command: turns a release file into an update folder. The
/// packages, the file list "twupdate.files" and the catalogue
/// "twupdate.info" are written under temporary names and renamed when all
/// are complete, the catalogue last, so that a folder being served never
/// lists a package that is not complete. A signed build adds the file
/// list with SHA-256s "twupdate.files2" beside the other, and the signed
/// statement "twupdate.sig" after the catalogue, since it vouches for all
/// of them.
/// Everything is checked before anything is written, but for the size of
/// a package, known only while it is written: a refused release, either
/// way, leaves the folder as it was.
class ReleaseBuilder
{
public:
    /// The tool reads a package's size from the catalogue into a signed
    /// 32-bit number, so no package may be larger.
    static const Poco::UInt64 LARGEST_PACKAGE;

    /// Refusals go to problems, the list of what was written to out. A
    /// package larger than largestPackage bytes is refused; tests pass a
    /// small one rather than write gigabytes.
    ReleaseBuilder(Report& problems, std::ostream& out, ProgressBar& progress,
                   Poco::UInt64 largestPackage = LARGEST_PACKAGE);

    /// What a signed build signs with.
    struct Signing
    {
        /// Where the key was read from, for messages.
        std::string keyFile;
        std::string privateKeyPem;
        /// The release number to sign; must be above the folder's current
        /// one. Without it, one more than that, or 1 for a folder never
        /// signed.
        std::optional<Poco::UInt64> release;
    };

    /// One of ExitCode: OK, PROBLEMS when the release was refused (a key
    /// that is no Ed25519 private key and a release number that does not
    /// grow included). Throws Poco::Exception when a file cannot be read or
    /// written, leaving none of the files it began. Without signing, a
    /// twupdate.sig of an earlier build is removed once the new files are
    /// in place, and a note says so: it would vouch for other files.
    int build(const std::string& releasePath, const std::string& folder,
              const std::optional<Signing>& signing = std::nullopt);

private:
    /// A package as the catalogue and the file list name it.
    struct WrittenPackage
    {
        std::string catalogueLine;
        tw::updater::FileList::Package listed;
        /// The package under its temporary name, and its size.
        std::string partialPath;
        Poco::UInt64 size = 0;
    };

    int refuse();
    /// The release number to sign; nothing when the key or the number is
    /// refused, which is then reported.
    std::optional<Poco::UInt64> checkSigning(const Signing& signing, const std::string& folder);
    /// Nothing when the package is refused for its size.
    std::optional<WrittenPackage> writePackage(const PackagePlan& plan, const std::string& folder,
                                               PartialFiles& partials);
    void checkSizes(const std::string& catalogue, const std::string& fileList,
                    const std::optional<std::string>& fileListWithSha256);
    void writeFileList(const std::string& name, const std::string& text, const std::string& catalogue,
                       const std::string& folder, PartialFiles& partials);
    void writeCatalogue(const std::string& text, const std::string& folder, std::size_t packageCount,
                        PartialFiles& partials);
    void writeSignature(const Signing& signing, Poco::UInt64 release, const std::string& catalogue,
                        const std::string& fileList, const std::string& fileListWithSha256,
                        const std::vector<WrittenPackage>& packages, const std::string& folder,
                        PartialFiles& partials);
    void removeOldSignature(const std::string& folder);
    void noteOtherFiles(const Release& release, const std::string& folder);

    Report& problems;
    std::ostream& out;
    ProgressBar& progress;
    Poco::UInt64 largestPackage;
};

} // namespace tw::publish
