#include "Proxy.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace tw::util {

namespace {

std::string decoded(const std::string& encoded)
{
    std::string text;
    Poco::URI::decode(encoded, text);
    return text;
}

// The errors of a setting never quote it: a malformed one may hold a
// password where its host should be.
Poco::UInt16 portOf(const std::string& digits)
{
    unsigned port = 0;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5 ||
        !Poco::NumberParser::tryParseUnsigned(digits, port) || port == 0 || port > 65535)
        throw Poco::InvalidArgumentException("The proxy setting has no valid port");
    return static_cast<Poco::UInt16>(port);
}

} // namespace

std::string Proxy::address() const
{
    const std::string shownHost = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return shownHost + ":" + std::to_string(port);
}

Proxy Proxy::parse(const std::string& setting, Poco::UInt16 defaultPort)
{
    std::string rest = Poco::trim(setting);
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        const std::string scheme = Poco::toLower(rest.substr(0, schemeEnd));
        // Only a proxy spoken to in plain HTTP: the update folder's own TLS
        // runs inside the tunnel.
        if (scheme != "http")
            throw Poco::InvalidArgumentException("The tool cannot use a proxy of the kind", scheme + "://");
        rest = rest.substr(schemeEnd + 3);
    }
    Proxy proxy;
    // A password may hold '/', '?', '#' and '@' as they are typed: the
    // credentials end at the last '@', and only after it does the host end
    // where a path, query or fragment would begin. Cutting at a '/' first
    // would make part of the password the host, looked up and logged.
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = rest.substr(0, at);
        const std::size_t colon = credentials.find(':');
        proxy.username = decoded(credentials.substr(0, colon));
        if (colon != std::string::npos)
            proxy.password = decoded(credentials.substr(colon + 1));
        rest = rest.substr(at + 1);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            throw Poco::InvalidArgumentException("The proxy setting has an unterminated IPv6 address");
        proxy.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                throw Poco::InvalidArgumentException("The proxy setting is malformed");
            proxy.port = portOf(rest.substr(close + 2));
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        proxy.host = rest.substr(0, colon);
        if (colon != std::string::npos)
            proxy.port = portOf(rest.substr(colon + 1));
    }
    if (proxy.host.empty())
        throw Poco::InvalidArgumentException("The proxy setting names no host");
    if (proxy.port == 0)
        proxy.port = defaultPort;
    return proxy;
}

} // namespace tw::util
