#include "PackageUnpacker.h"

#include "BufferedFileOutputStream.h"
#include "DriveSpace.h"
#include "DriveSync.h"
#include "FileUtils.h"
#include "Logging.h"
#include "Md5.h"
#include "SafePaths.h"
#include "Sha256.h"
#include "SideEntries.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Zip/ParseCallback.h>
#include <Poco/Zip/SkipCallback.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipException.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <optional>
#include <vector>

namespace tw::updater::PackageUnpacker {

namespace {

/// Reading the package in large blocks keeps the system calls few; the
/// zip library reads it in small pieces.
const std::size_t PACKAGE_READ_BLOCK = 256 * 1024;
const std::size_t COPY_PIECE = 64 * 1024;
/// A side entry holds 32 digits and a line break; anything beyond this
/// cannot be one, and is not held in memory.
const std::size_t SIDE_ENTRY_LIMIT = 4096;

/// Receives each entry as the zip library comes to it in the package, at
/// its first data byte, and takes all its data.
class Extraction : public Poco::Zip::ParseCallback
{
public:
    Extraction(const std::string& unpackDir, const tw::util::DriveSync* sync, const EntrySizes& sizes, bool withSha256)
        : unpackDir(unpackDir), sync(sync), sizes(sizes), withSha256(withSha256)
    {
    }

    bool handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header) override
    {
        const std::string& name = header.getFileName();
        // An empty name is no place to write, and the zip library's own
        // look at it (isDirectory) would read before its start.
        if (name.empty() || !SafePaths::staysInside(name))
            throw Poco::Zip::ZipException("Illegal entry name", name);
        if (header.isDirectory())
            extractDirectory(zipStream, header);
        else if (tw::util::SideEntries::isSideEntry(name))
            readSideEntry(zipStream, header);
        else
            extractFile(zipStream, header);
        return true;
    }

    UnpackedPackage unpacked;

private:
    void extractDirectory(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header)
    {
        if (!unpackDir.empty())
            Poco::File(SafePaths::join(unpackDir, header.getFileName())).createDirectories();
        unpacked.addDirectory(header.getFileName());
        // A folder has no data, but a deflated one carries the two bytes of
        // an empty deflate stream.
        Poco::Zip::SkipCallback().handleZipEntry(zipStream, header);
    }

    void readSideEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header)
    {
        std::string text;
        copyEntry(zipStream, header, header.getFileName(), largest(header), [&text](const char* bytes, std::size_t size) {
            if (text.size() < SIDE_ENTRY_LIMIT)
                text.append(bytes, std::min(size, SIDE_ENTRY_LIMIT - text.size()));
        });
        unpacked.addSideEntry(header.getFileName(), text);
    }

    void extractFile(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header)
    {
        const std::string& name = header.getFileName();
        if (!SafePaths::namesFile(name))
            throw Poco::Zip::ZipException("Illegal entry name", name);
        if (unpackDir.empty()) {
            digestFile(zipStream, header);
            return;
        }
        const std::string path = SafePaths::join(unpackDir, name);
        Poco::File(Poco::Path(path).parent()).createDirectories();
        tw::util::BufferedFileOutputStream file(path);
        // Hashed as it is written, like its MD5: a file list with SHA-256s
        // holds the file to it without reading it again.
        std::optional<tw::util::Sha256> sha256;
        if (withSha256)
            sha256.emplace();
        copyEntry(zipStream, header, path, largest(header), [&file, &path, &sha256](const char* bytes, std::size_t size) {
            // A full drive ends the entry at once instead of after its last byte.
            if (!file.write(bytes, static_cast<std::streamsize>(size)))
                throwWriteError(file, path);
            if (sha256)
                sha256->update(bytes, size);
        });
        if (sync)
            sync->close(file, path);
        else
            file.close();
        if (file.bad())
            throwWriteError(file, path);
        unpacked.addFile(name, file.md5(), sha256 ? sha256->hex() : "");
    }

    /// The file's digests as unpacking would compute them, nothing written.
    void digestFile(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header)
    {
        tw::util::Md5 md5;
        std::optional<tw::util::Sha256> sha256;
        if (withSha256)
            sha256.emplace();
        copyEntry(zipStream, header, header.getFileName(), largest(header), [&md5, &sha256](const char* bytes, std::size_t size) {
            md5.update(bytes, size);
            if (sha256)
                sha256->update(bytes, size);
        });
        unpacked.addFile(header.getFileName(), md5.hex(), sha256 ? sha256->hex() : "");
    }

    /// The most the entry may inflate to: what its local record says, when
    /// it says it before the data, and what the caller's list says.
    std::optional<Poco::UInt64> largest(const Poco::Zip::ZipLocalFileHeader& header) const
    {
        std::optional<Poco::UInt64> most;
        if (!header.searchCRCAndSizesAfterData())
            most = header.getUncompressedSize();
        const auto listed = sizes.find(header.getFileName());
        if (listed != sizes.end())
            most = std::min(most.value_or(listed->second), listed->second);
        return most;
    }

    [[noreturn]] static void throwWriteError(const tw::util::BufferedFileOutputStream& file, const std::string& path)
    {
        if (file.driveFull())
            throw tw::util::DriveFullException("cannot write", path);
        throw Poco::WriteFileException("cannot write", path);
    }

    /// Hands the entry's bytes to sink as they are inflated, then makes the
    /// checks that the zip library leaves to whoever reads an entry. A
    /// byte past most ends it at once: a small record can inflate to any
    /// size, and the drive must not fill before its CRC is known.
    template <typename Sink>
    static void copyEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header,
                          const std::string& what, std::optional<Poco::UInt64> most, Sink sink)
    {
        Poco::Zip::ZipInputStream data(zipStream, header, false);
        std::vector<char> piece(COPY_PIECE);
        Poco::UInt64 size = 0;
        while (data.read(piece.data(), static_cast<std::streamsize>(piece.size())) || data.gcount() > 0) {
            const auto got = static_cast<Poco::UInt64>(data.gcount());
            if (most && got > *most - size)
                throw Poco::Zip::ZipException("The entry inflates past its size", what);
            sink(piece.data(), static_cast<std::size_t>(got));
            size += got;
        }
        if (data.bad())
            throw Poco::Zip::ZipException("Cannot read the entry", what);
        if (!data.crcValid())
            throw Poco::Zip::ZipException("CRC mismatch. Corrupt file", what);
        // Sizes given after the data are not known here; the CRC covers them.
        if (!header.searchCRCAndSizesAfterData() && size != header.getUncompressedSize())
            throw Poco::Zip::ZipException("Filesizes do not match. Corrupt file", what);
    }

    std::string unpackDir;
    const tw::util::DriveSync* sync;
    const EntrySizes& sizes;
    bool withSha256;
};

/// The first problem in name order decides, as the side entries are
/// checked one file after the other.
bool sideEntriesMatch(const UnpackedPackage& unpacked, const std::string& unpackDir)
{
    const auto problems = unpacked.sideEntryProblems();
    if (problems.empty())
        return true;
    const UnpackedPackage::SideEntryProblem& first = problems.front();
    if (first.missing)
        throw Poco::FileNotFoundException(tw::util::SideEntries::sideEntryOf(SafePaths::join(unpackDir, first.file)));
    TW_LOG(Poco::Message::PRIO_WARNING, "expectedMD5 =  %s : calcuatedMD5 =  %s", first.expected, first.calculated);
    return false;
}

} // namespace

UnpackedPackage unpack(const std::string& packagePath, const std::string& unpackDir, const tw::util::DriveSync* sync,
                       const EntrySizes& sizes, bool withSha256)
{
    std::vector<char> readBuffer(PACKAGE_READ_BLOCK);
    std::ifstream in;
    in.rdbuf()->pubsetbuf(readBuffer.data(), static_cast<std::streamsize>(readBuffer.size()));
    // u8path: on Windows the narrow path would be read in the ANSI code page.
    in.open(std::filesystem::u8path(packagePath), std::ios::binary);
    if (!in)
        throw Poco::OpenFileException(packagePath);
    Extraction extraction(unpackDir, sync, sizes, withSha256);
    const Poco::Zip::ZipArchive archive(in, extraction);
    return extraction.unpacked;
}

UnpackedPackage digestsOf(const std::string& packagePath, const EntrySizes& sizes, bool withSha256)
{
    return unpack(packagePath, "", nullptr, sizes, withSha256);
}

std::optional<UnpackedPackage> unpackChecked(const std::string& packagePath, const std::string& unpackDir,
                                             const tw::util::DriveSync* sync, const EntrySizes& sizes, bool withSha256)
{
    bool driveFull = false;
    try {
        tw::util::FileUtils::removeIfExists(unpackDir);
        Poco::File(unpackDir).createDirectories();
        UnpackedPackage unpacked = unpack(packagePath, unpackDir, sync, sizes, withSha256);
        if (sideEntriesMatch(unpacked, unpackDir))
            return unpacked;
        TW_LOG(Poco::Message::PRIO_WARNING, "MD5 error when unpacking the update");
    } catch (const tw::util::DriveFullException& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error when unpacking the update: %s", tw::util::errorText(e));
        driveFull = true;
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error when unpacking the update: %s", tw::util::errorText(e));
    }
    // Half a package is of no use to anybody, and on a full drive it holds
    // the room that the next package needs.
    tw::util::FileUtils::removeLeftover(unpackDir);
    if (driveFull)
        throw tw::util::DriveFullException("no room to unpack", packagePath);
    return std::nullopt;
}

} // namespace tw::updater::PackageUnpacker
