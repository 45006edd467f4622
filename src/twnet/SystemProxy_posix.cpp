#include "SystemProxy.h"

#include "NoProxyList.h"

#include <cstdlib>

namespace tw::util::SystemProxy {

namespace {

/// curl's default for a proxy setting without a port.
const Poco::UInt16 CURL_PROXY_PORT = 1080;

/// The first of the two spellings that is set and not empty, as curl
/// takes them: the lower-case one first.
std::optional<std::pair<std::string, std::string>> variable(const char* lower, const char* upper)
{
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::make_pair(std::string(name), std::string(value));
    }
    return std::nullopt;
}

} // namespace

Choice forUrl(const Poco::URI& uri)
{
    if (uri.getScheme() != "https")
        return {std::nullopt, "only HTTPS goes through a proxy"};
    const auto proxySetting = variable("https_proxy", "HTTPS_PROXY");
    if (!proxySetting)
        return {std::nullopt, "https_proxy is not set"};
    if (const auto noProxy = variable("no_proxy", "NO_PROXY");
        noProxy && NoProxyList::bypasses(noProxy->second, uri.getHost()))
        return {std::nullopt, noProxy->first + " names " + uri.getHost()};
    return {Proxy::parse(proxySetting->second, CURL_PROXY_PORT), proxySetting->first};
}

} // namespace tw::util::SystemProxy
