/*
 * Judges names, paths and digests as text, without touching the disk, and returns the first fault
 * as a phrase, or "" when there is none. The path checks share one chain: relativePathProblem
 * tests the whole text, then cuts it at the slashes and hands the pieces to componentProblem, and
 * the public checks add what their own field needs before or after that. toolRefusal stands apart
 * from the chain and asks SafePaths instead, so the two can answer differently for the same name.
 */
#include "NameRules.h"

#include "SafePaths.h"
#include "SideEntries.h"
#include "UpdateFolderNames.h"

#include <Poco/String.h>

#include <cctype>
#include <vector>

namespace tw::publish::NameRules {

namespace {

namespace SafePaths = tw::updater::SafePaths;

// Colon and backslash are left out because componentProblem tests them first and gives each its
// own reason.
const std::string WINDOWS_FORBIDDEN = "<>\"|?*";

// Keeps empty pieces, so that a doubled or trailing slash stays visible to componentProblem:
// "a//b" gives "a", "", "b", and "a/" gives "a", "". The result holds at least one piece, even for
// empty text.
std::vector<std::string> splitAtSlashes(const std::string& path)
{
    std::vector<std::string> parts(1);
    for (char c : path) {
        if (c == '/')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

bool isValidUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned int codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, which also keeps text[i + k] below
        // in range.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. The
        // bytes C0 AF decode to 0x2F, below 0x80, and are refused as an overlong form; ED A0 80
        // decodes to 0xD800, a surrogate, and is refused too.
        const unsigned int smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool isControl(char c)
{
    // Where char is signed, a byte from 0x80 up would be negative and count as below 0x20, so that
    // UTF-8 letters would be refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

/// Windows drops trailing dots and blanks, so "..." and ". ." mean ".."
/// there.
bool readsAsParent(const std::string& component)
{
    return !component.empty() && component != "." && component.find_first_not_of(". ") == std::string::npos;
}

/// One folder or file name of a path.
std::string componentProblem(const std::string& component)
{
    // Must come before the test of the last character, since back() needs a component that is not
    // empty.
    if (component.empty())
        return "has an empty folder name (\"//\", or \"/\" at either end)";
    if (component == ".")
        return "has a \".\" folder name; leave it out";
    if (readsAsParent(component))
        return "climbs out of its folder with \"" + component + "\"";
    for (char c : component) {
        if (isControl(c))
            return "holds a control character";
        if (c == ':')
            return "holds a colon, the catalogue's field separator, which the tool refuses in paths";
        if (c == '\\')
            return "holds a backslash, which the Windows tool reads as a folder separator";
        if (WINDOWS_FORBIDDEN.find(c) != std::string::npos)
            return std::string("holds \"") + c + "\", which Windows cannot store in a file name";
    }
    if (component.back() == '.' || component.back() == ' ')
        return "has a name ending in a dot or blank, which Windows drops";
    return "";
}

/// What every catalogue field and every path must meet as a whole.
std::string textProblem(const std::string& text)
{
    if (!isValidUtf8(text))
        return "is not valid UTF-8";
    // The casts are needed because std::isspace is undefined for negative values other than EOF.
    // Empty text passes here; the caller decides whether it may be empty.
    if (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) != 0 ||
                          std::isspace(static_cast<unsigned char>(text.back())) != 0))
        return "begins or ends with white space, which the tool trims off";
    return "";
}

std::string relativePathProblem(const std::string& path)
{
    const std::string problem = textProblem(path);
    if (!problem.empty())
        return problem;
    if (path.empty())
        return "is empty";
    if (path.front() == '/')
        return "is an absolute path";
    for (const std::string& component : splitAtSlashes(path)) {
        const std::string componentIssue = componentProblem(component);
        if (!componentIssue.empty())
            return componentIssue;
    }
    return "";
}

} // namespace

std::string packageNameProblem(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return "must be a plain file name, without \"/\"";
    const std::string problem = relativePathProblem(name);
    if (!problem.empty())
        return problem;
    // In a URL "#" starts a fragment and "%" an escape, so a name with either would not reach the
    // server as written.
    for (char c : name) {
        if (c == '#' || c == '%')
            return std::string("holds \"") + c + "\", which changes the address the tool asks for";
    }
    // Compared without regard to case, since on a Windows drive a package whose name differs from
    // these only in case would be the same file.
    if (caseFolded(name) == caseFolded(tw::updater::UpdateFolderNames::CATALOGUE))
        return "is the catalogue's own file name";
    if (caseFolded(name) == caseFolded(tw::updater::UpdateFolderNames::FILE_LIST) ||
        caseFolded(name) == caseFolded(tw::updater::UpdateFolderNames::FILE_LIST_WITH_SHA256))
        return "is the file list's own file name";
    if (caseFolded(name) == caseFolded(tw::updater::UpdateFolderNames::SIGNATURE))
        return "is the signature's own file name";
    return "";
}

std::string directoryProblem(const std::string& directory)
{
    // Both spellings mean the Tidewell directory itself, and relativePathProblem would refuse
    // either one.
    if (directory.empty() || directory == ".")
        return "";
    return relativePathProblem(directory);
}

std::string installedFileProblem(const std::string& fileName)
{
    const std::string problem = relativePathProblem(fileName);
    if (!problem.empty())
        return problem;
    if (tw::util::SideEntries::isSideEntry(fileName))
        return "ends in \"" + tw::util::SideEntries::SUFFIX +
               "\": the tool takes such a file for a side entry and never installs it";
    return "";
}

std::string entryPathProblem(const std::string& path)
{
    return relativePathProblem(path);
}

std::string digestProblem(const std::string& digest)
{
    if (digest.size() != 32 || digest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return "is not an MD5 digest of 32 hex digits";
    if (digest.find_first_of("ABCDEF") != std::string::npos)
        return "is written in upper case; the tool compares digests exactly and writes them in lower case";
    return "";
}

// Gives a whole clause with the field and its value, unlike the checks above, whose phrases follow
// the name. The first refusal wins, and the installed file's MD5 is not looked at.
std::string toolRefusal(const tw::updater::UpdateEntry& entry)
{
    if (!SafePaths::staysInside(entry.getDirectory()))
        return "its directory \"" + entry.getDirectory() + "\" leaves the Tidewell directory";
    if (!SafePaths::staysInside(entry.getFileName()))
        return "its installed file \"" + entry.getFileName() + "\" leaves its directory";
    if (!SafePaths::staysInside(entry.getPackageName()) || !SafePaths::namesFile(entry.getPackageName()))
        return "its package name \"" + entry.getPackageName() + "\" does not name a file in the update folder";
    if (!SafePaths::isPlainName(entry.getPackageMd5()))
        return "its package MD5 \"" + entry.getPackageMd5() + "\" cannot name a work folder";
    return "";
}

std::string caseFolded(const std::string& name)
{
    // Poco::toLower changes ASCII letters only, so "Ä.zip" and "ä.zip" keep different keys.
    return Poco::toLower(name);
}

} // namespace tw::publish::NameRules
