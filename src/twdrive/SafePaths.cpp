#include "SafePaths.h"

#include <algorithm>
#include <vector>

namespace tw::updater::SafePaths {

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts(1);
    for (char c : path) {
        if (isSeparator(c))
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

/// Windows drops trailing dots and blanks from a component, so "..." and
/// ".. " mean ".." there; such names are refused everywhere.
bool readsAsParent(const std::string& component)
{
    const bool dotsAndBlanks =
        !component.empty() && component.find_first_not_of(". ") == std::string::npos;
    return dotsAndBlanks && component != ".";
}

} // namespace

bool staysInside(const std::string& relativePath)
{
    if (!relativePath.empty() && isSeparator(relativePath.front()))
        return false;
    if (relativePath.find(':') != std::string::npos || relativePath.find('\0') != std::string::npos)
        return false;
    const std::vector<std::string> parts = components(relativePath);
    return std::none_of(parts.begin(), parts.end(), readsAsParent);
}

bool namesFile(const std::string& relativePath)
{
    const std::string last = components(relativePath).back();
    return !last.empty() && last != ".";
}

std::string join(const std::string& base, const std::string& relative)
{
    if (base.empty() || isSeparator(base.back()))
        return base + relative;
    return base + "/" + relative;
}

bool isPlainName(const std::string& text)
{
    return staysInside(text) && components(text).size() == 1 && namesFile(text);
}

} // namespace tw::updater::SafePaths
