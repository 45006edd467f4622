#include "RunningTool.h"

#include <Poco/File.h>

namespace tw::updater::RunningTool {

void setAside(const std::string& running, const std::string& aside)
{
    Poco::File previous(aside);
    if (previous.exists())
        previous.remove();
    Poco::File(running).renameTo(aside);
}

bool leavesPlaceFree()
{
    return true;
}

} // namespace tw::updater::RunningTool
