#include "SoftwareUpdater.h"

#include "FileUtils.h"
#include "Logging.h"
#include "SafePaths.h"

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

const std::string SIDE_ENTRY_SUFFIX = ".MD5";
const char* const MAC_BUNDLE_LEFTOVERS[] = {
    ".app/Contents/Resources/Java/twbootstrap.jar",
    ".app/Contents/Resources/Java/bootstrap.jar",
    ".app/Contents/MacOS/JavaAppLauncher",
    ".app/Contents/MacOS/JavaApplicationStub",
};

bool isSideEntry(const std::string& name)
{
    return name.size() >= SIDE_ENTRY_SUFFIX.size() &&
           name.compare(name.size() - SIDE_ENTRY_SUFFIX.size(), SIDE_ENTRY_SUFFIX.size(), SIDE_ENTRY_SUFFIX) == 0;
}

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

    if (!unpackUpdate(package, unpack)) {
        reportError(UpdateError::UNPACK_FAILED);
        return;
    }
    createBackup(package, entry.getDirectory(), backup);
    // From here the drive may hold a mix of old and new files until the
    // move or the restore is through; the marker makes the next run redo
    // the entry if this one is cut off.
    createMarker(marker);
    moveRunningToolAside(installedFile(entry));
    if (!moveIntoPlace(unpack, targetFolder(entry))) {
        if (restoreBackup(backup))
            FileUtils::removeIfExists(marker);
        reportError(UpdateError::MOVE_FAILED);
        return;
    }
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
    FileUtils::removeIfExists(installationMarkerPath(entry));
    if (entry.getPackageName() == "Tidewell.app.zip")
        cleanMacBundle("Tidewell");
    else if (entry.getPackageName() == "Glimmerloft.app.zip")
        cleanMacBundle("Glimmerloft");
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
    Poco::File(backupDir).createDirectories();
    Poco::File(SafePaths::join(backupDir, directory)).createDirectories();
    const std::string savedRoot = SafePaths::join(Poco::Path(backupDir).makeAbsolute().toString(), directory);
    const std::string targetRoot = SafePaths::join(getTidewellDir(), directory);
    for (const std::string& name : packageEntryNames(packagePath)) {
        if (isSideEntry(name))
            continue;
        const std::string installed = SafePaths::join(targetRoot, name);
        Poco::File installedFile(installed);
        if (installedFile.exists() && !installedFile.isDirectory())
            backUpFile(installed, SafePaths::join(savedRoot, name));
    }
    return true;
}

bool SoftwareUpdater::restoreBackup(const std::string& backupDir)
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Restoring backup %s", backupDir);
    return FileUtils::moveFiles(backupDir, getTidewellDir());
}

/// Windows lets a running program be renamed but not replaced: the tool's
/// own file goes to ".tmp" so that the move can put the new copy in place.
void SoftwareUpdater::moveRunningToolAside(const std::string& installedFile)
{
    const std::string programFileName = FileUtils::getProgramFileName();
    if (programFileName.empty())
        return;
    const std::string running = Poco::Path(getTidewellDir()).makeDirectory().setFileName(programFileName).toString();
    if (Poco::Path(installedFile).makeAbsolute().toString() != running)
        return;
    const std::string aside = SafePaths::join(FileUtils::getTmpDir(), programFileName);
    // If either step fails, the move that follows fails on the tool's file
    // and the backup is restored.
    try {
        FileUtils::removeIfExists(aside);
    } catch (const Poco::Exception&) {
    }
    try {
        Poco::File(running).renameTo(aside);
    } catch (const Poco::Exception&) {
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
