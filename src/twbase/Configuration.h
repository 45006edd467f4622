#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Util/AbstractConfiguration.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <string>

namespace tw::util {

/// Full path of the launcher's "tidewell.properties" in the library
/// directory, fixed on the first call.
std::string propertiesFilePath();

/// A configuration loaded from the properties file. A missing or unreadable
/// file gives an empty configuration, so every key takes its default.
Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> loadProperties();

/// The integer under key (decimal, "0x" hexadecimal, ${name} references
/// expanded), or defaultValue when the key is absent, empty or not a number:
/// a mistyped setting in the launcher's file must not stop a repair.
int readIntSetting(const Poco::Util::AbstractConfiguration& config, const std::string& key, int defaultValue);

} // namespace tw::util
