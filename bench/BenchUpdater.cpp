#include "BenchUpdater.h"

#include "UpdateFolderNames.h"

namespace tw::bench {

std::size_t BenchUpdater::selectFromUpdateFolder()
{
    const tw::updater::EntryList entries = readUpdateInfo(tw::updater::UpdateFolderNames::CATALOGUE)->entries();
    tw::updater::EntryList selected;
    selectUpdates(entries, selected);
    return selected.size();
}

void BenchUpdater::downloadOnly(const std::string& packageName, const std::string& destinationPath)
{
    downloadPackage(packageName, destinationPath);
}

bool BenchUpdater::unpackOnly(const std::string& packagePath, const std::string& unpackDir)
{
    return unpackUpdate(packagePath, unpackDir);
}

} // namespace tw::bench
