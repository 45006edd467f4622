#include "BenchUpdater.h"

#include "UpdateFolderNames.h"

#include <algorithm>

namespace tw::bench {

std::size_t BenchUpdater::selectFromUpdateFolder()
{
    const tw::updater::EntryList entries = readUpdateInfo(tw::updater::UpdateFolderNames::CATALOGUE)->entries();
    for (const auto& entry : entries)
        catalogueSizes[entry->getPackageName()] = static_cast<Poco::UInt64>(std::max(entry->getSize(), 0));
    tw::updater::EntryList selected;
    selectUpdates(entries, selected);
    return selected.size();
}

std::string BenchUpdater::downloadOnly(const std::string& packageName, const std::string& destinationPath)
{
    const auto size = catalogueSizes.find(packageName);
    return downloadPackage(packageName, size == catalogueSizes.end() ? 0 : size->second, destinationPath);
}

} // namespace tw::bench
