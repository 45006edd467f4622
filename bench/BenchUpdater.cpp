#include "BenchUpdater.h"

#include "DriveSync.h"
#include "StreamedUnpack.h"
#include "UpdateFolderNames.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>

namespace tw::bench {

std::size_t BenchUpdater::selectFromUpdateFolder()
{
    const tw::updater::EntryList entries = readUpdateInfo(tw::updater::UpdateFolderNames::CATALOGUE)->entries();
    for (const auto& entry : entries)
        catalogued.emplace(entry->getPackageName(), entry);
    tw::updater::EntryList selected;
    selectUpdates(entries, selected);
    return selected.size();
}

std::string BenchUpdater::downloadOnly(const std::string& packageName, const std::string& destinationPath)
{
    const auto entry = catalogued.find(packageName);
    const auto size = entry == catalogued.end() ? 0 : static_cast<Poco::UInt64>(std::max(entry->second->getSize(), 0));
    return downloadPackage(packageName, size, destinationPath);
}

BenchUpdater::Streamed BenchUpdater::streamOnly(const std::string& packageName, std::optional<Poco::UInt64> cut)
{
    const auto found = catalogued.find(packageName);
    if (found == catalogued.end())
        throw Poco::NotFoundException("The catalogue has no package", packageName);
    const tw::updater::UpdateEntry& entry = *found->second;
    // The work folder, drive and unpacking as a run's download builds them.
    const std::string workFolder = Poco::Path(packagePath(entry)).parent().toString();
    Poco::File(workFolder).createDirectories();
    const tw::util::DriveSync drive(workFolder);
    tw::updater::StreamedUnpack unpack(workFolder, streamedFacts(entry), drive);
    cutAt = cut;
    packageBytes = 0;
    Streamed streamed{"failed", unpack.recordPath()};
    switch (streamPackage(entry, unpack)) {
    case StreamResult::Verified:
        streamed.outcome = "verified";
        break;
    case StreamResult::Failed:
        if (isCancelled())
            streamed.outcome = "cut";
        break;
    case StreamResult::Refused:
        streamed.outcome = "refused";
        break;
    case StreamResult::DriveFull:
        streamed.outcome = "drive full";
        unpack.discard();
        break;
    case StreamResult::DownloadWhole:
        streamed.outcome = "not streamable";
        break;
    }
    return streamed;
}

void BenchUpdater::onBytesDownloaded(int bytes)
{
    HttpSoftwareUpdater::onBytesDownloaded(bytes);
    packageBytes += bytes;
    // The downloader calls this after each chunk has gone into the
    // unpacking, on the thread that reads the body: the cut lands at the
    // same place as a Cancel from another thread at that moment.
    if (cutAt && packageBytes >= static_cast<Poco::Int64>(*cutAt) && !isCancelled())
        cancel();
}

} // namespace tw::bench
