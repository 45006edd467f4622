#include "FolderVerifier.h"

#include "ExitCodes.h"
#include "FileUtils.h"
#include "NameRules.h"
#include "PackageCheck.h"
#include "ScratchDir.h"
#include "UpdateFolderNames.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>

#include <algorithm>
#include <map>
#include <set>

namespace tw::publish {

namespace {

const std::string& CATALOGUE_NAME = tw::updater::UpdateFolderNames::CATALOGUE;
const std::size_t FLAG_FIELD = 7;

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

/// The installed file as a key: "" and "." are both the Tidewell directory.
std::string installedFileKey(const tw::updater::UpdateEntry& entry)
{
    const std::string directory = entry.getDirectory() == "." ? "" : entry.getDirectory();
    return directory + "\n" + entry.getFileName();
}

void addProblem(Report& report, const std::string& where, const std::string& what, const std::string& problem)
{
    if (!problem.empty())
        report.problem(where, what + " " + problem);
}

} // namespace

std::string lineLabel(const CatalogueLine& line)
{
    std::string label = "line " + std::to_string(line.number);
    if (line.entry)
        label += " (" + line.entry->getPackageName() + ")";
    return label;
}

FolderVerifier::FolderVerifier(Report& report, ProgressBar& progress) : report(report), progress(progress) {}

int FolderVerifier::verify(UpdateFolder& folder)
{
    std::string text;
    try {
        text = folder.readCatalogue();
    } catch (const Poco::Exception& e) {
        report.problem(CATALOGUE_NAME, "cannot be read: " + e.displayText() + "; the tool would repair nothing");
        return summarise(folder, 0);
    }
    const Catalogue catalogue = readCatalogue(text);
    if (catalogue.startsWithByteOrderMark)
        report.problem("line 1", "starts with a byte-order mark, which the tool takes as part of the package name");
    std::vector<const CatalogueLine*> usable;
    for (const CatalogueLine& line : catalogue.lines) {
        if (!line.entry) {
            if (!line.ignoredBecause.empty())
                report.problem("line " + std::to_string(line.number), line.ignoredBecause);
        } else if (checkFields(line, lineLabel(line))) {
            usable.push_back(&line);
        }
    }
    if (catalogue.entries.empty())
        report.problem(CATALOGUE_NAME, "lists no package the tool reads; it would repair nothing");
    checkInstalledFilesAgree(catalogue);
    checkPackages(usable, folder);
    noteUnlistedFiles(catalogue, folder);
    return summarise(folder, catalogue.entries.size());
}

bool FolderVerifier::checkFields(const CatalogueLine& line, const std::string& where)
{
    const tw::updater::UpdateEntry& entry = *line.entry;
    const std::string refusal = NameRules::toolRefusal(entry);
    if (!refusal.empty()) {
        report.problem(where, "the tool refuses this entry: " + refusal + "; it is never installed");
        return false;
    }
    addProblem(report, where, "the package name", NameRules::packageNameProblem(entry.getPackageName()));
    addProblem(report, where, "directory " + quoted(entry.getDirectory()),
               NameRules::directoryProblem(entry.getDirectory()));
    addProblem(report, where, "installed file " + quoted(entry.getFileName()),
               NameRules::installedFileProblem(entry.getFileName()));
    addProblem(report, where, "the package MD5 " + quoted(entry.getPackageMd5()),
               NameRules::digestProblem(entry.getPackageMd5()));
    addProblem(report, where, "the installed file's MD5 " + quoted(entry.getFileMd5()),
               NameRules::digestProblem(entry.getFileMd5()));
    if (entry.getSize() < 0)
        report.problem(where, "the size " + std::to_string(entry.getSize()) + " is negative");
    const std::vector<std::string> fields = updater::UpdateEntry::splitFields(line.text);
    const std::string& flag = fields[FLAG_FIELD];
    if (!entry.isFlagged() && Poco::icompare(flag, "true") == 0)
        report.note(where, "the flag " + quoted(flag) + " is not \"true\", so the tool does not take it as flagged");
    return true;
}

/// Two lines that want different digests of one installed file can never
/// both be met: the drive would be repaired again on every run.
void FolderVerifier::checkInstalledFilesAgree(const Catalogue& catalogue)
{
    std::map<std::string, const CatalogueLine*> first;
    for (const CatalogueLine& line : catalogue.lines) {
        if (!line.entry)
            continue;
        const auto [at, added] = first.emplace(installedFileKey(*line.entry), &line);
        if (!added && at->second->entry->getFileMd5() != line.entry->getFileMd5())
            report.problem(lineLabel(line), "wants installed file " + quoted(line.entry->getFileName()) +
                                                " with another MD5 than line " + std::to_string(at->second->number) +
                                                ": one of them always looks outdated");
    }
}

void FolderVerifier::checkPackages(const std::vector<const CatalogueLine*>& usable, UpdateFolder& folder)
{
    ScratchDir scratch;
    Poco::Int64 declaredBytes = 0;
    std::set<std::string> names;
    for (const CatalogueLine* line : usable) {
        if (names.insert(line->entry->getPackageName()).second)
            declaredBytes += std::max(line->entry->getSize(), 0);
    }
    if (folder.isRemote())
        progress.start(declaredBytes);
    // A download is kept only until the last line that names it is checked.
    std::map<std::string, int> usesLeft;
    for (const CatalogueLine* line : usable)
        ++usesLeft[line->entry->getPackageName()];
    std::map<std::string, FetchedPackage> fetched;
    int downloads = 0;
    for (const CatalogueLine* line : usable) {
        const tw::updater::UpdateEntry& entry = *line->entry;
        const std::string where = lineLabel(*line);
        auto known = fetched.find(entry.getPackageName());
        if (known == fetched.end()) {
            progress.setLabel(entry.getPackageName());
            const std::string downloadPath = scratch / ("package-" + std::to_string(++downloads));
            known = fetched.emplace(entry.getPackageName(),
                                    folder.fetchPackage(entry.getPackageName(), downloadPath, progress))
                        .first;
        }
        const FetchedPackage& package = known->second;
        if (package.path.empty()) {
            report.problem(where, "the package " + package.missingBecause);
            continue;
        }
        const std::string workDir = scratch / ("unpack-" + std::to_string(line->number));
        checkPackage(entry, package.path, workDir, report, where);
        tw::util::FileUtils::removeIfExists(workDir);
        if (--usesLeft[entry.getPackageName()] == 0 && folder.isRemote())
            tw::util::FileUtils::removeIfExists(package.path);
    }
    progress.finish();
}

void FolderVerifier::noteUnlistedFiles(const Catalogue& catalogue, const UpdateFolder& folder)
{
    std::set<std::string> listed{CATALOGUE_NAME};
    for (const auto& entry : catalogue.entries)
        listed.insert(entry->getPackageName());
    for (const std::string& name : folder.listFiles()) {
        if (listed.count(name) == 0)
            report.note(folder.describe(), "holds " + quoted(name) + ", which the catalogue does not list");
    }
}

int FolderVerifier::summarise(const UpdateFolder& folder, std::size_t entries)
{
    const bool complete = report.problems() == 0;
    report.line(folder.describe() + ": " + std::to_string(entries) + " package line(s), " +
                std::to_string(report.problems()) + " problem(s): the folder would " + (complete ? "" : "not ") +
                "repair a drive completely");
    return complete ? ExitCode::OK : ExitCode::PROBLEMS;
}

} // namespace tw::publish
