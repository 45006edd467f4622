#pragma once

#include "Proxy.h"

#include <Poco/URI.h>

#include <optional>
#include <string>

namespace tw::util::SystemProxy {

/// The proxy the system's settings name for a URL, and why, for the log.
struct Choice
{
    /// Empty: connect directly.
    std::optional<Proxy> proxy;
    /// Where the choice comes from ("https_proxy", "no_proxy", "the
    /// Internet settings"...); never a password.
    std::string reason;
};

/// The proxy for an HTTPS URL; every other URL is reached directly. On
/// Linux, https_proxy (or HTTPS_PROXY) and no_proxy (or NO_PROXY) as curl
/// reads them; on Windows, the user's Internet settings, with their bypass
/// list, and the proxy that WinHTTP finds for the URL in the automatic
/// configuration script when they name one. Throws
/// Poco::InvalidArgumentException for a setting that names a proxy the
/// tool cannot use (see Proxy::parse).
Choice forUrl(const Poco::URI& uri);

} // namespace tw::util::SystemProxy
