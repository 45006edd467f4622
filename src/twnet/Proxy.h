#pragma once

#include <Poco/Types.h>

#include <string>

namespace tw::util {

/// An HTTP proxy, through which an HTTPS request tunnels with CONNECT.
struct Proxy
{
    std::string host;
    Poco::UInt16 port = 0;
    /// Empty when the setting carries no credentials.
    std::string username;
    std::string password;

    /// "host:port", the way the log and the errors name the proxy: never
    /// with its credentials.
    std::string address() const;

    /// A proxy as curl's variables and the Internet settings write it:
    /// "[http://][user[:password]@]host[:port][/]", the credentials
    /// percent-encoded or as typed (up to the last '@', so a password may
    /// hold '/', '?', '#' or '@'), an IPv6 address in brackets;
    /// defaultPort when none is given. Throws Poco::InvalidArgumentException, whose text never
    /// holds the credentials, for another scheme (an HTTPS or SOCKS proxy)
    /// or a setting that names no host or a port out of range.
    static Proxy parse(const std::string& setting, Poco::UInt16 defaultPort);
};

} // namespace tw::util
