#include "StreamedUnpack.h"

#include "BackgroundDigests.h"
#include "BufferedFileOutputStream.h"
#include "DriveSpace.h"
#include "DriveSync.h"
#include "FileDigests.h"
#include "FileUtils.h"
#include "Logging.h"
#include "ResumableDigest.h"
#include "SafePaths.h"
#include "SideEntries.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Zip/ZipException.h>

#include <algorithm>

namespace tw::updater {

namespace {

using tw::util::ResumableDigest;
namespace FileUtils = tw::util::FileUtils;

/// How many package bytes may come between two records of a try: what a
/// kill or a cut costs at most, against a write of the record on a slow
/// stick per so many bytes. A record lists every entry so far, so the
/// bytes between two grow with it, and the records of a package of many
/// small files never write more than an eighth of its bytes again.
const Poco::UInt64 RECORD_EVERY = 2 * 1024 * 1024;
const Poco::UInt64 RECORD_BYTES_PER_ENTRY = 8 * 200;
/// A side entry holds 32 digits and a line break; anything beyond this
/// cannot be one, and is not held in memory.
const std::size_t SIDE_ENTRY_LIMIT = 4096;

std::string recordOf(const std::string& workFolder, const std::string& packageName)
{
    return SafePaths::join(workFolder, packageName + ".unpacking");
}

bool isFileOfSize(const std::string& path, Poco::UInt64 size)
{
    try {
        Poco::File file(path);
        return file.exists() && file.isFile() && file.getSize() == size;
    } catch (const Poco::Exception&) {
        return false;
    }
}

/// The record's size too: it bounds the room the rest needs, and a file of
/// the MD5 recorded and another size is not the entry's.
bool isFileWithMd5(const std::string& path, Poco::UInt64 size, const std::string& md5)
{
    try {
        return isFileOfSize(path, size) && tw::util::FileDigests::calculateMD5(path) == md5;
    } catch (const Poco::Exception&) {
        return false;
    }
}

std::optional<UnpackingRecord> readRecord(const std::string& path)
{
    try {
        return UnpackingRecord::read(path);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Leaving the unpacking recorded in %s aside: %s", path, e.displayText());
        return std::nullopt;
    }
}

/// The files of the record's entries, still whole on the drive below unpackDir.
std::optional<UnpackedPackage> keptFiles(const UnpackingRecord& record, const std::string& unpackDir)
{
    UnpackedPackage kept;
    for (const UnpackingRecord::Entry& entry : record.entries) {
        switch (entry.kind) {
        case UnpackingRecord::Kind::File:
            if (!isFileWithMd5(SafePaths::join(unpackDir, entry.streamed.name), entry.streamed.uncompressedSize,
                               entry.md5))
                return std::nullopt;
            kept.addFile(entry.streamed.name, entry.md5, entry.sha256);
            break;
        case UnpackingRecord::Kind::Directory:
            kept.addDirectory(entry.streamed.name);
            break;
        case UnpackingRecord::Kind::SideEntry:
            kept.addSideEntry(entry.streamed.name, entry.text);
            break;
        }
    }
    return kept;
}

/// Whether what the package unpacked before stands where the entry named
/// must go: a file in the place of one of its folders, or a folder in the
/// place of a file. Writing fails then as on a broken drive, but another
/// try brings the same names.
bool takenByAnEarlierEntry(const std::string& unpackDir, const std::string& name)
{
    try {
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            Poco::File folder(SafePaths::join(unpackDir, name.substr(0, slash)));
            if (folder.exists() && !folder.isDirectory())
                return true;
        }
        Poco::File place(SafePaths::join(unpackDir, name));
        return name.back() != '/' && place.exists() && place.isDirectory();
    } catch (const Poco::Exception&) {
        return false;
    }
}

/// Whether a verified record's digests are of the whole package as it is
/// given now: an earlier run may have checked less, without a signature
/// or a list of SHA-256s.
bool isOf(const UnpackingRecord& record, const StreamedUnpack::Package& package)
{
    try {
        const auto md5 = ResumableDigest::resume(ResumableDigest::Kind::Md5, record.md5State);
        if (md5->length() != package.size || md5->hex() != package.md5)
            return false;
        if (!package.sha256.empty()) {
            const auto sha256 = ResumableDigest::resume(ResumableDigest::Kind::Sha256, record.sha256State);
            if (sha256->length() != package.size || sha256->hex() != package.sha256)
                return false;
        }
    } catch (const Poco::Exception&) {
        return false;
    }
    for (const UnpackingRecord::Entry& entry : record.entries) {
        const auto listed = package.sha256s.find(entry.streamed.name);
        if (entry.kind == UnpackingRecord::Kind::File && listed != package.sha256s.end() && listed->second != entry.sha256)
            return false;
    }
    return true;
}

[[noreturn]] void throwWriteError(const tw::util::BufferedFileOutputStream& file, const std::string& path)
{
    if (file.driveFull())
        throw tw::util::DriveFullException("cannot write", path);
    throw Poco::WriteFileException("cannot write", path);
}

} // namespace

StreamedUnpack::StreamedUnpack(std::string workFolder, Package package, const tw::util::DriveSync& drive)
    : workFolder(std::move(workFolder)), package(std::move(package)), drive(drive)
{
}

StreamedUnpack::~StreamedUnpack()
{
    closeBegun();
}

std::string StreamedUnpack::unpackDir() const
{
    return SafePaths::join(workFolder, "unpack");
}

std::string StreamedUnpack::packagePath() const
{
    return SafePaths::join(workFolder, package.name);
}

std::string StreamedUnpack::recordPath() const
{
    return recordOf(workFolder, package.name);
}

// ---- Starting a try -----------------------------------------------------------------------

Poco::UInt64 StreamedUnpack::takeUp()
{
    const std::optional<UnpackingRecord> record = readRecord(recordPath());
    std::optional<UnpackedPackage> kept;
    if (record && !record->verified && !record->excerpt && !record->source.empty() &&
        record->offset < package.size && record->sha256State.empty() == package.sha256.empty())
        kept = keptFiles(*record, unpackDir());
    if (!kept) {
        discard();
        return 0;
    }
    try {
        std::unique_ptr<ResumableDigest> md5 = ResumableDigest::resume(ResumableDigest::Kind::Md5, record->md5State);
        std::unique_ptr<ResumableDigest> sha256;
        if (!package.sha256.empty())
            sha256 = ResumableDigest::resume(ResumableDigest::Kind::Sha256, record->sha256State);
        if (md5->length() != record->offset || (sha256 && sha256->length() != record->offset))
            throw Poco::DataFormatException("Digests of another length than the bytes kept");
        digests = std::make_unique<tw::util::BackgroundDigests>(std::move(md5), std::move(sha256));
        std::vector<tw::zip::StreamedEntry> done;
        for (const UnpackingRecord::Entry& entry : record->entries)
            done.push_back(entry.streamed);
        reader = std::make_unique<tw::zip::ZipStreamReader>(listener(), package.size, record->offset, std::move(done));
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Leaving the unpacking recorded in %s aside: %s", recordPath(),
               e.displayText());
        discard();
        return 0;
    }
    source = record->source;
    takenUp = record->offset > 0;
    files = *kept;
    entries = record->entries;
    refusal.reset();
    boundary = {record->offset, entries.size()};
    savedAt = record->offset;
    return record->offset;
}

void StreamedUnpack::startOver(const std::string& fileSource)
{
    discard();
    restart(fileSource);
    Poco::File(unpackDir()).createDirectories();
}

tw::zip::ZipStreamReader::Listener& StreamedUnpack::listener()
{
    return *this;
}

void StreamedUnpack::startExcerpt(Poco::UInt64 size, const ListedFiles& listed)
{
    discard();
    package.size = size;
    package.md5.clear();
    package.sha256.clear();
    excerptFiles = listed;
    restart("");
    Poco::File(unpackDir()).createDirectories();
}

void StreamedUnpack::restart(const std::string& fileSource)
{
    source = fileSource;
    takenUp = false;
    digests = std::make_unique<tw::util::BackgroundDigests>(
        std::make_unique<ResumableDigest>(ResumableDigest::Kind::Md5),
        package.sha256.empty() ? nullptr : std::make_unique<ResumableDigest>(ResumableDigest::Kind::Sha256));
    reader = std::make_unique<tw::zip::ZipStreamReader>(listener(), package.size);
    files = UnpackedPackage();
    entries.clear();
    refusal.reset();
    boundary = {0, 0};
    savedAt = 0;
}

// ---- The bytes ------------------------------------------------------------------------------

void StreamedUnpack::write(const char* bytes, std::size_t size)
{
    while (size > 0) {
        std::size_t used = size;
        if (!refusal) {
            try {
                used = reader->feed(bytes, size);
            } catch (const tw::zip::NotStreamableException&) {
                discard();
                throw;
            } catch (const Poco::IOException& e) {
                // A drive that is full, gone or read-only: no fault of the package's.
                if (!takenByAnEarlierEntry(unpackDir(), entryName))
                    throw;
                refuse(e.displayText());
                used = size;
            } catch (const Poco::Exception& e) {
                refuse(e.displayText());
                used = size;
            }
        }
        hash(bytes, used);
        // The reader stops after each entry: the digests now cover the
        // package exactly up to the next record.
        if (!refusal && reader->betweenEntries())
            noteBoundary();
        bytes += used;
        size -= used;
    }
}

void StreamedUnpack::hash(const char* bytes, std::size_t size)
{
    digests->update(bytes, size);
}

void StreamedUnpack::noteBoundary()
{
    if (reader->offset() == boundary.offset)
        return;
    boundary = {reader->offset(), entries.size()};
    digests->mark();
    if (boundary.offset - savedAt < std::max<Poco::UInt64>(RECORD_EVERY, entries.size() * RECORD_BYTES_PER_ENTRY))
        return;
    try {
        saveRecord(false);
        savedAt = boundary.offset;
    } catch (const Poco::Exception& e) {
        // The try goes on; only a kill before the next record costs more.
        TW_LOG(Poco::Message::PRIO_DEBUG, "Cannot record the unpacking of %s: %s", package.name, e.displayText());
    }
}

void StreamedUnpack::refuse(const std::string& why)
{
    refusal = why;
    closeBegun();
}

// ---- Each entry -----------------------------------------------------------------------------

void StreamedUnpack::beginEntry(const tw::zip::StreamedEntry& entry)
{
    const std::string& name = entry.name;
    entryName = name;
    // An empty name is no place to write.
    if (name.empty() || !SafePaths::staysInside(name))
        throw Poco::Zip::ZipException("Illegal entry name", name);
    inflated = 0;
    text.clear();
    most.reset();
    if ((entry.flags & tw::zip::ZipRecords::FLAG_DATA_DESCRIPTOR) == 0)
        most = entry.uncompressedSize;
    const auto listed = package.sizes.find(name);
    if (listed != package.sizes.end())
        most = std::min(most.value_or(listed->second), listed->second);

    // A folder holds nothing: a name ending in "/" with data names a file,
    // and no file can have that name.
    if (name.back() == '/' && entry.uncompressedSize == 0) {
        kind = UnpackingRecord::Kind::Directory;
        Poco::File(SafePaths::join(unpackDir(), name)).createDirectories();
        return;
    }
    if (tw::util::SideEntries::isSideEntry(name)) {
        kind = UnpackingRecord::Kind::SideEntry;
        return;
    }
    if (!SafePaths::namesFile(name))
        throw Poco::Zip::ZipException("Illegal entry name", name);
    kind = UnpackingRecord::Kind::File;
    path = SafePaths::join(unpackDir(), name);
    Poco::File(Poco::Path(path).parent()).createDirectories();
    file = std::make_unique<tw::util::BufferedFileOutputStream>(path);
    // Hashed as it is written, like its MD5: a file list with SHA-256s
    // holds the file to it without reading it again.
    if (!package.sha256s.empty())
        file->alsoSha256();
}

void StreamedUnpack::entryData(const char* bytes, std::size_t size)
{
    // A small record can inflate to any size: a byte past the most ends
    // it at once, before the drive fills.
    if (most && size > *most - inflated)
        throw Poco::Zip::ZipException("The entry inflates past its size",
                                      kind == UnpackingRecord::Kind::File ? path : entryName);
    inflated += size;
    switch (kind) {
    case UnpackingRecord::Kind::Directory:
        break;
    case UnpackingRecord::Kind::SideEntry:
        if (text.size() < SIDE_ENTRY_LIMIT)
            text.append(bytes, std::min(size, SIDE_ENTRY_LIMIT - text.size()));
        break;
    case UnpackingRecord::Kind::File:
        if (!file->write(bytes, static_cast<std::streamsize>(size)))
            throwWriteError(*file, path);
        break;
    }
}

void StreamedUnpack::endEntry(const tw::zip::StreamedEntry& entry)
{
    UnpackingRecord::Entry done;
    done.streamed = entry;
    done.kind = kind;
    switch (kind) {
    case UnpackingRecord::Kind::Directory:
        files.addDirectory(entry.name);
        break;
    case UnpackingRecord::Kind::SideEntry:
        done.text = text;
        files.addSideEntry(entry.name, text);
        break;
    case UnpackingRecord::Kind::File:
        drive.close(*file, path);
        if (file->bad())
            throwWriteError(*file, path);
        done.md5 = file->md5();
        if (!package.sha256s.empty())
            done.sha256 = file->sha256();
        file.reset();
        files.addFile(entry.name, done.md5, done.sha256);
        break;
    }
    entries.push_back(std::move(done));
}

void StreamedUnpack::closeBegun() noexcept
{
    if (!file)
        return;
    try {
        file->close();
        file.reset();
        FileUtils::removeIfExists(path);
    } catch (const std::exception&) {
        file.reset();
    }
}

// ---- The end of a try -----------------------------------------------------------------------

void StreamedUnpack::saveRecord(bool verified) const
{
    UnpackingRecord record;
    record.source = source;
    record.offset = verified ? package.size : boundary.offset;
    const tw::util::BackgroundDigests::States states = verified ? digests->now() : digests->marked();
    if (states.length != record.offset)
        throw Poco::IllegalStateException("The digests are not at the place recorded");
    record.md5State = states.md5;
    record.sha256State = states.sha256;
    record.entries.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(boundary.entries));
    record.verified = verified;
    record.excerpt = excerptFiles.has_value();
    record.write(recordPath());
}

void StreamedUnpack::keep() noexcept
{
    closeBegun();
    if (refusal || !reader || boundary.offset == 0 || source.empty()) {
        discard();
        return;
    }
    try {
        saveRecord(false);
        savedAt = boundary.offset;
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Keeping the %z entries of %s unpacked so far (%s bytes of it)",
               boundary.entries, package.name, std::to_string(boundary.offset));
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Cannot keep the unpacking of %s: %s", package.name,
               tw::util::errorText(e));
        discard();
    }
}

StreamedUnpack::Outcome StreamedUnpack::complete()
{
    if (!refusal) {
        try {
            reader->finish();
        } catch (const Poco::Exception& e) {
            refuse(e.displayText());
        }
    }
    const std::string md5Hex = digests->md5Hex();
    if (excerptFiles) {
        if (!refusal)
            refusal = excerptProblem();
        if (refusal) {
            TW_LOG(Poco::Message::PRIO_WARNING, "Error when unpacking the update: %s", *refusal);
            discard();
            return Outcome::NotThePackage;
        }
    } else if (md5Hex != package.md5 || (!package.sha256.empty() && digests->sha256Hex() != package.sha256)) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error: Incorrect md5 for downloaded file %s", packagePath());
        TW_LOG(Poco::Message::PRIO_DEBUG, "Expected = %s, calculated = %s", package.md5, md5Hex);
        discard();
        return Outcome::NotThePackage;
    }
    const bool sideEntriesWrong = !refusal && !sideEntriesMatch();
    if (!refusal && !sideEntriesWrong)
        refusal = entryProblem();
    if ((sideEntriesWrong || refusal) && takenUp) {
        // The entries kept came from the drive, whose record may have
        // changed since: the package itself may be sound.
        TW_LOG(Poco::Message::PRIO_DEBUG, "Refusing the entries kept of %s: %s", package.name,
               refusal.value_or("a side entry does not match"));
        discard();
        return Outcome::NotThePackage;
    }
    if (sideEntriesWrong) {
        TW_LOG(Poco::Message::PRIO_WARNING, "MD5 error when unpacking the update");
        discard();
        return excerptFiles ? Outcome::NotThePackage : Outcome::Refused;
    }
    if (refusal) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error when unpacking the update: %s", *refusal);
        discard();
        // An excerpt that fails any check is fetched whole, where the
        // package's own checks hold it.
        return excerptFiles ? Outcome::NotThePackage : Outcome::Refused;
    }
    // No sync here, which would stall the next package's download behind
    // this one's writes: the installation's mark brings the files and the
    // record to the device before anything of the drive changes, and a
    // later run reads every file again against the record before it
    // takes them.
    boundary.entries = entries.size();
    saveRecord(true);
    return Outcome::Verified;
}

/// The first problem in name order decides, as the side entries are
/// checked one file after the other: one that holds another digest is an
/// MD5 error.
bool StreamedUnpack::sideEntriesMatch() const
{
    const auto problems = files.sideEntryProblems();
    if (problems.empty() || problems.front().missing)
        return true;
    const UnpackedPackage::SideEntryProblem& first = problems.front();
    TW_LOG(Poco::Message::PRIO_WARNING, "expectedMD5 =  %s : calcuatedMD5 =  %s", first.expected, first.calculated);
    return false;
}

/// The checks that need every entry: each file's side entry, and its
/// SHA-256 where the file list gives one.
/// An excerpt has no MD5 of its own: each file stands for itself.
std::optional<std::string> StreamedUnpack::excerptProblem() const
{
    const auto asListed = [&](const std::string& name) {
        return std::any_of(excerptFiles->begin(), excerptFiles->end(), [&](const ListedFile& file) {
            if (file.path != name || !files.hasFile(name) || files.md5Of(name) != file.md5)
                return false;
            return std::any_of(entries.begin(), entries.end(), [&](const UnpackingRecord::Entry& entry) {
                return entry.streamed.name == name && entry.streamed.uncompressedSize == file.size;
            });
        });
    };
    std::vector<std::string> names = files.files();
    for (const ListedFile& file : *excerptFiles)
        names.push_back(file.path);
    for (const std::string& name : names) {
        if (!asListed(name))
            return name + " is not as the file list says";
    }
    if (files.files().empty())
        return std::string("it holds no file");
    return std::nullopt;
}

std::optional<std::string> StreamedUnpack::entryProblem() const
{
    const auto problems = files.sideEntryProblems();
    if (!problems.empty())
        return Poco::FileNotFoundException(
                   tw::util::SideEntries::sideEntryOf(SafePaths::join(unpackDir(), problems.front().file)))
            .displayText();
    for (const auto& [name, listed] : package.sha256s) {
        if (files.hasFile(name) && files.sha256Of(name) != listed)
            return name + " has another SHA-256 than the file list says";
    }
    return std::nullopt;
}

void StreamedUnpack::discard() noexcept
{
    closeBegun();
    for (const std::string& kept : {unpackDir(), recordPath(), recordPath() + ".new"})
        FileUtils::removeLeftover(kept);
}

Poco::UInt64 StreamedUnpack::keptFileBytes() const
{
    return keptFileBytes(workFolder, package.name);
}

// ---- What earlier runs left -----------------------------------------------------------------

std::optional<UnpackedPackage> StreamedUnpack::verifiedBefore(const std::string& workFolder, const Package& package)
{
    const std::optional<UnpackingRecord> record = readRecord(recordOf(workFolder, package.name));
    // An excerpt held the files lacking when it was fetched; a later run
    // asks again what the drive lacks.
    if (!record || !record->verified || record->excerpt || !isOf(*record, package))
        return std::nullopt;
    return keptFiles(*record, SafePaths::join(workFolder, "unpack"));
}

void StreamedUnpack::dropUnrecorded(const std::string& workFolder, const std::string& packageName)
{
    const std::string record = recordOf(workFolder, packageName);
    const std::string unpackDir = SafePaths::join(workFolder, "unpack");
    try {
        if (Poco::File(record).exists() && readRecord(record))
            return;
        if (!Poco::File(unpackDir).exists() && !Poco::File(record).exists())
            return;
    } catch (const Poco::Exception&) {
        // What cannot even be looked at is removed as well.
    }
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Removing what a cut-off unpacking of %s left without its record",
           packageName);
    for (const std::string& left : {unpackDir, record, record + ".new"})
        FileUtils::removeLeftover(left);
}

Poco::UInt64 StreamedUnpack::keptFileBytes(const std::string& workFolder, const std::string& packageName)
{
    const std::optional<UnpackingRecord> record = readRecord(recordOf(workFolder, packageName));
    Poco::UInt64 bytes = 0;
    if (!record)
        return 0;
    const std::string unpackDir = SafePaths::join(workFolder, "unpack");
    for (const UnpackingRecord::Entry& entry : record->entries) {
        if (entry.kind != UnpackingRecord::Kind::File)
            continue;
        // Sizes read from the drive count only as far as its files bear
        // them out; one that does not leaves nothing to take up.
        if (!isFileOfSize(SafePaths::join(unpackDir, entry.streamed.name), entry.streamed.uncompressedSize))
            return 0;
        bytes += entry.streamed.uncompressedSize;
    }
    return bytes;
}

} // namespace tw::updater
