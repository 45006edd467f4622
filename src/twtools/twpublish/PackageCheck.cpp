/*
 * Tests one package file against its catalogue line by doing what the repair tool would do with
 * it, and reports the differences. Digest and size come first and stop nothing; then the entry
 * names are read from the archive, and the files are unpacked only if no name leaves the unpack
 * folder. The side entries and the installed file are judged last, from what the unpacker found.
 * Results pass from step to step in the members of one Checker, so the steps must keep their
 * order.
 */
#include "PackageCheck.h"

#include "FileDigests.h"
#include "Logging.h"
#include "NameRules.h"
#include "PackageUnpacker.h"
#include "SafePaths.h"
#include "SideEntries.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Zip/ZipArchive.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tw::publish {

namespace {

namespace FileDigests = tw::util::FileDigests;
namespace SafePaths = tw::updater::SafePaths;

const std::string LOCAL_HEADER_START("PK\x03\x04", 4);
const std::string EMPTY_ARCHIVE_START("PK\x05\x06", 4);

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}

/// The same digest in another case: the entry's own check has said so.
bool differsOnlyInCase(const std::string& a, const std::string& b)
{
    return a != b && Poco::icompare(a, b) == 0;
}

// Made for one package and one call of run(), since names and nameSet are added to and not
// cleared. It keeps references to the entry and the report, which must outlive it.
class Checker
{
public:
    Checker(const tw::updater::UpdateEntry& entry, const std::string& packagePath, const std::string& workDir,
            Report& report, const std::string& where)
        : entry(entry), packagePath(packagePath), unpackDir(Poco::Path(workDir).makeDirectory().toString()),
          report(report), where(where)
    {
    }

    void run()
    {
        checkDigestAndSize();
        // Listing goes first so that nothing is unpacked from a package with an entry that leaves
        // the unpack folder. If either step fails, unpacked is still empty and the later checks
        // would have no digests to work with.
        if (!listEntries() || !extract())
            return;
        checkSideEntries();
        checkInstalledFile();
    }

private:
    void problem(const std::string& text) { report.problem(where, text); }

    void checkDigestAndSize()
    {
        const std::string md5 = FileDigests::calculateMD5(packagePath);
        if (md5 != entry.getPackageMd5() && !differsOnlyInCase(md5, entry.getPackageMd5()))
            problem("the package's MD5 is " + md5 + ", the catalogue says " + inQuotes(entry.getPackageMd5()) +
                    ": the tool deletes the download and installs nothing");
        const Poco::UInt64 size = Poco::File(packagePath).getSize();
        // The size goes through a signed type first, so a negative one becomes a huge number, -1
        // for instance 18446744073709551615, and is reported as a mismatch.
        if (size != static_cast<Poco::UInt64>(static_cast<Poco::Int64>(entry.getSize())))
            problem("the package is " + std::to_string(size) + " bytes, the catalogue says " +
                    std::to_string(entry.getSize()) + ": the tool's progress is wrong");
    }

    /// An answer of the server that is not the package (an error page)
    /// reads as an archive without entries; the first bytes tell.
    bool looksLikeAZip() const
    {
        std::ifstream in(std::filesystem::u8path(packagePath), std::ios::binary);
        char start[4] = {};
        in.read(start, sizeof start);
        // Takes just the bytes that were read: a file shorter than four bytes, or one that could
        // not be opened, gives a shorter string that matches neither signature.
        const std::string signature(start, static_cast<std::size_t>(in.gcount()));
        return signature == LOCAL_HEADER_START || signature == EMPTY_ARCHIVE_START;
    }

    /// The entry names, refused as the tool refuses them before unpacking.
    bool listEntries()
    {
        if (!looksLikeAZip()) {
            problem("is not a zip archive the tool can read: it does not begin like one");
            return false;
        }
        try {
            Poco::FileInputStream in(packagePath, std::ios::in | std::ios::binary);
            const Poco::Zip::ZipArchive archive(in);
            for (auto header = archive.headerBegin(); header != archive.headerEnd(); ++header)
                names.push_back(header->first);
        } catch (const Poco::Exception& e) {
            problem("is not a zip archive the tool can read: " + e.displayText());
            return false;
        }
        bool unpackable = true;
        // Goes on after a bad name so that one run reports them all. Only a name that leaves the
        // folder blocks unpacking; one that Windows cannot store is reported, and the remaining
        // checks still run.
        for (const std::string& name : names) {
            if (!SafePaths::staysInside(name)) {
                problem("entry " + inQuotes(name) + " leaves the unpack folder: the tool refuses the package");
                unpackable = false;
                continue;
            }
            // Folder entries end in a slash, which entryPathProblem would take for an empty folder
            // name, so "data/" is tested as "data".
            const std::string path = !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
            const std::string issue = NameRules::entryPathProblem(path);
            if (!issue.empty())
                problem("entry " + inQuotes(name) + " " + issue);
        }
        nameSet.insert(names.begin(), names.end());
        checkCaseCollisions();
        return unpackable;
    }

    /// Names that differ only in case are one file on a Windows drive.
    void checkCaseCollisions()
    {
        std::map<std::string, std::string> seen;
        for (const std::string& name : names) {
            // Without its slash a folder can collide with a file: "Docs/" and "docs" both get the
            // key "docs".
            const std::string path = !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
            const auto [at, added] = seen.emplace(NameRules::caseFolded(path), name);
            if (!added && at->second != name)
                problem("entries " + inQuotes(at->second) + " and " + inQuotes(name) +
                        " differ only in case: they are one file on a Windows drive");
        }
    }

    /// With the tool's own unpacker, which computes every file's MD5 as it
    /// writes it and reads the side entries.
    bool extract()
    {
        // Stands outside the try block: failing to make the folder is no fault of the package, so
        // that exception goes to the caller.
        Poco::File(unpackDir).createDirectories();
        try {
            unpacked = tw::updater::PackageUnpacker::unpack(packagePath, unpackDir);
            return true;
        } catch (const std::exception& e) {
            problem("cannot be unpacked: " + tw::util::errorText(e));
            return false;
        }
    }

    /// The problems that make the tool refuse the package, as its unpacker
    /// finds them.
    void checkSideEntries()
    {
        // Here a difference in case alone is a problem of its own, whereas checkDigestAndSize and
        // checkInstalledFile pass over it.
        for (const auto& found : unpacked.sideEntryProblems()) {
            const std::string side = tw::util::SideEntries::sideEntryOf(found.file);
            if (found.missing)
                problem("file " + inQuotes(found.file) + " has no side entry " + inQuotes(side) +
                        ": the tool refuses the package");
            else if (differsOnlyInCase(found.expected, found.calculated))
                problem("side entry " + inQuotes(side) +
                        " holds the digest in upper case: the tool compares exactly and refuses the package");
            else
                problem("side entry " + inQuotes(side) + " says " + inQuotes(found.expected) + ", the file's MD5 is " +
                        found.calculated + ": the tool refuses the package");
        }
    }

    void checkInstalledFile()
    {
        const std::string& fileName = entry.getFileName();
        // The lookup is exact: "App.exe" in the package does not satisfy "app.exe" in the
        // catalogue.
        if (nameSet.count(fileName) == 0) {
            problem("installed file " + inQuotes(fileName) +
                    " is not in the package: after the repair the tool still finds the drive outdated");
            return;
        }
        // The name is in the archive, but the unpacker does not count it as a file. This has to be
        // settled before md5Of is asked for its digest.
        if (!unpacked.hasFile(fileName)) {
            problem("installed file " + inQuotes(fileName) + " is a side entry or a folder in the package, "
                                                             "which the tool never installs as a file");
            return;
        }
        const std::string md5 = unpacked.md5Of(fileName);
        if (md5 != entry.getFileMd5() && !differsOnlyInCase(md5, entry.getFileMd5()))
            problem("installed file " + inQuotes(fileName) + " in the package has MD5 " + md5 +
                    ", the catalogue says " + inQuotes(entry.getFileMd5()) +
                    ": the drive never looks repaired and gets the package again on every run");
    }

    const tw::updater::UpdateEntry& entry;
    std::string packagePath;
    std::string unpackDir;
    Report& report;
    std::string where;
    std::vector<std::string> names;
    std::set<std::string> nameSet;
    tw::updater::UnpackedPackage unpacked;
};

} // namespace

// The package file must exist, because its digest and size are read outside any try block. The
// unpacked files go to workDir, and no step here deletes them.
void checkPackage(const tw::updater::UpdateEntry& entry, const std::string& packagePath, const std::string& workDir,
                  Report& report, const std::string& where)
{
    Checker(entry, packagePath, workDir, report, where).run();
}

} // namespace tw::publish
