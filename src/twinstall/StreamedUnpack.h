#pragma once

#include "FileList.h"
#include "PackageUnpacker.h"
#include "UnpackedPackage.h"
#include "UnpackingRecord.h"
#include "ZipStreamReader.h"

#include <Poco/Types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tw::util {
class BackgroundDigests;
class BufferedFileOutputStream;
class DriveSync;
} // namespace tw::util

namespace tw::updater {

/// A package unpacked while it downloads: its bytes go from the network
/// straight into ".tmp/<md5>/unpack", each entry inflated as it arrives,
/// and the package itself is never written. It is as well checked as one
/// unpacked from the drive, and nothing it wrote counts before all of it
/// is: the package's MD5 (and in a signed folder its SHA-256), every
/// entry's CRC and size, the names (none leaves the folder), each file's
/// side entry and listed SHA-256, and the central directory against the
/// entries that came. Then the record ".tmp/<md5>/<package>.unpacking"
/// (UnpackingRecord) says "verified"; the installation's mark brings both
/// to the device.
///
/// A try cut off keeps the entries that came whole, with the digests of
/// the bytes so far, and the next try, in this run or a later one, asks
/// for the rest from the next entry on. A package that a check refuses
/// leaves nothing in the unpack folder.
class StreamedUnpack : private tw::zip::ZipStreamReader::Listener
{
public:
    /// What the package must be.
    struct Package
    {
        std::string name;
        /// The catalogue's MD5.
        std::string md5;
        /// Its exact size in bytes.
        Poco::UInt64 size = 0;
        /// What a signed folder's signature says; "" when unsigned.
        std::string sha256;
        /// The most each named entry may inflate to, as the file list says.
        PackageUnpacker::EntrySizes sizes;
        /// Each file's SHA-256, as a list of the second format gives it.
        std::map<std::string, std::string> sha256s;
    };

    enum class Outcome
    {
        Verified,
        /// The bytes are not the catalogue's (or the signed) package, or
        /// a check refused it after entries kept by an earlier try were
        /// taken up: what the drive kept may be at fault.
        NotThePackage,
        /// The package is the catalogue's, but a check of its entries refused it.
        Refused,
    };

    /// workFolder: ".tmp/<md5>"; drive: what brings the files to the device.
    StreamedUnpack(std::string workFolder, Package package, const tw::util::DriveSync& drive);
    ~StreamedUnpack() override;

    StreamedUnpack(const StreamedUnpack&) = delete;
    StreamedUnpack& operator=(const StreamedUnpack&) = delete;

    std::string unpackDir() const;
    /// What a signed folder's signature says of the package.
    void setSignedSha256(std::string sha256) { package.sha256 = std::move(sha256); }

    /// The package's exact size.
    Poco::UInt64 size() const { return package.size; }
    std::string recordPath() const;
    /// Where the package would lie had it been downloaded whole, as the log names it.
    std::string packagePath() const;

    /// Where the next try starts: after the entries an earlier try kept,
    /// each of whose files is read once and must still be whole; 0 when
    /// there are none, after whatever else was kept is removed. The try
    /// must then ask for the rest of the file that keptSource() names.
    Poco::UInt64 takeUp();

    /// What tells the file on the host that the kept entries came from.
    const std::string& keptSource() const { return source; }

    /// A try from the package's first byte, of the file source names.
    void startOver(const std::string& source);

    /// A try of an excerpt of the package instead (a zip of size bytes of
    /// some of its records): it has no digest of its own, so each of its
    /// files must be one of files with the MD5, size and SHA-256 they give,
    /// and every one of files must come. It is not kept when cut off, and
    /// a later run does not take it up.
    void startExcerpt(Poco::UInt64 size, const ListedFiles& files);

    /// The next bytes of the package. Throws tw::zip::NotStreamableException
    /// for a package that can only be unpacked whole (nothing is kept then),
    /// tw::util::DriveFullException and Poco::WriteFileException when a file
    /// cannot be written. An entry that fails a check does not throw: the
    /// rest is only hashed, to tell a damaged package from a damaged transfer.
    void write(const char* bytes, std::size_t size);

    /// The try ended before the package did: the entries that came whole
    /// are kept for the next, the one begun is removed. Never throws.
    void keep() noexcept;

    /// After the package's last byte: every check. A package verified is on
    /// the device with its record; any other leaves nothing behind, after
    /// a Warning.
    Outcome complete();

    /// What the package unpacked, once complete() verified it.
    const UnpackedPackage& unpacked() const { return files; }

    /// Removes all that was kept, unpacked files and record. Never throws.
    void discard() noexcept;

    /// The bytes of the files that kept entries hold.
    Poco::UInt64 keptFileBytes() const;

    /// A package that an earlier run unpacked and verified here, each of
    /// its files read once and still whole; nothing otherwise, or when what
    /// it verified is not all that package says now: its MD5 and size, its
    /// signed SHA-256 where it gives one, each file's listed SHA-256.
    static std::optional<UnpackedPackage> verifiedBefore(const std::string& workFolder, const Package& package);

    /// Removes what a cut left in workFolder that no readable record
    /// vouches for: files in the unpack folder without a record, or with
    /// one cut short. They could never be taken up, and would hold the
    /// room that the package's next try needs. Never throws.
    static void dropUnrecorded(const std::string& workFolder, const std::string& packageName);

    /// The bytes of the files that a cut-off streamed unpacking of the
    /// package keeps in workFolder; 0 when there is none.
    static Poco::UInt64 keptFileBytes(const std::string& workFolder, const std::string& packageName);

private:
    /// The last place between two entries: where a later try may go on.
    /// The digests' states there are BackgroundDigests::marked().
    struct Boundary
    {
        Poco::UInt64 offset = 0;
        std::size_t entries = 0;
    };

    void beginEntry(const tw::zip::StreamedEntry& entry) override;
    void entryData(const char* bytes, std::size_t size) override;
    void endEntry(const tw::zip::StreamedEntry& entry) override;

    tw::zip::ZipStreamReader::Listener& listener();
    void restart(const std::string& source);
    void hash(const char* bytes, std::size_t size);
    void noteBoundary();
    void saveRecord(bool verified) const;
    void closeBegun() noexcept;
    bool sideEntriesMatch() const;
    std::optional<std::string> entryProblem() const;
    std::optional<std::string> excerptProblem() const;
    void refuse(const std::string& why);

    std::string workFolder;
    Package package;
    const tw::util::DriveSync& drive;
    std::string source;
    std::unique_ptr<tw::zip::ZipStreamReader> reader;
    std::unique_ptr<tw::util::BackgroundDigests> digests;
    UnpackedPackage files;
    std::vector<UnpackingRecord::Entry> entries;
    Boundary boundary;
    Poco::UInt64 savedAt = 0;
    std::optional<std::string> refusal;
    /// The files an excerpt was fetched for.
    std::optional<ListedFiles> excerptFiles;
    /// This try goes on from entries that an earlier one kept.
    bool takenUp = false;

    // The entry under way.
    std::string entryName;
    UnpackingRecord::Kind kind = UnpackingRecord::Kind::File;
    std::string path;
    std::unique_ptr<tw::util::BufferedFileOutputStream> file;
    std::string text;
    Poco::UInt64 inflated = 0;
    std::optional<Poco::UInt64> most;
};

} // namespace tw::updater
