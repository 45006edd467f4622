#include "UpdateInfo.h"

#include <string>

namespace tw::updater {

std::unique_ptr<UpdateInfo> UpdateInfo::read(std::istream& in)
{
    auto info = std::make_unique<UpdateInfo>();
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        Poco::SharedPtr<UpdateEntry> entry(new UpdateEntry(line));
        if (entry->isValid())
            info->list.push_back(entry);
    }
    return info;
}

} // namespace tw::updater
