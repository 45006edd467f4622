#pragma once

#include "Catalogue.h"
#include "FileList.h"
#include "ProgressBar.h"
#include "Report.h"
#include "SignedRelease.h"
#include "UpdateFolder.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::publish {

/// The verify command: reads an update folder the way the tool does and
/// reports, one line each, everything that would keep it from repairing a
/// drive completely: lines the tool ignores or refuses, names and digests
/// it cannot use, a file list the tool refuses or that differs from the
/// packages, and every package that is missing, differs from its line or
/// would fail the tool's unpacking and checks. A folder without a file
/// list is noted, not failed: the tool then checks as older tools do.
/// Given public keys, it checks the folder as a tool built with them does:
/// twupdate.sig must verify with one of them and vouch for the SHA-256 and
/// size of the catalogue, the file list and every package. A file list
/// with SHA-256s (twupdate.files2) is held to the packages as the other
/// is, and each file to its SHA-256.
class FolderVerifier
{
public:
    /// publicKeys: base64 as Ed25519::publicKeyOf gives them; none for a
    /// folder checked as a tool without a key reads it.
    FolderVerifier(Report& report, ProgressBar& progress, std::vector<std::string> publicKeys = {});

    /// ExitCode::OK when the folder would repair a drive completely,
    /// ExitCode::PROBLEMS otherwise. Throws Poco::FileException when no
    /// scratch folder can be made.
    int verify(UpdateFolder& folder);

private:
    /// twupdate.sig as the folder served it, or why it could not be had.
    struct FetchedSignature
    {
        std::optional<std::string> text;
        std::string failure;
    };

    /// False when the tool refuses the entry, so its package is never used.
    bool checkFields(const CatalogueLine& line, const std::string& where);
    void checkInstalledFilesAgree(const Catalogue& catalogue);
    std::optional<std::string> readFileListWithSha256(UpdateFolder& folder);
    std::optional<tw::updater::FileList> checkFileList(const std::string& name, const std::string& text,
                                                       const std::string& catalogueText, const Catalogue& catalogue);
    std::optional<tw::updater::SignedRelease> checkSignature(const FetchedSignature& fetched,
                                                             const tw::updater::PublishedCatalogue& published,
                                                             const std::optional<std::string>& listWithSha256,
                                                             const Catalogue& catalogue);
    void checkSignedBytes(const std::string& name, const std::string& bytes, const tw::updater::SignedFile& vouched);
    void checkPackages(const std::vector<const CatalogueLine*>& usable, UpdateFolder& folder,
                       const tw::updater::FileList* fileList, const tw::updater::FileList* listWithSha256,
                       const tw::updater::SignedRelease* signedRelease);
    void checkSignedPackage(const tw::updater::SignedRelease& signedRelease, const std::string& name,
                            const std::string& path, const std::string& where);
    void checkListedFiles(const std::string& listName, const tw::updater::ListedFiles& listed,
                          const std::string& unpackDir, const std::string& where);
    void checkListedSha256s(const tw::updater::ListedFiles& listed, const std::string& unpackDir,
                            const std::string& where);
    void noteUnlistedFiles(const Catalogue& catalogue, const UpdateFolder& folder);
    int summarise(const UpdateFolder& folder, std::size_t entries);

    Report& report;
    ProgressBar& progress;
    std::vector<std::string> publicKeys;
};

/// "line 3 (Tidewell.zip)": where the problems of a catalogue line are told.
std::string lineLabel(const CatalogueLine& line);

} // namespace tw::publish
