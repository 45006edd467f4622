#include "SoftwareUpdater.h"

#include "FileUtils.h"
#include "Logging.h"
#include "RunningTool.h"
#include "SafePaths.h"
#include "SideEntries.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Zip/Decompress.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipException.h>

#include <set>
#include <utility>
#include <vector>

namespace tw::updater {

namespace FileUtils = tw::util::FileUtils;

namespace {

const char* const MAC_BUNDLE_LEFTOVERS[] = {
    ".app/Contents/Resources/Java/twbootstrap.jar",
    ".app/Contents/Resources/Java/bootstrap.jar",
    ".app/Contents/MacOS/JavaAppLauncher",
    ".app/Contents/MacOS/JavaApplicationStub",
};

/// The entry names of a package in ascending order. Throws a ZipException
/// for a name that would leave the folder it is extracted to.
std::vector<std::string> packageEntryNames(const std::string& packagePath)
{
    Poco::FileInputStream in(packagePath, std::ios::in | std::ios::binary);
    const Poco::Zip::ZipArchive archive(in);
    std::vector<std::string> names;
    for (auto header = archive.headerBegin(); header != archive.headerEnd(); ++header) {
        if (!SafePaths::staysInside(header->first))
            throw Poco::Zip::ZipException("Illegal entry name", header->first);
        names.push_back(header->first);
    }
    return names;
}

/// Decompress reports a bad entry as an event and goes on; the first one
/// is kept so that the unpacking fails as a whole.
class ExtractionErrors
{
public:
    void onError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>& error)
    {
        if (first.empty())
            first = error.second;
    }

    std::string first;
};

void extractAll(const std::string& packagePath, const std::string& unpackDir)
{
    Poco::FileInputStream in(packagePath, std::ios::in | std::ios::binary);
    Poco::Zip::Decompress decompress(in, Poco::Path(unpackDir).makeDirectory(), false, false);
    ExtractionErrors errors;
    decompress.EError += Poco::delegate(&errors, &ExtractionErrors::onError);
    decompress.decompressAllFiles();
    decompress.EError -= Poco::delegate(&errors, &ExtractionErrors::onError);
    if (!errors.first.empty())
        throw Poco::Zip::ZipException("Cannot extract the package", errors.first);
}

/// The installed file at S goes to D, keeping its place below the Tidewell
/// directory.
void backUpFile(const std::string& installed, const std::string& saved)
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Copying %s to %s", installed, saved);
    Poco::File(Poco::Path(saved).parent()).createDirectories();
    Poco::File(installed).copyTo(saved);
}

void createMarker(const std::string& path)
{
    Poco::FileOutputStream marker(path);
    marker.close();
}

} // namespace

void SoftwareUpdater::applyUpdates(const EntryList& downloaded)
{
    // Two identical lines name the same work: the first installs it.
    std::set<std::pair<std::string, std::string>> installed;
    for (const auto& entry : downloaded) {
        if (isCancelled())
            return;
        if (!installed.insert({entry->getPackageMd5(), targetFolder(*entry)}).second)
            continue;
        try {
            applyUpdate(*entry);
        } catch (const std::exception& e) {
            const auto* pocoError = dynamic_cast<const Poco::Exception*>(&e);
            TW_LOG(Poco::Message::PRIO_WARNING, "Error applying update %s: %s", entry->getFileName(),
                   pocoError ? pocoError->displayText() : std::string(e.what()));
            reportError(UpdateError::INSTALLATION_FAILED);
        }
    }
}

void SoftwareUpdater::applyUpdate(const UpdateEntry& entry)
{
    const std::string package = packagePath(entry);
    const std::string work = workFolder(entry);
    const std::string unpack = SafePaths::join(work, "unpack");
    const std::string backup = SafePaths::join(work, "backup");
    const std::string marker = installationMarkerPath(entry);
    const bool cutOffBefore = isInstallationPending(entry);

    if (!unpackUpdate(package, unpack)) {
        reportError(UpdateError::UNPACK_FAILED);
        return;
    }
    if (cutOffBefore)
        completeBackup(package, entry.getDirectory(), backup);
    else
        createBackup(package, entry.getDirectory(), backup);
    // From here the drive may hold a mix of old and new files until the
    // move or the restore is through; the marker makes the next run redo
    // the entry if this one is cut off.
    createMarker(marker);
    const std::string newTool = holdBackNewTool(entry, unpack, backup);
    if (!moveIntoPlace(unpack, targetFolder(entry))) {
        if (restoreBackup(backup))
            FileUtils::removeIfExists(marker);
        reportError(UpdateError::MOVE_FAILED);
        return;
    }
    if (!newTool.empty())
        swapInNewTool(newTool);
    finishInstallation(entry);
}

/// A move that cannot even start (the target folder cannot be made) fails
/// like one that stops half-way, so that the backup is put back either way.
bool SoftwareUpdater::moveIntoPlace(const std::string& unpackDir, const std::string& targetDir)
{
    try {
        return FileUtils::moveFiles(unpackDir, targetDir);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error moving files to %s: %s", targetDir, e.displayText());
        return false;
    }
}

void SoftwareUpdater::finishInstallation(const UpdateEntry& entry)
{
    FileUtils::removeIfExists(workFolder(entry));
    if (entry.getPackageName() == "Tidewell.app.zip")
        cleanMacBundle("Tidewell");
    else if (entry.getPackageName() == "Glimmerloft.app.zip")
        cleanMacBundle("Glimmerloft");
    // Last: a run cut off before this point leaves the entry to be redone,
    // the clean-up of the bundle included.
    FileUtils::removeIfExists(installationMarkerPath(entry));
}

bool SoftwareUpdater::unpackUpdate(const std::string& packagePath, const std::string& unpackDir)
{
    try {
        FileUtils::removeIfExists(unpackDir);
        Poco::File(unpackDir).createDirectories();
        // The names are checked before anything is written.
        const std::vector<std::string> names = packageEntryNames(packagePath);
        extractAll(packagePath, unpackDir);
        if (FileUtils::verifyMD5Files(unpackDir, names))
            return true;
        TW_LOG(Poco::Message::PRIO_WARNING, "MD5 error when unpacking the update");
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error when unpacking the update: %s", e.displayText());
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error when unpacking the update: %s", std::string(e.what()));
    }
    return false;
}

bool SoftwareUpdater::createBackup(const std::string& packagePath, const std::string& directory,
                                   const std::string& backupDir)
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Creating backup for %s in %s", packagePath, backupDir);
    FileUtils::removeIfExists(backupDir);
    saveReplacedFiles(packagePath, directory, backupDir);
    return true;
}

/// The backup of a cut-off installation was complete before anything was
/// moved; what it lacks now went back to the drive in a restore that was
/// cut off, or came new with the move. Its copies are kept and only the
/// missing ones are added, so that a restore still puts back the files as
/// they were before the first attempt.
void SoftwareUpdater::completeBackup(const std::string& packagePath, const std::string& directory,
                                     const std::string& backupDir)
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Completing backup for %s in %s", packagePath, backupDir);
    saveReplacedFiles(packagePath, directory, backupDir);
}

/// Copies the installed files that the package replaces into the backup;
/// a copy already saved there is kept.
void SoftwareUpdater::saveReplacedFiles(const std::string& packagePath, const std::string& directory,
                                        const std::string& backupDir)
{
    Poco::File(backupDir).createDirectories();
    Poco::File(SafePaths::join(backupDir, directory)).createDirectories();
    const std::string savedRoot = SafePaths::join(Poco::Path(backupDir).makeAbsolute().toString(), directory);
    const std::string targetRoot = SafePaths::join(getTidewellDir(), directory);
    for (const std::string& name : packageEntryNames(packagePath)) {
        if (tw::util::SideEntries::isSideEntry(name))
            continue;
        const std::string installed = SafePaths::join(targetRoot, name);
        const std::string saved = SafePaths::join(savedRoot, name);
        Poco::File installedFile(installed);
        if (installedFile.exists() && !installedFile.isDirectory() && !Poco::File(saved).exists())
            backUpFile(installed, saved);
    }
}

bool SoftwareUpdater::restoreBackup(const std::string& backupDir)
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Restoring backup %s", backupDir);
    return FileUtils::moveFiles(backupDir, getTidewellDir());
}

std::string SoftwareUpdater::runningToolPath() const
{
    const std::string programFileName = FileUtils::getProgramFileName();
    if (programFileName.empty())
        return "";
    return Poco::Path(getTidewellDir()).makeDirectory().setFileName(programFileName).toString();
}

/// The running tool's own file is not moved with the others: its new copy
/// waits in the work folder and takes the tool's place only once the rest
/// is in place, in one rename, so that a drive cut off at any moment keeps
/// a tool that starts. The tool's saved copy leaves the backup, since the
/// tool stays in its place until then and a restore must not write over it.
std::string SoftwareUpdater::holdBackNewTool(const UpdateEntry& entry, const std::string& unpackDir,
                                             const std::string& backupDir)
{
    const std::string running = runningToolPath();
    if (running.empty() || Poco::Path(installedFile(entry)).makeAbsolute().toString() != running)
        return "";
    Poco::File newCopy(SafePaths::join(unpackDir, entry.getFileName()));
    if (!newCopy.exists() || newCopy.isDirectory())
        return "";
    const std::string held = SafePaths::join(workFolder(entry), "tool.new");
    FileUtils::removeIfExists(held);
    newCopy.renameTo(held);
    FileUtils::removeIfExists(SafePaths::join(SafePaths::join(backupDir, entry.getDirectory()), entry.getFileName()));
    return held;
}

/// The previous copy goes to ".tmp" in the way the system allows (see
/// RunningTool), then the new copy takes its place with the same rights.
void SoftwareUpdater::swapInNewTool(const std::string& newCopy)
{
    const std::string running = runningToolPath();
    const std::string aside = SafePaths::join(FileUtils::getTmpDir(), FileUtils::getProgramFileName());
    const bool present = Poco::File(running).exists();
    if (present) {
        if (Poco::File(running).canExecute())
            Poco::File(newCopy).setExecutable(true);
        RunningTool::setAside(running, aside);
    }
    try {
        Poco::File(newCopy).renameTo(running);
    } catch (const Poco::Exception&) {
        if (present && RunningTool::leavesPlaceFree())
            Poco::File(aside).renameTo(running);
        throw;
    }
}

void SoftwareUpdater::cleanMacBundle(const std::string& applicationName)
{
    // Resolved against the Tidewell directory: relative to the working
    // directory these would be files outside the drive whenever the tool
    // was not started from it.
    for (const char* leftover : MAC_BUNDLE_LEFTOVERS) {
        try {
            Poco::File file(SafePaths::join(getTidewellDir(), applicationName + leftover));
            if (file.exists())
                file.remove();
        } catch (const Poco::Exception&) {
        }
    }
}

} // namespace tw::updater
