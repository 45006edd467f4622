/*
 * Turns one package of a release into the list of files and folders its zip will hold, and reports
 * what would keep it from being built or installed. planPackage() checks the fields, walks the
 * source folder, sorts what it found and then checks the list as a whole. Problems go to one
 * shared Report rather than ending the run, so that a single run shows as many as it can. The
 * returned plan does not tell whether it succeeded: the caller has to look at the report before
 * using it. checkReleaseAsAWhole() compares packages with one another and with the update folder.
 */
#include "PackagePlan.h"

#include "NameRules.h"
#include "SideEntries.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <map>

namespace tw::publish {

namespace {

// A zip without the Zip64 extension keeps file sizes in 32 bits and the number of entries in 16,
// so a file of 4294967295 bytes still fits and one of 4294967296 does not.
const Poco::UInt64 LARGEST_FILE = 0xFFFFFFFFu;
const std::size_t MOST_ENTRIES = 0xFFFF;

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string where(const ReleasePackage& package, const std::string& releasePath)
{
    return releasePath + ":" + std::to_string(package.line) + ": package " + quoted(package.name);
}

std::string withoutTrailingSlash(const std::string& name)
{
    return !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
}

// The result ends in a separator, on which the prefix comparison in checkReleaseAsAWhole()
// depends. A relative path is taken from the current directory.
std::string absoluteFolder(const std::string& path)
{
    return Poco::Path(path).makeAbsolute().makeDirectory().toString();
}

/// Walks a source folder, collecting its files and folders and what is
/// wrong with them.
class SourceWalker
{
public:
    SourceWalker(PackagePlan& plan, Report& report, std::string where)
        : plan(plan), report(report), where(std::move(where))
    {
    }

    // The prefix is empty for the source folder itself and otherwise ends in "/", so "sub/" and
    // "a.txt" give the entry name "sub/a.txt" whatever separator the platform's own paths use.
    void walk(const std::string& folder, const std::string& prefix)
    {
        std::vector<std::string> names;
        Poco::File(folder).list(names);
        for (const std::string& name : names)
            visit(Poco::Path(folder).makeDirectory().setFileName(name).toString(), prefix + name);
    }

private:
    void visit(const std::string& path, const std::string& entryName)
    {
        Poco::File item(path);
        // Asked first, because isDirectory() and isFile() look at what a link points to, and a
        // link to a folder above would lead the walk round in circles.
        if (item.isLink()) {
            report.problem(where, quoted(entryName) + " is a symbolic link; put the file or folder itself there");
            return;
        }
        const bool isFolder = item.isDirectory();
        if (!isFolder && !item.isFile()) {
            report.problem(where, quoted(entryName) + " is neither a file nor a folder");
            return;
        }
        // A folder refused here is not entered, so what lies below it is not reported in this run.
        const std::string problem = NameRules::entryPathProblem(entryName);
        if (!problem.empty()) {
            report.problem(where, (isFolder ? "folder " : "file ") + quoted(entryName) + " " + problem);
            return;
        }
        if (isFolder) {
            plan.entries.push_back({entryName + "/", "", true});
            walk(path, entryName + "/");
        } else {
            addFile(item, path, entryName);
        }
    }

    void addFile(const Poco::File& item, const std::string& path, const std::string& entryName)
    {
        if (tw::util::SideEntries::isSideEntry(entryName)) {
            report.problem(where, "file " + quoted(entryName) + " ends in " + quoted(tw::util::SideEntries::SUFFIX) +
                                      ": the tool would take it for a side entry and never install it");
            return;
        }
        const Poco::UInt64 size = item.getSize();
        if (size > LARGEST_FILE) {
            report.problem(where, "file " + quoted(entryName) + " is larger than a zip archive can hold (4 GiB)");
            return;
        }
        // Only accepted files get this far, so an installed file refused above is reported again
        // by checkInstalledFile() as not in the package.
        plan.entries.push_back({entryName, path, false});
        plan.bytes += size;
    }

    PackagePlan& plan;
    Report& report;
    std::string where;
};

/// On a Windows drive names that differ only in case are one file; a side
/// entry counts as well, so "a.txt.md5" collides with the side entry of
/// "a.txt".
void checkCaseCollisions(const PackagePlan& plan, Report& report, const std::string& where)
{
    std::map<std::string, std::string> seen;
    auto check = [&](const std::string& name) {
        const auto [at, added] = seen.emplace(NameRules::caseFolded(name), name);
        if (!added)
            report.problem(where, quoted(at->second) + " and " + quoted(name) +
                                      " differ only in case: they are one file on a Windows drive");
    };
    // The slash goes so that a folder "Data/" collides with a file "data". Two files "A.txt" and
    // "a.txt" are checked twice, once as themselves and once through their side entries.
    for (const PlannedEntry& entry : plan.entries) {
        check(withoutTrailingSlash(entry.name));
        if (!entry.isFolder)
            check(tw::util::SideEntries::sideEntryOf(entry.name));
    }
}

// The comparison is exact, case included: "App.exe" does not match an entry "app.exe".
void checkInstalledFile(const PackagePlan& plan, Report& report, const std::string& where)
{
    const std::string& installed = plan.package.installed;
    for (const PlannedEntry& entry : plan.entries) {
        if (entry.name == installed)
            return;
        if (entry.isFolder && entry.name == installed + "/") {
            report.problem(where, "installed file " + quoted(installed) + " is a folder in the package");
            return;
        }
    }
    report.problem(where, "installed file " + quoted(installed) + " is not in the package (source folder " +
                              quoted(plan.package.sourcePath) + ")");
}

void checkFields(const ReleasePackage& package, Report& report, const std::string& where)
{
    const std::string nameProblem = NameRules::packageNameProblem(package.name);
    if (!nameProblem.empty())
        report.problem(where, "the package name " + nameProblem);
    const std::string directoryProblem = NameRules::directoryProblem(package.directory);
    if (!directoryProblem.empty())
        report.problem(where, "directory " + quoted(package.directory) + " " + directoryProblem);
    const std::string installedProblem = NameRules::installedFileProblem(package.installed);
    if (!installedProblem.empty())
        report.problem(where, "installed file " + quoted(package.installed) + " " + installedProblem);
}

bool isSourceFolder(const ReleasePackage& package, Report& report, const std::string& where)
{
    Poco::File source(package.sourcePath);
    // Poco's isDirectory() throws for a path that does not exist, so existence is asked first.
    if (!source.exists()) {
        report.problem(where, "source folder " + quoted(package.sourcePath) + " does not exist");
        return false;
    }
    if (!source.isDirectory()) {
        report.problem(where, "source " + quoted(package.sourcePath) + " is not a folder");
        return false;
    }
    return true;
}

} // namespace

PackagePlan planPackage(const ReleasePackage& package, const std::string& releasePath, Report& report)
{
    const std::string at = where(package, releasePath);
    PackagePlan plan;
    plan.package = package;
    checkFields(package, report, at);
    if (!isSourceFolder(package, report, at))
        return plan;
    try {
        SourceWalker(plan, report, at).walk(package.sourcePath, "");
    } catch (const Poco::Exception& e) {
        report.problem(at, "cannot read the source folder: " + e.displayText());
        return plan;
    }
    // A folder listing comes in no set order. Sorting gives the plan its promised order and keeps
    // the reports below the same from run to run.
    std::sort(plan.entries.begin(), plan.entries.end(),
              [](const PlannedEntry& a, const PlannedEntry& b) { return a.name < b.name; });
    checkCaseCollisions(plan, report, at);
    checkInstalledFile(plan, report, at);
    const auto files = std::count_if(plan.entries.begin(), plan.entries.end(),
                                     [](const PlannedEntry& entry) { return !entry.isFolder; });
    // Each file counts twice, for itself and its side entry, and each folder once: 32767 files and
    // 1 folder make 65535 and pass, one more folder is refused.
    if (plan.entries.size() + static_cast<std::size_t>(files) > MOST_ENTRIES)
        report.problem(at, "holds more entries than a zip archive can (65535, side entries included)");
    return plan;
}

void checkReleaseAsAWhole(const Release& release, const std::string& releasePath, const std::string& folder,
                          Report& report)
{
    if (release.packages.empty())
        report.problem(releasePath, "the release lists no package");
    std::map<std::string, const ReleasePackage*> byName;
    const std::string output = absoluteFolder(folder);
    for (const ReleasePackage& package : release.packages) {
        // emplace() keeps the first package of a name, so later ones are all compared with that
        // one. The pointers stay valid because the release is not changed here.
        const auto [at, added] = byName.emplace(NameRules::caseFolded(package.name), &package);
        if (!added) {
            const std::string same = at->second->name == package.name ? "has the same name as"
                                                                       : "differs only in case from";
            report.problem(where(package, releasePath), same + " the package of line " +
                                                            std::to_string(at->second->line));
        }
        const std::string source = absoluteFolder(package.sourcePath);
        // Both paths end in a separator, so a source "/work/app/" matches the output
        // "/work/app/out/" but not "/work/app-out/". An output equal to the source matches as
        // well.
        if (output.compare(0, source.size(), source) == 0)
            report.problem(where(package, releasePath), "the update folder " + quoted(folder) +
                                                            " lies inside its source folder");
    }
}

} // namespace tw::publish
