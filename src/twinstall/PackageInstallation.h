#pragma once

#include "FileList.h"
#include "InstallationMarker.h"
#include "PackageUnpacker.h"
#include "UnpackedPackage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::util {
class DriveSync;
}

namespace tw::updater {

class Backup;

/// Where an installation works: the Tidewell directory, its work folder
/// ".tmp", and the running tool with the place of its previous copy.
struct InstallationPlaces
{
    std::string tidewellDir;
    std::string tmpDir;
    /// Absolute; "" when unknown (no file of a package is then held back).
    std::string runningTool;
    std::string toolAside;
};

/// The installation of one downloaded package into the folders that the
/// update info names for it, and the recovery of one that was cut off.
/// Every change reaches the device before the next step relies on it; a
/// cut (the stick pulled out, the power gone) at any step leaves a drive
/// that the next run finishes from the drive alone, before it reads
/// anything from the network:
///
/// For each folder of the package:
///  1. Unpack the package, or the excerpt of it that holds only the files
///     the drive lacks, into ".tmp/<md5>/unpack", each file checked against
///     its side entry and against the SHA-256 a list of the second format
///     gives (an excerpt's against the list's MD5 too), then synced. A cut:
///     nothing installed has changed; the next run unpacks again. A failure
///     leaves nothing in the unpack folder; one for want of room on the
///     drive takes the download away too. A package unpacked as it came
///     (StreamedUnpack, useUnpacked) is there already, checked and synced.
///  2. Hold back the running tool's new copy as ".tmp/<md5>/tool.new".
///  3. Write the mark ".tmp/<md5>.installing" (InstallationMarker): the
///     package, the folder, every file unpacked with its MD5; synced. From
///     here a cut is recovered: rolled forward when every file is whole in
///     the unpack folder or already in its place, else rolled back. Only a
///     file whole in the unpack folder (its MD5 the mark's) is moved: for
///     a package of several folders, the mark of the folder done before
///     stays while the next one unpacks, and a cut there leaves it part of
///     an unpacking.
///  4. Back up each installed file that will be replaced into the folder's
///     own ".tmp/<md5>/backup-<key>" (a second name where the file system
///     has them, a rename on FAT, where the file then leaves its place);
///     synced. A cut: recovery completes the backup and rolls forward.
///  5. Move each new file over its place, one rename each; synced. A cut:
///     recovery moves the rest.
///  6. Swap the running tool's new copy in; synced.
/// After the last folder:
///  7. Rewrite the mark to say the installation is done, and sync: one
///     rename of a file, after which no part of a backup is ever put back
///     (a folder is not renamed: fusefat loses a renamed folder's files,
///     and Windows refuses while a scanner holds one of them). A cut from
///     here: recovery only cleans up.
///  8. Remove the launcher files of a Mac bundle that the new one no longer
///     uses, and the work folder.
///  9. Remove the mark, last.
/// A failed step rolls the folder back from its backup, synced before the
/// failure is reported (a redo whose unpacking fails too); the package
/// stays for the next run, and of one unpacked as it came, the new files
/// go back into the unpack folder before the old ones return. Recovery that rolls back marks the mark
/// "undone" the same way before it removes the rest of the work folder.
/// The mark is read from the drive: one not named "<md5>.installing", or
/// whose names a package entry could not hold, is left where it is and
/// logged, and nothing it names is touched; no clean-up removes anything
/// outside ".tmp/<md5>/".
class PackageInstallation
{
public:
    enum class Outcome
    {
        Done,
        /// The drive is as it was before: nothing changed, or the backup
        /// went back.
        RolledBack,
        /// The drive may hold a mix of old and new files; the mark stays
        /// for the next run.
        Unsettled,
    };

    /// Receives an UpdateError code for each failure.
    using ErrorReport = std::function<void(int)>;

    /// listedFiles: what the file list says of the package's files, which
    /// an excerpt's files must match; may be null where there is none.
    PackageInstallation(InstallationPlaces places, std::string packageMd5, std::string packageName,
                        ErrorReport report = nullptr, std::shared_ptr<const ListedFiles> listedFiles = nullptr);

    /// The package was unpacked as it came, and verified (StreamedUnpack):
    /// its files wait in the unpack folder, and step 1 is done.
    void useUnpacked(UnpackedPackage unpacked) { streamed = std::move(unpacked); }

    /// ".tmp/<md5>": the package, what it unpacks and the backups.
    std::string workFolder() const;
    /// ".tmp/<md5>/<package name>": where the package is downloaded.
    std::string packagePath() const;
    /// ".tmp/<md5>/<package name>.excerpt": a zip of some of the package's
    /// files, fetched apart; installed only when the package is not there.
    std::string excerptPath() const;

    /// Whether the excerpt at excerptPath yields every file it was fetched
    /// for, as the file list gives it, read as unpacking would read it and
    /// with nothing written: a host's excerpt that fails is fetched whole.
    /// False after a Warning.
    bool excerptYieldsItsFiles() const;
    /// ".tmp/<md5>.installing".
    std::string markerPath() const;
    /// Whether a mark shows an installation under way.
    bool isPending() const;

    /// Steps 1 to 6 for the folder (below the Tidewell directory).
    /// completingBackup: an earlier installation was cut off and its backup
    /// holds the files as they were before it. Throws Poco::Exception after
    /// a failure that leaves the drive unsettled.
    Outcome install(const std::string& folder, bool completingBackup);

    /// Steps 7 to 9, once every folder is Done. Throws Poco::Exception.
    void finish();

    /// After folders were rolled back: the mark goes, and the downloaded
    /// package stays for the next run.
    void settle();

    /// Finishes or undoes, from the drive alone, every installation whose
    /// mark is in the work folder, and removes what a finished one left.
    /// Never throws: an installation that cannot be settled is logged and
    /// keeps its mark.
    static void recoverAll(const InstallationPlaces& places);

    /// Finishes or undoes the installation that the mark shows; Unsettled,
    /// logged, for a mark whose names or digests no package could hold,
    /// which is left as it is. Throws Poco::Exception.
    Outcome recover();

private:
    std::optional<UnpackedPackage> unpack(const std::string& unpackDir, const tw::util::DriveSync& drive) const;
    bool matchesList(const UnpackedPackage& unpacked, const std::string& unpackDir,
                     const std::vector<std::string>& fetchedFor) const;
    bool hasListedSha256s(const UnpackedPackage& unpacked) const;
    bool readExcerptDirectory(PackageUnpacker::EntrySizes& sizes, std::vector<std::string>& fetchedFor) const;
    void limitToList(PackageUnpacker::EntrySizes& sizes) const;
    bool listsSha256s() const;
    void giveUpDownload() const;
    void takeBackStreamed() const;
    std::string backupFolder(const std::string& folder) const;
    std::string targetFolder(const std::string& folder) const;
    Outcome rollBack(Backup& backup, const tw::util::DriveSync& drive, int error);
    Outcome rollForward(const InstallationMarker& marker, const UnpackedPackage& remaining);
    Outcome rollBackFrom(const std::vector<std::string>& backupFolders);
    std::optional<UnpackedPackage> remainingMoves(const InstallationMarker& marker) const;
    std::vector<std::string> backupsOnTheDrive() const;
    void discard();
    void markSettled(InstallationMarker::State state, const tw::util::DriveSync& drive) const;
    void removeWorkBut(const std::string& kept) const;
    void cleanUp(const InstallationMarker& marker);
    void cleanMacBundle() const;
    void checkWorkFolder() const;
    void reportError(int code) const;

    InstallationPlaces places;
    std::string packageMd5;
    std::string packageName;
    ErrorReport report;
    std::shared_ptr<const ListedFiles> listedFiles;
    std::optional<UnpackedPackage> streamed;
    /// The folder that install() works on.
    std::string currentFolder;
};

} // namespace tw::updater
