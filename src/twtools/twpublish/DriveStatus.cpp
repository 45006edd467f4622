/*
 * Compares a drive with the catalogue of an update folder and reports, for each catalogue line
 * that gives an entry, whether its package is refused, needed or current. The catalogue text is
 * parsed twice: toolEntries gives the entries that checkEntries judges, together with the files of
 * the file list, while readCatalogue ties entries to line numbers for the labels. show then walks
 * both in step, so the findings have to stay in catalogue order. The drive is set as the Tidewell
 * directory before the check is built, and the exit code follows from the number of needed
 * packages.
 */
#include "DriveStatus.h"

#include "Catalogue.h"
#include "ExitCodes.h"
#include "NameRules.h"
#include "SafePaths.h"
#include "SoftwareUpdater.h"
#include "TidewellDirectory.h"
#include "UpdateInfo.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

namespace tw::publish {

namespace {

namespace TidewellDirectory = tw::util::TidewellDirectory;
namespace SafePaths = tw::updater::SafePaths;
using tw::updater::EntryFindings;
using tw::updater::FileDifference;
using tw::updater::UpdateEntry;

/// The tool's updater, asked only what its check finds; it is never run,
/// so it neither fetches nor writes anything.
class DriveCheck : public tw::updater::SoftwareUpdater
{
public:
    explicit DriveCheck(const std::string& drive) : SoftwareUpdater(drive) {}

    using SoftwareUpdater::checkEntries;

protected:
    // Both overrides throw, so a call that strays from checking into running ends in an exception
    // instead of a fetch.
    std::unique_ptr<tw::updater::UpdateInfo> readUpdateInfo(const std::string&) override
    {
        throw Poco::IllegalStateException("The drive check reads no update info");
    }

    std::string downloadPackage(const std::string&, Poco::UInt64, const std::string&) override
    {
        throw Poco::IllegalStateException("The drive check downloads nothing");
    }
};

std::string whyNeeded(const FileDifference& difference)
{
    const std::string file = "\"" + difference.path + "\"";
    switch (difference.kind) {
    case FileDifference::Kind::MISSING:
        return file + " is missing";
    case FileDifference::Kind::OTHER_SIZE:
        return file + " differs (" + difference.found + " bytes, current " + difference.wanted + ")";
    case FileDifference::Kind::OTHER_MD5:
        // The MD5 case leaves the switch because it has two wordings: an empty found digest means
        // the file could not be read, otherwise both digests are shown.
        break;
    }
    if (difference.found.empty())
        return file + " cannot be read";
    return file + " differs (MD5 " + difference.found + ", current " + difference.wanted + ")";
}

/// Every reason, one per line: the installation cut off, or each file.
std::vector<std::string> reasons(const EntryFindings& findings)
{
    // A cut-off installation is the only reason given; file differences found beside it are not
    // listed.
    if (findings.cutOff)
        return {"an earlier installation of it was cut off"};
    std::vector<std::string> all;
    for (const FileDifference& difference : findings.differences)
        all.push_back(whyNeeded(difference));
    return all;
}

std::string asDriveFolder(const std::string& drive)
{
    Poco::File folder(drive);
    // exists comes first because POCO's isDirectory throws for a path that is not there.
    if (!folder.exists() || !folder.isDirectory())
        throw Poco::FileNotFoundException("no drive folder", drive);
    return Poco::Path(drive).makeAbsolute().makeDirectory().toString();
}

/// The entries as the tool reads them, with the files of the file list.
tw::updater::EntryList toolEntries(UpdateFolder& folder, tw::updater::PublishedCatalogue& published)
{
    try {
        // Filled through the reference because show needs the same catalogue text again for
        // readCatalogue; a second fetch could return another catalogue, whose lines would not
        // match these entries.
        published = folder.readPublished();
        return tw::updater::UpdateInfo::read(published.catalogue, published.fileList)->entries();
    } catch (const Poco::Exception& e) {
        throw Poco::IOException("cannot read the catalogue of " + folder.describe(), e.displayText());
    }
}

} // namespace

DriveStatus::DriveStatus(Report& report) : report(report) {}

int DriveStatus::show(const std::string& drive, UpdateFolder& folder)
{
    const std::string driveFolder = asDriveFolder(drive);
    tw::updater::PublishedCatalogue published;
    const tw::updater::EntryList entries = toolEntries(folder, published);
    const Catalogue catalogue = readCatalogue(published.catalogue);

    // The tool keeps the work folders of a drive in its ".tmp", whose place
    // it fixes from the Tidewell directory on first use.
    TidewellDirectory::setTidewellDir(driveFolder);
    if (TidewellDirectory::getTmpDir() != SafePaths::join(driveFolder, ".tmp"))
        throw Poco::IllegalStateException("The tool's folders were fixed for another drive", TidewellDirectory::getTmpDir());
    DriveCheck check(driveFolder);
    const std::vector<EntryFindings> findings =
        check.checkEntries(entries, false, tw::updater::InstalledFilesCheck::Depth::EVERY_FILE);

    if (!Poco::File(SafePaths::join(driveFolder, ".lib")).exists())
        report.note(drive, "has no \".lib\" folder: is it the Tidewell directory?");
    int needed = 0;
    Poco::Int64 bytes = 0;
    std::size_t index = 0;
    for (const CatalogueLine& line : catalogue.lines) {
        const std::string where = "line " + std::to_string(line.number);
        if (!line.entry) {
            if (!line.ignoredBecause.empty())
                report.note(where, line.ignoredBecause);
            continue;
        }
        const UpdateEntry& entry = *line.entry;
        // Taken before the refusal is looked at, so that a refused line uses up its finding too
        // and later lines keep theirs. at() throws if there are fewer findings than entries.
        const EntryFindings& found = findings.at(index++);
        const std::string label = where + "  " + entry.getPackageName() + (entry.isFlagged() ? " (flagged)" : "");
        const std::string refusal = NameRules::toolRefusal(entry);
        // A refusal outweighs the findings: the entry adds neither to the needed packages nor to
        // the bytes.
        if (!refusal.empty()) {
            report.line(label + "  refused by the tool: " + refusal);
        } else if (found.verdict == EntryFindings::Verdict::NEEDED) {
            ++needed;
            bytes += entry.getSize();
            for (const std::string& reason : reasons(found))
                report.line(label + "  needed: " + reason);
        } else {
            report.line(label + "  current");
        }
    }
    if (catalogue.entries.empty())
        report.note(folder.describe(), "the catalogue lists no package the tool reads");
    if (needed == 0) {
        report.line(drive + ": no package needed; the tool would find the drive repaired");
        return ExitCode::OK;
    }
    report.line(drive + ": " + std::to_string(needed) + " of " + std::to_string(catalogue.entries.size()) +
                " package(s) needed, " + std::to_string(bytes) + " bytes to download");
    return ExitCode::PROBLEMS;
}

} // namespace tw::publish
