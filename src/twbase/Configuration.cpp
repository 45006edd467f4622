#include "Configuration.h"

#include "TidewellDirectory.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

namespace tw::util {

std::string propertiesFilePath()
{
    static const std::string path =
        Poco::Path(TidewellDirectory::getLibDir(), Poco::Path::PATH_NATIVE).makeDirectory().setFileName("tidewell.properties").toString();
    return path;
}

Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> loadProperties()
{
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config(new Poco::Util::PropertyFileConfiguration);
    try {
        config->load(propertiesFilePath());
    } catch (...) {
        // No properties file is the normal case on a fresh drive.
    }
    return config;
}

int readIntSetting(const Poco::Util::AbstractConfiguration& config, const std::string& key, int defaultValue)
{
    try {
        return config.getInt(key, defaultValue);
    } catch (const Poco::SyntaxException&) {
        return defaultValue;
    }
}

} // namespace tw::util
