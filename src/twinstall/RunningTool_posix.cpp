#include "RunningTool.h"

#include "DurableFiles.h"
#include "FileUtils.h"

#include <Poco/File.h>

namespace tw::updater::RunningTool {

void setAside(const std::string& running, const std::string& aside)
{
    tw::util::FileUtils::removeIfExists(aside);
    // A second name costs nothing; FAT has none, so the tool is copied there.
    if (!tw::util::DurableFiles::linkFile(running, aside))
        Poco::File(running).copyTo(aside);
}

bool leavesPlaceFree()
{
    return false;
}

std::string fullPath(const std::string& path)
{
    return path;
}

bool isSamePath(const std::string& a, const std::string& b)
{
    return a == b;
}

} // namespace tw::updater::RunningTool
