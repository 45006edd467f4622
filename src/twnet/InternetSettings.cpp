#include "InternetSettings.h"

#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

namespace tw::util::InternetSettings {

namespace {

/// pattern against text, both lower case; "*" matches any run.
bool wildcardMatches(const std::string& pattern, const std::string& text)
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

std::optional<std::string> proxyForScheme(const std::string& proxyList, const std::string& scheme)
{
    const Poco::StringTokenizer entries(proxyList, "; \t\r\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    if (entries.count() == 0)
        return std::nullopt;
    bool perScheme = false;
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        perScheme = true;
        if (Poco::icompare(entry.substr(0, equals), scheme) == 0 && equals + 1 < entry.size())
            return entry.substr(equals + 1);
    }
    if (perScheme)
        return std::nullopt;
    return entries[0];
}

bool bypasses(const std::string& bypassList, const std::string& host, unsigned short port)
{
    const std::string name = Poco::toLower(host);
    const std::string withPort = name + ":" + std::to_string(port);
    const Poco::StringTokenizer entries(Poco::toLower(bypassList), "; ,\t\r\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (std::string entry : entries) {
        if (entry == "<local>") {
            if (name.find_first_of(".:") == std::string::npos)
                return true;
            continue;
        }
        const std::size_t schemeEnd = entry.find("://");
        if (schemeEnd != std::string::npos)
            entry.erase(0, schemeEnd + 3);
        if (wildcardMatches(entry, name) || wildcardMatches(entry, withPort))
            return true;
    }
    return false;
}

} // namespace tw::util::InternetSettings
