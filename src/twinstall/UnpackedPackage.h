#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tw::updater {

/// What unpacking a package wrote: each file with the MD5 (and, where they
/// were computed, the SHA-256) of the bytes written, each folder, and the text of every side entry, which is read
/// and never written. Names are the package's ("a/b.txt", folders "a/").
class UnpackedPackage
{
public:
    void addFile(const std::string& name, const std::string& md5, const std::string& sha256 = "");
    void addDirectory(const std::string& name);
    void addSideEntry(const std::string& name, const std::string& text);

    /// The files written, in ascending byte order of their names.
    std::vector<std::string> files() const;
    /// The folders named by the package, in ascending byte order.
    const std::set<std::string>& directories() const { return folders; }
    bool hasFile(const std::string& name) const { return fileMd5s.count(name) != 0; }
    /// The MD5 of a file written; "" for a name that is none.
    std::string md5Of(const std::string& name) const;
    /// The SHA-256 of a file written; "" for a name that is none or a file
    /// added without one.
    std::string sha256Of(const std::string& name) const;
    /// Leaves a file out of what the package installs (it takes another way).
    void removeFile(const std::string& name)
    {
        fileMd5s.erase(name);
        fileSha256s.erase(name);
    }

    /// A file whose side entry does not vouch for it.
    struct SideEntryProblem
    {
        std::string file;
        /// The package has no side entry for the file.
        bool missing;
        /// The side entry's digest, white space around it left out.
        std::string expected;
        std::string calculated;
    };

    /// Every file whose side entry is missing or holds another digest than
    /// the file's, compared exactly (upper-case digits never match), in
    /// ascending order of the files' names; empty when all match.
    std::vector<SideEntryProblem> sideEntryProblems() const;

private:
    std::map<std::string, std::string> fileMd5s;
    std::map<std::string, std::string> fileSha256s;
    std::set<std::string> folders;
    std::map<std::string, std::string> sideEntries;
};

} // namespace tw::updater
