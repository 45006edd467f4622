#pragma once

#include "DownloaderCallback.h"
#include "DriveSync.h"
#include "InstalledFilesCheck.h"
#include "PackageInstallation.h"
#include "PackageSpace.h"
#include "StreamedUnpack.h"
#include "UpdateInfo.h"
#include "UpdaterListener.h"

#include <Poco/Runnable.h>
#include <Poco/Types.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

    /// The worker body: settles any installation cut off earlier, reads the
    /// update info afresh, selects, downloads,
    /// installs, reports to the listener, and always ends by hiding the
    /// tool's folders and the linux start scripts. Raises nothing.
    void run() override;

    /// Not owned; every report of the run goes to it. Set before run().
    virtual void setListener(UpdaterListener* listener);

    /// Name of the update info file in the update folder.
    virtual void setUpdateInfoFile(const std::string& fileName);

    /// 0 when no entry needs updating, 1 when some do or one is refused
    /// (the run then reports it), 2 when a needed one is flagged. Starts by
    /// settling, from the drive alone, any installation that an earlier run
    /// left cut off. An entry needs updating when its installed file, or any
    /// file the file list names for its package, is missing or differs in
    /// size or MD5. The files are hashed on several threads. Throws the
    /// transport's Poco::Exception when the update info cannot be fetched
    /// whole, and Poco::DataFormatException when it lists no package.
    /// After cancel() it returns or throws within one read block; its
    /// result then means nothing. Not to be called while run() works.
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
    /// through onBytesDownloaded; packageSize is the catalogue's, more than
    /// which never reaches the drive. Returns the MD5 of the bytes that
    /// reached the file, computed on their way there; "" when none could be
    /// written whole. A failure shows as a missing file or a digest that
    /// differs.
    virtual std::string downloadPackage(const std::string& packageName, Poco::UInt64 packageSize,
                                        const std::string& destinationPath) = 0;

    /// Writes to excerptPath a zip of only these files of the entry's
    /// package, each with its side entry, as the package holds them, when
    /// the update folder serves them apart for at most half of the
    /// package's bytes; reports the bytes as downloadPackage does. False,
    /// with nothing left at excerptPath, when it cannot or it does not pay:
    /// the package is then fetched whole. False by default.
    virtual bool downloadExcerpt(const UpdateEntry& entry, const ListedFiles& files, const std::string& excerptPath);

    /// How a package streamed into its unpacking went.
    enum class StreamResult
    {
        Verified,
        /// Not the package, or cut off: what came whole may be kept.
        Failed,
        /// The package as the catalogue gives it, refused by a check of its entries.
        Refused,
        /// The drive had no room for the package's files; nothing is kept.
        DriveFull,
        /// A package that this transport cannot unpack as it comes: it is
        /// downloaded whole, then unpacked.
        DownloadWhole,
    };

    /// Fetches the entry's package into unpack (StreamedUnpack), reporting
    /// the bytes as downloadPackage does, taking up what an earlier try
    /// kept. DownloadWhole by default.
    virtual StreamResult streamPackage(const UpdateEntry& entry, StreamedUnpack& unpack);

    /// Fetches an excerpt of only these files of the entry's package into
    /// unpack as it comes (StreamedUnpack::startExcerpt), as
    /// downloadExcerpt does into a zip; true when its files are the listed
    /// ones. Nothing when this transport fetches excerpts as zips only,
    /// which it does by default.
    virtual std::optional<bool> streamExcerpt(const UpdateEntry& entry, const ListedFiles& files,
                                              StreamedUnpack& unpack);

    /// Whether the last downloadPackage continued bytes kept from an earlier
    /// try: a package that then has another MD5 is fetched once more,
    /// whole, for the kept bytes may have been spoilt. False by default.
    virtual bool continuedKeptBytes() const;

    /// Whether a package found in its work folder with the catalogue's MD5
    /// may be used; a transport that knows more of the package than its
    /// MD5 says so here. True by default.
    virtual bool isVouchedFor(const std::string& packageName, const std::string& path);

    /// The SHA-256 that the transport knows the package by: "" when it
    /// knows no more than its MD5, nothing when the package may not be
    /// used at all. "" by default.
    virtual std::optional<std::string> signedSha256(const std::string& packageName) const;

    /// The bytes the drive of the work folder can still take; nothing when
    /// the system cannot tell, or the drive takes no writes at all.
    virtual std::optional<Poco::UInt64> freeBytes() const;

    /// Appends the entries that need updating to selected and sums their
    /// sizes, a package listed for several folders once. Each refused entry
    /// is reported as UpdateError::ENTRY_REFUSED.
    virtual void selectUpdates(const EntryList& entries, EntryList& selected);

    /// Downloads the selected packages, appending each verified one to
    /// downloaded; an entry that fails is logged and skipped. A package
    /// listed for several folders is fetched for the first of them. A
    /// package is started only when the drive has room for it and for the
    /// unpacking of those downloaded before it; one that has not is
    /// reported to the listener's onDriveFull.
    virtual void downloadUpdates(const EntryList& selected, EntryList& downloaded);

    /// Installs the downloaded entries in order; each failure is reported
    /// to the listener and the next entry goes on. A package listed for
    /// several folders is installed into each, and its work folder and mark
    /// go after the last. Ends once everything installed is on the device.
    virtual void applyUpdates(const EntryList& downloaded);

    // ---- Check and download ---------------------------------------------------

    /// Whether an installed file of the entry is missing or differs, or an
    /// earlier installation of it was cut off. An entry whose paths could
    /// leave their folders is refused: false, with a Warning.
    bool needsUpdate(const UpdateEntry& entry);

    /// The update info's entries; throws when it cannot be fetched or lists
    /// no package.
    EntryList fetchEntries();

    /// The check's findings for the entries in order, hashed on several
    /// threads; with stopAtFlagged they end at the first flagged entry
    /// needed. They end early once cancelled.
    std::vector<EntryFindings> checkEntries(const EntryList& entries, bool stopAtFlagged,
                                            InstalledFilesCheck::Depth depth = InstalledFilesCheck::Depth::UNTIL_NEEDED);

    /// What the entry's package must be when it is unpacked as it comes,
    /// from its catalogue line and file list; the bench streams a package
    /// with it as a run does.
    StreamedUnpack::Package streamedFacts(const UpdateEntry& entry) const;

    /// ".tmp/<packageMd5>/<packageName>": where the package is downloaded.
    std::string packagePath(const UpdateEntry& entry) const;

    /// Whether the package is already in its work folder with the right MD5;
    /// a wrong one is deleted.
    bool isAlreadyDownloaded(const UpdateEntry& entry);

    /// Fetches one package unless it is already there: only the files that
    /// the drive lacks when excerptFiles names them and they can be had
    /// apart, else whole. True when the file at packagePath has the package
    /// MD5, or an excerpt of it was written. False, with nothing started,
    /// when the drive has no room for it (PackageSpace). After a failure a
    /// part of the package is kept only while the drive has room for its
    /// rest.
    bool downloadUpdate(const UpdateEntry& entry, const ListedFiles& excerptFiles = {}, bool oneFolder = false);

    // ---- Installation -----------------------------------------------------------

    /// Finishes or undoes, from the drive alone, every installation that an
    /// earlier run left cut off; the check and the run both start with it,
    /// so the drive holds whole releases before the network is asked.
    void recoverInstallations();

    /// Marks the installation of the entry's package as under way until it
    /// has finished or been rolled back, so that a run cut off in between is
    /// settled by the next.
    std::string installationMarkerPath(const UpdateEntry& entry) const;

    bool isCancelled() const { return cancelled.load(); }
    const std::string& getTidewellDir() const { return tidewellDir; }

    /// Tells the listener that the transport tries again after seconds.
    void reportConnectionRetry(int seconds) const;

private:
    bool readEntries(EntryList& entries);
    void rememberCheck(const EntryList& entries, const std::vector<EntryFindings>& findings);
    std::vector<EntryFindings> findingsOf(const EntryList& entries);
    bool selectEntries(const EntryList& entries, EntryList& selected);
    void reportFailedDownloads(const EntryList& selected, const EntryList& downloaded);
    ListedFiles filesLacking(const UpdateEntry& entry, const EntryList& selected);
    bool fetchExcerpt(const UpdateEntry& entry, const ListedFiles& files);
    bool fetchStreamedExcerpt(const UpdateEntry& entry, const ListedFiles& files);
    bool fetchWhole(const UpdateEntry& entry);
    std::optional<bool> fetchStreamed(const UpdateEntry& entry);
    bool streams(const UpdateEntry& entry, const EntryList& selected) const;
    void keepUnpackingOnlyWithRoom(const UpdateEntry& entry);
    bool hasRoomFor(const UpdateEntry& entry, const PackageSpace& space, Poco::UInt64 keptBytes);
    void keepPartOnlyWithRoom(const UpdateEntry& entry);
    void reportDriveFull(Poco::UInt64 bytesLacking) const;
    void reportUnpackLacking(Poco::UInt64 unpackedBytes) const;
    PackageInstallation::Outcome tryInstall(PackageInstallation& installation, const UpdateEntry& entry,
                                            bool cutOffBefore);
    PackageInstallation installationOf(const UpdateEntry& entry) const;
    InstallationPlaces installationPlaces() const;
    std::string runningToolPath() const;
    void hideWorkingFiles();
    void reportError(int code) const;
    void reportProgress(int percent);

    std::string targetFolder(const UpdateEntry& entry) const;
    std::string installedFile(const UpdateEntry& entry) const;
    bool isInstallationPending(const UpdateEntry& entry) const;

    std::string tidewellDir;
    std::string updateInfoFile;
    std::atomic<bool> cancelled{false};
    Poco::Int64 totalBytes = 0;
    Poco::Int64 downloadedBytes = 0;
    UpdaterListener* listener = nullptr;
    /// What the last whole check found, for the selection to reuse; the
    /// check and run() never work at the same time.
    EntryList checkedEntries;
    std::vector<EntryFindings> checkedFindings;
    /// What the selection found of each entry it selected, for the download
    /// to fetch only what is lacking; the worker's alone.
    std::map<const UpdateEntry*, EntryFindings> selectedFindings;
    /// What the packages downloaded so far in the run will unpack: the
    /// drive must keep room for it until they are installed. The worker's.
    Poco::UInt64 reservedBytes = 0;
    /// The packages unpacked as they came, this run or verified from an
    /// earlier one's, by package MD5: their installation moves these files.
    /// The worker's.
    std::map<std::string, UnpackedPackage> streamedPackages;
    /// The packages whose unpacking failed as they came, by package MD5,
    /// with the error reported for them instead of a failed download.
    std::map<std::string, int> unpackErrors;
};

} // namespace tw::updater
