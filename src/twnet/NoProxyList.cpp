/*
 * Decides whether a host is reached without the proxy. The host loses its brackets and final dot
 * and is lower-cased once, then is held against each entry of the list until one matches. Whether
 * the host parses as an IP address picks the comparison for the whole list: by network for an
 * address, by domain suffix for a name.
 */
#include "NoProxyList.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

namespace tw::util::NoProxyList {

namespace {

std::string withoutBrackets(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string withoutFinalDot(std::string name)
{
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

bool nameMatches(const std::string& entry, const std::string& host)
{
    std::string name = Poco::toLower(withoutFinalDot(entry));
    if (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    // An entry such as "." is empty by now and matches nothing; the size check also keeps the
    // subtraction below from wrapping around.
    if (name.empty() || name.size() > host.size())
        return false;
    if (name.size() == host.size())
        return name == host;
    return host.compare(host.size() - name.size(), name.size(), name) == 0 &&
           host[host.size() - name.size() - 1] == '.';
}

/// "address" or "address/bits"; without bits (or with 0) the address alone.
bool addressMatches(const std::string& entry, const Poco::Net::IPAddress& host)
{
    const std::size_t slash = entry.find('/');
    Poco::Net::IPAddress network;
    if (!Poco::Net::IPAddress::tryParse(withoutBrackets(entry.substr(0, slash)), network) ||
        network.family() != host.family())
        return false;
    unsigned bits = 0;
    if (slash != std::string::npos && !Poco::NumberParser::tryParseUnsigned(entry.substr(slash + 1), bits))
        return false;
    const unsigned width = host.family() == Poco::Net::IPAddress::IPv4 ? 32 : 128;
    if (bits > width)
        return false;
    if (bits == 0 || bits == width)
        return network == host;
    const Poco::Net::IPAddress mask(bits, host.family());
    return (network & mask) == (host & mask);
}

} // namespace

bool bypasses(const std::string& noProxy, const std::string& host)
{
    if (Poco::trim(noProxy) == "*")
        return true;
    const std::string name = Poco::toLower(withoutFinalDot(withoutBrackets(host)));
    Poco::Net::IPAddress address;
    const bool isAddress = Poco::Net::IPAddress::tryParse(name, address);
    const Poco::StringTokenizer entries(noProxy, ", \t", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& entry : entries) {
        if (isAddress ? addressMatches(entry, address) : nameMatches(entry, name))
            return true;
    }
    return false;
}

} // namespace tw::util::NoProxyList
