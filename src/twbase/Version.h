#pragma once

#include <string>

namespace tw::util {

struct Version
{
    int majorVersion = 0;
    int minorVersion = 0;
    int patchLevel = 0;
    bool beta = false;

    /// "3.0.0.beta" for a beta, "1.2.3" otherwise.
    std::string toString() const;
};

/// The version of this build of duzivedi.
Version toolVersion();

/// One line naming the tool's version and the system it runs on:
/// "<version>|<system name>|<system version>|<processor architecture>".
/// Only written to the log.
std::string getSystemInfo();

/// The same line from its parts; shared by the platform implementations.
std::string formatSystemInfo(const std::string& systemName, const std::string& systemVersion,
                             const std::string& architecture);

} // namespace tw::util
