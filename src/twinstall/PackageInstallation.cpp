#include "PackageInstallation.h"

#include "Backup.h"
#include "CentralDirectory.h"
#include "DriveSpace.h"
#include "DriveSync.h"
#include "DurableFiles.h"
#include "FileDigests.h"
#include "FileUtils.h"
#include "Logging.h"
#include "Md5.h"
#include "MoveIntoPlace.h"
#include "PackageUnpacker.h"
#include "RunningToolSwap.h"
#include "SafePaths.h"
#include "SideEntries.h"
#include "UpdaterListener.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

namespace tw::updater {

using tw::zip::CentralDirectory;

namespace FileDigests = tw::util::FileDigests;
namespace FileUtils = tw::util::FileUtils;
namespace DurableFiles = tw::util::DurableFiles;

namespace {

const char* const MARKER_SUFFIX = ".installing";
const char* const BACKUP_PREFIX = "backup";

const char* const MAC_BUNDLE_LEFTOVERS[] = {
    ".app/Contents/Resources/Java/twbootstrap.jar",
    ".app/Contents/Resources/Java/bootstrap.jar",
    ".app/Contents/MacOS/JavaAppLauncher",
    ".app/Contents/MacOS/JavaApplicationStub",
};

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isFileWithMd5(const std::string& path, const std::string& md5)
{
    Poco::File file(path);
    return file.exists() && file.isFile() && FileDigests::calculateMD5(path) == md5;
}

/// The package MD5s of the installations that a mark, or a rename of one
/// that a cut stopped, shows under way. Another name that ends like a mark
/// is left where it is and never read: its work folder would be no
/// package's (".tmp/" itself for ".installing", the drive for
/// "...installing"). It is no name this tool writes, so leaving it keeps
/// every later run as sane as this one, and removing it would delete a
/// file that this tool never made.
std::vector<std::string> markedPackages(const std::string& tmpDir)
{
    std::vector<std::string> packages;
    if (!Poco::File(tmpDir).exists())
        return packages;
    for (Poco::DirectoryIterator it(tmpDir), end; it != end; ++it) {
        std::string name = it.name();
        if (endsWith(name, ".new"))
            name.resize(name.size() - 4);
        if (!endsWith(name, MARKER_SUFFIX))
            continue;
        const std::string md5 = name.substr(0, name.size() - std::string(MARKER_SUFFIX).size());
        if (InstallationMarker::isMd5(md5))
            packages.push_back(md5);
        else
            TW_LOG(Poco::Message::PRIO_WARNING, "Leaving %s aside: it names no package's work folder",
                   it.path().toString());
    }
    std::sort(packages.begin(), packages.end());
    packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
    return packages;
}

/// size bytes of the file from offset on. Throws Poco::ReadFileException.
std::string readPart(const std::string& path, Poco::UInt64 offset, Poco::UInt64 size)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw Poco::ReadFileException(path);
    return bytes;
}

/// The directory of a zip on the drive, read from its end as a host's is.
/// Throws Poco::DataFormatException, Poco::FileException.
CentralDirectory directoryOf(const std::string& path)
{
    const Poco::UInt64 size = Poco::File(path).getSize();
    const Poco::UInt64 tail = std::min(size, CentralDirectory::TAIL_BYTES);
    const CentralDirectory::Location where = CentralDirectory::locate(readPart(path, size - tail, tail), size);
    return CentralDirectory::read(readPart(path, where.offset, where.size), where);
}

bool isPlainFile(const std::string& name)
{
    return !name.empty() && name.back() != '/' && !tw::util::SideEntries::isSideEntry(name);
}

} // namespace

PackageInstallation::PackageInstallation(InstallationPlaces places, std::string packageMd5, std::string packageName,
                                         ErrorReport report, std::shared_ptr<const ListedFiles> listedFiles)
    : places(std::move(places)), packageMd5(std::move(packageMd5)), packageName(std::move(packageName)),
      report(std::move(report)), listedFiles(std::move(listedFiles))
{
}

std::string PackageInstallation::workFolder() const
{
    return SafePaths::join(places.tmpDir, packageMd5);
}

std::string PackageInstallation::packagePath() const
{
    return SafePaths::join(workFolder(), packageName);
}

std::string PackageInstallation::excerptPath() const
{
    return packagePath() + ".excerpt";
}

std::string PackageInstallation::markerPath() const
{
    return workFolder() + MARKER_SUFFIX;
}

bool PackageInstallation::isPending() const
{
    return Poco::File(markerPath()).exists() || Poco::File(markerPath() + ".new").exists();
}

std::string PackageInstallation::targetFolder(const std::string& folder) const
{
    return SafePaths::join(places.tidewellDir, folder);
}

/// Each folder keeps its own backup: a package installed into two folders
/// must never put one folder's saved files over the other's.
std::string PackageInstallation::backupFolder(const std::string& folder) const
{
    tw::util::Md5 digest;
    digest.update(folder.data(), folder.size());
    return SafePaths::join(workFolder(), std::string(BACKUP_PREFIX) + "-" + digest.hex().substr(0, 12));
}

// ---- Installing ---------------------------------------------------------------------------

PackageInstallation::Outcome PackageInstallation::install(const std::string& folder, bool completingBackup)
{
    currentFolder = folder;
    const std::string unpackDir = SafePaths::join(workFolder(), "unpack");
    const tw::util::DriveSync drive(workFolder());

    std::optional<UnpackedPackage> unpacked;
    int unpackError = UpdateError::UNPACK_FAILED;
    try {
        unpacked = unpack(unpackDir, drive);
    } catch (const tw::util::DriveFullException&) {
        unpackError = UpdateError::DRIVE_FULL;
        giveUpDownload();
    }
    if (!unpacked) {
        if (!completingBackup) {
            reportError(unpackError);
            return Outcome::RolledBack;
        }
        // A cut-off installation that cannot be redone must not leave the
        // files it took away in its backup.
        Backup backup(backupFolder(folder), places.tidewellDir);
        return rollBack(backup, drive, unpackError);
    }
    RunningToolSwap tool(places.runningTool, places.toolAside);
    const bool toolHeld =
        tool.holdBack(*unpacked, unpackDir, targetFolder(folder), SafePaths::join(workFolder(), "tool.new"));

    InstallationMarker marker;
    marker.package = packageName;
    marker.folder = folder;
    if (toolHeld) {
        marker.toolName = tool.heldName();
        marker.toolMd5 = tool.heldMd5();
    }
    marker.directories = unpacked->directories();
    for (const std::string& name : unpacked->files())
        marker.files[name] = unpacked->md5Of(name);
    // From here the drive may hold a mix of old and new files until the
    // moves or the restore are through; the mark lets the next run settle it.
    marker.write(markerPath(), drive);

    Backup backup(backupFolder(folder), places.tidewellDir);
    try {
        backup.save(packagePath(), folder, unpacked->files(), completingBackup);
        drive.sync();
    } catch (const Poco::Exception& e) {
        // Where files are renamed into the backup, a backup that stops
        // half-way has taken some of them from their places.
        TW_LOG(Poco::Message::PRIO_WARNING, "Error applying update %s: %s", packageName, e.displayText());
        return rollBack(backup, drive, UpdateError::INSTALLATION_FAILED);
    }
    if (!MoveIntoPlace::moveFiles(*unpacked, unpackDir, targetFolder(folder)))
        return rollBack(backup, drive, UpdateError::MOVE_FAILED);
    drive.sync();
    if (toolHeld) {
        tool.swapIn();
        drive.sync();
    }
    return Outcome::Done;
}

/// The whole package when it is there, else the excerpt fetched in its
/// place. Each entry stops inflating at the size the file list gives it,
/// and an excerpt's at the size its own directory gives. An excerpt has no
/// MD5 of its own to check: each of its files must be one the file list
/// names, with the MD5 and size it gives, and every file its directory
/// names must have come out of it. What fails leaves no unpack folder.
std::optional<UnpackedPackage> PackageInstallation::unpack(const std::string& unpackDir,
                                                           const tw::util::DriveSync& drive) const
{
    if (streamed)
        return streamed;
    const bool whole = Poco::File(packagePath()).exists();
    PackageUnpacker::EntrySizes sizes;
    std::vector<std::string> fetchedFor;
    if (!whole && !readExcerptDirectory(sizes, fetchedFor))
        return std::nullopt;
    limitToList(sizes);
    std::optional<UnpackedPackage> unpacked = PackageUnpacker::unpackChecked(
        whole ? packagePath() : excerptPath(), unpackDir, &drive, sizes, listsSha256s());
    if (unpacked && ((!whole && !matchesList(*unpacked, unpackDir, fetchedFor)) || !hasListedSha256s(*unpacked))) {
        // No byte of what the refused unpacking wrote stays on the drive.
        FileUtils::removeLeftover(unpackDir);
        return std::nullopt;
    }
    return unpacked;
}

/// A download that this drive has no room to unpack would only hold the
/// room that other packages need; a run on a drive with more room fetches
/// it again. Nothing of an earlier installation's backup goes with it.
void PackageInstallation::giveUpDownload() const
{
    TW_LOG(Poco::Message::PRIO_WARNING, "The drive has no room to unpack %s: removing its download", packageName);
    try {
        for (const std::string& path : {packagePath(), excerptPath()})
            FileUtils::removeIfExists(path);
        std::vector<std::string> left;
        Poco::File(workFolder()).list(left);
        if (left.empty())
            Poco::File(workFolder()).remove();
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Cannot remove the download of %s: %s", packageName,
               tw::util::errorText(e));
    }
}

bool PackageInstallation::excerptYieldsItsFiles() const
{
    PackageUnpacker::EntrySizes sizes;
    std::vector<std::string> fetchedFor;
    if (!readExcerptDirectory(sizes, fetchedFor))
        return false;
    limitToList(sizes);
    try {
        const UnpackedPackage read = PackageUnpacker::digestsOf(excerptPath(), sizes, listsSha256s());
        return matchesList(read, "", fetchedFor) && hasListedSha256s(read);
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error when reading the excerpt: %s", tw::util::errorText(e));
        return false;
    }
}

/// The sizes the excerpt's own directory gives, and the files it was
/// fetched for; false after a Warning when it cannot be read.
bool PackageInstallation::readExcerptDirectory(PackageUnpacker::EntrySizes& sizes,
                                               std::vector<std::string>& fetchedFor) const
{
    try {
        const CentralDirectory excerpt = directoryOf(excerptPath());
        for (const CentralDirectory::Entry& entry : excerpt.entries()) {
            sizes[entry.name] = entry.uncompressedSize;
            if (isPlainFile(entry.name))
                fetchedFor.push_back(entry.name);
        }
        return true;
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error when unpacking the update: %s", e.displayText());
        return false;
    }
}

/// No entry inflates past the size the file list gives it.
void PackageInstallation::limitToList(PackageUnpacker::EntrySizes& sizes) const
{
    if (!listedFiles)
        return;
    for (const ListedFile& file : *listedFiles) {
        const auto given = sizes.find(file.path);
        sizes[file.path] = given == sizes.end() ? file.size : std::min(given->second, file.size);
    }
}

bool PackageInstallation::listsSha256s() const
{
    return listedFiles && std::any_of(listedFiles->begin(), listedFiles->end(),
                                      [](const ListedFile& file) { return !file.sha256.empty(); });
}

/// A signed folder's list binds each file by its SHA-256 too: an excerpt
/// has no signed digest of its own, and an MD5 alone can have a twin. A
/// whole package is signed as a whole, and is held to it as well since its
/// files' digests cost nothing more.
bool PackageInstallation::hasListedSha256s(const UnpackedPackage& unpacked) const
{
    if (!listedFiles)
        return true;
    for (const ListedFile& file : *listedFiles) {
        if (file.sha256.empty() || !unpacked.hasFile(file.path) || unpacked.sha256Of(file.path) == file.sha256)
            continue;
        TW_LOG(Poco::Message::PRIO_WARNING,
               "Error when unpacking the update: %s has another SHA-256 than the file list says", file.path);
        return false;
    }
    return true;
}

/// Every file unpacked, and every one the excerpt was fetched for, as the
/// file list gives it; the sizes on the drive too, below unpackDir when
/// the files were written there.
bool PackageInstallation::matchesList(const UnpackedPackage& unpacked, const std::string& unpackDir,
                                      const std::vector<std::string>& fetchedFor) const
{
    const std::vector<std::string> files = unpacked.files();
    const auto asListed = [&](const std::string& name) {
        if (std::find(files.begin(), files.end(), name) == files.end() || !listedFiles)
            return false;
        return std::any_of(listedFiles->begin(), listedFiles->end(), [&](const ListedFile& file) {
            return file.path == name && file.md5 == unpacked.md5Of(name) &&
                   (unpackDir.empty() || Poco::File(SafePaths::join(unpackDir, name)).getSize() == file.size);
        });
    };
    std::vector<std::string> names = files;
    names.insert(names.end(), fetchedFor.begin(), fetchedFor.end());
    for (const std::string& name : names) {
        if (!asListed(name)) {
            TW_LOG(Poco::Message::PRIO_WARNING, "Error when unpacking the update: %s is not as the file list says",
                   name);
            return false;
        }
    }
    return !files.empty();
}

/// The backup goes back, and reaches the device, before the failure is
/// reported.
PackageInstallation::Outcome PackageInstallation::rollBack(Backup& backup, const tw::util::DriveSync& drive, int error)
{
    takeBackStreamed();
    const bool restored = backup.restore();
    drive.sync();
    reportError(error);
    return restored ? Outcome::RolledBack : Outcome::Unsettled;
}

/// A package unpacked as it came has no download to unpack again: the
/// new files that reached their places go back into the unpack folder
/// before the old ones return, so that the next run installs them without
/// fetching them again. Only a file with its new MD5 goes back; one that
/// cannot stays where it is and is put back as it was by the restore.
void PackageInstallation::takeBackStreamed() const
{
    if (!streamed)
        return;
    const std::string unpackDir = SafePaths::join(workFolder(), "unpack");
    for (const std::string& name : streamed->files()) {
        const std::string waiting = SafePaths::join(unpackDir, name);
        const std::string placed = SafePaths::join(targetFolder(currentFolder), name);
        try {
            if (!Poco::File(waiting).exists() && isFileWithMd5(placed, streamed->md5Of(name)))
                MoveIntoPlace::replaceFile(placed, waiting);
        } catch (const Poco::Exception& e) {
            TW_LOG(Poco::Message::PRIO_WARNING, "Cannot keep %s for the next run: %s", placed, e.displayText());
        }
    }
}

void PackageInstallation::finish()
{
    checkWorkFolder();
    const tw::util::DriveSync drive(places.tmpDir);
    markSettled(InstallationMarker::State::Done, drive);
    cleanMacBundle();
    FileUtils::removeIfExists(workFolder());
    // Last: a run cut off before this point finds the mark and finishes
    // the clean-up, the Mac bundle's included.
    InstallationMarker::remove(markerPath());
}

void PackageInstallation::settle()
{
    InstallationMarker::remove(markerPath());
}

/// One rename of the mark, on the device before anything is deleted: a cut
/// while the work folder goes must not leave part of a backup where a
/// later run would put it back.
void PackageInstallation::markSettled(InstallationMarker::State state, const tw::util::DriveSync& drive) const
{
    InstallationMarker settled;
    settled.package = packageName;
    settled.state = state;
    settled.write(markerPath(), drive);
}

void PackageInstallation::cleanMacBundle() const
{
    std::string application;
    if (packageName == "Tidewell.app.zip")
        application = "Tidewell";
    else if (packageName == "Glimmerloft.app.zip")
        application = "Glimmerloft";
    else
        return;
    // Resolved against the Tidewell directory: relative to the working
    // directory these would be files outside the drive whenever the tool
    // was not started from it.
    for (const char* leftover : MAC_BUNDLE_LEFTOVERS) {
        try {
            Poco::File file(SafePaths::join(places.tidewellDir, application + leftover));
            if (file.exists())
                file.remove();
        } catch (const Poco::Exception&) {
        }
    }
}

/// Every clean-up removes below ".tmp/<md5>/" only: a name that is no
/// package MD5 ("", "..") would make it ".tmp" or the drive itself.
void PackageInstallation::checkWorkFolder() const
{
    if (!InstallationMarker::isMd5(packageMd5))
        throw Poco::DataFormatException("No package's work folder", workFolder());
}

void PackageInstallation::reportError(int code) const
{
    if (report)
        report(code);
}

// ---- Recovering ---------------------------------------------------------------------------

void PackageInstallation::recoverAll(const InstallationPlaces& places)
{
    try {
        for (const std::string& md5 : markedPackages(places.tmpDir)) {
            PackageInstallation installation(places, md5, "");
            try {
                installation.recover();
            } catch (const std::exception& e) {
                TW_LOG(Poco::Message::PRIO_WARNING, "Error settling the installation cut off in %s: %s",
                       installation.workFolder(), tw::util::errorText(e));
            }
        }
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error looking for installations cut off in %s: %s", places.tmpDir,
               tw::util::errorText(e));
    }
}

PackageInstallation::Outcome PackageInstallation::recover()
{
    checkWorkFolder();
    std::optional<InstallationMarker> marker;
    try {
        marker = InstallationMarker::read(markerPath());
    } catch (const Poco::DataFormatException& e) {
        // Nothing is touched: the mark stays where it is, and a later
        // installation of its package writes its own mark over it.
        TW_LOG(Poco::Message::PRIO_WARNING, "Leaving %s aside: %s", markerPath(), e.displayText());
        return Outcome::Unsettled;
    }
    if (!marker)
        return Outcome::Done;
    packageName = marker->package;
    if (marker->state != InstallationMarker::State::UnderWay) {
        cleanUp(*marker);
        return marker->state == InstallationMarker::State::Done ? Outcome::Done : Outcome::RolledBack;
    }
    if (!marker->hasFacts()) {
        // An older tool's mark, or one a cut spoiled: nothing tells whether
        // the new files are whole, but every backup holds old ones.
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Rolling back the installation cut off in %s", workFolder());
        return rollBackFrom(backupsOnTheDrive());
    }
    if (const std::optional<UnpackedPackage> remaining = remainingMoves(*marker)) {
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Finishing the installation of %s cut off in %s", packageName,
               workFolder());
        return rollForward(*marker, *remaining);
    }
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Rolling back the installation of %s cut off in %s", packageName,
           workFolder());
    return rollBackFrom({backupFolder(marker->folder)});
}

/// What is left to move when every file that the mark lists is whole, by
/// its MD5, still unpacked or already in its place, and the tool's new
/// copy held back or swapped in; nothing when one is neither. Only a whole
/// unpacked file is moved: the unpack folder may hold another folder's
/// unpacking of the same package, cut off half-way, while the mark still
/// names the folder that was done before it.
std::optional<UnpackedPackage> PackageInstallation::remainingMoves(const InstallationMarker& marker) const
{
    const std::string unpackDir = SafePaths::join(workFolder(), "unpack");
    const std::string target = targetFolder(marker.folder);
    UnpackedPackage remaining;
    for (const auto& [name, md5] : marker.files) {
        if (isFileWithMd5(SafePaths::join(unpackDir, name), md5))
            remaining.addFile(name, md5);
        else if (!isFileWithMd5(SafePaths::join(target, name), md5))
            return std::nullopt;
    }
    for (const std::string& directory : marker.directories)
        remaining.addDirectory(directory);
    if (marker.toolName.empty())
        return remaining;
    if (isFileWithMd5(SafePaths::join(workFolder(), "tool.new"), marker.toolMd5) ||
        isFileWithMd5(SafePaths::join(target, marker.toolName), marker.toolMd5))
        return remaining;
    return std::nullopt;
}

/// Steps 4 to 9 for what is still unpacked: the backup is completed first,
/// since a move that fails now must still find every old file to put back.
PackageInstallation::Outcome PackageInstallation::rollForward(const InstallationMarker& marker,
                                                              const UnpackedPackage& remaining)
{
    const std::string unpackDir = SafePaths::join(workFolder(), "unpack");
    const tw::util::DriveSync drive(places.tmpDir);
    Backup backup(backupFolder(marker.folder), places.tidewellDir);
    try {
        if (!remaining.files().empty()) {
            backup.save(packagePath(), marker.folder, remaining.files(), /*completing=*/true);
            drive.sync();
        }
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error applying update %s: %s", packageName, e.displayText());
        return rollBackFrom({backup.folder()});
    }
    if (!MoveIntoPlace::moveFiles(remaining, unpackDir, targetFolder(marker.folder)))
        return rollBackFrom({backup.folder()});
    drive.sync();
    const std::string held = SafePaths::join(workFolder(), "tool.new");
    if (!marker.toolName.empty() && isFileWithMd5(held, marker.toolMd5)) {
        const std::string running =
            Poco::Path(SafePaths::join(targetFolder(marker.folder), marker.toolName)).makeAbsolute().toString();
        RunningToolSwap tool(running, places.toolAside);
        tool.resume(held);
        tool.swapIn();
        drive.sync();
    }
    finish();
    drive.sync();
    return Outcome::Done;
}

/// The backups go back; then the mark says so, and only the downloaded
/// package is kept for the next run.
PackageInstallation::Outcome PackageInstallation::rollBackFrom(const std::vector<std::string>& backupFolders)
{
    const tw::util::DriveSync drive(places.tmpDir);
    bool restored = true;
    for (const std::string& folder : backupFolders)
        restored = Backup(folder, places.tidewellDir).restore() && restored;
    drive.sync();
    if (!restored)
        return Outcome::Unsettled;
    discard();
    drive.sync();
    return Outcome::RolledBack;
}

std::vector<std::string> PackageInstallation::backupsOnTheDrive() const
{
    std::vector<std::string> folders;
    if (!Poco::File(workFolder()).exists())
        return folders;
    for (Poco::DirectoryIterator it(workFolder()), end; it != end; ++it) {
        if (it.name().rfind(BACKUP_PREFIX, 0) == 0 && it->isDirectory())
            folders.push_back(it.path().toString());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

/// The downloaded package is kept, so that the next run with the network
/// need not fetch it again; an older tool's mark does not name it, and
/// then every file at the top of the work folder but the tool's held copy
/// is kept (the download is checked against its digests before it is used).
void PackageInstallation::discard()
{
    markSettled(InstallationMarker::State::Undone, tw::util::DriveSync(places.tmpDir));
    removeWorkBut(packageName);
    InstallationMarker::remove(markerPath());
}

void PackageInstallation::cleanUp(const InstallationMarker& marker)
{
    checkWorkFolder();
    if (marker.state == InstallationMarker::State::Done) {
        cleanMacBundle();
        FileUtils::removeIfExists(workFolder());
    } else {
        removeWorkBut(packageName);
    }
    InstallationMarker::remove(markerPath());
}

void PackageInstallation::removeWorkBut(const std::string& kept) const
{
    checkWorkFolder();
    if (!Poco::File(workFolder()).exists())
        return;
    std::vector<std::string> removed;
    for (Poco::DirectoryIterator it(workFolder()), end; it != end; ++it) {
        const bool isPackage = kept.empty() ? it.name() != "tool.new" && it->isFile() : it.name() == kept;
        if (!isPackage)
            removed.push_back(it.path().toString());
    }
    for (const std::string& path : removed)
        FileUtils::removeIfExists(path);
}

} // namespace tw::updater
