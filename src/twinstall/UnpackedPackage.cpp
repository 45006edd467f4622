/*
 * Records what an unpacking wrote in maps keyed by the package's names, and compares the files'
 * MD5s with their side entries on request. Adding checks nothing, so a side entry may come before
 * or after its file. sideEntryProblems() therefore tells the truth only once every entry is in.
 */
#include "UnpackedPackage.h"

#include "SideEntries.h"

#include <Poco/String.h>

namespace tw::updater {

void UnpackedPackage::addFile(const std::string& name, const std::string& md5, const std::string& sha256)
{
    fileMd5s[name] = md5;
    // A name added again without a SHA-256 must lose its earlier one, or sha256Of() would pair an
    // old digest with the new MD5.
    if (sha256.empty())
        fileSha256s.erase(name);
    else
        fileSha256s[name] = sha256;
}

void UnpackedPackage::addDirectory(const std::string& name)
{
    folders.insert(name);
}

void UnpackedPackage::addSideEntry(const std::string& name, const std::string& text)
{
    sideEntries[name] = text;
}

std::vector<std::string> UnpackedPackage::files() const
{
    std::vector<std::string> names;
    for (const auto& file : fileMd5s)
        names.push_back(file.first);
    return names;
}

std::string UnpackedPackage::md5Of(const std::string& name) const
{
    const auto file = fileMd5s.find(name);
    // A file added with an empty MD5 gives "" too; hasFile() tells the two apart.
    return file == fileMd5s.end() ? "" : file->second;
}

std::string UnpackedPackage::sha256Of(const std::string& name) const
{
    const auto file = fileSha256s.find(name);
    return file == fileSha256s.end() ? "" : file->second;
}

std::vector<UnpackedPackage::SideEntryProblem> UnpackedPackage::sideEntryProblems() const
{
    std::vector<SideEntryProblem> problems;
    // Goes by files, so a side entry without a file is not reported.
    for (const auto& [name, calculated] : fileMd5s) {
        const auto side = sideEntries.find(tw::util::SideEntries::sideEntryOf(name));
        if (side == sideEntries.end()) {
            problems.push_back({name, true, "", calculated});
            continue;
        }
        const std::string expected = Poco::trim(side->second);
        // A file that could not be hashed has no digest, which must not
        // pass for an empty side entry.
        if (calculated.empty() || expected != calculated)
            problems.push_back({name, false, expected, calculated});
    }
    return problems;
}

} // namespace tw::updater
