#include "SoftwareUpdater.h"

#include "DriveSpace.h"
#include "FileDigests.h"
#include "FileUtils.h"
#include "InstalledFilesCheck.h"
#include "KeptDownload.h"
#include "Logging.h"
#include "SafePaths.h"
#include "TidewellDirectory.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>

namespace tw::updater {

using tw::util::FileDigests::calculateMD5;

namespace {

/// Below this an excerpt saves too little to be worth its extra requests.
const Poco::Int64 SMALLEST_PACKAGE_FOR_EXCERPT = 1024 * 1024;

const int NOTHING_TO_DO = 0;
const int UPDATE_AVAILABLE = 1;
const int FLAGGED_UPDATE_AVAILABLE = 2;

int percentOf(Poco::Int64 done, Poco::Int64 total)
{
    // Nothing to download counts as done rather than as a division by zero.
    if (total <= 0)
        return 100;
    const float percent = static_cast<float>(done) / static_cast<float>(total) * 100.0f;
    if (percent >= static_cast<float>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(percent);
}

/// The most bytes of the entry's package the drive takes. A line that
/// declares no size (0, which only leaves the package out of the bar's
/// 100 %) is held to the largest size a line can declare.
Poco::UInt64 catalogueSize(const UpdateEntry& entry)
{
    return static_cast<Poco::UInt64>(entry.getSize() > 0 ? entry.getSize() : INT_MAX);
}

/// What the entry's package takes on the drive as far as its line tells:
/// nothing for a line that declares no size.
Poco::UInt64 packageSizeOf(const UpdateEntry& entry)
{
    return static_cast<Poco::UInt64>(std::max(entry.getSize(), 0));
}

std::string megabytes(Poco::UInt64 bytes)
{
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB";
}

} // namespace

SoftwareUpdater::SoftwareUpdater(const std::string& tidewellDir) : tidewellDir(tidewellDir) {}

SoftwareUpdater::~SoftwareUpdater() = default;

void SoftwareUpdater::setListener(UpdaterListener* newListener)
{
    listener = newListener;
}

void SoftwareUpdater::setUpdateInfoFile(const std::string& fileName)
{
    updateInfoFile = fileName;
}

// ---- The run ---------------------------------------------------------------------

void SoftwareUpdater::run()
{
    recoverInstallations();
    EntryList entries;
    EntryList selected;
    if (readEntries(entries) && selectEntries(entries, selected) && !isCancelled()) {
        EntryList downloaded;
        downloadUpdates(selected, downloaded);
        if (!isCancelled()) {
            reportFailedDownloads(selected, downloaded);
            applyUpdates(downloaded);
            if (listener)
                listener->onUpdateFinished();
        }
    }
    hideWorkingFiles();
}

/// The update info as the update folder has it now; a failure is reported
/// and ends the run before anything is selected.
bool SoftwareUpdater::readEntries(EntryList& entries)
{
    try {
        entries = fetchEntries();
        return true;
    } catch (const std::exception&) {
        // The transport has logged why.
        reportError(UpdateError::UPDATE_INFO_UNAVAILABLE);
        return false;
    }
}

bool SoftwareUpdater::selectEntries(const EntryList& entries, EntryList& selected)
{
    try {
        selectUpdates(entries, selected);
        return true;
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error selecting updates: %s", tw::util::errorText(e));
        reportError(UpdateError::SELECTION_FAILED);
        return false;
    }
}

void SoftwareUpdater::reportFailedDownloads(const EntryList& selected, const EntryList& downloaded)
{
    const std::set<const UpdateEntry*> arrived = [&downloaded] {
        std::set<const UpdateEntry*> entries;
        for (const auto& entry : downloaded)
            entries.insert(entry.get());
        return entries;
    }();
    for (const auto& entry : selected) {
        if (arrived.count(entry.get()) != 0)
            continue;
        // A package that came as the catalogue gives it, but would not
        // unpack, fails as its unpacking, as it did once it was downloaded.
        const auto unpacking = unpackErrors.find(entry->getPackageMd5());
        if (unpacking == unpackErrors.end()) {
            reportError(UpdateError::DOWNLOAD_FAILED);
            continue;
        }
        if (unpacking->second == UpdateError::DRIVE_FULL)
            reportUnpackLacking(PackageSpace::of(packageSizeOf(*entry), entry->getListedFiles().get()).unpacked);
        reportError(unpacking->second);
    }
}

void SoftwareUpdater::hideWorkingFiles()
{
    tw::util::FileUtils::makeHidden(SafePaths::join(tidewellDir, "Tidewell_linux.bat"));
    tw::util::FileUtils::makeHidden(SafePaths::join(tidewellDir, "Glimmerloft_linux.bat"));
    tw::util::FileUtils::makeHidden(tw::util::TidewellDirectory::getTmpDir());
    tw::util::FileUtils::makeHidden(tw::util::TidewellDirectory::getLibDir());
}

void SoftwareUpdater::reportError(int code) const
{
    if (listener)
        listener->onUpdateError(code);
}

// ---- The check -------------------------------------------------------------------

int SoftwareUpdater::checkForUpdates()
{
    recoverInstallations();
    const EntryList entries = fetchEntries();
    const std::vector<EntryFindings> findings = checkEntries(entries, /*stopAtFlagged=*/true);
    if (isCancelled())
        return NOTHING_TO_DO;
    rememberCheck(entries, findings);
    int result = NOTHING_TO_DO;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        // A refused entry leaves work undone: the run must say so.
        if (findings[i].verdict == EntryFindings::Verdict::REFUSED)
            result = UPDATE_AVAILABLE;
        if (findings[i].verdict != EntryFindings::Verdict::NEEDED)
            continue;
        result = UPDATE_AVAILABLE;
        if (entries[i]->isFlagged())
            return FLAGGED_UPDATE_AVAILABLE;
    }
    return result;
}

EntryList SoftwareUpdater::fetchEntries()
{
    EntryList entries = readUpdateInfo(updateInfoFile)->entries();
    // An error page, or a catalogue cut before its first line, must not
    // pass for a drive with nothing to do.
    if (entries.empty()) {
        TW_LOG(Poco::Message::PRIO_WARNING, "The update info lists no package");
        throw Poco::DataFormatException("The update info lists no package");
    }
    return entries;
}

std::vector<EntryFindings> SoftwareUpdater::checkEntries(const EntryList& entries, bool stopAtFlagged,
                                                         InstalledFilesCheck::Depth depth)
{
    InstalledFilesCheck check(
        tidewellDir, [this](const UpdateEntry& entry) { return isInstallationPending(entry); },
        [this] { return isCancelled(); });
    return check.check(entries, depth, stopAtFlagged);
}

void SoftwareUpdater::rememberCheck(const EntryList& entries, const std::vector<EntryFindings>& findings)
{
    checkedEntries = entries;
    checkedFindings = findings;
}

std::vector<EntryFindings> SoftwareUpdater::findingsOf(const EntryList& entries)
{
    // The check has just read every installed file; when the update info
    // read again is the same, its findings stand, and only what it did not
    // reach (after a flagged entry) is read again.
    std::size_t known = 0;
    if (entries.size() == checkedEntries.size()) {
        while (known < checkedFindings.size() && entries[known]->sameAs(*checkedEntries[known]))
            ++known;
        if (known < checkedFindings.size())
            known = 0;
    }
    std::vector<EntryFindings> findings(checkedFindings.begin(), checkedFindings.begin() + known);
    const EntryList rest(entries.begin() + known, entries.end());
    for (EntryFindings& found : checkEntries(rest, /*stopAtFlagged=*/false))
        findings.push_back(std::move(found));
    return findings;
}

bool SoftwareUpdater::needsUpdate(const UpdateEntry& entry)
{
    const std::vector<EntryFindings> findings = checkEntries({new UpdateEntry(entry)}, false);
    return !findings.empty() && findings.front().verdict == EntryFindings::Verdict::NEEDED;
}

// ---- Selection and download ---------------------------------------------------------

void SoftwareUpdater::selectUpdates(const EntryList& entries, EntryList& selected)
{
    totalBytes = 0;
    selectedFindings.clear();
    if (isCancelled())
        return;
    const std::vector<EntryFindings> findings = findingsOf(entries);
    if (isCancelled())
        return;
    // A package listed for two folders is downloaded once, so it counts once.
    std::set<std::string> counted;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (findings[i].verdict == EntryFindings::Verdict::REFUSED)
            reportError(UpdateError::ENTRY_REFUSED);
        if (findings[i].verdict == EntryFindings::Verdict::NEEDED) {
            if (counted.insert(packagePath(*entries[i])).second)
                totalBytes += entries[i]->getSize();
            selected.push_back(entries[i]);
            selectedFindings[entries[i].get()] = findings[i];
        }
    }
}

void SoftwareUpdater::downloadUpdates(const EntryList& selected, EntryList& downloaded)
{
    downloadedBytes = 0;
    reservedBytes = 0;
    streamedPackages.clear();
    unpackErrors.clear();
    // A package listed for two folders is fetched for the first of them.
    std::map<std::string, bool> fetched;
    for (const auto& entry : selected) {
        if (isCancelled())
            return;
        const auto earlier = fetched.find(packagePath(*entry));
        if (earlier != fetched.end()) {
            if (earlier->second)
                downloaded.push_back(entry);
            continue;
        }
        bool arrived = false;
        try {
            arrived = downloadUpdate(*entry, filesLacking(*entry, selected), streams(*entry, selected));
        } catch (const std::exception& e) {
            TW_LOG(Poco::Message::PRIO_WARNING, "Error downloading update %s: %s", entry->getFileName(), tw::util::errorText(e));
        }
        fetched[packagePath(*entry)] = arrived;
        if (arrived)
            downloaded.push_back(entry);
    }
}

bool SoftwareUpdater::downloadUpdate(const UpdateEntry& entry, const ListedFiles& excerptFiles, bool oneFolder)
{
    const PackageSpace whole = PackageSpace::of(packageSizeOf(entry), entry.getListedFiles().get());
    const std::string workFolder = Poco::Path(packagePath(entry)).parent().toString();
    const std::optional<std::string> signedSha256Now = signedSha256(entry.getPackageName());
    if (oneFolder && signedSha256Now && !Poco::File(packagePath(entry)).exists()) {
        StreamedUnpack::Package package = streamedFacts(entry);
        package.sha256 = *signedSha256Now;
        if (std::optional<UnpackedPackage> verified = StreamedUnpack::verifiedBefore(workFolder, package)) {
            TW_LOG(Poco::Message::PRIO_DEBUG, "Already unpacked %s", entry.getPackageName());
            streamedPackages[entry.getPackageMd5()] = *verified;
            return true;
        }
    }
    if (isAlreadyDownloaded(entry)) {
        if (!hasRoomFor(entry, whole, whole.download))
            return false;
        reservedBytes = PackageSpace::plus(reservedBytes, whole.unpacked);
        return true;
    }
    const std::string path = packagePath(entry);
    if (!excerptFiles.empty()) {
        // Each file of an excerpt takes at most about its own size in the
        // excerpt; a whole package that would fit where its excerpt does
        // not is not to be had.
        PackageSpace excerpt = PackageSpace::of(PackageSpace::listedBytes(excerptFiles), &excerptFiles);
        // Unpacked as it comes, an excerpt takes only its files' room.
        if (oneFolder)
            excerpt.download = 0;
        if (!hasRoomFor(entry, excerpt, 0))
            return false;
        Poco::File(Poco::Path(path).parent()).createDirectories();
        if (oneFolder ? fetchStreamedExcerpt(entry, excerptFiles) : fetchExcerpt(entry, excerptFiles)) {
            if (!oneFolder)
                reservedBytes = PackageSpace::plus(reservedBytes, excerpt.unpacked);
            return true;
        }
    }
    if (isCancelled()) {
        keepPartOnlyWithRoom(entry);
        return false;
    }
    if (oneFolder) {
        // What came whole of an earlier try stays where it is; what a cut
        // left without its record makes room.
        StreamedUnpack::dropUnrecorded(workFolder, entry.getPackageName());
        const Poco::UInt64 kept = StreamedUnpack::keptFileBytes(workFolder, entry.getPackageName());
        const PackageSpace streamed{0, whole.unpacked - std::min(kept, whole.unpacked)};
        if (!hasRoomFor(entry, streamed, 0)) {
            keepUnpackingOnlyWithRoom(entry);
            return false;
        }
        Poco::File(workFolder).createDirectories();
        if (const std::optional<bool> streamedWhole = fetchStreamed(entry)) {
            if (!*streamedWhole)
                keepUnpackingOnlyWithRoom(entry);
            return *streamedWhole;
        }
    }
    if (!hasRoomFor(entry, whole, KeptDownload(path, catalogueSize(entry)).keptBytes())) {
        keepPartOnlyWithRoom(entry);
        return false;
    }
    Poco::File(Poco::Path(path).parent()).createDirectories();
    if (fetchWhole(entry)) {
        reservedBytes = PackageSpace::plus(reservedBytes, whole.unpacked);
        return true;
    }
    keepPartOnlyWithRoom(entry);
    return false;
}

bool SoftwareUpdater::fetchWhole(const UpdateEntry& entry)
{
    const std::string path = packagePath(entry);
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Downloading %s ", entry.getPackageName());
    // Hashed on its way to the file: the package is not read again to check it.
    std::string calculated = downloadPackage(entry.getPackageName(), catalogueSize(entry), path);
    if (calculated != entry.getPackageMd5() && continuedKeptBytes() && !isCancelled() && Poco::File(path).exists()) {
        TW_LOG(Poco::Message::PRIO_WARNING, "The bytes kept of %s were not the package's: fetching it whole",
               entry.getPackageName());
        Poco::File(path).remove();
        calculated = downloadPackage(entry.getPackageName(), catalogueSize(entry), path);
    }
    if (isCancelled())
        return false;
    if (!Poco::File(path).exists()) {
        TW_LOG(Poco::Message::PRIO_WARNING, "File not downloaded %s ", path);
        return false;
    }
    if (calculated == entry.getPackageMd5())
        return true;
    TW_LOG(Poco::Message::PRIO_WARNING, "Error: Incorrect md5 for downloaded file %s", path);
    TW_LOG(Poco::Message::PRIO_DEBUG, "Expected = %s, calculated = %s", entry.getPackageMd5(), calculated);
    Poco::File(path).remove();
    return false;
}

/// A package is unpacked as it comes when its line gives its exact size,
/// it goes into one folder (a package of several folders is unpacked for
/// each from its download), and no part of a download of it is kept from
/// an earlier tool, which is continued as it was begun.
bool SoftwareUpdater::streams(const UpdateEntry& entry, const EntryList& selected) const
{
    if (entry.getSize() <= 0 || Poco::File(KeptDownload(packagePath(entry), catalogueSize(entry)).partPath()).exists())
        return false;
    std::set<std::string> folders;
    for (const auto& other : selected) {
        if (packagePath(*other) == packagePath(entry))
            folders.insert(targetFolder(*other));
    }
    return folders.size() == 1;
}

StreamedUnpack::Package SoftwareUpdater::streamedFacts(const UpdateEntry& entry) const
{
    StreamedUnpack::Package package;
    package.name = entry.getPackageName();
    package.md5 = entry.getPackageMd5();
    package.size = packageSizeOf(entry);
    if (const auto listed = entry.getListedFiles()) {
        for (const ListedFile& file : *listed) {
            package.sizes[file.path] = file.size;
            if (!file.sha256.empty())
                package.sha256s[file.path] = file.sha256;
        }
    }
    return package;
}

/// Nothing: the package must be downloaded whole.
std::optional<bool> SoftwareUpdater::fetchStreamed(const UpdateEntry& entry)
{
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Downloading %s ", entry.getPackageName());
    const std::string workFolder = Poco::Path(packagePath(entry)).parent().toString();
    const tw::util::DriveSync drive(workFolder);
    StreamedUnpack unpack(workFolder, streamedFacts(entry), drive);
    switch (streamPackage(entry, unpack)) {
    case StreamResult::Verified:
        streamedPackages[entry.getPackageMd5()] = unpack.unpacked();
        return true;
    case StreamResult::Refused:
        unpackErrors[entry.getPackageMd5()] = UpdateError::UNPACK_FAILED;
        return false;
    case StreamResult::DriveFull:
        TW_LOG(Poco::Message::PRIO_WARNING, "The drive has no room to unpack %s: removing its download",
               entry.getPackageName());
        unpack.discard();
        unpackErrors[entry.getPackageMd5()] = UpdateError::DRIVE_FULL;
        return false;
    case StreamResult::Failed:
        return false;
    case StreamResult::DownloadWhole:
        break;
    }
    return std::nullopt;
}

SoftwareUpdater::StreamResult SoftwareUpdater::streamPackage(const UpdateEntry&, StreamedUnpack&)
{
    return StreamResult::DownloadWhole;
}

/// Entries unpacked by a try that was cut off are kept only while the
/// drive has room for the rest of the package's files.
void SoftwareUpdater::keepUnpackingOnlyWithRoom(const UpdateEntry& entry)
{
    const std::string workFolder = Poco::Path(packagePath(entry)).parent().toString();
    const tw::util::DriveSync drive(tidewellDir);
    StreamedUnpack unpack(workFolder, streamedFacts(entry), drive);
    const Poco::UInt64 unpacked = PackageSpace::of(packageSizeOf(entry), entry.getListedFiles().get()).unpacked;
    const Poco::UInt64 kept = unpack.keptFileBytes();
    const Poco::UInt64 rest = unpacked - std::min(kept, unpacked);
    const std::optional<Poco::UInt64> free = freeBytes();
    if (kept == 0 || (free && *free < rest)) {
        if (kept > 0)
            TW_LOG(Poco::Message::PRIO_INFORMATION,
                   "Removing the %s bytes unpacked of %s: the drive has no room for the other %s",
                   std::to_string(kept), entry.getPackageName(), std::to_string(rest));
        unpack.discard();
    }
    keepPartOnlyWithRoom(entry);
}

/// The space rule of PackageSpace, with room kept besides for the
/// unpacking of the packages downloaded before this one, which are
/// installed only after the last download.
bool SoftwareUpdater::hasRoomFor(const UpdateEntry& entry, const PackageSpace& space, Poco::UInt64 keptBytes)
{
    const std::optional<Poco::UInt64> free = freeBytes();
    if (!free)
        return true;
    const Poco::UInt64 needed = PackageSpace::plus(space.neededBefore(keptBytes), reservedBytes);
    if (needed <= *free)
        return true;
    TW_LOG(Poco::Message::PRIO_WARNING,
           "Not downloading %s: it needs %s bytes free on the drive (%s of them for the packages downloaded before "
           "it), and the drive has %s (%s more are needed)",
           entry.getPackageName(), std::to_string(needed), std::to_string(reservedBytes), std::to_string(*free),
           megabytes(needed - *free));
    reportDriveFull(needed - *free);
    return false;
}

/// A part whose rest the drive has no room for can never become the
/// package, and one without the validators of its file is never
/// continued; kept, either would only take the room that other packages
/// need. An empty work folder goes too: on FAT it holds a cluster.
void SoftwareUpdater::keepPartOnlyWithRoom(const UpdateEntry& entry)
{
    KeptDownload kept(packagePath(entry), catalogueSize(entry));
    const std::string workFolder = Poco::Path(packagePath(entry)).parent().toString();
    try {
        if (Poco::File(kept.partPath()).exists()) {
            const Poco::UInt64 partBytes = Poco::File(kept.partPath()).getSize();
            const Poco::UInt64 rest = packageSizeOf(entry) - std::min(partBytes, packageSizeOf(entry));
            const std::optional<Poco::UInt64> free = freeBytes();
            if (free && (kept.keptBytes() == 0 || *free < rest)) {
                TW_LOG(Poco::Message::PRIO_INFORMATION, "Removing the %s bytes kept of %s: %s",
                       std::to_string(partBytes), entry.getPackageName(),
                       kept.keptBytes() == 0 ? std::string("nothing tells which file they came from")
                                             : "the drive has no room for the other " + std::to_string(rest));
                kept.discard();
            }
        }
        std::vector<std::string> left;
        if (Poco::File(workFolder).exists())
            Poco::File(workFolder).list(left);
        if (Poco::File(workFolder).exists() && left.empty())
            Poco::File(workFolder).remove();
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error removing what is left of %s: %s", entry.getPackageName(),
               e.displayText());
    }
}

std::optional<Poco::UInt64> SoftwareUpdater::freeBytes() const
{
    const std::string tmpDir = tw::util::TidewellDirectory::getTmpDir();
    return tw::util::DriveSpace::freeBytes(Poco::File(tmpDir).exists() ? tmpDir : tidewellDir);
}

void SoftwareUpdater::reportDriveFull(Poco::UInt64 bytesLacking) const
{
    if (listener)
        listener->onDriveFull(bytesLacking);
}

/// The files of the entry's package that the drive lacks in any folder the
/// selection lists it for, each as the file list names it; empty when the
/// package must come whole: it is small, a folder's findings cannot be
/// told file by file (an installation cut off), a file lacking is not in
/// the list, or they take more than half of it.
ListedFiles SoftwareUpdater::filesLacking(const UpdateEntry& entry, const EntryList& selected)
{
    if (entry.getSize() <= SMALLEST_PACKAGE_FOR_EXCERPT)
        return {};
    std::map<std::string, ListedFile> lacking;
    for (const auto& other : selected) {
        if (packagePath(*other) != packagePath(entry))
            continue;
        const auto listed = other->getListedFiles();
        auto found = selectedFindings.find(other.get());
        if (!listed || found == selectedFindings.end() || found->second.cutOff)
            return {};
        EntryFindings findings = found->second;
        // A size that tells stops the check's reading of the entry: the
        // files it did not read must be read now.
        const bool sizeTold = std::any_of(findings.differences.begin(), findings.differences.end(),
                                          [](const auto& d) { return d.kind != FileDifference::Kind::OTHER_MD5; });
        if (sizeTold) {
            const auto every = checkEntries({other}, false, InstalledFilesCheck::Depth::EVERY_FILE);
            if (every.empty())
                return {};
            findings = every.front();
        }
        for (const FileDifference& difference : findings.differences) {
            const auto file = std::find_if(listed->begin(), listed->end(),
                                           [&](const ListedFile& f) { return f.path == difference.inPackage; });
            if (file == listed->end())
                return {};
            lacking[file->path] = *file;
        }
    }
    // Files that take most of the package are fetched with it: an excerpt
    // would cost the package's end and its directory besides.
    Poco::UInt64 bytes = 0;
    ListedFiles files;
    for (const auto& [path, file] : lacking) {
        files.push_back(file);
        bytes += file.size;
    }
    return bytes > static_cast<Poco::UInt64>(entry.getSize()) / 2 ? ListedFiles{} : files;
}

/// The bar measures what is fetched: an excerpt takes less than its
/// package, and one given up has taken bytes besides it.
bool SoftwareUpdater::fetchExcerpt(const UpdateEntry& entry, const ListedFiles& files)
{
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Downloading %z files of %s", files.size(), entry.getPackageName());
    const Poco::Int64 before = downloadedBytes;
    const PackageInstallation installation = installationOf(entry);
    bool fetched = downloadExcerpt(entry, files, installation.excerptPath());
    // The host's records passed their own checks; their data must also be
    // the files they were fetched for, or the package comes whole.
    if (fetched && !installation.excerptYieldsItsFiles()) {
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Fetching %s whole: its excerpt is not the files listed",
               entry.getPackageName());
        fetched = false;
        tw::util::FileUtils::removeLeftover(installation.excerptPath());
    }
    const Poco::Int64 spent = downloadedBytes - before;
    totalBytes += fetched ? spent - entry.getSize() : spent;
    reportProgress(percentOf(downloadedBytes, totalBytes));
    return fetched;
}

/// The excerpt unpacked as it comes: its files are checked against the
/// file list there, and one that fails is fetched whole.
bool SoftwareUpdater::fetchStreamedExcerpt(const UpdateEntry& entry, const ListedFiles& files)
{
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Downloading %z files of %s", files.size(), entry.getPackageName());
    const Poco::Int64 before = downloadedBytes;
    const std::string workFolder = Poco::Path(packagePath(entry)).parent().toString();
    const tw::util::DriveSync drive(workFolder);
    StreamedUnpack unpack(workFolder, streamedFacts(entry), drive);
    const std::optional<bool> fetched = streamExcerpt(entry, files, unpack);
    if (!fetched) {
        // This transport fetches excerpts as zips only.
        return fetchExcerpt(entry, files);
    }
    if (*fetched)
        streamedPackages[entry.getPackageMd5()] = unpack.unpacked();
    else
        unpack.discard();
    const Poco::Int64 spent = downloadedBytes - before;
    totalBytes += *fetched ? spent - entry.getSize() : spent;
    reportProgress(percentOf(downloadedBytes, totalBytes));
    return *fetched;
}

std::optional<bool> SoftwareUpdater::streamExcerpt(const UpdateEntry&, const ListedFiles&, StreamedUnpack&)
{
    return std::nullopt;
}

bool SoftwareUpdater::downloadExcerpt(const UpdateEntry&, const ListedFiles&, const std::string&)
{
    return false;
}

bool SoftwareUpdater::continuedKeptBytes() const
{
    return false;
}

/// A package of an earlier run is read once, for its digest.
bool SoftwareUpdater::isAlreadyDownloaded(const UpdateEntry& entry)
{
    const std::string path = packagePath(entry);
    Poco::File package(path);
    if (!package.exists())
        return false;
    if (calculateMD5(path) == entry.getPackageMd5() && isVouchedFor(entry.getPackageName(), path)) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Already downloaded file %s", entry.getPackageName());
        return true;
    }
    TW_LOG(Poco::Message::PRIO_DEBUG, "Error: Incorrect md5 for already downloaded file");
    package.remove();
    return false;
}

bool SoftwareUpdater::isVouchedFor(const std::string&, const std::string&)
{
    return true;
}

std::optional<std::string> SoftwareUpdater::signedSha256(const std::string&) const
{
    return std::string();
}

void SoftwareUpdater::onBytesDownloaded(int bytes)
{
    // Only the worker thread touches the byte counts.
    downloadedBytes += bytes;
    const int percent = percentOf(downloadedBytes, totalBytes);
    TW_LOG(Poco::Message::PRIO_TRACE, "bytesDownloaded = %Ld; %d%% of %Ld", downloadedBytes, percent, totalBytes);
    reportProgress(percent);
}

void SoftwareUpdater::reportProgress(int percent)
{
    if (listener)
        listener->onUpdateProgress(percent);
}

void SoftwareUpdater::reportConnectionRetry(int seconds) const
{
    if (listener)
        listener->onConnectionRetry(seconds);
}

void SoftwareUpdater::cancel()
{
    // Read by the worker before each entry, between the phases of run and
    // right after each download; the atomic makes the main thread's write
    // visible there.
    cancelled.store(true);
}

// ---- Locations -----------------------------------------------------------------------

std::string SoftwareUpdater::packagePath(const UpdateEntry& entry) const
{
    return installationOf(entry).packagePath();
}

std::string SoftwareUpdater::installationMarkerPath(const UpdateEntry& entry) const
{
    return installationOf(entry).markerPath();
}

std::string SoftwareUpdater::targetFolder(const UpdateEntry& entry) const
{
    return SafePaths::join(tidewellDir, entry.getDirectory());
}

std::string SoftwareUpdater::installedFile(const UpdateEntry& entry) const
{
    return SafePaths::join(targetFolder(entry), entry.getFileName());
}

bool SoftwareUpdater::isInstallationPending(const UpdateEntry& entry) const
{
    return installationOf(entry).isPending();
}

} // namespace tw::updater
