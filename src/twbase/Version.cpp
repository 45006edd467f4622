/*
 * Formats the tool's version and the system information line whose other parts the platform
 * implementations supply.
 */
#include "Version.h"

#include <Poco/Format.h>

namespace tw::util {

std::string Version::toString() const
{
    // Poco::format's %s takes a std::string, so the suffix is converted from a char pointer first.
    return Poco::format("%d.%d.%d%s", majorVersion, minorVersion, patchLevel, std::string(beta ? ".beta" : ""));
}

Version toolVersion()
{
    return Version{3, 0, 0, true};
}

std::string formatSystemInfo(const std::string& systemName, const std::string& systemVersion,
                             const std::string& architecture)
{
    return Poco::format("%s|%s|%s|%s", toolVersion().toString(), systemName, systemVersion, architecture);
}

} // namespace tw::util
