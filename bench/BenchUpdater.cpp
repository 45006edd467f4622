/*
 * Forwards to the inherited updater's own reading, selection and download steps, adding no logic
 * beyond counting the selected entries.
 */
#include "BenchUpdater.h"

#include "UpdateFolderNames.h"

namespace tw::bench {

std::size_t BenchUpdater::selectFromUpdateFolder()
{
    // Held by value, so the list outlives whatever readUpdateInfo returned.
    const tw::updater::EntryList entries = readUpdateInfo(tw::updater::UpdateFolderNames::CATALOGUE)->entries();
    tw::updater::EntryList selected;
    selectUpdates(entries, selected);
    return selected.size();
}

std::string BenchUpdater::downloadOnly(const std::string& packageName, const std::string& destinationPath)
{
    return downloadPackage(packageName, destinationPath);
}

} // namespace tw::bench
