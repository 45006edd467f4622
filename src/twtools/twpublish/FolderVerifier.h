#pragma once

#include "Catalogue.h"
#include "FileList.h"
#include "ProgressBar.h"
#include "Report.h"
#include "UpdateFolder.h"

#include <optional>

namespace tw::publish {

/// The verify command: reads an update folder the way the tool does and
/// reports, one line each, everything that would keep it from repairing a
/// drive completely: lines the tool ignores or refuses, names and digests
/// it cannot use, a file list the tool refuses or that differs from the
/// packages, and every package that is missing, differs from its line or
/// would fail the tool's unpacking and checks. A folder without a file
/// list is noted, not failed: the tool then checks as older tools do.
class FolderVerifier
{
public:
    FolderVerifier(Report& report, ProgressBar& progress);

    /// ExitCode::OK when the folder would repair a drive completely,
    /// ExitCode::PROBLEMS otherwise. Throws Poco::FileException when no
    /// scratch folder can be made.
    int verify(UpdateFolder& folder);

private:
    /// False when the tool refuses the entry, so its package is never used.
    bool checkFields(const CatalogueLine& line, const std::string& where);
    void checkInstalledFilesAgree(const Catalogue& catalogue);
    std::optional<tw::updater::FileList> checkFileList(const tw::updater::PublishedCatalogue& published,
                                                       const Catalogue& catalogue);
    void checkPackages(const std::vector<const CatalogueLine*>& usable, UpdateFolder& folder,
                       const tw::updater::FileList* fileList);
    void checkListedFiles(const tw::updater::ListedFiles& listed, const std::string& unpackDir,
                          const std::string& where);
    void noteUnlistedFiles(const Catalogue& catalogue, const UpdateFolder& folder);
    int summarise(const UpdateFolder& folder, std::size_t entries);

    Report& report;
    ProgressBar& progress;
};

/// "line 3 (Tidewell.zip)": where the problems of a catalogue line are told.
std::string lineLabel(const CatalogueLine& line);

} // namespace tw::publish
