#pragma once

#include "FileList.h"
#include "PackagePlan.h"
#include "ProgressBar.h"
#include "Report.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tw::publish {

/// Files written under a temporary name in the update folder, to be renamed
/// to their own names together once all of them are complete, the last
/// added last; those still there when the object goes are removed.
class PartialFiles
{
public:
    PartialFiles() = default;
    ~PartialFiles();
    PartialFiles(const PartialFiles&) = delete;
    PartialFiles& operator=(const PartialFiles&) = delete;

    void add(const std::string& partial, const std::string& final);

    /// Renames every file in the order added. Throws Poco::FileException.
    void publish();

    /// Removes every file not yet renamed.
    void discard();

private:
    std::vector<std::pair<std::string, std::string>> files;
};

/// The build command: turns a release file into an update folder. The
/// packages, the file list "twupdate.files" and the catalogue
/// "twupdate.info" are written under temporary names and renamed when all
/// are complete, the catalogue last, so that a folder being served never
/// lists a package that is not complete.
/// Everything is checked before anything is written: a refused release
/// leaves the folder as it was.
class ReleaseBuilder
{
public:
    /// Refusals go to problems, the list of what was written to out.
    ReleaseBuilder(Report& problems, std::ostream& out, ProgressBar& progress);

    /// One of ExitCode: OK, PROBLEMS when the release was refused. Throws
    /// Poco::Exception when a file cannot be read or written.
    int build(const std::string& releasePath, const std::string& folder);

private:
    /// A package as the catalogue and the file list name it.
    struct WrittenPackage
    {
        std::string catalogueLine;
        tw::updater::FileList::Package listed;
    };

    int refuse();
    WrittenPackage writePackage(const PackagePlan& plan, const std::string& folder, PartialFiles& partials);
    void checkSizes(const std::string& catalogue, const std::string& fileList);
    void writeFileList(const std::string& text, const std::string& catalogue, const std::string& folder,
                       PartialFiles& partials);
    void writeCatalogue(const std::string& text, const std::string& folder, std::size_t packageCount,
                        PartialFiles& partials);
    void noteOtherFiles(const Release& release, const std::string& folder);

    Report& problems;
    std::ostream& out;
    ProgressBar& progress;
};

} // namespace tw::publish
