#include "RunningTool.h"

#include <Poco/File.h>

namespace tw::updater::RunningTool {

void setAside(const std::string& running, const std::string& aside)
{
    Poco::File(running).copyTo(aside);
}

bool leavesPlaceFree()
{
    return false;
}

} // namespace tw::updater::RunningTool
