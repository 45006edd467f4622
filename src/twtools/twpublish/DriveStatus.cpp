#include "DriveStatus.h"

#include "Catalogue.h"
#include "ExitCodes.h"
#include "FileUtils.h"
#include "NameRules.h"
#include "SafePaths.h"
#include "SoftwareUpdater.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

namespace tw::publish {

namespace {

namespace FileUtils = tw::util::FileUtils;
namespace SafePaths = tw::updater::SafePaths;
using tw::updater::UpdateEntry;

/// The tool's updater, asked only whether an entry needs updating; it is
/// never run, so it neither fetches nor writes anything.
class DriveCheck : public tw::updater::SoftwareUpdater
{
public:
    explicit DriveCheck(const std::string& drive) : SoftwareUpdater(drive) {}

    using SoftwareUpdater::installationMarkerPath;
    using SoftwareUpdater::needsUpdate;

protected:
    std::unique_ptr<tw::updater::UpdateInfo> readUpdateInfo(const std::string&) override
    {
        throw Poco::IllegalStateException("The drive check reads no update info");
    }

    std::string downloadPackage(const std::string&, const std::string&) override
    {
        throw Poco::IllegalStateException("The drive check downloads nothing");
    }
};

std::string shownPath(const UpdateEntry& entry)
{
    const std::string& directory = entry.getDirectory();
    if (directory.empty() || directory == ".")
        return entry.getFileName();
    return SafePaths::join(directory, entry.getFileName());
}

std::string whyNeeded(DriveCheck& check, const std::string& drive, const UpdateEntry& entry)
{
    if (Poco::File(check.installationMarkerPath(entry)).exists())
        return "an earlier installation of it was cut off";
    const std::string installed =
        SafePaths::join(SafePaths::join(drive, entry.getDirectory()), entry.getFileName());
    const std::string md5 = FileUtils::calculateMD5(installed);
    if (!md5.empty())
        return "\"" + shownPath(entry) + "\" differs (MD5 " + md5 + ", current " + entry.getFileMd5() + ")";
    if (Poco::File(installed).exists())
        return "\"" + shownPath(entry) + "\" cannot be read";
    return "\"" + shownPath(entry) + "\" is missing";
}

std::string asDriveFolder(const std::string& drive)
{
    Poco::File folder(drive);
    if (!folder.exists() || !folder.isDirectory())
        throw Poco::FileNotFoundException("no drive folder", drive);
    return Poco::Path(drive).makeAbsolute().makeDirectory().toString();
}

std::string catalogueText(UpdateFolder& folder)
{
    try {
        return folder.readCatalogue();
    } catch (const Poco::Exception& e) {
        throw Poco::IOException("cannot read the catalogue of " + folder.describe(), e.displayText());
    }
}

} // namespace

DriveStatus::DriveStatus(Report& report) : report(report) {}

int DriveStatus::show(const std::string& drive, UpdateFolder& folder)
{
    const std::string driveFolder = asDriveFolder(drive);
    const Catalogue catalogue = readCatalogue(catalogueText(folder));

    // The tool keeps the work folders of a drive in its ".tmp", whose place
    // it fixes from the Tidewell directory on first use.
    FileUtils::setTidewellDir(driveFolder);
    if (FileUtils::getTmpDir() != SafePaths::join(driveFolder, ".tmp"))
        throw Poco::IllegalStateException("The tool's folders were fixed for another drive", FileUtils::getTmpDir());
    DriveCheck check(driveFolder);

    if (!Poco::File(SafePaths::join(driveFolder, ".lib")).exists())
        report.note(drive, "has no \".lib\" folder: is it the Tidewell directory?");
    int needed = 0;
    Poco::Int64 bytes = 0;
    for (const CatalogueLine& line : catalogue.lines) {
        const std::string where = "line " + std::to_string(line.number);
        if (!line.entry) {
            if (!line.ignoredBecause.empty())
                report.note(where, line.ignoredBecause);
            continue;
        }
        const UpdateEntry& entry = *line.entry;
        const std::string label = where + "  " + entry.getPackageName() + (entry.isFlagged() ? " (flagged)" : "");
        const std::string refusal = NameRules::toolRefusal(entry);
        if (!refusal.empty()) {
            report.line(label + "  refused by the tool: " + refusal);
        } else if (check.needsUpdate(entry)) {
            ++needed;
            bytes += entry.getSize();
            report.line(label + "  needed: " + whyNeeded(check, driveFolder, entry));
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
