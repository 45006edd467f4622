#pragma once

#include "DownloaderCallback.h"
#include "UpdateInfo.h"
#include "UpdaterListener.h"

#include <Poco/Runnable.h>
#include <Poco/Types.h>

#include <atomic>
#include <memory>
#include <string>

namespace tw::updater {

/// The engine of a repair: compares the drive with the update info, and on
/// its worker thread downloads, verifies and installs every package whose
/// installed file differs, with a backup that is put back when the move
/// fails. The transport (reading the update info, downloading a package) is
/// left to a subclass.
class SoftwareUpdater : public Poco::Runnable, public tw::util::DownloaderCallback
{
public:
    /// All installed paths are relative to tidewellDir.
    explicit SoftwareUpdater(const std::string& tidewellDir);
    ~SoftwareUpdater() override;

    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    /// The worker body: reads the update info afresh, selects, downloads,
    /// installs, reports to the listener, and always ends by hiding the
    /// tool's folders and the linux start scripts. Raises nothing.
    void run() override;

    /// Not owned; every report of the run goes to it. Set before run().
    virtual void setListener(UpdaterListener* listener);

    /// Name of the update info file in the update folder.
    virtual void setUpdateInfoFile(const std::string& fileName);

    /// 0 when no entry needs updating, 1 when some do, 2 when one of them is
    /// flagged. Throws the transport's Poco::Exception when the update info
    /// cannot be fetched, and errors of hashing the installed files.
    virtual int checkForUpdates();

    /// Asks a running update to stop at its next check; safe from any thread.
    virtual void cancel();

    /// Progress of the download phase; called by the downloader per chunk.
    void onBytesDownloaded(int bytes) override;

protected:
    /// A new update info read from the update folder, never null. Throws a
    /// Poco::Exception when it cannot be fetched.
    virtual std::unique_ptr<UpdateInfo> readUpdateInfo(const std::string& fileName) = 0;

    /// Writes the package's bytes to destinationPath, reporting each chunk
    /// through onBytesDownloaded; a failure shows only as a missing or wrong
    /// file.
    virtual void downloadPackage(const std::string& packageName, const std::string& destinationPath) = 0;

    /// Appends the entries that need updating to selected and sums their
    /// sizes.
    virtual void selectUpdates(const EntryList& entries, EntryList& selected);

    /// Downloads the selected packages, appending each verified one to
    /// downloaded; an entry that fails is logged and skipped.
    virtual void downloadUpdates(const EntryList& selected, EntryList& downloaded);

    /// Installs the downloaded entries in order; each failure is reported
    /// to the listener and the next entry goes on.
    virtual void applyUpdates(const EntryList& downloaded);

    // ---- Check and download ---------------------------------------------------

    /// Whether the installed file differs from the entry's file MD5, or an
    /// earlier installation of it was cut off. An entry whose paths could
    /// leave their folders is refused: false, with a Warning.
    bool needsUpdate(const UpdateEntry& entry);

    /// ".tmp/<packageMd5>/<packageName>": where the package is downloaded.
    std::string packagePath(const UpdateEntry& entry) const;

    /// Whether the package is already in its work folder with the right MD5;
    /// a wrong one is deleted.
    bool isAlreadyDownloaded(const UpdateEntry& entry);

    /// Fetches one package unless it is already there; true when the file
    /// at packagePath has the package MD5.
    bool downloadUpdate(const UpdateEntry& entry);

    // ---- Installation -----------------------------------------------------------

    /// Unpacks, checks, backs up and moves one downloaded entry into place,
    /// restoring the backup when the move fails. Stage failures go to the
    /// listener; other errors are thrown.
    void applyUpdate(const UpdateEntry& entry);

    /// Extracts the package into unpackDir and checks every file against its
    /// side entry. False after a Warning when that fails or an entry name
    /// would leave the folder.
    bool unpackUpdate(const std::string& packagePath, const std::string& unpackDir);

    /// Copies every installed file that the package will replace into
    /// backupDir, keeping its place below the Tidewell directory. Always
    /// true; errors are thrown.
    bool createBackup(const std::string& packagePath, const std::string& directory, const std::string& backupDir);

    /// Moves the backup back into the Tidewell directory; false when that fails.
    bool restoreBackup(const std::string& backupDir);

    /// Deletes the four launcher files of "<name>.app" in the Tidewell
    /// directory that the new bundle no longer uses; failures are ignored.
    void cleanMacBundle(const std::string& applicationName);

    /// Marks the entry's installation as under way until it has finished
    /// or been rolled back, so that a run cut off in between is redone.
    std::string installationMarkerPath(const UpdateEntry& entry) const;

    bool isCancelled() const { return cancelled.load(); }
    const std::string& getTidewellDir() const { return tidewellDir; }

private:
    bool readEntries(EntryList& entries);
    bool selectEntries(const EntryList& entries, EntryList& selected);
    void reportFailedDownloads(const EntryList& selected, const EntryList& downloaded);
    bool moveIntoPlace(const std::string& unpackDir, const std::string& targetDir);
    void finishInstallation(const UpdateEntry& entry);
    void completeBackup(const std::string& packagePath, const std::string& directory, const std::string& backupDir);
    void saveReplacedFiles(const std::string& packagePath, const std::string& directory, const std::string& backupDir);
    std::string runningToolPath() const;
    std::string holdBackNewTool(const UpdateEntry& entry, const std::string& unpackDir, const std::string& backupDir);
    void swapInNewTool(const std::string& newCopy);
    void hideWorkingFiles();
    void reportError(int code);
    void reportProgress(int percent);

    std::string workFolder(const UpdateEntry& entry) const;
    std::string targetFolder(const UpdateEntry& entry) const;
    std::string installedFile(const UpdateEntry& entry) const;
    bool isInstallationPending(const UpdateEntry& entry) const;

    std::string tidewellDir;
    std::string updateInfoFile;
    std::atomic<bool> cancelled{false};
    Poco::Int64 totalBytes = 0;
    Poco::Int64 downloadedBytes = 0;
    UpdaterListener* listener = nullptr;
};

} // namespace tw::updater
