#include "InstalledFilesCheck.h"

#include "Logging.h"
#include "ParallelDigests.h"
#include "SafePaths.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tw::updater {

namespace {

/// A file an entry wants: where, and as what.
struct WantedFile
{
    std::string shown;
    std::string inPackage;
    std::string path;
    std::string md5;
    std::optional<Poco::UInt64> size;
};

std::string shownPath(const std::string& directory, const std::string& path)
{
    if (directory.empty() || directory == ".")
        return path;
    return SafePaths::join(directory, path);
}

/// The installed file the catalogue names, then the other files of the
/// list. The list also gives the named file's size; should it want another
/// MD5 for it than the catalogue, both are compared, and one always differs.
std::vector<WantedFile> wantedFiles(const std::string& tidewellDir, const UpdateEntry& entry)
{
    const std::string folder = SafePaths::join(tidewellDir, entry.getDirectory());
    std::vector<WantedFile> files;
    files.push_back({shownPath(entry.getDirectory(), entry.getFileName()), entry.getFileName(),
                     SafePaths::join(folder, entry.getFileName()), entry.getFileMd5(), std::nullopt});
    const auto listed = entry.getListedFiles();
    if (!listed)
        return files;
    for (const ListedFile& file : *listed) {
        if (file.path == entry.getFileName() && file.md5 == entry.getFileMd5()) {
            files.front().size = file.size;
            continue;
        }
        files.push_back({shownPath(entry.getDirectory(), file.path), file.path, SafePaths::join(folder, file.path),
                         file.md5, file.size});
    }
    return files;
}

/// The size of a regular file; empty when there is none to read.
std::optional<Poco::UInt64> sizeOnDrive(const std::string& path)
{
    try {
        Poco::File file(path);
        if (file.isFile())
            return file.getSize();
    } catch (const Poco::Exception&) {
        // Missing, or out of reach: either way nothing to read.
    }
    return std::nullopt;
}

/// The paths to hash, each once.
class HashList
{
public:
    std::size_t add(const std::string& path)
    {
        const auto [at, added] = index.emplace(path, paths.size());
        if (added)
            paths.push_back(path);
        return at->second;
    }

    std::vector<std::string> paths;

private:
    std::map<std::string, std::size_t> index;
};

struct Planned
{
    /// A wanted file, with what its size told, or the digest it awaits.
    struct File
    {
        WantedFile wanted;
        std::optional<FileDifference> difference;
        std::optional<std::size_t> digest;
    };

    EntryFindings findings;
    std::vector<File> files;
};

/// What sizes and markers tell of an entry, and which of its files are
/// left to hash.
Planned plan(const UpdateEntry& entry, const std::string& tidewellDir, bool cutOff,
             InstalledFilesCheck::Depth depth, HashList& toHash)
{
    Planned planned;
    EntryFindings& findings = planned.findings;
    if (!InstalledFilesCheck::hasSafePaths(entry)) {
        findings.verdict = EntryFindings::Verdict::REFUSED;
        return planned;
    }
    if (cutOff) {
        findings.verdict = EntryFindings::Verdict::NEEDED;
        findings.cutOff = true;
        return planned;
    }
    bool differs = false;
    for (const WantedFile& wanted : wantedFiles(tidewellDir, entry)) {
        Planned::File file{wanted, std::nullopt, std::nullopt};
        const std::optional<Poco::UInt64> size = sizeOnDrive(wanted.path);
        if (!size)
            file.difference = FileDifference{wanted.shown, wanted.inPackage, FileDifference::Kind::MISSING, "", ""};
        else if (wanted.size && *wanted.size != *size)
            file.difference = FileDifference{wanted.shown, wanted.inPackage, FileDifference::Kind::OTHER_SIZE,
                                             std::to_string(*size), std::to_string(*wanted.size)};
        differs = differs || file.difference.has_value();
        planned.files.push_back(file);
    }
    // Once a size tells, reading the rest of the entry would change nothing.
    const bool readAll = !differs || depth == InstalledFilesCheck::Depth::EVERY_FILE;
    for (Planned::File& file : planned.files) {
        if (readAll && !file.difference)
            file.digest = toHash.add(file.wanted.path);
    }
    return planned;
}

} // namespace

InstalledFilesCheck::InstalledFilesCheck(std::string tidewellDir, std::function<bool(const UpdateEntry&)> cutOff,
                                         std::function<bool()> cancelled)
    : tidewellDir(std::move(tidewellDir)), cutOff(std::move(cutOff)), cancelled(std::move(cancelled))
{
}

bool InstalledFilesCheck::hasSafePaths(const UpdateEntry& entry)
{
    // A package MD5 that is no digest but a plain name stays harmless: no
    // download can match it, so the entry fails there and is reported. The
    // file list's paths were held to the same rule when it was read.
    return SafePaths::staysInside(entry.getDirectory()) && SafePaths::staysInside(entry.getFileName()) &&
           SafePaths::staysInside(entry.getPackageName()) && SafePaths::namesFile(entry.getPackageName()) &&
           SafePaths::isPlainName(entry.getPackageMd5());
}

std::vector<EntryFindings> InstalledFilesCheck::check(const EntryList& entries, Depth depth, bool stopAtFlagged)
{
    // Sizes and markers first, on this thread: they cost no reading, and
    // they tell which files are left to hash.
    HashList toHash;
    std::vector<Planned> plans;
    plans.reserve(entries.size());
    for (const auto& entry : entries)
        plans.push_back(plan(*entry, tidewellDir, hasSafePaths(*entry) && cutOff(*entry), depth, toHash));

    // The hashing threads take the files in the entries' order, so the
    // findings below wait mostly for files already under way.
    tw::util::ParallelDigests digests(toHash.paths, cancelled);
    std::vector<EntryFindings> findings;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        EntryFindings& found = plans[i].findings;
        for (const Planned::File& file : plans[i].files) {
            if (file.difference) {
                found.differences.push_back(*file.difference);
                continue;
            }
            if (!file.digest)
                continue;
            const std::string md5 = digests.digest(*file.digest);
            if (cancelled())
                return findings;
            if (md5 != file.wanted.md5)
                found.differences.push_back(
                    {file.wanted.shown, file.wanted.inPackage, FileDifference::Kind::OTHER_MD5, md5, file.wanted.md5});
        }
        if (found.verdict == EntryFindings::Verdict::CURRENT && !found.differences.empty())
            found.verdict = EntryFindings::Verdict::NEEDED;
        logFindings(*entries[i], found);
        findings.push_back(found);
        if (stopAtFlagged && found.verdict == EntryFindings::Verdict::NEEDED && entries[i]->isFlagged())
            break;
    }
    return findings;
}

void InstalledFilesCheck::logFindings(const UpdateEntry& entry, const EntryFindings& findings)
{
    if (findings.verdict == EntryFindings::Verdict::REFUSED)
        TW_LOG(Poco::Message::PRIO_WARNING, "Refusing update entry %s: a path leaves its folder", entry.getFileName());
    if (findings.cutOff)
        TW_LOG(Poco::Message::PRIO_DEBUG, "An earlier installation of %s was cut off", entry.getPackageName());
    for (const FileDifference& difference : findings.differences) {
        switch (difference.kind) {
        case FileDifference::Kind::MISSING:
            TW_LOG(Poco::Message::PRIO_DEBUG, "Installed file %s is missing", difference.path);
            break;
        case FileDifference::Kind::OTHER_SIZE:
            TW_LOG(Poco::Message::PRIO_DEBUG, "Installed file %s has %s bytes, not %s", difference.path,
                   difference.found, difference.wanted);
            break;
        case FileDifference::Kind::OTHER_MD5:
            TW_LOG(Poco::Message::PRIO_DEBUG, "Installed file %s has MD5 \"%s\", not %s", difference.path,
                   difference.found, difference.wanted);
            break;
        }
    }
}

} // namespace tw::updater
