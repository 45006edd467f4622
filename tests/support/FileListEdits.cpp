/*
 * Rewrites the file list from the catalogue's current bytes, taking the package names from the old
 * list, which is therefore read before it is overwritten. A folder without a list is left as it
 * is.
 */
#include "FileListEdits.h"

#include "FileList.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "UpdateFolderNames.h"

#include <Poco/File.h>

namespace tw::test {

void vouchForCatalogue(const std::string& updateFolder)
{
    const std::string listPath = updateFolder + "/" + tw::updater::UpdateFolderNames::FILE_LIST;
    if (!Poco::File(listPath).exists())
        return;
    const std::string catalogue = readFile(updateFolder + "/" + tw::updater::UpdateFolderNames::CATALOGUE);
    const tw::updater::FileList old = tw::updater::FileList::read(readFile(listPath));
    writeFile(listPath, tw::updater::FileList(md5Hex(catalogue), catalogue.size(), old.getPackages()).write());
}

} // namespace tw::test
