#pragma once

#include "PackagePlan.h"
#include "ProgressBar.h"
#include "Report.h"

#include <ostream>
#include <string>

namespace tw::publish {

/// The build command: turns a release file into an update folder, the
/// packages first and the catalogue "twupdate.info" last, so that a folder
/// being served never lists a package that is not complete. Everything is
/// checked before anything is written: a refused release leaves the folder
/// as it was.
class ReleaseBuilder
{
public:
    /// Refusals go to problems, the list of what was written to out.
    ReleaseBuilder(Report& problems, std::ostream& out, ProgressBar& progress);

    /// One of ExitCode: OK, PROBLEMS when the release was refused. Throws
    /// Poco::Exception when a file cannot be read or written.
    int build(const std::string& releasePath, const std::string& folder);

private:
    /// The catalogue line of the package written.
    std::string writePackage(const PackagePlan& plan, const std::string& folder);
    void writeCatalogue(const std::string& text, const std::string& folder, std::size_t packageCount);
    void noteOtherFiles(const Release& release, const std::string& folder);

    Report& problems;
    std::ostream& out;
    ProgressBar& progress;
};

} // namespace tw::publish
