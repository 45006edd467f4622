#include "SoftwareUpdater.h"

#include "Logging.h"
#include "PackageInstallation.h"
#include "SafePaths.h"
#include "TidewellDirectory.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace tw::updater {

namespace TidewellDirectory = tw::util::TidewellDirectory;

namespace {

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

void SoftwareUpdater::recoverInstallations()
{
    PackageInstallation::recoverAll(installationPlaces());
}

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
        PackageInstallation installation = installationOf(*entry);
        const PackageInstallation::Outcome outcome = tryInstall(installation, *entry, work.cutOffBefore);
        work.allDone = work.allDone && outcome == PackageInstallation::Outcome::Done;
        work.settled = work.settled && outcome != PackageInstallation::Outcome::Unsettled;
        if (--work.remaining > 0)
            continue;
        try {
            if (work.allDone)
                installation.finish();
            else if (work.settled)
                installation.settle();
        } catch (const std::exception& e) {
            TW_LOG(Poco::Message::PRIO_WARNING, "Error applying update %s: %s", entry->getFileName(), tw::util::errorText(e));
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

PackageInstallation::Outcome SoftwareUpdater::tryInstall(PackageInstallation& installation, const UpdateEntry& entry,
                                                         bool cutOffBefore)
{
    try {
        return installation.install(entry.getDirectory(), cutOffBefore);
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error applying update %s: %s", entry.getFileName(), tw::util::errorText(e));
        reportError(UpdateError::INSTALLATION_FAILED);
        return PackageInstallation::Outcome::Unsettled;
    }
}

PackageInstallation SoftwareUpdater::installationOf(const UpdateEntry& entry) const
{
    const std::shared_ptr<const ListedFiles> files = entry.getListedFiles();
    const Poco::UInt64 size = static_cast<Poco::UInt64>(std::max(entry.getSize(), 0));
    PackageInstallation installation(
        installationPlaces(), entry.getPackageMd5(), entry.getPackageName(),
        [this, files, size](int code) {
            if (code == UpdateError::DRIVE_FULL)
                reportUnpackLacking(PackageSpace::of(size, files.get()).unpacked);
            reportError(code);
        },
        files);
    const auto streamed = streamedPackages.find(entry.getPackageMd5());
    if (streamed != streamedPackages.end())
        installation.useUnpacked(streamed->second);
    return installation;
}

/// The unpacking has just given its room back, download and all: what it
/// needs beyond that is what the user must free. A package without a file
/// list unpacks to more than can be told; then the user learns only that
/// the drive is full.
void SoftwareUpdater::reportUnpackLacking(Poco::UInt64 unpackedBytes) const
{
    const std::optional<Poco::UInt64> free = freeBytes();
    const Poco::UInt64 lacking = free && *free < unpackedBytes ? unpackedBytes - *free : 0;
    TW_LOG(Poco::Message::PRIO_WARNING, "The drive has %s bytes free; the package unpacks to at least %s",
           free ? std::to_string(*free) : std::string("an unknown number of"), std::to_string(unpackedBytes));
    reportDriveFull(lacking);
}

InstallationPlaces SoftwareUpdater::installationPlaces() const
{
    return {getTidewellDir(), TidewellDirectory::getTmpDir(), runningToolPath(),
            SafePaths::join(TidewellDirectory::getTmpDir(), TidewellDirectory::getProgramFileName())};
}

std::string SoftwareUpdater::runningToolPath() const
{
    const std::string programFileName = TidewellDirectory::getProgramFileName();
    if (programFileName.empty())
        return "";
    return Poco::Path(getTidewellDir()).makeDirectory().setFileName(programFileName).makeAbsolute().toString();
}

} // namespace tw::updater
