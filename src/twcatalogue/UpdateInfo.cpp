/*
 * Builds the entry list from the catalogue's text and, given a file list, attaches to each entry
 * the files named for its package name and MD5.
 */
#include "UpdateInfo.h"

#include "FileList.h"

#include <Poco/Exception.h>

#include <sstream>
#include <string>

namespace tw::updater {

std::unique_ptr<UpdateInfo> UpdateInfo::read(std::istream& in)
{
    auto info = std::make_unique<UpdateInfo>();
    for (std::string line; std::getline(in, line);) {
        // A line holding just a carriage return gets past this test, but splits into no fields and
        // is dropped as not valid.
        if (line.empty())
            continue;
        Poco::SharedPtr<UpdateEntry> entry(new UpdateEntry(line));
        if (entry->isValid())
            info->list.push_back(entry);
    }
    return info;
}

std::unique_ptr<UpdateInfo> UpdateInfo::read(const std::string& catalogue, const std::optional<std::string>& fileList)
{
    std::istringstream text(catalogue);
    std::unique_ptr<UpdateInfo> info = read(text);
    if (!fileList)
        return info;
    const FileList files = FileList::read(*fileList);
    if (!files.describes(catalogue))
        throw Poco::DataFormatException("The update info does not match its file list",
                                        std::to_string(catalogue.size()) + " bytes, the list was written for " +
                                            std::to_string(files.getCatalogueSize()));
    // The loop variable is a reference, so the new entry replaces the old one in its slot and the
    // order stays.
    for (auto& entry : info->list)
        entry = new UpdateEntry(entry->withListedFiles(files.filesOf(entry->getPackageName(), entry->getPackageMd5())));
    return info;
}

} // namespace tw::updater
