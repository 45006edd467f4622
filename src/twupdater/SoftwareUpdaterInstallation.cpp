#include "SoftwareUpdater.h"

#include "Backup.h"
#include "BufferedFileOutputStream.h"
#include "FileUtils.h"
#include "Logging.h"
#include "MoveIntoPlace.h"
#include "PackageUnpacker.h"
#include "RunningToolSwap.h"
#include "SafePaths.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <map>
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

std::string errorText(const std::exception& e)
{
    const auto* pocoError = dynamic_cast<const Poco::Exception*>(&e);
    return pocoError ? pocoError->displayText() : std::string(e.what());
}

/// The installations of one package: a package listed for several folders
/// is installed into each from its one download, and its work folder and
/// mark stay until the last of them is through.
struct PackageWork
{
    /// The mark was there before this run: an earlier one was cut off.
    bool cutOffBefore = false;
    int remaining = 0;
    bool allDone = true;
    bool settled = true;
};

} // namespace

void SoftwareUpdater::applyUpdates(const EntryList& downloaded)
{
    // Two identical lines name the same work: the first installs it.
    std::set<std::pair<std::string, std::string>> seen;
    EntryList entries;
    std::map<std::string, PackageWork> packages;
    for (const auto& entry : downloaded) {
        if (!seen.insert({entry->getPackageMd5(), targetFolder(*entry)}).second)
            continue;
        entries.push_back(entry);
        PackageWork& work = packages[entry->getPackageMd5()];
        if (work.remaining++ == 0)
            work.cutOffBefore = isInstallationPending(*entry);
    }
    for (const auto& entry : entries) {
        if (isCancelled())
            break;
        PackageWork& work = packages[entry->getPackageMd5()];
        const Installation outcome = tryApplyUpdate(*entry, work.cutOffBefore);
        work.allDone = work.allDone && outcome == Installation::Done;
        work.settled = work.settled && outcome != Installation::Unsettled;
        if (--work.remaining > 0)
            continue;
        try {
            if (work.allDone)
                finishInstallation(*entry);
            else if (work.settled)
                FileUtils::removeIfExists(installationMarkerPath(*entry));
        } catch (const std::exception& e) {
            TW_LOG(Poco::Message::PRIO_WARNING, "Error applying update %s: %s", entry->getFileName(), errorText(e));
            reportError(UpdateError::INSTALLATION_FAILED);
        }
    }
    if (entries.empty())
        return;
    try {
        // What the outcome will tell the user is on the device before it is told.
        tw::util::DriveSync(getTidewellDir()).sync();
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error syncing the drive: %s", e.displayText());
        reportError(UpdateError::INSTALLATION_FAILED);
    }
}

SoftwareUpdater::Installation SoftwareUpdater::tryApplyUpdate(const UpdateEntry& entry, bool cutOffBefore)
{
    try {
        return applyUpdate(entry, cutOffBefore);
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error applying update %s: %s", entry.getFileName(), errorText(e));
        reportError(UpdateError::INSTALLATION_FAILED);
        return Installation::Unsettled;
    }
}

/// Each step's changes reach the device before the next step relies on
/// them: the new files and the mark before any installed file moves, the
/// backup before the new files take its files' places, the moves before
/// the tool swaps itself and before the mark goes.
SoftwareUpdater::Installation SoftwareUpdater::applyUpdate(const UpdateEntry& entry, bool cutOffBefore)
{
    const std::string package = packagePath(entry);
    const std::string work = workFolder(entry);
    const std::string unpackDir = SafePaths::join(work, "unpack");
    const tw::util::DriveSync drive(work);

    std::optional<UnpackedPackage> unpacked = PackageUnpacker::unpackChecked(package, unpackDir, &drive);
    if (!unpacked) {
        reportError(UpdateError::UNPACK_FAILED);
        return cutOffBefore ? Installation::Unsettled : Installation::RolledBack;
    }
    RunningToolSwap tool(runningToolPath(), SafePaths::join(FileUtils::getTmpDir(), FileUtils::getProgramFileName()));
    const bool toolHeld = tool.holdBack(*unpacked, unpackDir, targetFolder(entry), SafePaths::join(work, "tool.new"));
    // From here the drive may hold a mix of old and new files until the
    // move or the restore is through; the mark makes the next run redo the
    // entry if this one is cut off.
    createMarker(entry, drive);
    drive.sync();

    Backup backup(SafePaths::join(work, "backup"), getTidewellDir());
    try {
        backup.save(package, entry.getDirectory(), unpacked->files(), cutOffBefore);
        drive.sync();
    } catch (const Poco::Exception& e) {
        // Where files are renamed into the backup, a backup that stops
        // half-way has taken some of them from their places.
        TW_LOG(Poco::Message::PRIO_WARNING, "Error applying update %s: %s", entry.getFileName(), e.displayText());
        return rollBack(backup, drive, UpdateError::INSTALLATION_FAILED);
    }
    if (!MoveIntoPlace::moveFiles(*unpacked, unpackDir, targetFolder(entry)))
        return rollBack(backup, drive, UpdateError::MOVE_FAILED);
    drive.sync();
    if (toolHeld) {
        tool.swapIn();
        drive.sync();
    }
    return Installation::Done;
}

/// The backup goes back, and reaches the device, before the failure is
/// reported.
SoftwareUpdater::Installation SoftwareUpdater::rollBack(Backup& backup, const tw::util::DriveSync& drive, int error)
{
    const bool restored = backup.restore();
    drive.sync();
    reportError(error);
    return restored ? Installation::RolledBack : Installation::Unsettled;
}

void SoftwareUpdater::createMarker(const UpdateEntry& entry, const tw::util::DriveSync& drive) const
{
    const std::string path = installationMarkerPath(entry);
    tw::util::BufferedFileOutputStream marker(path);
    drive.close(marker, path);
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

std::string SoftwareUpdater::runningToolPath() const
{
    const std::string programFileName = FileUtils::getProgramFileName();
    if (programFileName.empty())
        return "";
    return Poco::Path(getTidewellDir()).makeDirectory().setFileName(programFileName).makeAbsolute().toString();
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
