#include "Duzivedi.h"

#include "Configuration.h"
#include "FileUtils.h"
#include "Logging.h"
#include "Version.h"

#include <cstdio>

namespace tw::repair {

namespace {

void logVersionLine()
{
    // getSystemInfo probes the system, so it runs only when the line is kept.
    TW_LOG(Poco::Message::PRIO_INFORMATION, "duzivedi %s", util::getSystemInfo());
}

} // namespace

int runDuzivedi(const std::string& ownPath)
{
    util::FileUtils::initFromProgramPath(ownPath);
    std::printf("Tidewell dir = %s\n", util::FileUtils::getTidewellDir().c_str());
    std::fflush(stdout);
    logVersionLine();

    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> configuration = util::loadProperties();

    return 0;
}

} // namespace tw::repair
